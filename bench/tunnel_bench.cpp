// Data request figures, each beside its floors measured in the same run:
//   page -> game -> page round trips (16 B, 1 KiB, 64 KiB), median and p99;
//   floor (a): the stand-in tunnel's raw round trip between two processes
//   (this one and a game double's peer), before and after;
//   floor (b): the same page request answered at once by the engine (the
//   internal scheme's text answer, no tunnel);
//   floor (b'): the same page request in a bare WebKitGTK, answered at once
//   with its own bytes;
//   64 requests in flight; resident memory before and after a long run.
// Usage: tunnel_bench [ROUNDS [LONG]] under a display.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "Harness.h"
#include "ProcessStats.h"
#include "StandInLink.h"
#include "Table.h"
#include "TunnelLibrary.h"

using namespace e2e;

namespace {

struct Stats {
  double mean = 0, median = 0, p99 = 0;
};

Stats Summarize(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  double sum = 0;
  for (double v : t) sum += v;
  return {sum / static_cast<double>(t.size()), t[t.size() / 2], t[t.size() * 99 / 100]};
}

// Floor (a): sequential round trips against a game double's echo peer, on
// one connection kept for every call. The peer logs as the one the program
// talks to does, so the two differ only in the program.
std::map<int, Stats> TransportFloor(int rounds) {
  static bench::StandInLink link(std::to_string(getpid() % 100000) + "9");
  std::map<int, Stats> out;
  for (int size : {16, 1024, 65536}) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
      if (const std::optional<double> us = link.RoundTripUs(static_cast<size_t>(size))) {
        times.push_back(*us);
      }
    }
    if (!times.empty()) out[size] = Summarize(times);
  }
  return out;
}

double Number(const std::string& json, const std::string& key, int index) {
  size_t at = json.find("\"" + key + "\":[");
  if (at == std::string::npos) return -1;
  at += key.size() + 4;
  for (int i = 0; i < index; ++i) at = json.find(',', at) + 1;
  return std::stod(json.substr(at));
}

std::optional<std::string> PageString(const GameDouble& game, const std::string& prefix,
                                      std::chrono::milliseconds timeout) {
  auto line = game.WaitForLog({Hex(prefix)}, timeout);
  if (!line) return std::nullopt;
  return CopyDataText(*line);
}

}  // namespace

// Floor (b'): the same requests in a bare WebKitGTK, answered at once with
// their own bytes by a custom-scheme handler; the page's JSON, or nothing.
std::optional<std::string> BareEchoFloor(int rounds) {
  std::string command = "timeout 300 " + BinDir() + "/bare_webkit --echo file://" +
                        SKYLUME_BENCH_PAGES "/echo.html#" + std::to_string(rounds);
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

Stats Average(const Stats& x, const Stats& y) {
  return {(x.mean + y.mean) / 2, (x.median + y.median) / 2, (x.p99 + y.p99) / 2};
}

int main(int argc, char** argv) {
  // Fewer rounds leave single runs 0.3 apart in their ratios on this VM.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  int longRun = argc > 2 ? std::atoi(argv[2]) : 0;
  // The floors are measured before and after the program's run, which takes
  // a while on a machine whose speed drifts, and averaged.
  auto transportBefore = TransportFloor(rounds);
  auto echoBefore = BareEchoFloor(rounds);

  std::optional<std::string> json;
  std::string inflight = "?", longLine;
  {
    std::string id = std::to_string(getpid() % 100000) + "1";
    GameDouble game({"--reply", "echo", "--tunnel-id", id, "--url",
                     "file://" SKYLUME_BENCH_PAGES "/tunnel.html#" + std::to_string(rounds) + "," +
                         std::to_string(longRun)});
    const pid_t program = LaunchedPid(game, 10s).value_or(0);
    json = PageString(game, "#bench ", 300s);
    if (!json) {
      std::printf("the page reported nothing\n");
      return 1;
    }
    if (auto field = JsonField(*json, "inflight")) inflight = *field;
    if (longRun > 0 && PageString(game, "#long-start", 10s)) {
      bench::Memory before = bench::TreeMemory(program);
      auto end = PageString(game, "#long-end ", std::chrono::seconds(30 + longRun / 50));
      bench::Memory after = bench::TreeMemory(program);
      char text[256];
      std::snprintf(text, sizeof text,
                    "%d requests: %s answered; UI process tree RSS %ld -> %ld KiB (%+ld KiB)\n",
                    longRun, end ? end->substr(10).c_str() : "?", before.rssKiB, after.rssKiB,
                    after.rssKiB - before.rssKiB);
      longLine = text;
    }
  }
  auto transportAfter = TransportFloor(rounds);
  auto echoAfter = BareEchoFloor(rounds);

  std::printf(
      "sequential round trips, %d each, microseconds: mean (median / p99; the page's clock\n"
      "is coarse, its mean is the fine figure). The page interleaves ours and (b); (a) and\n"
      "(b') are averages of runs before and after the program's.\n"
      "(a)  the stand-in tunnel's raw round trip, this process <-> a game double\n"
      "(b)  the same page request answered at once by the program's own scheme handler\n"
      "     (the internal scheme's 9-byte text answer: no tunnel, no reply body)\n"
      "(b') the same page request in a bare WebKitGTK, answered at once with its own bytes\n",
      rounds);
  std::printf("%6s %22s %22s %22s %8s %10s %10s\n", "size", "page-game-page", "(a) raw",
              "(b) engine", "(b') echo", "ours/(a+b)", "ours/(a+b')");
  for (int size : {16, 1024, 65536}) {
    std::string s = std::to_string(size);
    Stats a = Average(transportBefore[size], transportAfter[size]);
    double ours = Number(*json, "game" + s, 0), engine = Number(*json, "engine" + s, 0);
    double echo = -1;
    if (echoBefore && echoAfter) {
      echo = (Number(*echoBefore, "echo" + s, 0) + Number(*echoAfter, "echo" + s, 0)) / 2;
    }
    std::printf(
        "%6d %6.0f (%5.0f / %6.0f) %6.0f (%5.0f / %6.0f) %6.0f (%5.0f / %6.0f) %8.0f %10.2f "
        "%10.2f\n",
        size, ours, Number(*json, "game" + s, 1), Number(*json, "game" + s, 2), a.mean, a.median,
        a.p99, engine, Number(*json, "engine" + s, 1), Number(*json, "engine" + s, 2), echo,
        ours / (a.mean + engine), echo > 0 ? ours / (a.mean + echo) : 0.0);
    char mine[32], peer[96], ratio[48];
    std::snprintf(mine, sizeof mine, "%.0f µs", ours);
    std::snprintf(peer, sizeof peer, "(a) raw + (b) engine: %.0f µs; + (b') echo: %.0f µs",
                  a.mean + engine, a.mean + echo);
    std::snprintf(ratio, sizeof ratio, "%.2f / %.2f (one run)", ours / (a.mean + engine),
                  echo > 0 ? ours / (a.mean + echo) : 0.0);
    bench::Row("tunnel " + s + " B (tunnel_bench)", mine, peer, ratio);
  }
  std::printf("64 in flight: %s\n%s", inflight.c_str(), longLine.c_str());
  return 0;
}
