/*
 * Builds the JSON text of each kind of log line and writes finished lines to a file or stdout. The
 * json functions only compose strings and touch no shared state, so threads can build lines at the
 * same time; Log::Write then adds the newline and puts them out one after another under its mutex.
 * Open belongs before the first Write, since it swaps the descriptor without taking that mutex.
 */
#include "Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Hex.h"

namespace gamedouble {
namespace json {

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // A plain char may be signed, and bytes from 0x80 up would then compare below 0x20 and be
    // escaped. As unsigned they pass through unchanged, which keeps UTF-8 text intact.
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Message(uint32_t msg, uint32_t wParam, uint32_t lParam) {
  return "{\"msg\":" + std::to_string(msg) + ",\"wparam\":" + std::to_string(wParam) +
         ",\"lparam\":" + std::to_string(lParam) + "}";
}

std::string CopyData(uint32_t wParam, uint32_t dwData, std::span<const uint8_t> bytes) {
  return "{\"msg\":74,\"wparam\":" + std::to_string(wParam) +
         ",\"dwdata\":" + std::to_string(dwData) + ",\"data\":\"" + HexEncode(bytes) + "\"}";
}

std::string Ready(unsigned long host) {
  return "{\"event\":\"ready\",\"host\":" + std::to_string(host) + "}";
}

std::string Launched(long pid) {
  return "{\"event\":\"launched\",\"pid\":" + std::to_string(pid) + "}";
}

std::string ExitCode(int code) {
  return "{\"event\":\"exit\",\"code\":" + std::to_string(code) + "}";
}

std::string ExitSignal(int signal) {
  return "{\"event\":\"exit\",\"signal\":" + std::to_string(signal) + "}";
}

std::string Closed() { return "{\"event\":\"closed\"}"; }

std::string Sent(std::string_view command, std::optional<int32_t> result) {
  // The command is typed text and needs quoting; a missing result becomes a bare null, distinct
  // from a result of 0.
  return "{\"event\":\"sent\",\"command\":" + Quote(command) +
         ",\"result\":" + (result ? std::to_string(*result) : "null") + "}";
}

std::string Error(std::string_view what) {
  return "{\"event\":\"error\",\"what\":" + Quote(what) + "}";
}

std::string Tunnel(std::string_view direction, std::optional<std::pair<int32_t, int32_t>> typeId,
                   std::span<const uint8_t> payload) {
  std::string line = "{\"tunnel\":" + Quote(direction);
  if (typeId) {
    line +=
        ",\"type\":" + std::to_string(typeId->first) + ",\"id\":" + std::to_string(typeId->second);
  } else {
    line += ",\"malformed\":true";
  }
  return line + ",\"data\":\"" + HexEncode(payload) + "\"}";
}

}  // namespace json

bool Log::Open(const std::string& path, std::string* error) {
  if (path.empty()) return true;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  // Set only on success, so after a failed Open the log still goes to stdout.
  fd_ = fd;
  return true;
}

Log::~Log() {
  // Descriptor 1 belongs to the process, not to this object, and stays open.
  if (fd_ != 1) close(fd_);
}

void Log::Write(std::string line) {
  line += '\n';
  std::lock_guard lock(mutex_);
  // One write for the whole line where the file allows it.
  size_t done = 0;
  // A write may take only part of the line. The lock is held until the rest is out, so another
  // thread's line can't land in the middle.
  while (done < line.size()) {
    ssize_t n = write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed stdout: nothing left to tell
    done += static_cast<size_t>(n);
  }
}

}  // namespace gamedouble
