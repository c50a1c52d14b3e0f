// Data requests end to end: page -> web process -> UI process -> stand-in
// tunnel -> the game double's peer -> back, under each reply policy.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "Harness.h"
#include "LibraryFixture.h"
#include "UserDirectory.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A JSON object's field, as text ("" when absent; strings unquoted).
std::string Field(const std::string& json, const std::string& key) {
  return JsonField(json, key).value_or("");
}

uint32_t Fnv(const std::string& bytes) {
  uint32_t h = 0x811c9dc5u;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x01000193u;
  }
  return h;
}

std::string Pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + 3) & 255);
  return out;
}

// The game double running the page with the given requests; results by
// request number.
class TunnelRun {
 public:
  TunnelRun(const std::string& scenario, std::vector<std::string> args = {}) {
    std::vector<std::string> all = {"--url", FixtureUrl("tunnel/request.html") + "#" + scenario};
    // A tunnel id of this run's own, so that no other game double's peer
    // answers in its place.
    all.push_back("--tunnel-id");
    all.push_back(std::to_string(getpid() % 100000) + std::to_string(++runs_));
    all.insert(all.end(), args.begin(), args.end());
    game = std::make_unique<GameDouble>(all);
  }
  bool WaitDone(std::chrono::milliseconds timeout = 30s) {
    if (game->WaitForLog({Hex("{\"done\":true")}, timeout)) return true;
    for (const auto& line : game->Log()) std::printf("  log: %.300s\n", line.c_str());
    return false;
  }
  std::map<int, std::string> Results() const {
    std::map<int, std::string> out;
    for (const auto& line : game->Log()) {
      if (line.rfind("{\"msg\":74", 0) != 0) continue;
      std::string json = Unhex(Field(line, "data"));
      if (json.find("\"n\":") != std::string::npos) out[std::stoi(Field(json, "n"))] = json;
    }
    return out;
  }
  std::vector<std::string> TunnelRequests() const {
    std::vector<std::string> out;
    for (const auto& line : game->Log()) {
      if (line.find("\"tunnel\":\"request\"") != std::string::npos)
        out.push_back(Unhex(Field(line, "data")));
    }
    return out;
  }
  std::unique_ptr<GameDouble> game;

 private:
  static inline int runs_ = 0;
};

// The page reads back the address it asked for, its path and query under
// http://timecapsule, never its fragment nor the internal scheme, for fetch
// (rows 0-3) and XHR (rows 4-7) alike.
TEST(TunnelTest, ThePageReadsItsOwnAddressBack) {
  TunnelRun run("addresses", {"--reply", "echo"});
  ASSERT_TRUE(run.WaitDone());
  auto results = run.Results();
  ASSERT_EQ(results.size(), 8u);
  const char* expected[] = {"http://timecapsule/data", "http://timecapsule/a/b?x=1&y=%20",
                            "http://timecapsule/data", "http://timecapsule/a?x=1"};
  for (const auto& [n, line] : results) {
    EXPECT_EQ(Field(line, "status"), "200") << line;
    EXPECT_EQ(Field(line, "url"), expected[n % 4]) << line;
  }
}

// An empty body of any kind is no body: the request fails in the page and
// nothing reaches the game; the one byte after them does.
TEST(TunnelTest, EmptyBodiesAreDeclinedAndSendNothing) {
  TunnelRun run("empty", {"--reply", "echo"});
  ASSERT_TRUE(run.WaitDone());
  auto results = run.Results();
  ASSERT_EQ(results.size(), 8u);
  const char* rows[] = {"\"\"",           "Uint8Array(0)", "Blob([])",       "URLSearchParams('')",
                        "XHR send(\"\")", "beacon \"\"",   "beacon Blob([])"};
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(rows[n]);
    EXPECT_NE(Field(results[n], "error"), "") << results[n];
    EXPECT_EQ(Field(results[n], "status"), "") << results[n];
  }
  EXPECT_EQ(Field(results[7], "status"), "200") << results[7];
  EXPECT_EQ(run.TunnelRequests(), std::vector<std::string>{"+"});
}

