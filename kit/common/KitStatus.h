// The kit's error report and its reading of the sized structs a game passes
// in, shared by both libraries (rules in skylume/common.h).
#pragma once

#include <skylume/common.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace skylume_kit {

inline SkylumeStatus Fail(SkylumeError* error, SkylumeStatus status, const std::string& message) {
  if (error != nullptr) {
    error->status = status;
    std::snprintf(error->message, sizeof error->message, "%s", message.c_str());
  }
  return status;
}

inline SkylumeStatus Ok(SkylumeError* error) {
  if (error != nullptr) {
    error->status = SKYLUME_OK;
    error->message[0] = '\0';
  }
  return SKYLUME_OK;
}

inline std::string LibraryVersion() {
  return std::to_string(SKYLUME_HOST_VERSION_MAJOR) + "." +
         std::to_string(SKYLUME_HOST_VERSION_MINOR) + "." +
         std::to_string(SKYLUME_HOST_VERSION_PATCH);
}

// Copies the caller's struct into out (whose size field then says what the
// caller gave). minimum is the size of the struct's first version; fields
// beyond what the caller's size covers stay zero, and set bytes beyond what
// this library knows are refused rather than ignored.
template <typename T>
SkylumeStatus ReadSized(const T& given, T& out, const char* name, SkylumeError* error,
                        size_t minimum = sizeof(T)) {
  if (given.size < minimum) {
    return Fail(error, SKYLUME_E_INVALID,
                std::string(name) + ".size is " + std::to_string(given.size) + ", not at least " +
                    std::to_string(minimum) + ": fill it with SKYLUME_INIT first");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(&given);
  for (size_t i = sizeof(T); i < given.size; ++i) {
    if (bytes[i] != 0) {
      return Fail(error, SKYLUME_E_UNSUPPORTED,
                  std::string(name) + " sets a field this library (" + LibraryVersion() +
                      ") does not know: the game needs a newer one");
    }
  }
  out = T{};
  std::memcpy(&out, &given, given.size < sizeof(T) ? given.size : sizeof(T));
  return SKYLUME_OK;
}

}  // namespace skylume_kit
