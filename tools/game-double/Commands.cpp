/*
 * Turns one line of text into a Command, an error, or nothing at all. The line is trimmed and
 * split into views of the caller's text, the first word picks a branch, and that branch checks the
 * number of arguments before it converts them and fills in the fields its kind uses. Several
 * spellings share a kind: the copy-data commands differ only in where their payload and numbers
 * come from, and exit is a send with a composed wParam. Nothing is carried out here and no state
 * is kept between lines.
 */
#include "Commands.h"

#include "Hex.h"
#include "Parsing.h"

namespace gamedouble {
namespace {

constexpr std::string_view kSpace = " \t\r\n";

// The result is a view into text and lives no longer than it. Text of nothing but whitespace gives
// an empty view, which ends the loop in Words.
std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!(text = Trim(text)).empty()) {
    size_t end = text.find_first_of(kSpace);
    words.push_back(text.substr(0, end));
    // When no space follows, the word was the last one and substr would throw on npos, so the rest
    // is set to empty by hand.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
  }
  return words;
}

// Lowest byte first: 258 becomes 02 01 00 00 and -2 becomes FE FF FF FF. Going through uint32_t
// makes the shifts work on the plain bit pattern of a negative value.
void StoreLe32(std::vector<uint8_t>& out, int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

}  // namespace

ParsedCommand ParseCommand(std::string_view line) {
  std::string_view text = Trim(line);
  // Neither command nor error is set here, which is how a caller tells a line to skip from a bad
  // one. A '#' counts only as the first character after trimming.
  if (text.empty() || text.front() == '#') return {};
  std::vector<std::string_view> words = Words(text);
  std::string_view name = words[0];
  std::vector<std::string_view> args(words.begin() + 1, words.end());
  Command command;
  // Copied because the words are views of the caller's line, while the Command may outlive it.
  command.text = std::string(text);
  auto bad = [&] { return ParsedCommand{std::nullopt, "bad command: " + command.text}; };
  auto count = [&](size_t least, size_t most) {
    return args.size() >= least && args.size() <= most;
  };

  if (name == "move" || name == "resize") {
    if (!count(2, 2)) return bad();
    auto a = ParseInt32(args[0]);
    auto b = ParseInt32(args[1]);
    if (!a || !b) return bad();
    if (name == "move") {
      command.kind = CommandKind::kMove;
      command.x = *a;
      command.y = *b;
    } else {
      // Sizes must be positive, whereas move takes any int32 position, negative ones included.
      if (*a <= 0 || *b <= 0) return bad();
      command.kind = CommandKind::kResize;
      command.width = *a;
      command.height = *b;
    }
  } else if (name == "geometry") {
    if (!count(1, 1)) return bad();
    auto geometry = ParseGeometry(args[0]);
    if (!geometry) return bad();
    command.kind = CommandKind::kGeometry;
    command.x = geometry->x;
    command.y = geometry->y;
    command.width = geometry->width;
    command.height = geometry->height;
  } else if (name == "framemove") {
    if (!count(2, 2)) return bad();
    auto x = ParseInt32(args[0]);
    auto y = ParseInt32(args[1]);
    if (!x || !y) return bad();
    command.kind = CommandKind::kCopyData;
    command.dwData = kFrameMoveDwData;
    StoreLe32(command.bytes, *x);
    StoreLe32(command.bytes, *y);
  } else if (name == "framemove-hex" || name == "copydata") {
    bool frameMove = name == "framemove-hex";
    size_t numbers = frameMove ? 0 : 2;
    // The payload is the one optional word: framemove-hex takes 0 or 1 arguments, copydata 2 or 3.
    // Hex digits split by spaces count as extra words and are refused.
    if (!count(numbers, numbers + 1)) return bad();
    auto bytes = HexDecode(args.size() > numbers ? args[numbers] : std::string_view{});
    if (!bytes) return bad();
    command.kind = CommandKind::kCopyData;
    // This stays for framemove-hex, whose wParam also keeps its default 0; copydata overwrites
    // both below.
    command.dwData = kFrameMoveDwData;
    if (!frameMove) {
      auto wParam = ParseWord(args[0]);
      auto dwData = ParseWord(args[1]);
      if (!wParam || !dwData) return bad();
      command.wParam = *wParam;
      command.dwData = *dwData;
    }
    command.bytes = std::move(*bytes);
  } else if (name == "send") {
    if (!count(3, 3)) return bad();
    auto msg = ParseWord(args[0]);
    auto wParam = ParseWord(args[1]);
    auto lParam = ParseWord(args[2]);
    if (!msg || !wParam || !lParam) return bad();
    command.kind = CommandKind::kSend;
    command.msg = *msg;
    command.wParam = *wParam;
    command.lParam = *lParam;
  } else if (name == "exit") {
    if (!count(0, 1)) return bad();
    auto high = args.empty() ? std::optional<uint32_t>(0) : ParseWord(args[0]);
    // The high word must fit 16 bits, or the shift below would drop its upper bits.
    if (!high || *high > 0xFFFF) return bad();
    command.kind = CommandKind::kSend;
    command.msg = 273;  // WM_COMMAND
    // For "exit 2" this is 2 << 16 | 105 = 131177; without an argument it is just 105.
    command.wParam = *high << 16 | kExitCommandId;
  } else if (name == "slow") {
    if (!count(1, 1)) return bad();
    auto ms = ParseInt32(args[0]);
    if (!ms || *ms < 0) return bad();
    command.kind = CommandKind::kSlow;
    command.ms = static_cast<uint32_t>(*ms);
  } else if (name == "reply") {
    // The policy is the rest of the line: a dir: path may hold spaces.
    std::string_view rest = Trim(text.substr(name.size()));
    // Only emptiness is checked here; the policy's own syntax is not.
    if (rest.empty()) return bad();
    command.kind = CommandKind::kReply;
    command.policy = std::string(rest);
  } else if (name == "tunnel-down") {
    if (!count(0, 0)) return bad();
    command.kind = CommandKind::kTunnelDown;
  } else if (name == "raise" || name == "close" || name == "wait-exit" || name == "quit") {
    if (!count(0, 0)) return bad();
    command.kind = name == "raise"       ? CommandKind::kRaise
                   : name == "close"     ? CommandKind::kClose
                   : name == "wait-exit" ? CommandKind::kWaitExit
                                         : CommandKind::kQuit;
  } else {
    return ParsedCommand{std::nullopt, "unknown command: " + command.text};
  }
  return ParsedCommand{std::move(command), {}};
}

}  // namespace gamedouble