TEST(TunnelTest, ReplyBytesComeBackExactly) {
  std::string bytes("\x00\xff\x10\x80\x7f\x00\x01", 7);  // the page's "exact" scenario
  TunnelRun run("exact", {"--reply", "echo"});
  ASSERT_TRUE(run.WaitDone());
  auto results = run.Results();
  EXPECT_EQ(Field(results[0], "status"), "200");
  EXPECT_EQ(Field(results[0], "type"), "application/protobuf");
  EXPECT_EQ(Field(results[0], "hex"), Hex(bytes));
  EXPECT_EQ(Field(results[0], "url"), "http://timecapsule/data");
  EXPECT_EQ(Field(results[1], "status"), "200");
  EXPECT_EQ(Field(results[1], "length"), "1048576");
  EXPECT_EQ(Field(results[1], "fnv"), std::to_string(Fnv(Pattern(1048576))));
  auto sent = run.TunnelRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], bytes);
  EXPECT_EQ(sent[1], Pattern(1048576));
}

TEST(TunnelTest, NoUsableReplyIsATimeoutAfterFiveSeconds) {
  struct {
    const char* policy;
  } cases[] = {{"never"}, {"empty"}, {"wrongtype"}, {"short"}};
  for (const auto& c : cases) {
    TunnelRun run("one", {"--reply", c.policy});
    ASSERT_TRUE(run.WaitDone(20s)) << c.policy;
    std::string result = run.Results()[0];
    EXPECT_EQ(Field(result, "status"), "500") << c.policy;
    EXPECT_EQ(Field(result, "type"), "application/protobuf") << c.policy;
    EXPECT_EQ(Field(result, "hex"), Hex("TIMEOUT.")) << c.policy;
    int ms = std::stoi(Field(result, "ms"));
    std::printf("%s: answered after %d ms\n", c.policy, ms);
    // Not answered early; how late a loaded machine answers is no behaviour.
    if (std::string(c.policy) != "empty") {
      EXPECT_GE(ms, 4900) << c.policy;
    }
  }
}

TEST(TunnelTest, RepliesInAnyOrderReachTheirOwnRequests) {
  TunnelRun run("three", {"--reply", "shuffle:3"});
  ASSERT_TRUE(run.WaitDone());
  auto results = run.Results();
  EXPECT_EQ(Field(results[0], "hex"), "61");
  EXPECT_EQ(Field(results[1], "hex"), "6262");
  EXPECT_EQ(Field(results[2], "hex"), "636363");
}

TEST(TunnelTest, TextAndByteBodiesArriveAsTheyAre) {
  TunnelRun run("plain", {"--reply", "echo"});
  ASSERT_TRUE(run.WaitDone());
  const std::string expected[] = {"h\xc3\xa9llo", Unhex("00ff01"), Unhex("0a0b0c0d"), "a=1&b=2",
                                  "*"};
  auto results = run.Results();
  ASSERT_EQ(results.size(), std::size(expected));
  for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Field(results[i], "status"), "200");
    EXPECT_EQ(Field(results[i], "hex"), Hex(expected[static_cast<size_t>(i)]));
  }
  auto sent = run.TunnelRequests();
  for (const auto& body : expected) EXPECT_EQ(std::count(sent.begin(), sent.end(), body), 1);
}

TEST(TunnelTest, RequestsWithoutABodyFailAndSendNothing) {
  TunnelRun run("bodyless", {"--reply", "echo"});
  ASSERT_TRUE(run.WaitDone());
  auto results = run.Results();
  // A GET and a POST with no body: both fail in the page, neither reaches
  // the game.
  ASSERT_EQ(results.size(), 2u);
  for (int n : {0, 1}) {
    SCOPED_TRACE(n);
    EXPECT_NE(Field(results[n], "error"), "");
    EXPECT_EQ(Field(results[n], "status"), "");
  }
  EXPECT_TRUE(run.TunnelRequests().empty());
}

TEST(TunnelTest, ABodyOverTheLimitIsRefusedAtOnceApartFromATimeout) {
  TunnelRun run("toolarge", {"--reply", "echo"});
  ASSERT_TRUE(run.WaitDone());
  auto results = run.Results();
  EXPECT_EQ(Field(results[0], "status"), "413") << results[0];
  EXPECT_EQ(Field(results[0], "hex"), Hex("request body over 67108864 bytes")) << results[0];
  EXPECT_EQ(Field(results[1], "status"), "200") << results[1];
  // Only the request that fits reached the game.
  auto sent = run.TunnelRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Unhex("01"));
  EXPECT_TRUE(run.game->process().Running());
}

