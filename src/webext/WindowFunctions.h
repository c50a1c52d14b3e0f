// Puts the three window functions on the window object of a frame's
// JavaScript context, each bound to the one handler under its own name.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "GameWindowMessenger.h"
#include "V8HandlerEx.h"

void InstallWindowFunctions(JSCContext* context, CCEFV8HandlerEx* handler,
                            GameWindowMessenger* messenger);

// The argument as the engine's value types see it. Reading it never runs
// page code and leaves no exception behind.
V8Value ToV8Value(JSCValue* value);

// The UTF-8 text of a JSON string literal; lone surrogates become U+FFFD.
std::string DecodeJsonString(const char* json);
