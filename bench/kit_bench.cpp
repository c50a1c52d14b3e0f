// A page's PostClientString to a game that adopted its window with the kit,
// answered on the kit's callback thread beside the same game answering from
// its own loop at 60 frames a second (skylume_host_dispatch once a frame, as
// a GLFW or SDL game would after polling its events). Rounds alternate; each
// starts the program afresh. The mean per call comes from the page.
#include <poll.h>
#include <signal.h>
#include <skylume/host.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "Harness.h"
#include "Table.h"

using namespace e2e;

namespace {

struct Report {
  std::mutex mutex;
  double meanUs = 0;
};

// The page's mean per call in microseconds, or 0 when it reported nothing.
double OneRound(bool kitThread, int calls) {
  Report report;
  SkylumeCallbacks callbacks;
  SKYLUME_INIT(&callbacks);
  callbacks.context = &report;
  callbacks.text = [](void* r, const char* bytes, size_t length) {
    const std::string text(bytes, length);
    if (text.rfind("#bench ", 0) != 0) return;
    auto* into = static_cast<Report*>(r);
    std::lock_guard lock(into->mutex);
    into->meanUs = std::stod(text.substr(7));
  };
  SkylumeHost* host = skylume_host_open(nullptr, &callbacks, nullptr);
  std::unique_ptr<xwin::Connection> game = xwin::Connection::Open();
  if (host == nullptr || game == nullptr) return 0;
  xwin::TopLevelOptions options;
  options.width = 640;
  options.height = 480;
  options.title = "kit bench";
  options.className = "bench_game";
  const xwin::WindowId window = xwin::CreateTopLevel(*game, options);
  SkylumeError error{};
  if (skylume_host_adopt_window(host, window, &error) != SKYLUME_OK ||
      (kitThread && skylume_host_run_callback_thread(host, &error) != SKYLUME_OK)) {
    std::fprintf(stderr, "kit_bench: %s\n", error.message);
    return 0;
  }
  const std::string url = "file://" SKYLUME_BENCH_PAGES "/kit-send.html#" + std::to_string(calls);
  SkylumeLaunch launch;
  SKYLUME_INIT(&launch);
  launch.width = 400;
  launch.height = 300;
  launch.tunnel_id = "20482";
  launch.url = url.c_str();
  SkylumeStart start;
  SKYLUME_INIT(&start);
  const std::string program = BinDir() + "/skylume";
  start.program = program.c_str();
  if (skylume_host_start(host, &launch, &start, nullptr, &error) != SKYLUME_OK) {
    std::fprintf(stderr, "kit_bench: %s\n", error.message);
    return 0;
  }
  // The game's frames: its own events, then (in the loop's case) the kit's.
  const auto frame = std::chrono::microseconds(16667);
  auto next = Clock::now() + frame;
  const auto deadline = Clock::now() + 120s;
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    std::this_thread::sleep_until(next);
    next += frame;
    game->DrainEvents([](const _XEvent&, void*) {}, nullptr);
    if (!kitThread) skylume_host_dispatch(host, nullptr);
    skylume_host_reap(host, false, &ended, nullptr, nullptr);
  }
  if (!ended) {
    skylume_host_signal(host, SIGKILL, nullptr);
    skylume_host_reap(host, true, nullptr, nullptr, nullptr);
  }
  skylume_host_close(host);
  xwin::DestroyWindow(*game, window);
  std::lock_guard lock(report.mutex);
  return report.meanUs;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 100;
  bench::Paired figures;
  std::printf("PostClientString 16 B to an adopted window, mean per call of %d, µs:\n", calls);
  for (int round = 0; round < rounds; ++round) {
    // Alternate which goes first.
    double thread = 0, loop = 0;
    if (round % 2 == 0) {
      thread = OneRound(true, calls);
      loop = OneRound(false, calls);
    } else {
      loop = OneRound(false, calls);
      thread = OneRound(true, calls);
    }
    std::printf("  round %d: kit's thread %8.0f   game loop at 60 fps %8.0f\n", round, thread,
                loop);
    figures.Add(thread, loop);
  }
  if (figures.ours.empty()) {
    std::printf("no round reported\n");
    return 1;
  }
  bench::Row("PostClientString 16 B, adopted window, kit's callback thread (kit_bench)",
             "answered in the game's loop at 60 fps", figures, "µs");
  return 0;
}
