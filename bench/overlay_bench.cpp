// Overlay figures, each beside its floor measured in the same run:
//   follow latency (game window moved -> popup moved), median and p99;
//   the follower's CPU share while nothing happens;
//   launch -> first paint of a local page, skylume vs a bare WebKitGTK window;
//   resident and proportional memory of each with its WebKit processes.
// Usage: overlay_bench [MOVES [RUNS [IDLE-SECONDS]]] under a display.
#include <X11/Xlib.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <numeric>
#include <thread>

#include "Harness.h"
#include "ProcessStats.h"
#include "Table.h"

using namespace e2e;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank on a sorted copy, so the caller's order is kept. The index is rounded half up: of
// 200 values the median is index 100, the upper of the middle two, and p 0.99 gives 0.99 * 199 +
// 0.5 = 197.51, index 197, the third largest. p 1.0 is the maximum; an empty list gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The fields are joined by "[cef]" with one more after the URL: 20, 30, 300, 200 become
// "20[cef]30[cef]300[cef]200[cef]1[cef]URL[cef]".
std::string Arg(int x, int y, int w, int h, const std::string& url) {
  return std::to_string(x) + "[cef]" + std::to_string(y) + "[cef]" + std::to_string(w) + "[cef]" +
         std::to_string(h) + "[cef]1[cef]" + url + "[cef]";
}

