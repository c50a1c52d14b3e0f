/*
 * Runs a script in a page's context and clears what it threw before handing back the result.
 */
#include "OwnScript.h"

#include <string>

GRef<JSCValue> EvaluateOwnScript(JSCContext* context, const char* code, gssize length,
                                 const char* name) {
  const std::string uri = std::string("skylume://webext/") + name;
  auto result = Adopt(jsc_context_evaluate_with_source_uri(context, code, length, uri.c_str(), 1));
  // After this the context holds no exception, so callers judge success by the returned value
  // alone.
  ReportOwnScriptException(context);
  return result;
}

void ReportOwnScriptException(JSCContext* context) {
#ifndef NDEBUG
  if (JSCException* exception = jsc_context_get_exception(context)) {
    const GCharPtr report = Adopt(jsc_exception_report(exception));
    g_debug("%s", report.get());
  }
#endif
  jsc_context_clear_exception(context);
}
