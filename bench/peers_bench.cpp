// skylume beside what a studio would pick instead, alternating round by
// round in one run (each round starts every contender afresh, in a rotating
// order), printed as medians of the per-round ratios with their spread:
//   bridge   PostClientString vs a bare WebKitGTK message handler answered by
//            its UI process, and vs the plain ClientMessage round trip (with
//            a 64 KiB property for the large text) from this process;
//   startup  launch -> first paint (pixel probe), RSS and PSS of the process
//            tree after paint: skylume, a bare WebKitGTK window, Chromium --app;
//   tunnel   page -> game -> page round trips vs the page's fetch to a
//            loopback HTTP echo in Chromium, and vs a bare WebKitGTK's
//            custom-scheme round trip plus an AF_UNIX SEQPACKET round trip;
//            requests per second with 256 in flight.
// Usage: peers_bench [SECTION...] [--rounds N] [--calls N], under a display
// and in a PID namespace of its own (the program ends every process of its
// name). Chromium rows need Debian's chromium.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "Chromium.h"
#include "Harness.h"
#include "HttpEcho.h"
#include "ProcessStats.h"
#include "StandInLink.h"
#include "Table.h"
#include "TunnelLibrary.h"

using namespace e2e;

namespace {

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

// A number of a flat JSON object ("key":number), or a member of an array
// value ("key":[a,b,c]) at index; -1 when absent.
double JsonNumber(const std::string& json, const std::string& key, int index = -1) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  at += key.size() + 3;
  if (index >= 0) {
    ++at;  // '['
    for (int i = 0; i < index; ++i) at = json.find(',', at) + 1;
  }
  try {
    return std::stod(json.substr(at));
  } catch (...) {
    return -1;
  }
}

// Runs argv and returns what it printed after "#bench " on stdout.
std::optional<std::string> BenchOutput(const std::vector<std::string>& argv,
                                       std::chrono::seconds timeout) {
  std::string command = "timeout " + std::to_string(timeout.count());
  for (const auto& a : argv) command += " '" + a + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  size_t at = out.find("#bench ");
  if (at == std::string::npos) return std::nullopt;
  return out.substr(at + 7);
}

std::optional<std::string> PageString(const GameDouble& game, std::chrono::milliseconds timeout) {
  auto line = game.WaitForLog({Hex("#bench ")}, timeout);
  if (!line) return std::nullopt;
  return CopyDataText(*line).substr(7);
}

// ---------------------------------------------------------------- bridge

// The floor under every window message: this process sends the protocol's
// ClientMessage (with the copy-data bytes in a property of its own window
// when there are any) and waits for the game's acknowledgement; nothing else.
class RawMessageFloor {
 public:
  RawMessageFloor() : connection_(xwin::Connection::Open()), d_(connection_->display()) {
    char* names[] = {const_cast<char*>("_WINMSG_SEND"), const_cast<char*>("_WINMSG_COPYDATA"),
                     const_cast<char*>("_WINMSG_REPLY"), const_cast<char*>("_WINMSG_PAYLOAD")};
    XInternAtoms(d_, names, 4, False, atoms_);
    reply_ = XCreateWindow(d_, DefaultRootWindow(d_), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                           CopyFromParent, 0, nullptr);
    XSync(d_, False);
  }
  // Mean microseconds of `calls` round trips; bytes empty: a plain message.
  double Mean(xwin::WindowId host, const std::vector<uint8_t>& bytes, bool copy, int calls) {
    auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = host;
      e.xclient.format = 32;
      e.xclient.message_type = copy ? atoms_[1] : atoms_[0];
      if (copy) {
        XChangeProperty(d_, reply_, atoms_[3], atoms_[3], 8, PropModeReplace, bytes.data(),
                        static_cast<int>(bytes.size()));
        e.xclient.data.l[0] = 206;
        e.xclient.data.l[1] = 400;
        e.xclient.data.l[2] = static_cast<long>(bytes.size());
      } else {
        e.xclient.data.l[0] = 0x7FFF;  // a number the game ignores
      }
      e.xclient.data.l[3] = static_cast<long>(reply_);
      e.xclient.data.l[4] = ++cookie_;
      XSendEvent(d_, host, False, NoEventMask, &e);
      XFlush(d_);
      XEvent ack;
      XIfEvent(d_, &ack, &RawMessageFloor::IsAck, reinterpret_cast<XPointer>(this));
      if (copy) XDeleteProperty(d_, reply_, atoms_[3]);
    }
    return Us(Clock::now() - t0) / calls;
  }

 private:
  static Bool IsAck(Display*, XEvent* e, XPointer self) {
    auto* floor = reinterpret_cast<RawMessageFloor*>(self);
    return e->type == ClientMessage && e->xclient.window == floor->reply_ &&
           e->xclient.message_type == floor->atoms_[2] &&
           static_cast<uint32_t>(e->xclient.data.l[0]) == static_cast<uint32_t>(floor->cookie_);
  }

  std::unique_ptr<xwin::Connection> connection_;
  Display* d_;
  Atom atoms_[4] = {};
  Window reply_ = 0;
  long cookie_ = 0;
};

