// The commands the game double reads on stdin, one a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gamedouble {

inline constexpr uint32_t kFrameMoveDwData = 50001;  // FrameMoveCopy
inline constexpr uint32_t kExitCommandId = 105;      // WM_COMMAND's ExitCommand

enum class CommandKind {
  kMove,      // x, y
  kResize,    // width, height
  kGeometry,  // x, y, width, height
  kRaise,
  kClose,
  kCopyData,  // wParam, dwData, bytes: framemove, framemove-hex, copydata
  kSend,      // msg, wParam, lParam: send, exit
  kSlow,      // ms
  kReply,     // policy
  kTunnelDown,
  kWaitExit,
  kQuit,
};

struct Command {
  CommandKind kind = CommandKind::kWaitExit;
  std::string text;  // the line as typed, trimmed, for the log
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  uint32_t msg = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  uint32_t dwData = 0;
  std::vector<uint8_t> bytes;
  uint32_t ms = 0;
  std::string policy;
};

struct ParsedCommand {
  std::optional<Command> command;  // empty for blank lines, comments and errors
  std::string error;
};

ParsedCommand ParseCommand(std::string_view line);

}  // namespace gamedouble
