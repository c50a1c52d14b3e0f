#pragma once

// The one thing the program ever shows of its own: a box with the text
// "CException", the exception's description as its title and one OK button.
// Returns when the box was dismissed.
void ShowExceptionBox(const char* description);
