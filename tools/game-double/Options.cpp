/*
 * Turns the command line into an Options value or an error text, and composes the program's
 * argument list from the result. ParseOptions walks the arguments once, handles flags itself and
 * passes each name with its value to Apply, which converts and stores it. The first mistake ends
 * parsing. LaunchArg and ProgramArgv only read the finished options, so they belong after a
 * successful parse.
 */
#include "Options.h"

#include <algorithm>
#include <string_view>

namespace gamedouble {

// The defaults, ranges and command forms described here are set elsewhere in code, so a change to
// either needs the other.
const char kUsage[] = R"(usage: game-double [options] [-- extra program arguments]

Stands in for the game: opens the game's main window (WM_CLASS
ZEPRA_HOST_WINDOW), starts the program once the window is mapped, logs every
window message the window receives (one JSON object a line) and sends what
the commands on stdin ask for.

Options:
  --host-geometry WxH+X+Y  the game window (default 1024x768+50+50; a
                           position may be negative: 640x480-20+10)
  --program PATH           the program (default: skylume next to game-double)
  --offset X,Y             popup offset in the launch argument (default 0,0)
  --size W,H               popup size in the launch argument (default 800,600)
  --tunnel-id ID           tunnel id, in the launch argument and for the
                           tunnel peer (default 20481)
  --url URL                page in the launch argument (default about:blank)
  --launch-arg TEXT        launch argument verbatim instead of the composed
                           "X[cef]Y[cef]W[cef]H[cef]ID[cef]URL[cef]"
  --no-launch              open the window only
  --cwd DIR                the program's working directory
  --env NAME=VALUE         add to the program's environment (may repeat)
  --log FILE               the JSON log (default stdout; the program's stdout
                           then goes to stderr)
  --slow MS                the window waits MS before acknowledging a message
  --reply POLICY           how the tunnel peer answers requests: echo,
                           fixed:HEX, delay:MS, never, empty, wrongtype,
                           duplicate, shuffle:N, short, dir:PATH (default
                           echo; the peer listens when the program is
                           launched or --reply is given)
  --exit-with-child        exit as soon as the program has exited
  --help                   this text

Commands on stdin, one a line (numbers decimal or 0x hex; run in order):
  move X Y                 move the game window
  resize W H               resize it
  geometry WxH+X+Y         both
  raise                    raise it
  close                    destroy it; the program should then end, and the
                           double exits once it has
  framemove X Y            copy-data (wParam 0, dwData 50001, X and Y as
                           little-endian int32) to the program's window
  framemove-hex HEX        the same with any payload, possibly empty
  copydata WPARAM DWDATA [HEX]  copy-data to the program's window
  send MSG WPARAM LPARAM   a plain message to the program's window
  exit [HIGHWORD]          message 273 with wParam (HIGHWORD << 16) | 105
  slow MS                  as --slow, from now on
  reply POLICY             change the tunnel peer's policy (starts it if
                           it is not listening yet)
  tunnel-down              stop the tunnel peer as if the game had died
  wait-exit                no-op marker
  quit                     end the program (SIGTERM) if it runs, then exit
Each sending command logs {"event":"sent","command":...,"result":N} with the
receiver's result, or "result":null when the program's window is not there.
Lines starting with '#' are ignored. At the end of stdin the double keeps
running until its window is closed or the program exits. SIGTERM, SIGINT and
SIGHUP act as quit, without waiting for earlier commands.

Exit status: 0, 1 when the window or the program cannot be started, 2 for
bad options.
)";

