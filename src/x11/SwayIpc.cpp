/*
 * Speaks the i3 IPC protocol over a Unix stream socket, as framed messages of magic, length, type
 * and payload. Run and Subscribe go through Exchange, which writes one message and reads one
 * answer; Place, Focus and MoveToWorkspaceOf only build command text for Run. A failed exchange
 * closes the socket for good, and later calls then fail at once. One mutex covers whole exchanges
 * and also NextEvent's unlimited wait, so a command on a subscribed connection would block until
 * that wait ends.
 */
#include "SwayIpc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace xwin {
namespace {

constexpr char kMagic[] = "i3-ipc";
// Leaves out the terminating NUL, which is not sent: 6 bytes of magic, and 6 + 8 = 14 for the
// header.
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kHeaderSize = kMagicSize + 8;
constexpr uint32_t kRunCommand = 0;
constexpr uint32_t kSubscribe = 2;
constexpr uint32_t kEventBit = 0x80000000u;
// An answer is a few bytes per command; a peer that sends more is not sway.
constexpr uint32_t kMaxAnswer = 1 << 20;
// sway answers at once; a stuck one must not hold the follower.
constexpr int kAnswerLimitMs = 1000;

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; a plain write would raise SIGPIPE and
    // by default end the process. A stream socket may take only part of the bytes, hence the loop.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// limitMs: for each read; -1 waits without limit.
bool ReadAll(int fd, char* into, size_t size, int limitMs) {
  size_t done = 0;
  while (done < size) {
    pollfd ready{fd, POLLIN, 0};
    int polled = poll(&ready, 1, limitMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    ssize_t n = read(fd, into + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the peer closed the stream before size bytes came, so a message cut
    // short counts as a failure.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string SwayMessage(uint32_t type, const std::string& payload) {
  std::string message(kMagic, kMagicSize);
  // Length and type go out in the machine's own byte order, as the protocol has it. A 5-byte
  // payload such as "focus" gives length 5 and a message of 14 + 5 = 19 bytes.
  const uint32_t length = static_cast<uint32_t>(payload.size());
  message.append(reinterpret_cast<const char*>(&length), sizeof length);
  message.append(reinterpret_cast<const char*>(&type), sizeof type);
  return message + payload;
}

bool SwayCommandsSucceeded(const std::string& answer) {
  // [{"success": true}, {"success": false, "error": "..."}]: one object a
  // command. An error text is quoted and so never holds a bare key.
  const std::string key = "\"success\"";
  size_t count = 0;
  for (size_t at = answer.find(key); at != std::string::npos; at = answer.find(key, at)) {
    at += key.size();
    // Skipping blanks and the colon together accepts both "success": true and "success":true.
    size_t value = answer.find_first_not_of(" \t\r\n:", at);
    if (value == std::string::npos || answer.compare(value, 4, "true") != 0) return false;
    ++count;
  }
  // An answer without the key, such as [], reports no command as done and so is not a success.
  return count > 0;
}

bool SwayEventMovedWindow(const std::string& event, WindowId window) {
  if (event.find("\"change\": \"move\"") == std::string::npos &&
      event.find("\"change\":\"move\"") == std::string::npos) {
    return false;
  }
  for (const std::string& key : {std::string("\"window\": "), std::string("\"window\":")}) {
    const std::string wanted = key + std::to_string(window);
    for (size_t at = event.find(wanted); at != std::string::npos; at = event.find(wanted, at + 1)) {
      const size_t end = at + wanted.size();
      // The number must end here: a search for window 12 also hits "window": 123, where the next
      // character is the digit 3, and goes on looking.
      if (end == event.size() || event[end] < '0' || event[end] > '9') return true;
    }
  }
  return false;
}

std::unique_ptr<SwayIpc> SwayIpc::FromEnvironment() {
  const char* path = getenv("SWAYSOCK");
  if (path == nullptr || *path == '\0') return nullptr;
  return Connect(path);
}

std::unique_ptr<SwayIpc> SwayIpc::Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path would leave no room for the NUL that the copy below includes.
  if (path.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<SwayIpc>(new SwayIpc(fd));
}

SwayIpc::~SwayIpc() {
  if (fd_ >= 0) close(fd_);
}

bool SwayIpc::Run(const std::string& commands) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string answer;
  uint32_t type = 0;
  return Exchange(kRunCommand, commands, answer, type) && type == kRunCommand &&
         SwayCommandsSucceeded(answer);
}

bool SwayIpc::Subscribe(const std::string& events) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string answer;
  uint32_t type = 0;
  return Exchange(kSubscribe, events, answer, type) && type == kSubscribe &&
         SwayCommandsSucceeded(answer);
}

bool SwayIpc::NextEvent(std::string& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t type = 0;
  // Answers carry a type without the event bit; they are read whole and dropped, which keeps the
  // stream at a message boundary.
  do {
    if (!Receive(payload, type, -1)) return false;
  } while ((type & kEventBit) == 0);
  return true;
}

bool SwayIpc::Exchange(uint32_t type, const std::string& payload, std::string& answer,
                       uint32_t& answerType) {
  if (fd_ >= 0 && WriteAll(fd_, SwayMessage(type, payload)) &&
      Receive(answer, answerType, kAnswerLimitMs)) {
    return true;
  }
  // Out of step with the stream (or sway is gone): nothing more is sent.
  if (fd_ >= 0) close(fd_);
  // Keeping the stream open after a timeout would let the late answer pass for that of the next
  // command. The -1 also keeps the destructor from closing the descriptor twice.
  fd_ = -1;
  return false;
}

bool SwayIpc::Receive(std::string& payload, uint32_t& type, int limitMs) {
  if (fd_ < 0) return false;
  char header[kHeaderSize];
  if (!ReadAll(fd_, header, sizeof header, limitMs) ||
      std::memcmp(header, kMagic, kMagicSize) != 0) {
    return false;
  }
  uint32_t length = 0;
  std::memcpy(&length, header + kMagicSize, sizeof length);
  std::memcpy(&type, header + kMagicSize + 4, sizeof type);
  // Checked before the payload is allocated, so the length a peer claims cannot ask for more than
  // 1 MiB.
  if (length > kMaxAnswer) return false;
  payload.assign(length, '\0');
  return ReadAll(fd_, payload.data(), length, limitMs);
}

bool SwayIpc::Place(WindowId window, int x, int y) {
  // Commas keep the [id=...] criteria in force for the commands that follow; after a semicolon
  // they would apply to the focused container.
  return Run("[id=" + std::to_string(window) + "] floating enable, border none, " +
             "move absolute position " + std::to_string(x) + " " + std::to_string(y));
}

bool SwayIpc::Focus(WindowId window) { return Run("[id=" + std::to_string(window) + "] focus"); }

bool SwayIpc::MoveToWorkspaceOf(WindowId window, WindowId owner) {
  // A mark of this window's own names the owner's container.
  const std::string mark = "skylume-" + std::to_string(window);
  // --add leaves the owner's other marks in place. The semicolon ends the owner's criteria, so the
  // second command needs its own.
  return Run("[id=" + std::to_string(owner) + "] mark --add " + mark +
             "; [id=" + std::to_string(window) + "] move container to mark " + mark);
}

}  // namespace xwin
