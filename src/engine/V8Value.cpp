/*
 * Sorts values into the engine's types but stores only what the two getters can return, an integer
 * or a text; a bool or a double keeps its type alone.
 */
#include "V8Value.h"

#include <cmath>

V8Value V8Value::Bool(bool) { return V8Value(Type::Bool); }

V8Value V8Value::Number(double value) {
  // -0 is a double to the engine, not the integer 0.
  bool negativeZero = value == 0 && std::signbit(value);
  bool integral = std::isfinite(value) && std::trunc(value) == value && !negativeZero;
  // 1.5, NaN and the infinities are not integral, and 4294967296 passes both ranges, so each ends
  // as Double.
  if (integral && value >= -2147483648.0 && value <= 2147483647.0) {
    V8Value v(Type::Int);
    v.integer_ = static_cast<int64_t>(value);
    return v;
  }
  if (integral && value > 2147483647.0 && value <= 4294967295.0) {
    V8Value v(Type::UInt);
    v.integer_ = static_cast<int64_t>(value);
    return v;
  }
  return V8Value(Type::Double);
}

V8Value V8Value::String(std::string utf8) {
  V8Value v(Type::String);
  v.string_ = std::move(utf8);
  return v;
}

// An Int of -1 comes out as 4294967295.
uint32_t V8Value::GetUIntValue() const {
  if (type_ == Type::Int || type_ == Type::UInt) return static_cast<uint32_t>(integer_);
  return 0;
}

const std::string& V8Value::GetStringValue() const {
  static const auto* empty = new std::string;
  return type_ == Type::String ? string_ : *empty;
}