namespace {

// The target is overwritten even when the value is empty. That does no harm because ParseOptions
// drops the whole Options on failure.
bool NonEmpty(const std::string& value, std::string& target) {
  target = value;
  return !value.empty();
}

// Stores one option's value; false when the value is not valid for it.
bool Apply(Options& options, std::string_view name, const std::string& value) {
  if (name == "--host-geometry") {
    auto geometry = ParseGeometry(value);
    if (geometry) options.host = *geometry;
    return geometry.has_value();
  }
  if (name == "--offset" || name == "--size") {
    auto pair = ParsePair(value);
    if (!pair) return false;
    // Both options have the same form and differ only in the pair they fill: "--offset 10,20" sets
    // offsetX and offsetY, "--size 10,20" sets width and height.
    bool offset = name == "--offset";
    (offset ? options.offsetX : options.width) = pair->first;
    (offset ? options.offsetY : options.height) = pair->second;
    return true;
  }
  if (name == "--slow") {
    auto ms = ParseInt32(value);
    // The sign is checked before the cast, since -1 would otherwise turn into a delay of
    // 4294967295 ms.
    if (ms && *ms >= 0) options.slowMs = static_cast<uint32_t>(*ms);
    return ms && *ms >= 0;
  }
  if (name == "--env") {
    size_t eq = value.find('=');
    // Only the name must be non-empty: "A=" and "A=b=c" pass, "=b" and "A" do not. The text is
    // stored whole, and repeated options add up, where for the others the last one wins.
    if (eq == std::string::npos || eq == 0) return false;
    options.env.push_back(value);
    return true;
  }
  if (name == "--launch-arg") {
    options.launchArg = value;  // may be anything, empty included
    return true;
  }
  if (name == "--url") {
    options.url = value;
    return true;
  }
  if (name == "--reply") {
    // Any non-empty text is accepted at this point; whether it names a known policy is not decided
    // here.
    options.replyPolicy = value;
    return !value.empty();
  }
  if (name == "--program") return NonEmpty(value, options.program);
  if (name == "--tunnel-id") return NonEmpty(value, options.tunnelId);
  if (name == "--cwd") return NonEmpty(value, options.cwd);
  if (name == "--log") return NonEmpty(value, options.logPath);
  return false;
}

// The options that take a value. Each name needs an entry here and a branch in Apply: without the
// entry it is reported as unknown, without the branch every value for it is bad.
constexpr std::string_view kValueOptions[] = {
    "--host-geometry", "--offset", "--size",    "--slow",      "--env", "--launch-arg",
    "--url",           "--reply",  "--program", "--tunnel-id", "--cwd", "--log"};

}  // namespace

ParsedOptions ParseOptions(std::span<const std::string> args) {
  Options options;
  // Failure carries no options at all, so a caller can't use a half-filled set by mistake.
  auto fail = [](std::string error) { return ParsedOptions{std::nullopt, std::move(error)}; };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (name == "--") {
      // Everything after the first "--" goes to the program unread, even words that look like
      // options here. A "--" at the very end gives an empty list.
      options.extraArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
      break;
    }
    std::optional<std::string> attached;
    // Splits at the first '=' only, so "--env=A=b" becomes the name "--env" with the value "A=b".
    // Words without the two dashes are left whole, which makes "-h=1" an unknown option.
    if (size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      attached = name.substr(eq + 1);
      name.resize(eq);
    }
    bool* flag = name == "--help" || name == "-h" ? &options.help
                 : name == "--exit-with-child"    ? &options.exitWithChild
                                                  : nullptr;
    // Kept apart from the flags above because it clears its field, while they set theirs to true.
    bool noLaunch = name == "--no-launch";
    if (flag != nullptr || noLaunch) {
      if (attached) return fail(name + " takes no value");
      if (flag != nullptr) *flag = true;
      if (noLaunch) options.launch = false;
      continue;
    }
    // Checked before a value is fetched, so a mistyped last option is called unknown rather than
    // told it needs a value. Stray words that are no option end up here too.
    if (std::find(std::begin(kValueOptions), std::end(kValueOptions), name) ==
        std::end(kValueOptions)) {
      return fail("unknown option: " + name);
    }
    // An attached value may be empty: "--url=" passes with empty text, while a bare "--url" at the
    // end fails.
    if (!attached && i + 1 >= args.size()) return fail(name + " needs a value");
    // The next argument is taken whatever it looks like, and the index moves past it. This lets
    // "--offset -5,3" work, but also makes "--url --help" set the URL to "--help".
    std::string value = attached ? *attached : args[++i];
    if (!Apply(options, name, value)) return fail("bad value for " + name + ": '" + value + "'");
  }
  return ParsedOptions{std::move(options), {}};
}

std::string LaunchArg(const Options& options) {
  // Tests whether the option was given, not whether it has text, so an explicitly empty launch
  // argument is passed on as it is.
  if (options.launchArg) return *options.launchArg;
  std::string text;
  for (const std::string& part : {std::to_string(options.offsetX), std::to_string(options.offsetY),
                                  std::to_string(options.width), std::to_string(options.height),
                                  options.tunnelId, options.url}) {
    text += part;
    // The marker ends every part, the last included. Offset 0,0, size 800,600, tunnel id 20481 and
    // about:blank give "0[cef]0[cef]800[cef]600[cef]20481[cef]about:blank[cef]".
    text += "[cef]";
  }
  return text;
}

std::vector<std::string> ProgramArgv(const Options& options, const std::string& program) {
  // The program's path comes first, as argv[0] by convention. The launch argument is in second
  // place even when empty, so the extra arguments start at index 2.
  std::vector<std::string> argv = {program, LaunchArg(options)};
  argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
  return argv;
}

}  // namespace gamedouble