// Moves first, then the idle stretch, both on the same game and popup.
void FollowLatency(int moves, int idleSeconds) {
  GameDouble game({"--host-geometry", "640x480+100+100", "--offset", "20,30", "--size", "300,200",
                   "--url", FixtureUrl("solid.html")});
  e2e::Screen screen;
  xwin::WindowId popup = screen.WaitForWindow("SKYLUME");
  if (popup == 0) {
    std::printf("follow: no popup\n");
    return;
  }
  std::this_thread::sleep_for(1s);
  auto events = xwin::Connection::Open();
  Display* d = events->display();
  XSelectInput(d, popup, StructureNotifyMask);
  XSelectInput(d, game.host(), StructureNotifyMask);
  // The server must have taken both selections before the first move is asked for, or its events
  // could be missed.
  XSync(d, False);
  std::vector<double> latencies;
  for (int i = 0; i < moves; ++i) {
    // y changes from each round to the next, so every round asks for a position other than the
    // last. Round 1 moves the game to 138,123, which puts the popup at 158,153.
    int x = 100 + (i % 2) * 37 + (i % 7);
    int y = 100 + (i % 3) * 23;
    game.Command("move " + std::to_string(x) + " " + std::to_string(y));
    std::optional<Clock::time_point> hostMoved;
    auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline) {
      // XNextEvent would block past the deadline on an empty queue, hence the short sleeps; they
      // can add about 100 us to when an event is seen.
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(100us);
        continue;
      }
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != ConfigureNotify) continue;
      // Exact coordinates keep late events of an earlier round from matching. Both times are taken
      // when the event is read here, and the popup counts only once the game's move has been seen;
      // 20 and 30 are the --offset given above. A round without both adds no figure.
      if (e.xconfigure.window == game.host() && e.xconfigure.x == x && e.xconfigure.y == y) {
        hostMoved = Clock::now();
      } else if (hostMoved && e.xconfigure.window == popup && e.xconfigure.x == x + 20 &&
                 e.xconfigure.y == y + 30) {
        latencies.push_back(Ms(Clock::now() - *hostMoved));
        break;
      }
    }
    // Pauses of 5 to 44 ms in a scattered order (5, 22, 39, 16, ...) keep the moves from falling
    // in step with a periodic pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + (i * 17) % 40));
  }
  std::printf("follow latency over %zu moves: median %.1f ms, p99 %.1f ms, max %.1f ms\n",
              latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
              Percentile(latencies, 1.0));
  char follow[64];
  std::snprintf(follow, sizeof follow, "%.1f / %.1f ms", Percentile(latencies, 0.5),
                Percentile(latencies, 0.99));
  bench::Row("follow latency, game moved → popup moved (median / p99)", follow,
             "the 100 ms pass alone: up to 100 ms", "—");

  const pid_t program = LaunchedPid(game, 1s).value_or(0);
  // The floor: a thread that only wakes every 100 ms, as the follower's
  // pass does, measured over the same stretch.
  std::atomic<bool> idle{true};
  // Named so that ThreadCpuNs can find it in this process. It reads idle by reference, so it has
  // to be joined before this function returns.
  std::thread floor([&] {
    pthread_setname_np(pthread_self(), "WakeFloor");
    while (idle) poll(nullptr, 0, 100);
  });
  // The peer: a bare WebKitGTK window showing the same page, idle beside it.
  Process bare({BinDir() + "/bare_webkit", FixtureUrl("solid.html"), "700", "600", "300", "200"},
               SKYLUME_DEMO_DIR);
  // The centre of the bare window, clear of the game, which reaches no further than 783,626 after
  // the moves.
  WaitUntil([&] { return screen.Pixel(850, 700) == 0x12ab34u; }, 20s, 10ms);
  std::this_thread::sleep_for(2s);  // its start-up work done
  // The counters are running totals, so only differences count. They are read in the same order
  // before and after, which gives each pair nearly the same stretch.
  long long before = bench::ThreadCpuNs(program, "HostFollower");
  long long runsBefore = bench::ThreadRuns(program, "HostFollower");
  long long floorBefore = bench::ThreadCpuNs(getpid(), "WakeFloor");
  auto treeBefore = bench::TreeThreadCpuNs(program);
  auto bareBefore = bench::TreeThreadCpuNs(bare.pid());
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  long long after = bench::ThreadCpuNs(program, "HostFollower");
  long long runsAfter = bench::ThreadRuns(program, "HostFollower");
  long long floorAfter = bench::ThreadCpuNs(getpid(), "WakeFloor");
  auto treeAfter = bench::TreeThreadCpuNs(program);
  auto bareAfter = bench::TreeThreadCpuNs(bare.pid());
  // The time that really passed, not the seconds asked for, so that a late wake-up does not
  // inflate the shares.
  double seconds = Ms(Clock::now() - start) / 1000.0;
  // The thread sees this at its next wake-up, so the join takes about 100 ms at most.
  idle = false;
  floor.join();
  bare.Kill();
  bare.Wait(5s);
  const long long tree = bench::CpuNsBetween(treeBefore, treeAfter);
  const long long bareUsed = bench::CpuNsBetween(bareBefore, bareAfter);
  // Nanoseconds of CPU as a percentage of one core: 20,000,000 ns over 10 s is 0.2 %.
  auto share = [&](long long ns) { return 100.0 * static_cast<double>(ns) / 1e9 / seconds; };
  // Taken from the 100 ms period, not counted: 10 s make 100 passes, so 5 ms of CPU is 50 us per
  // pass. The wake-ups really counted are runsAfter - runsBefore.
  double passes = seconds * 10;
  std::printf(
      "idle over %.0f s: skylume with its WebKit processes %.3f %% of a core, a bare WebKitGTK "
      "window %.3f %% (ratio %.2f); the follower woke %.2f times a second\n",
      seconds, share(tree), share(bareUsed),
      static_cast<double>(tree) / static_cast<double>(bareUsed),
      static_cast<double>(runsAfter - runsBefore) / seconds);
  {
    char ours[64], peer[96], ratio[32];
    std::snprintf(ours, sizeof ours, "%.3f %% of a core", share(tree));
    std::snprintf(peer, sizeof peer, "bare WebKitGTK window: %.3f %%", share(bareUsed));
    std::snprintf(ratio, sizeof ratio, "%.2f (one run)",
                  static_cast<double>(tree) / static_cast<double>(bareUsed));
    bench::Row("CPU while idle, with the WebKit processes", ours, peer, ratio);
  }
  std::printf(
      "follower CPU over %.0f s idle: %.3f %% of a core (%.1f us per pass); floor, a thread "
      "waking every 100 ms: %.3f %% (%.1f us per wake-up); ratio %.2f\n",
      seconds, share(after - before), static_cast<double>(after - before) / 1e3 / passes,
      share(floorAfter - floorBefore), static_cast<double>(floorAfter - floorBefore) / 1e3 / passes,
      static_cast<double>(after - before) / static_cast<double>(floorAfter - floorBefore));
  char ours[64], peer[96], ratio[32];
  std::snprintf(ours, sizeof ours, "%.3f %% of a core", share(after - before));
  std::snprintf(peer, sizeof peer, "a thread waking every 100 ms: %.3f %%",
                share(floorAfter - floorBefore));
  std::snprintf(
      ratio, sizeof ratio, "%.2f (one run)",
      static_cast<double>(after - before) / static_cast<double>(floorAfter - floorBefore));
  bench::Row("follower CPU while idle", ours, peer, ratio);
}