struct Options {
  int rounds = 5;
  int calls = 300;
};

void Bridge(const Options& o) {
  bench::Paired small, smallFloor, smallCopyFloor, smallLayer, large, largeFloor;
  std::vector<double> followerRunsPerCall;
  for (int r = 0; r < o.rounds; ++r) {
    std::optional<std::string> ours, peer;
    double floorSmall = -1, floorCopy = -1, floorLarge = -1, layerSmall = -1;
    auto runOurs = [&] {
      GameDouble game(
          {"--url", "file://" SKYLUME_BENCH_PAGES "/bridge.html#" + std::to_string(o.calls)});
      const pid_t program = LaunchedPid(game, 10s).value_or(0);
      // The follower's wake-ups over the page's calls, all of them (an idle
      // follower does not wake): a reply window among the windows it
      // watches woke it per call.
      long long runs = bench::ThreadRuns(program, "HostFollower");
      ours = PageString(game, 120s);
      if (!ours) return;
      long long woke = bench::ThreadRuns(program, "HostFollower") - runs;
      followerRunsPerCall.push_back(static_cast<double>(woke) / (4.0 * o.calls));
      // The page is idle now: the floors against the same game window.
      RawMessageFloor raw;
      floorSmall = raw.Mean(game.host(), {}, false, o.calls);
      floorCopy = raw.Mean(game.host(), {'x'}, true, o.calls);
      floorLarge = raw.Mean(game.host(), std::vector<uint8_t>(65536, 'x'), true, o.calls);
      auto connection = xwin::Connection::Open();
      xwin::MessageSender sender(*connection);
      auto sent = Clock::now();
      for (int i = 0; i < o.calls; ++i) sender.Send(game.host(), 0x7FFF, 0, 0);
      layerSmall = Us(Clock::now() - sent) / o.calls;
    };
    auto runPeer = [&] {
      peer = BenchOutput({BinDir() + "/bare_webkit", "--bridge",
                          "file://" SKYLUME_BENCH_PAGES "/bridge.html#" + std::to_string(o.calls)},
                         120s);
    };
    if (r % 2 == 0) {
      runOurs();
      runPeer();
    } else {
      runPeer();
      runOurs();
    }
    if (!ours || !peer) continue;
    std::printf(
        "bridge round %d: PostClientString 1 B %.0f us, 64 KiB %.0f us; bare handler %.0f / "
        "%.0f us; ClientMessage %.0f us (window layer %.0f), + 64 KiB property %.0f us\n",
        r + 1, JsonNumber(*ours, "1", 0), JsonNumber(*ours, "65536", 0), JsonNumber(*peer, "1", 0),
        JsonNumber(*peer, "65536", 0), floorSmall, layerSmall, floorLarge);
    small.Add(JsonNumber(*ours, "1", 0), JsonNumber(*peer, "1", 0));
    smallFloor.Add(JsonNumber(*ours, "1", 0), floorSmall);
    smallCopyFloor.Add(JsonNumber(*ours, "1", 0), floorCopy);
    smallLayer.Add(layerSmall, floorSmall);
    large.Add(JsonNumber(*ours, "65536", 0), JsonNumber(*peer, "65536", 0));
    largeFloor.Add(JsonNumber(*ours, "65536", 0), floorLarge);
  }
  bench::Row("PostClientString(\"x\"), call → game handled → return", "bare WebKitGTK handler",
             small, "µs");
  bench::Row("PostClientString(\"x\") vs plain ClientMessage round trip", "ClientMessage",
             smallFloor, "µs");
  bench::Row(
      "PostClientString(\"x\") vs ClientMessage + 1-byte property (the receiver reads "
      "it: a second round trip)",
      "ClientMessage + property", smallCopyFloor, "µs");
  bench::Row("PostClientString, 64 KiB", "bare WebKitGTK handler", large, "µs");
  bench::Row("PostClientString, 64 KiB vs ClientMessage + 64 KiB property",
             "ClientMessage + property", largeFloor, "µs");
  bench::Row("window layer's MessageSender::Send vs plain ClientMessage", "ClientMessage",
             smallLayer, "µs");
  char wakes[64];
  std::snprintf(wakes, sizeof wakes, "%.3f", bench::Median(followerRunsPerCall));
  bench::Row("follower wake-ups per PostClientString", wakes, "none", "—");
}