TEST(TunnelTest, OtherHostsOfTheInternalSchemeGetTheTextAnswer) {
  TunnelRun run("other");
  ASSERT_TRUE(run.WaitDone());
  std::string result = run.Results()[0];
  EXPECT_EQ(Field(result, "status"), "200");
  EXPECT_EQ(Field(result, "type").rfind("text/plain", 0), 0u);
  EXPECT_EQ(Field(result, "hex"), Hex("hello cef"));
}

TEST(TunnelTest, BlobBodiesReachTheGameAsBytes) {
  std::string bytes("\x00\x01\xfe\xff", 4);
  std::string hex = Hex(bytes);  // the page's "blobs" scenario
  TunnelRun run("blobs", {"--reply", "echo"});
  ASSERT_TRUE(run.WaitDone());
  auto results = run.Results();
  for (int n : {0, 1, 2, 3}) {
    EXPECT_EQ(Field(results[n], "status"), "200") << results[n];
    EXPECT_EQ(Field(results[n], "hex"), hex) << results[n];
  }
  EXPECT_EQ(Field(results[4], "beacon"), "true");
  EXPECT_EQ(Field(results[5], "status"), "200") << results[5];
  // A worker's request cannot be vouched for: declined, and nothing breaks.
  EXPECT_NE(Field(results[6], "error"), "") << results[6];
  EXPECT_EQ(Field(results[7], "status"), "200");
  auto sent = run.TunnelRequests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), bytes), 6);  // fetch x2, xhr x2, beacon, plain
  bool multipart = std::any_of(sent.begin(), sent.end(), [&](const std::string& s) {
    return s.find("filename=\"data.bin\"") != std::string::npos &&
           s.find("Content-Type: application/x-test\r\n\r\n" + bytes) != std::string::npos &&
           s.find("name=\"name\"\r\n\r\nvalue") != std::string::npos;
  });
  EXPECT_TRUE(multipart);
  EXPECT_TRUE(run.game->process().Running());
}

// Pages that attack their own data requests (tests/fixtures/tunnel/
// hostile.html): the routes that once brought the program down, and
// generated mixes of tampered built-ins, Proxies, shifting conversions and
// throws. The program stays up, every request settles, it still answers
// with the right bytes afterwards, and it ends with 0 when the game goes.
TEST(TunnelTest, HostileRequestScriptsCannotBringTheProgramDown) {
  const char* runs[] = {"routes", "gen:2:150", "gen:11:150"};
  int n = 0;
  for (const char* run : runs) {
    SCOPED_TRACE(run);
    GameDouble game({"--url", FixtureUrl("tunnel/hostile.html") + "#" + run, "--reply", "echo",
                     "--tunnel-id", std::to_string(getpid() % 100000) + "8" + std::to_string(n++)});
    const auto done = game.WaitForLog({"{\"msg\":74", Hex("{\"done\":true")}, 100s);
    ASSERT_TRUE(done);
    const std::string summary = CopyDataText(*done);
    std::printf("%s: %s\n", run, summary.c_str());
    EXPECT_EQ(Field(summary, "settled"), Field(summary, "cases"));
    EXPECT_EQ(Field(summary, "echoed"), "true");
    for (const auto& line : game.Log()) {
      if (line.rfind("{\"msg\":74", 0) == 0) {
        EXPECT_EQ(CopyDataText(line).find("hung"), std::string::npos);
      }
    }
    EXPECT_FALSE(game.WaitProgramExit(0ms).has_value());  // the program is still there
    game.Command("close");
    EXPECT_EQ(game.WaitProgramExit(20s), 0);
  }
}