// A negative firstPaintMs means the page's colour never showed in time; StartupAndMemory leaves
// such a run out of the paint times.
struct StartFigures {
  double firstPaintMs = -1;
  bench::Memory memory;
};

// The display is opened before the clock starts, so its cost is left out, while creating the
// process is included. cx, cy must lie inside the page.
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
  // Ended before returning, since the next measurement watches the same pixel: a window still
  // there would pass for an instant first paint.
  process.Kill();
  process.Wait(5s);
  return figures;
}

void StartupAndMemory(int runs) {
  GameDouble host({"--no-launch", "--host-geometry", "640x480+100+100"});
  std::string url = FixtureUrl("solid.html");
  std::vector<double> ours, bare;
  std::vector<double> oursPss, barePss, oursRss, bareRss;
  for (int i = 0; i < runs; ++i) {
    // Offset 20,30 from the host at 100,100 puts the popup at 120,130, where the bare window is
    // placed outright, so 270,230 is the centre of both. Alternating the two spreads any drift of
    // the machine over both.
    StartFigures a = MeasureStart({BinDir() + "/skylume", Arg(20, 30, 300, 200, url)}, 270, 230);
    StartFigures b =
        MeasureStart({BinDir() + "/bare_webkit", url, "120", "130", "300", "200"}, 270, 230);
    if (a.firstPaintMs >= 0) ours.push_back(a.firstPaintMs);
    if (b.firstPaintMs >= 0) bare.push_back(b.firstPaintMs);
    // PSS divides a shared page among the processes that map it, while RSS counts it in full for
    // each, so RSS weighs shared libraries more heavily in a process tree.
    oursPss.push_back(static_cast<double>(a.memory.pssKiB) / 1024);
    barePss.push_back(static_cast<double>(b.memory.pssKiB) / 1024);
    oursRss.push_back(static_cast<double>(a.memory.rssKiB) / 1024);
    bareRss.push_back(static_cast<double>(b.memory.rssKiB) / 1024);
  }
  auto line = [](const char* what, const std::vector<double>& a, const std::vector<double>& b,
                 const char* unit) {
    // A list without figures has median 0; the ratio is then printed as 0.00 instead of dividing
    // by it.
    double ma = Percentile(a, 0.5), mb = Percentile(b, 0.5);
    std::printf("%-26s skylume %8.1f %s   bare WebKitGTK %8.1f %s   ratio %.2f\n", what, ma, unit,
                mb, unit, mb > 0 ? ma / mb : 0.0);
  };
  std::printf("start-up and memory, median of %d runs each, interleaved:\n", runs);
  line("launch -> first paint", ours, bare, "ms");
  line("PSS with WebKit processes", oursPss, barePss, "MiB");
  line("RSS with WebKit processes", oursRss, bareRss, "MiB");
  auto row = [](const char* what, const std::vector<double>& a, const std::vector<double>& b,
                const char* unit) {
    bench::Paired paired;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) paired.Add(a[i], b[i]);
    bench::Row(what, "bare WebKitGTK window", paired, unit);
  };
  row("launch → first paint (overlay_bench)", ours, bare, "ms");
  row("PSS with WebKit processes (overlay_bench)", oursPss, barePss, "MiB");
}

}  // namespace

// atoi turns text that is no number into 0: with 0 moves the latencies print as 0 and the idle
// part still runs.
int main(int argc, char** argv) {
  int moves = argc > 1 ? std::atoi(argv[1]) : 200;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  int idleSeconds = argc > 3 ? std::atoi(argv[3]) : 10;
  FollowLatency(moves, idleSeconds);
  StartupAndMemory(runs);
  return 0;
}
