// Scripts of the extension's own, run in a page's context. Each runs under a
// source URI of ours, so its errors say where they come from; an exception
// it throws is reported in debug builds (g_debug: release builds keep no
// log) and cleared, so the page's scripts start clean. A broken script would
// otherwise show only through what it failed to do.
#pragma once

#include <jsc/jsc.h>

#include "GRef.h"

// name: the file name the URI ends with ("skylume://webext/<name>").
GRef<JSCValue> EvaluateOwnScript(JSCContext* context, const char* code, gssize length,
                                 const char* name);

// After calling into a value of our own scripts.
void ReportOwnScriptException(JSCContext* context);