// --------------------------------------------------------------- startup

struct StartFigures {
  double firstPaintMs = -1;
  bench::Memory memory;
};

std::string LaunchArg(int x, int y, int w, int h, const std::string& url) {
  return std::to_string(x) + "[cef]" + std::to_string(y) + "[cef]" + std::to_string(w) + "[cef]" +
         std::to_string(h) + "[cef]1[cef]" + url + "[cef]";
}

StartFigures MeasureStart(const std::vector<std::string>& argv, int cx, int cy) {
  e2e::Screen screen;
  auto start = Clock::now();
  Process process(argv, SKYLUME_DEMO_DIR);
  StartFigures figures;
  if (WaitUntil([&] { return screen.Pixel(cx, cy) == 0x12ab34u; }, 20s, 1ms)) {
    figures.firstPaintMs = Ms(Clock::now() - start);
  }
  std::this_thread::sleep_for(2s);  // let the web processes settle
  figures.memory = bench::TreeMemory(process.pid());
  bench::KillTree(process.pid());
  process.Wait(5s);
  std::this_thread::sleep_for(300ms);  // the screen clears, the children go
  return figures;
}

void Startup(const Options& o) {
  GameDouble host({"--no-launch", "--host-geometry", "640x480+100+100"});
  const std::string url = FixtureUrl("solid.html");
  const bool chromium = bench::HaveChromium();
  // One launch makes Chromium's profile; a studio's users start with one.
  if (chromium) MeasureStart(bench::Chromium::Argv(url, 120, 130, 300, 240), 270, 260);
  bench::Paired paintBare, paintChromium, pssBare, rssChromium, rssBare;
  using Run = std::function<StartFigures()>;
  std::vector<std::pair<std::string, Run>> runs = {
      {"skylume",
       [&] {
         return MeasureStart({BinDir() + "/skylume", LaunchArg(20, 30, 300, 240, url)}, 270, 260);
       }},
      {"bare",
       [&] {
         return MeasureStart({BinDir() + "/bare_webkit", url, "120", "130", "300", "240"}, 270,
                             260);
       }},
  };
  if (chromium) {
    runs.push_back({"chromium", [&] {
                      return MeasureStart(bench::Chromium::Argv(url, 120, 130, 300, 240), 270, 260);
                    }});
  }
  for (int r = 0; r < o.rounds; ++r) {
    std::map<std::string, StartFigures> got;
    for (size_t k = 0; k < runs.size(); ++k) {
      auto& [name, run] = runs[(k + static_cast<size_t>(r)) % runs.size()];
      got[name] = run();
    }
    std::printf("start-up round %d:", r + 1);
    for (auto& [name, f] : got) {
      std::printf("  %s %.0f ms, RSS %.0f / PSS %.0f MiB", name.c_str(), f.firstPaintMs,
                  MiB(f.memory.rssKiB), MiB(f.memory.pssKiB));
    }
    std::printf("\n");
    const StartFigures& a = got["skylume"];
    paintBare.Add(a.firstPaintMs, got["bare"].firstPaintMs);
    pssBare.Add(MiB(a.memory.pssKiB), MiB(got["bare"].memory.pssKiB));
    rssBare.Add(MiB(a.memory.rssKiB), MiB(got["bare"].memory.rssKiB));
    if (chromium) {
      paintChromium.Add(a.firstPaintMs, got["chromium"].firstPaintMs);
      rssChromium.Add(MiB(a.memory.rssKiB), MiB(got["chromium"].memory.rssKiB));
    }
  }
  bench::Row("launch → first paint, small page, pixel probe", "Chromium --app", paintChromium,
             "ms");
  bench::Row("launch → first paint", "bare WebKitGTK window", paintBare, "ms");
  bench::Row("RSS of the process tree after paint", "Chromium --app", rssChromium, "MiB");
  bench::Row("RSS of the process tree after paint", "bare WebKitGTK window", rssBare, "MiB");
  bench::Row("PSS of the process tree after paint", "bare WebKitGTK window", pssBare, "MiB");
}

