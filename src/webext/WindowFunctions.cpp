#include "WindowFunctions.h"

#include <string>
#include <string_view>
#include <vector>

#include "GRef.h"
#include "Hex.h"
#include "OwnScript.h"

namespace {

struct Binding {
  std::string name;
  CCEFV8HandlerEx* handler;
  GameWindowMessenger* messenger;
  bool encoded;  // called only by PostClientString.js
};

// The page's PostClientString around the native function (see the script).
constexpr const char kPostClientString[] =
#include "PostClientString.inc"
    ;

void SwallowException(JSCContext*, JSCException*, gpointer) {}

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A synchronous native function: the script waits until the game handled the
// message. Every call evaluates to undefined and never throws.
void OnWindowFunction(GPtrArray* arguments, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  JSCContext* context = jsc_context_get_current();
  if (context != nullptr)
    jsc_context_push_exception_handler(context, SwallowException, nullptr, nullptr);
  std::vector<V8Value> values;
  const guint count = arguments != nullptr ? arguments->len : 0;
  if (binding->encoded && count == 2) {
    // From the page's function: a buffer and how many bytes of UTF-8 it
    // holds (see PostClientString.js).
    gsize length = 0;
    auto* bytes = static_cast<const char*>(jsc_value_typed_array_get_data(
        static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)), &length));
    double written = jsc_value_to_double(static_cast<JSCValue*>(g_ptr_array_index(arguments, 1)));
    if (written >= 0 && written < static_cast<double>(length)) length = static_cast<gsize>(written);
    values.push_back(
        V8Value::String(bytes != nullptr ? std::string(bytes, length) : std::string()));
  } else {
    // Only the first argument is ever read; the others only count.
    for (guint i = 0; i < count; ++i) {
      values.push_back(i == 0 ? ToV8Value(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)))
                              : V8Value::Undefined());
    }
  }
  binding->handler->Execute(binding->name, values);
  if (context != nullptr) {
    jsc_context_clear_exception(context);
    jsc_context_pop_exception_handler(context);
  }
}

}  // namespace

std::string DecodeJsonString(const char* json) {
  std::string out;
  const char* p = json;
  if (*p != '"') return out;
  ++p;
  while (*p != '\0' && *p != '"') {
    if (*p != '\\') {
      out += *p++;
      continue;
    }
    ++p;
    char escape = *p++;
    switch (escape) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        const std::optional<uint32_t> escaped = ReadHexDigits(p, 4);
        if (!escaped) return out;
        uint32_t code = *escaped;
        p += 4;
        if (code >= 0xD800 && code <= 0xDBFF && p[0] == '\\' && p[1] == 'u') {
          const uint32_t low = ReadHexDigits(p + 2, 4).value_or(0);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
          }
        }
        // What is left of a surrogate stood alone: U+FFFD, as UTF-16 to
        // UTF-8 conversion writes it.
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
        AppendUtf8(out, code);
        break;
      }
      case '\0':
        return out;
      default:
        out += escape;  // \" \\ \/
    }
  }
  return out;
}

V8Value ToV8Value(JSCValue* value) {
  if (value == nullptr || jsc_value_is_undefined(value)) return V8Value::Undefined();
  if (jsc_value_is_null(value)) return V8Value::Null();
  if (jsc_value_is_boolean(value)) return V8Value::Bool(jsc_value_to_boolean(value));
  if (jsc_value_is_number(value)) return V8Value::Number(jsc_value_to_double(value));
  if (jsc_value_is_string(value)) {
    // JSC's UTF-8 conversions stop at a lone surrogate (and to_string at
    // U+0000); its JSON form escapes both, so the text is read from there.
    auto json = Adopt(jsc_value_to_json(value, 0));
    return V8Value::String(json ? DecodeJsonString(json.get()) : std::string());
  }
  return V8Value::Object();  // objects, functions, symbols, arrays
}

void InstallWindowFunctions(JSCContext* context, CCEFV8HandlerEx* handler,
                            GameWindowMessenger* messenger) {
  GRef<JSCValue> global = Adopt(jsc_context_get_global_object(context));
  for (const char* name : kWindowFunctionNames) {
    const bool encoded = std::string_view(name) == "PostClientString";
    auto* binding = new Binding{name, handler, messenger, encoded};
    GRef<JSCValue> function = Adopt(jsc_value_new_function_variadic(
        context, name, G_CALLBACK(OnWindowFunction), binding,
        [](gpointer data) { delete static_cast<Binding*>(data); }, G_TYPE_NONE));
    if (encoded) {
      GRef<JSCValue> front = EvaluateOwnScript(context, kPostClientString,
                                               sizeof kPostClientString - 1, "PostClientString.js");
      GRef<JSCValue> wrapped;
      if (front && jsc_value_is_function(front.get())) {
        wrapped = Adopt(
            jsc_value_function_call(front.get(), JSC_TYPE_VALUE, function.get(), G_TYPE_NONE));
      }
      ReportOwnScriptException(context);
      if (wrapped && jsc_value_is_function(wrapped.get())) {
        function = std::move(wrapped);
      } else {
        binding->encoded = false;  // no encoder: the native function takes the text itself
      }
    }
    // A plain assignment: writable, enumerable and deletable, as the page
    // may expect of a property set with no attributes.
    jsc_value_object_set_property(global.get(), name, function.get());
  }
}
