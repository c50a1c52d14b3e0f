// Page -> game window message figures beside their floor, in one run:
//   PostClientString round trip (call -> game handled -> call returns) for
//   16 B, 1 KiB and 64 KiB texts, median and p99, measured in the page;
//   floor: a plain X11 ClientMessage round trip between two connections
//   (this process and the game double) on the same display.
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Harness.h"
#include "Table.h"

using namespace e2e;

namespace {

std::pair<double, double> ClientMessageFloor(xwin::WindowId host, int rounds) {
  auto connection = xwin::Connection::Open();
  xwin::MessageSender sender(*connection);
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    sender.Send(host, 0x7FFF, 0, 0);  // a number the game ignores
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  GameDouble game(
      {"--url", "file://" SKYLUME_BENCH_PAGES "/bridge.html#" + std::to_string(rounds)});
  auto line = game.WaitForLog({Hex("#bench ")}, 120s);
  auto floor = ClientMessageFloor(game.host(), rounds);
  if (!line) {
    std::printf("the page reported nothing\n");
    return 1;
  }
  std::string json = CopyDataText(*line);
  std::printf(
      "PostClientString round trips, %d each, microseconds (mean; median / p99 on "
      "the page's coarse clock):\n",
      rounds);
  for (const char* size : {"16", "1024", "65536"}) {
    size_t p = json.find(std::string("\"") + size + "\":[") + std::strlen(size) + 4;
    double mean = std::stod(json.substr(p));
    p = json.find(',', p) + 1;
    double median = std::stod(json.substr(p));
    double p99 = std::stod(json.substr(json.find(',', p) + 1));
    std::printf("  %6s B: %8.0f; %6.0f / %6.0f   mean / floor median %.1f\n", size, mean, median,
                p99, mean / floor.first);
    char ours[32], peer[64], ratio[32];
    std::snprintf(ours, sizeof ours, "%.0f µs", mean);
    std::snprintf(peer, sizeof peer, "window layer's ClientMessage: %.0f µs", floor.first);
    std::snprintf(ratio, sizeof ratio, "%.2f (one run)", mean / floor.first);
    bench::Row(std::string("PostClientString ") + size + " B (bridge_bench)", ours, peer, ratio);
  }
  std::printf("  floor, ClientMessage round trip via the window layer: %.0f / %.0f\n", floor.first,
              floor.second);
  return 0;
}
