#include "WindowFunctions.h"

#include <string>
#include <vector>

#include "GRef.h"

namespace {

struct Binding {
  std::string name;
  guint64 pageId;
  CCEFV8HandlerEx* handler;
  GameWindowMessenger* messenger;
};

void SwallowException(JSCContext*, JSCException*, gpointer) {}

// A synchronous native function: the script waits until the game handled the
// message. Every call evaluates to undefined and never throws.
void OnWindowFunction(GPtrArray* arguments, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  JSCContext* context = jsc_context_get_current();
  if (context != nullptr)
    jsc_context_push_exception_handler(context, SwallowException, nullptr, nullptr);
  std::vector<V8Value> values;
  // Only the first argument is ever read; the others only count.
  for (guint i = 0; arguments != nullptr && i < arguments->len; ++i) {
    values.push_back(i == 0 ? ToV8Value(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)))
                            : V8Value::Undefined());
  }
  binding->messenger->SetCallingPage(binding->pageId);
  binding->handler->Execute(binding->name, values);
  if (context != nullptr) {
    jsc_context_clear_exception(context);
    jsc_context_pop_exception_handler(context);
  }
}

}  // namespace

V8Value ToV8Value(JSCValue* value) {
  if (value == nullptr || jsc_value_is_undefined(value)) return V8Value::Undefined();
  if (jsc_value_is_null(value)) return V8Value::Null();
  if (jsc_value_is_boolean(value)) return V8Value::Bool(jsc_value_to_boolean(value));
  if (jsc_value_is_number(value)) return V8Value::Number(jsc_value_to_double(value));
  if (jsc_value_is_string(value)) {
    // as_bytes keeps U+0000, which jsc_value_to_string would end at.
    GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data =
        bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
    return V8Value::String(data != nullptr ? std::string(data, size) : std::string());
  }
  return V8Value::Object();  // objects, functions, symbols, arrays
}

void InstallWindowFunctions(JSCContext* context, guint64 pageId, CCEFV8HandlerEx* handler,
                            GameWindowMessenger* messenger) {
  GRef<JSCValue> global = GRef<JSCValue>::Adopt(jsc_context_get_global_object(context));
  for (const char* name : kWindowFunctionNames) {
    auto* binding = new Binding{name, pageId, handler, messenger};
    GRef<JSCValue> function = GRef<JSCValue>::Adopt(jsc_value_new_function_variadic(
        context, name, G_CALLBACK(OnWindowFunction), binding,
        [](gpointer data) { delete static_cast<Binding*>(data); }, G_TYPE_NONE));
    // A plain assignment: writable, enumerable and deletable, as the page
    // may expect of a property set with no attributes.
    jsc_value_object_set_property(global.get(), name, function.get());
  }
}
