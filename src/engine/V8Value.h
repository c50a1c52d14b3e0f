// The value of one JavaScript argument as the bridge reads it: the engine's
// V8 value types and their conversions, which pages rely on.
#pragma once

#include <cstdint>
#include <string>

class V8Value {
 public:
  enum class Type { Undefined, Null, Bool, Int, UInt, Double, String, Object };

  static V8Value Undefined() { return V8Value(Type::Undefined); }
  static V8Value Null() { return V8Value(Type::Null); }
  static V8Value Bool(bool value);
  // Classifies a JavaScript number as the engine does: integers that fit in
  // int32 are Int, other integers up to 2^32-1 are UInt, the rest Double.
  static V8Value Number(double value);
  static V8Value String(std::string utf8);
  static V8Value Object() { return V8Value(Type::Object); }

  Type type() const { return type_; }
  // Int as unsigned 32-bit (two's complement), UInt as is, every other type 0.
  uint32_t GetUIntValue() const;
  // A string's UTF-8 text; every other type gives the empty text.
  const std::string& GetStringValue() const;

 private:
  explicit V8Value(Type type) : type_(type) {}
  Type type_;
  int64_t integer_ = 0;
  std::string string_;
};
