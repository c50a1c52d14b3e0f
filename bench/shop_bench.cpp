// Opening a shop page: a preloaded program's skylume_host_show beside a cold
// start (skylume_host_start without preload), each timed to the page's first
// pixel on the screen, and the second opening (hide, then show again).
// Rounds alternate which goes first; each starts the program afresh. The
// probe polls the root window's pixel at the popup's middle.
// Usage: shop_bench [ROUNDS] under a display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <skylume/host.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "Harness.h"
#include "Table.h"

using namespace e2e;

namespace {

constexpr uint32_t kPageColour = 0x12ab34;  // shop.html?c=12ab34
constexpr auto kLimit = 30s;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

uint32_t PixelAt(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const auto pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

// When the pixel first is (or, with want false, is no longer) the page's.
std::optional<Clock::time_point> WaitForPixel(Display* display, int x, int y, bool want) {
  const auto deadline = Clock::now() + kLimit;
  while (Clock::now() < deadline) {
    if ((PixelAt(display, x, y) == kPageColour) == want) return Clock::now();
    std::this_thread::sleep_for(200us);
  }
  return std::nullopt;
}

struct Round {
  double first = 0;   // start (cold) or show (preloaded) -> page on screen, ms
  double second = 0;  // preloaded only: show after a hide -> page on screen, ms
};

// One program over a window of the kit's: cold, or preloaded and shown.
Round OneRound(bool preload) {
  Round round;
  struct Loaded {
    std::atomic<bool> seen{false};
  } loaded;
  SkylumeCallbacks callbacks;
  SKYLUME_INIT(&callbacks);
  callbacks.context = &loaded;
  callbacks.text = [](void* l, const char*, size_t) { static_cast<Loaded*>(l)->seen = true; };
  SkylumeError error{};
  SkylumeHost* host = skylume_host_open(nullptr, &callbacks, &error);
  Display* probe = XOpenDisplay(nullptr);
  if (host == nullptr || probe == nullptr) {
    std::fprintf(stderr, "shop_bench: %s\n", host == nullptr ? error.message : "no display");
    if (probe != nullptr) XCloseDisplay(probe);
    skylume_host_close(host);
    return round;
  }
  SkylumeWindowOptions options;
  SKYLUME_INIT(&options);
  options.x = 100;
  options.y = 100;
  options.width = 640;
  options.height = 480;
  options.title = "shop bench";
  options.background_rgb = 0x203040;
  SkylumeWindow window = 0;
  const std::string url = FixtureUrl("kit/shop.html?c=12ab34");
  SkylumeLaunch launch;
  SKYLUME_INIT(&launch);
  launch.offset_x = 20;
  launch.offset_y = 30;
  launch.width = 400;
  launch.height = 300;
  launch.tunnel_id = "20483";
  launch.url = url.c_str();
  launch.preload = preload;
  SkylumeStart start;
  SKYLUME_INIT(&start);
  const std::string program = BinDir() + "/skylume";
  start.program = program.c_str();
  // The page's text is answered at once, so its send never holds its paint.
  if (skylume_host_create_window(host, &options, &window, &error) != SKYLUME_OK ||
      skylume_host_run_callback_thread(host, &error) != SKYLUME_OK) {
    std::fprintf(stderr, "shop_bench: %s\n", error.message);
    XCloseDisplay(probe);
    skylume_host_close(host);
    return round;
  }
  // No window manager: the window is where it asked to be.
  const int x = 100 + 20 + 200, y = 100 + 30 + 150;
  auto measure = [&](const std::function<SkylumeStatus()>& call) -> double {
    const auto from = Clock::now();
    if (call() != SKYLUME_OK) {
      std::fprintf(stderr, "shop_bench: %s\n", error.message);
      return 0;
    }
    const std::optional<Clock::time_point> shown = WaitForPixel(probe, x, y, true);
    return shown ? Ms(*shown - from) : 0;
  };
  if (!preload) {
    round.first =
        measure([&] { return skylume_host_start(host, &launch, &start, nullptr, &error); });
  } else if (skylume_host_start(host, &launch, &start, nullptr, &error) == SKYLUME_OK &&
             WaitUntil([&] { return loaded.seen.load(); }, kLimit)) {
    // As a game would open its shop a while after starting.
    std::this_thread::sleep_for(500ms);
    round.first = measure([&] { return skylume_host_show(host, &error); });
    if (skylume_host_hide(host, &error) == SKYLUME_OK && WaitForPixel(probe, x, y, false)) {
      std::this_thread::sleep_for(500ms);
      round.second = measure([&] { return skylume_host_show(host, &error); });
    }
  } else {
    std::fprintf(stderr, "shop_bench: the preloaded page never loaded (%s)\n", error.message);
  }
  // The window goes and the program with it.
  skylume_host_destroy_window(host, nullptr);
  bool ended = false;
  WaitUntil(
      [&] {
        return skylume_host_reap(host, false, &ended, nullptr, nullptr) != SKYLUME_OK || ended;
      },
      10s);
  if (!ended) {
    skylume_host_signal(host, SIGKILL, nullptr);
    skylume_host_reap(host, true, nullptr, nullptr, nullptr);
  }
  XCloseDisplay(probe);
  skylume_host_close(host);
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  bench::Paired opening, reopening;
  std::printf("opening a shop page, to its first pixel on the screen, ms:\n");
  for (int i = 0; i < rounds; ++i) {
    Round cold, warm;
    if (i % 2 == 0) {
      cold = OneRound(false);
      warm = OneRound(true);
    } else {
      warm = OneRound(true);
      cold = OneRound(false);
    }
    std::printf("  round %d: cold start %8.1f   preloaded show %6.1f   show again %6.1f\n", i,
                cold.first, warm.first, warm.second);
    opening.Add(warm.first, cold.first);
    reopening.Add(warm.second, cold.first);
  }
  if (opening.ours.empty()) {
    std::printf("no round measured\n");
    return 1;
  }
  std::printf(
      "median: cold start %.1f ms, preloaded show %.1f ms, show again %.1f ms "
      "(a game frame at 60 fps: 16.7 ms)\n",
      bench::Median(opening.peer), bench::Median(opening.ours),
      reopening.ours.empty() ? 0.0 : bench::Median(reopening.ours));
  bench::Row("opening a preloaded shop: show -> first frame on screen (shop_bench)",
             "cold start -> first frame", opening, "ms");
  if (!reopening.ours.empty()) {
    bench::Row("opening it again after a hide (shop_bench)", "cold start -> first frame", reopening,
               "ms");
  }
  return 0;
}