// A game whose tunnel end accepts and then says nothing, at the address the
// program dials (not the game double's own peer).
class MuteTunnelEnd {
 public:
  explicit MuteTunnelEnd(const std::string& tunnelId) {
    const std::string directory = skylume_chanlink_server::UserSocketDirectory();
    path_ = directory + "/" + tunnelId + "_0.ipc";
    fs::create_directories(directory);
    fs::permissions(directory, fs::perms::owner_all);
    fs::remove(path_);
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 8) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~MuteTunnelEnd() {
    if (fd_ >= 0) close(fd_);
    fs::remove(path_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Sends the program's window a move and times the answer (ms), as the game's
// SendMessage would wait for it.
long WindowAnswerMs(GameDouble& game, size_t& sent) {
  const auto t0 = Clock::now();
  game.Command("framemove 5 5");
  ++sent;
  WaitUntil(
      [&] {
        size_t n = 0;
        for (const auto& line : game.Log())
          n += line.find("\"event\":\"sent\"") != std::string::npos;
        return n >= sent;
      },
      10s);
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// A mute, slow or dead game costs the page its request's time-out (or a
// decline) and nothing else: the window procedure keeps answering, and the
// program ends with 0 afterwards.
TEST(TunnelTest, AMuteSlowOrDeadGameCostsOnlyTheRequest) {
  struct Case {
    const char* name;
    bool mute;           // a listener that accepts and says nothing
    const char* reply;   // the double's peer policy, on the address the program dials
    const char* status;  // "" for a failed request
  } cases[] = {{"mute", true, nullptr, "500"},
               {"slow", false, "delay:7000", "500"},
               {"dead", false, nullptr, ""}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string own = std::to_string(getpid() % 100000) + "6" + std::to_string(n++);
    const std::string dialled = c.reply != nullptr ? own : own + "9";
    std::optional<MuteTunnelEnd> mute;
    if (c.mute) {
      mute.emplace(dialled);
      ASSERT_TRUE(mute->ok());
    }
    const std::string url = FixtureUrl("tunnel/request.html") + "#one";
    GameDouble game({"--tunnel-id", own, "--reply", c.reply != nullptr ? c.reply : "echo",
                     "--launch-arg",
                     "0[cef]0[cef]800[cef]600[cef]" + dialled + "[cef]" + url + "[cef]"});
    size_t sent = 0;
    long slowest = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < 6s &&
           !game.WaitForLog({"{\"msg\":74", Hex("{\"done\":true")}, 0ms)) {
      slowest = std::max(slowest, WindowAnswerMs(game, sent));
      std::this_thread::sleep_for(100ms);
    }
    std::printf("%s: slowest window answer %ld ms over %zu messages\n", c.name, slowest, sent);
    EXPECT_LT(slowest, 1000);
    ASSERT_TRUE(game.WaitForLog({"{\"msg\":74", Hex("{\"done\":true")}, 20s));
    std::string result;
    for (const auto& line : game.Log()) {
      const std::string text = CopyDataText(line);
      if (line.rfind("{\"msg\":74", 0) == 0 && text.find("\"n\":0") != std::string::npos)
        result = text;
    }
    EXPECT_EQ(Field(result, "status"), c.status) << result;
    if (std::string(c.status) == "500") {
      EXPECT_EQ(Field(result, "hex"), Hex("TIMEOUT.")) << result;
      const int ms = std::stoi(Field(result, "ms"));
      EXPECT_GE(ms, 4900) << result;
      EXPECT_LE(ms, 6000) << result;  // the time-out, not the tunnel's own
    }
    game.Command("close");
    EXPECT_EQ(game.WaitProgramExit(20s), 0);
  }
}

// Resident memory of a process in MiB; -1 when it cannot be read.
long RssMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

// The program's web process (its name as /proc shows it, cut to 15 bytes).
std::optional<pid_t> WebProcessOf(pid_t program) {
  for (const ChildProcess& child : ChildProcesses(program)) {
    if (child.name.rfind("WebKitWebProces", 0) == 0) return child.pid;
  }
  return std::nullopt;
}

// What the README's Limits table names for the UI process: 128 MiB of bodies
// received and not yet asked for, 128 MiB taken and not yet through the
// tunnel's Send, and the one body on its way in (WebKit's message, its
// parameters and the copy taken from them: 3 x 64 MiB at most).
constexpr long kUiBodyBoundMiB = 128 + 128;
constexpr long kInTransitMiB = 3 * 64;
// A sanitizer's allocator keeps freed blocks in quarantine: there the
// processes' memory tells nothing, and only the rest of each test holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryCounts = false;
#else
constexpr bool kResidentMemoryCounts = true;
#endif

// 24 bodies of 64 MiB against a game whose socket is there but never
// served: what the stand-in queues stops at its bound and further sends
// fail, and the UI process holds no more than the bound while the page goes
// on sending.
TEST(TunnelTest, AGameFrozenBeforeItsHandshakeCostsAtMostTheBound) {
  const std::string own = std::to_string(getpid() % 100000) + "81";
  const std::string dialled = own + "9";
  MuteTunnelEnd mute(dialled);
  ASSERT_TRUE(mute.ok());
  const std::string url = FixtureUrl("tunnel/request.html") + "#flood";
  GameDouble game({"--tunnel-id", own, "--launch-arg",
                   "0[cef]0[cef]800[cef]600[cef]" + dialled + "[cef]" + url + "[cef]"});
  const std::optional<pid_t> pid = LaunchedPid(game);
  ASSERT_TRUE(pid.has_value());
  std::this_thread::sleep_for(1500ms);  // the page is up; its requests start at 2 s
  const long baseline = RssMiB(*pid);
  long peak = baseline;
  const auto start = Clock::now();
  while (Clock::now() - start < 120s && !game.WaitForLog({Hex("{\"done\":true")}, 0ms)) {
    peak = std::max(peak, RssMiB(*pid));
    std::this_thread::sleep_for(20ms);
  }
  std::printf("UI process: %ld MiB before, %ld MiB at most while the page sent\n", baseline, peak);
  ASSERT_TRUE(game.WaitForLog({Hex("{\"done\":true")}, 0ms));
  if (kResidentMemoryCounts) {
    EXPECT_LE(peak - baseline, kUiBodyBoundMiB + kInTransitMiB);
  }
  game.Command("close");
  EXPECT_EQ(game.WaitProgramExit(20s), 0);
}

// Bodies of requests the page aborted on their way, and of requests aborted
// before they went out (which stay in the web process), are freed: both
// processes come back near where they were before.
TEST(TunnelTest, BodiesOfAbortedRequestsAreFreed) {
  struct Case {
    const char* scenario;
    const char* reply;
  } cases[] = {{"aborted", "never"}, {"preaborted", "echo"}};
  // 80 bodies of 16 MiB and 2000 of 512 KiB go through: a leak of a tenth of
  // them shows, while WebKit's and the allocator's caches keep a few bodies'
  // worth (3 to 6 of 16 MiB measured in the UI process).
  constexpr long kNearMiB = 128;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TunnelRun run(c.scenario, {"--reply", c.reply});
    const std::optional<pid_t> pid = LaunchedPid(*run.game);
    ASSERT_TRUE(pid.has_value());
    std::this_thread::sleep_for(1500ms);  // the page is up; its requests start at 2 s
    const std::optional<pid_t> web = WebProcessOf(*pid);
    ASSERT_TRUE(web.has_value());
    const long ui0 = RssMiB(*pid), web0 = RssMiB(*web);
    ASSERT_TRUE(run.WaitDone(120s));
    long ui = 0, web1 = 0;
    const auto start = Clock::now();
    do {
      std::this_thread::sleep_for(200ms);
      ui = RssMiB(*pid);
      web1 = RssMiB(*web);
    } while ((ui - ui0 > kNearMiB || web1 - web0 > kNearMiB) && Clock::now() - start < 20s);
    std::printf("%s: UI %ld -> %ld MiB, web %ld -> %ld MiB\n", c.scenario, ui0, ui, web0, web1);
    if (kResidentMemoryCounts) {
      EXPECT_LE(ui - ui0, kNearMiB);
      EXPECT_LE(web1 - web0, kNearMiB);
    }
    run.game->Command("close");
    EXPECT_EQ(run.game->WaitProgramExit(20s), 0);
  }
}

TEST(TunnelTest, AFormNavigationWithAFileIsDeclined) {
  GameDouble game({"--url", FixtureUrl("tunnel/form.html"), "--reply", "echo", "--tunnel-id",
                   std::to_string(getpid() % 100000) + "77"});
  ASSERT_TRUE(game.WaitForLog({Hex("#submitting 1")}, 20s));
  // The navigation fails in the page; the program stays up and the game
  // receives nothing.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(game.process().Running());
  EXPECT_FALSE(game.WaitForLog({"\"event\":\"exit\""}, 0ms));
  for (const auto& line : game.Log())
    EXPECT_EQ(line.find("\"tunnel\":\"request\""), std::string::npos);
}

TEST(TunnelTest, AGameThatGoesAwayTimesOutAndComesBack) {
  TunnelRun run("comeback", {"--reply", "echo"});
  ASSERT_TRUE(run.game->WaitForLog({Hex("{\"n\":0")}, 20s));
  run.game->Command("tunnel-down");
  ASSERT_TRUE(run.game->WaitForLog({Hex("{\"n\":1")}, 20s));
  run.game->Command("reply echo");
  ASSERT_TRUE(run.WaitDone(40s));
  auto results = run.Results();
  EXPECT_EQ(Field(results[0], "status"), "200");
  EXPECT_EQ(Field(results[1], "status"), "500");
  EXPECT_EQ(Field(results[2], "status"), "200") << results[2];
}

// Two overlays started with the same tunnel id on one machine: the one that
// connected first keeps the tunnel, the other says so and its requests fail
// at once rather than taking turns with the first's.
TEST(TunnelTest, TheSameTunnelIdTwiceLeavesItToTheFirst) {
  const std::string id = std::to_string(getpid() % 100000) + "88";
  GameDouble first({"--url", FixtureUrl("tunnel/request.html") + "#spaced", "--tunnel-id", id,
                    "--reply", "echo"});
  ASSERT_TRUE(first.WaitForLog({Hex("{\"n\":0,\"status\":200")}, 20s));
  GameDouble second({"--url", FixtureUrl("tunnel/request.html") + "#one", "--tunnel-id", id});
  const std::optional<std::string> refused = second.WaitForLog({Hex("{\"n\":0,\"error\"")}, 20s);
  EXPECT_TRUE(refused.has_value()) << second.Stderr();
  EXPECT_NE(second.Stderr().find("uses tunnel"), std::string::npos) << second.Stderr();
  // The first's later request, made after the second came up, is answered.
  const std::optional<std::string> later = first.WaitForLog({Hex("{\"n\":1,")}, 30s);
  ASSERT_TRUE(later.has_value());
  const std::string json = CopyDataText(*later);
  EXPECT_EQ(Field(json, "status"), "200") << json;
  EXPECT_EQ(Field(json, "hex"), "02") << json;
  // Only the first page's bodies reached a game.
  for (const GameDouble* game : {&first, &second}) {
    for (const auto& line : game->Log()) {
      if (line.find("\"tunnel\":\"request\"") == std::string::npos) continue;
      const std::string body = Unhex(Field(line, "data"));
      EXPECT_TRUE(game == &first && (body == "\x01" || body == "\x02")) << line;
    }
  }
}

// The program copied to a directory of its own, with or without a library
// beside it or in the parent of its working directory.
class Layout {
 public:
  Layout() : root_(fs::temp_directory_path() / ("skylume-layout-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "app");
    fs::create_directories(root_ / "work");
    fs::copy_file(BinDir() + "/skylume", root_ / "app" / "skylume");
    fs::create_directory_symlink(BinDir() + "/web-extensions", root_ / "app" / "web-extensions");
  }
  ~Layout() { fs::remove_all(root_); }
  void Put(const std::string& from, const fs::path& to) { fs::copy_file(from, root_ / to); }
  void Write(const fs::path& to, const std::string& bytes) {
    std::ofstream(root_ / to, std::ios::binary) << bytes;
  }
  fs::path Path(const fs::path& to) const { return root_ / to; }
  std::string program() const { return (root_ / "app" / "skylume").string(); }
  std::string work() const { return (root_ / "work").string(); }
  // Starts the program with its stderr in a file: the script replaces itself
  // with the program, which keeps its name and its folder.
  std::string programWithStderr() {
    const fs::path script = root_ / "app" / "with-stderr";
    std::ofstream(script) << "#!/bin/sh\nexec \"$(dirname \"$0\")/skylume\" \"$@\" 2>>\""
                          << (root_ / "stderr.txt").string() << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  std::vector<std::string> StderrLines() const {
    std::ifstream in(root_ / "stderr.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path root_;
};

TEST(TunnelLibraryTest, WhereTheLibraryIsDecidesWhetherRequestsWork) {
  struct {
    const char* label;
    const char* library;  // "" for none
    const char* where;
    bool works;
  } cases[] = {
      {"missing", "", "", false},
      {"lacks Close", SKYLUME_NOCLOSE_LIB, "app/libchanlink.so", false},
      {"only in the parent of the working directory", "libchanlink.so", "libchanlink.so", true},
      {"next to the program", "libchanlink.so", "app/libchanlink.so", true}};
  for (const auto& c : cases) {
    Layout layout;
    std::string library = c.library;
    if (!library.empty()) {
      layout.Put(library[0] == '/' ? library : BinDir() + "/" + library, c.where);
    }
    TunnelRun run("one",
                  {"--reply", "echo", "--program", layout.program(), "--cwd", layout.work()});
    ASSERT_TRUE(run.WaitDone()) << c.label;
    std::string result = run.Results()[0];
    if (c.works) {
      EXPECT_EQ(Field(result, "status"), "200") << c.label << result;
    } else {
      // A failed request, not a 500; and the page went on to report.
      EXPECT_NE(Field(result, "error"), "") << c.label << result;
      EXPECT_TRUE(run.game->WaitForLog({Hex("\"bridge\":\"function\"")}, 1s)) << c.label;
    }
  }
}

TEST(TunnelLibraryTest, ADamagedLibraryIsPassedOverAsAMissingOne) {
  const library_fixture::Library library(BinDir() + "/libchanlink.so");
  const std::vector<size_t> loads = library.Loads();
  ASSERT_GE(loads.size(), 2u);
  const ElfW(Phdr)& last = library.segments[loads.back()];
  const size_t firstHeader = library.SegmentOffset(loads[0]);
  enum class Kind { kBytes, kDirectory, kFifo, kCopy };
  struct Case {
    const char* label;
    Kind kind;
    std::string bytes;  // kBytes: the file; kCopy: the file to copy
    const char* reason;
    bool soundInTheParent;  // a sound library in ../ as well
  };
  const Case cases[] = {
      {"truncated in its last load segment", Kind::kBytes,
       library.bytes.substr(0, last.p_offset + last.p_filesz / 2), "ends past the end", false},
      {"truncated in its program headers", Kind::kBytes,
       library.bytes.substr(0, library.header.e_phoff + sizeof(ElfW(Phdr)) + 7),
       "program headers end past", false},
      {"a segment's offset corrupted", Kind::kBytes,
       library.Flipped(firstHeader + offsetof(ElfW(Phdr), p_offset) + 4), "ends past the end",
       false},
      {"a constructor that crashes", Kind::kCopy, SKYLUME_LOAD_CRASHES, "trial process", false},
      {"a text file", Kind::kBytes, "#!/bin/sh\n" + std::string(200, '#') + "\n", "not an ELF file",
       false},
      {"a directory", Kind::kDirectory, "", "not a regular file", false},
      {"a FIFO", Kind::kFifo, "", "not a regular file", false},
      {"truncated, a sound one in the parent folder", Kind::kBytes,
       library.bytes.substr(0, last.p_offset + 1), "ends past the end", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Layout layout;
    const fs::path beside = layout.Path("app/libchanlink.so");
    switch (c.kind) {
      case Kind::kBytes:
        layout.Write("app/libchanlink.so", c.bytes);
        break;
      case Kind::kCopy:
        layout.Put(c.bytes, "app/libchanlink.so");
        break;
      case Kind::kDirectory:
        fs::create_directory(beside);
        break;
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(beside.c_str(), 0600), 0);
        break;
    }
    if (c.soundInTheParent) layout.Put(BinDir() + "/libchanlink.so", "libchanlink.so");
    TunnelRun run("one", {"--reply", "echo", "--program", layout.programWithStderr(), "--cwd",
                          layout.work()});
    ASSERT_TRUE(run.WaitDone());
    const std::string result = run.Results()[0];
    if (c.soundInTheParent) {
      EXPECT_EQ(Field(result, "status"), "200") << result;
    } else {
      // Declined as without a library: a failed request, and the page went on.
      EXPECT_NE(Field(result, "error"), "") << result;
      EXPECT_TRUE(run.game->WaitForLog({Hex("\"bridge\":\"function\"")}, 1s));
    }
    run.game->Command("close");
    EXPECT_EQ(run.game->WaitProgramExit(), 0);  // ended by itself, by no signal
    std::vector<std::string> said;
    for (const auto& line : layout.StderrLines())
      if (line.find("tunnel library") != std::string::npos) said.push_back(line);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(beside.string()), std::string::npos) << said[0];
    EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
  }
}

}  // namespace
}  // namespace e2e
