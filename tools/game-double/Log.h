// The JSON log: one object a line, keys in a fixed order, no spaces, each line
// written out at once so that a reader polling the file sees whole lines.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace gamedouble {

namespace json {

std::string Quote(std::string_view text);  // a JSON string literal

std::string Message(uint32_t msg, uint32_t wParam, uint32_t lParam);
std::string CopyData(uint32_t wParam, uint32_t dwData, std::span<const uint8_t> bytes);
std::string Ready(unsigned long host);
std::string Launched(long pid);
std::string ExitCode(int code);
std::string ExitSignal(int signal);
std::string Closed();
std::string Sent(std::string_view command, std::optional<int32_t> result);
std::string Error(std::string_view what);
// direction is "request" (received) or "reply" (sent). A frame too short for
// its header has no type and id.
std::string Tunnel(std::string_view direction, std::optional<std::pair<int32_t, int32_t>> typeId,
                   std::span<const uint8_t> payload);

}  // namespace json

class Log {
 public:
  // Empty path: stdout. False with a reason when the file cannot be opened.
  bool Open(const std::string& path, std::string* error);
  ~Log();
  bool IsStdout() const { return fd_ == 1; }
  // Thread-safe; adds the newline.
  void Write(std::string line);

 private:
  std::mutex mutex_;
  int fd_ = 1;
};

}  // namespace gamedouble