// ---------------------------------------------------------------- tunnel

// Round trips of size bytes over an AF_UNIX SEQPACKET pair to a child that
// echoes: the transport floor a tunnel could have; mean microseconds.
double SeqpacketMean(size_t size, int rounds) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    std::vector<char> buffer(size + 1);
    ssize_t n;
    while ((n = recv(pair[1], buffer.data(), buffer.size(), 0)) > 0) {
      send(pair[1], buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL);
    }
    _exit(0);
  }
  close(pair[1]);
  std::vector<char> buffer(size, 7), back(size + 1);
  for (int i = 0; i < 20; ++i) {
    send(pair[0], buffer.data(), size, 0);
    recv(pair[0], back.data(), back.size(), 0);
  }
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    send(pair[0], buffer.data(), size, 0);
    recv(pair[0], back.data(), back.size(), 0);
  }
  double mean = Us(Clock::now() - t0) / rounds;
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return mean;
}

// The stand-in tunnel's own round trip, without the program; mean
// microseconds, -1 when a round trip failed.
double StandInMean(size_t size, int rounds) {
  static bench::StandInLink link(std::to_string(getpid() % 100000) + "8");
  for (int i = 0; i < 20; ++i) link.RoundTripUs(size);
  double sum = 0;
  for (int i = 0; i < rounds; ++i) {
    const std::optional<double> us = link.RoundTripUs(size);
    if (!us) return -1;
    sum += *us;
  }
  return sum / rounds;
}

std::string RttFragment(const std::string& url, int rounds, int inflight,
                        const std::string& report = "") {
  std::string f = "#url=" + url + "&sizes=16,1024&rounds=" + std::to_string(rounds) +
                  "&inflight=" + std::to_string(inflight) + "&batches=4";
  if (!report.empty()) f += "&report=" + report;
  return f;
}

