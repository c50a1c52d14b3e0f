#pragma once

#include <functional>

// The one thing the program ever shows of its own: a box with the text
// "CException", the exception's description as its title and one OK button.
// Returns when the box was dismissed.
void ShowExceptionBox(const char* description);

// Runs body and returns its exit code. A standard exception that escapes it
// shows the box with its description instead, and the code is 0.
int RunShowingExceptions(const std::function<int()>& body);