void Tunnel(const Options& o) {
  const bool chromium = bench::HaveChromium();
  bench::HttpEcho echo(SKYLUME_BENCH_PAGES);
  bench::Paired vsHttp[2], vsFloor[2], rate, nativeHttp, transport;
  for (int r = 0; r < o.rounds; ++r) {
    std::optional<std::string> ours, bare, chrome;
    double seq[2] = {SeqpacketMean(16, o.calls * 4), SeqpacketMean(1024, o.calls * 4)};
    transport.Add(StandInMean(16, o.calls * 4), seq[0]);
    auto runOurs = [&] {
      std::string id = std::to_string(getpid() % 100000) + std::to_string(r % 10);
      GameDouble game({"--reply", "echo", "--tunnel-id", id, "--url",
                       "file://" SKYLUME_BENCH_PAGES "/rtt.html" +
                           RttFragment("http://timecapsule/b", o.calls, 256)});
      ours = PageString(game, 120s);
    };
    auto runBare = [&] {
      bare = BenchOutput(
          {BinDir() + "/bare_webkit", "--echo",
           "file://" SKYLUME_BENCH_PAGES "/rtt.html" + RttFragment("bare-echo://x/b", o.calls, 0)},
          120s);
    };
    auto runChromium = [&] {
      if (!chromium) return;
      Process browser(bench::Chromium::Argv(
          echo.Url("/pages/rtt.html") + RttFragment("/echo", o.calls, 256, "/report"), 0, 0, 300,
          240));
      if (auto report = echo.WaitReport(120s)) chrome = report->substr(7);
      bench::KillTree(browser.pid());
      browser.Wait(5s);
    };
    std::vector<std::function<void()>> order = {runOurs, runBare, runChromium};
    for (size_t k = 0; k < order.size(); ++k) order[(k + static_cast<size_t>(r)) % order.size()]();
    std::vector<double> native = echo.ClientRoundTrips(16, o.calls * 4);
    double nativeMean = native.empty() ? -1 : bench::Median(native);
    if (!ours) {
      std::printf("tunnel round %d: the page reported nothing\n", r + 1);
      continue;
    }
    std::printf(
        "tunnel round %d: skylume %s | bare scheme %s | Chromium %s | SEQPACKET %.0f / "
        "%.0f us | HTTP without a browser (median) %.0f us\n",
        r + 1, ours->c_str(), bare ? bare->c_str() : "?", chrome ? chrome->c_str() : "?", seq[0],
        seq[1], nativeMean);
    const char* keys[2] = {"rtt16", "rtt1024"};
    for (int k = 0; k < 2; ++k) {
      double mine = JsonNumber(*ours, keys[k]);
      if (chrome) vsHttp[k].Add(mine, JsonNumber(*chrome, keys[k]));
      if (bare) vsFloor[k].Add(mine, JsonNumber(*bare, keys[k]) + seq[k]);
    }
    if (chrome) rate.Add(JsonNumber(*ours, "perSecond"), JsonNumber(*chrome, "perSecond"));
    if (chrome) nativeHttp.Add(JsonNumber(*chrome, "rtt16"), nativeMean);
  }
  bench::Row("tunnel POST 16 B, page → game → page", "Chromium fetch, loopback HTTP echo",
             vsHttp[0], "µs");
  bench::Row("tunnel POST 1 KiB", "Chromium fetch, loopback HTTP echo", vsHttp[1], "µs");
  bench::Row("tunnel POST 16 B", "bare WebKitGTK scheme + SEQPACKET", vsFloor[0], "µs");
  bench::Row("tunnel POST 1 KiB", "bare WebKitGTK scheme + SEQPACKET", vsFloor[1], "µs");
  bench::Row("requests/s at 256 in flight", "Chromium, loopback HTTP", rate, "/s");
  bench::Row("(floor) the stand-in tunnel's own round trip, 16 B", "AF_UNIX SEQPACKET", transport,
             "µs");
  bench::Row("(peer) Chromium fetch 16 B vs the same HTTP exchange without a browser",
             "HTTP client", nativeHttp, "µs");
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options o;
  std::set<std::string> sections;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      o.rounds = std::atoi(argv[++i]);
    } else if (a == "--calls" && i + 1 < argc) {
      o.calls = std::atoi(argv[++i]);
    } else {
      sections.insert(a);
    }
  }
  if (sections.empty()) sections = {"bridge", "startup", "tunnel"};
  if (!bench::HaveChromium()) std::printf("no /usr/bin/chromium: its rows stay empty\n");
  if (sections.count("bridge")) Bridge(o);
  if (sections.count("startup")) Startup(o);
  if (sections.count("tunnel")) Tunnel(o);
  std::filesystem::remove_all(bench::Chromium::Profile());
  return 0;
}
