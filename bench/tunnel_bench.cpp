// Data request figures, each beside its floors measured in the same run:
//   page -> game -> page round trips (16 B, 1 KiB, 64 KiB), median and p99;
//   floor (a): the stand-in tunnel's raw round trip over nng between two
//   processes (this one and a game double's peer);
//   floor (b): the same page request answered at once by the engine (the
//   internal scheme's text answer, no tunnel);
//   64 requests in flight; resident memory before and after a long run.
// Usage: tunnel_bench [ROUNDS [LONG]] under a display.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "Harness.h"
#include "ProcessStats.h"
#include "TunnelLibrary.h"

using namespace e2e;

namespace {

std::mutex replyMutex;
std::condition_variable replied;
int lastReply = 0;

void OnReply(int32_t, int32_t, int32_t id, const uint8_t*, int32_t) {
  std::lock_guard lock(replyMutex);
  lastReply = id;
  replied.notify_all();
}

std::pair<double, double> Stats(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t[t.size() * 99 / 100]};
}

// Floor (a): sequential round trips against a game double's echo peer.
std::map<int, std::pair<double, double>> TransportFloor(int rounds) {
  std::string id = std::to_string(getpid() % 100000) + "9";
  GameDouble peer({"--no-launch", "--reply", "echo", "--tunnel-id", id, "--log", "/dev/null"});
  TunnelLibrary library({BinDir() + "/libchanlink.so"});
  std::string address = "ipc:///tmp/norvale/" + id + "_0.ipc";
  int32_t handle = 0;
  WaitUntil([&] { return (handle = library.OpenConnection(address.c_str(), OnReply)) != 0; }, 5s);
  std::map<int, std::pair<double, double>> out;
  int next = 1;
  for (int size : {16, 1024, 65536}) {
    std::vector<uint8_t> payload(static_cast<size_t>(size), 7);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
      int want = next++;
      auto t0 = Clock::now();
      library.SendFrame(handle, 0, want, payload.data(), size);
      std::unique_lock lock(replyMutex);
      replied.wait_for(lock, 5s, [&] { return lastReply == want; });
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    out[size] = Stats(times);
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

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  int longRun = argc > 2 ? std::atoi(argv[2]) : 0;
  auto floor = TransportFloor(rounds);

  std::string id = std::to_string(getpid() % 100000) + "1";
  GameDouble game({"--reply", "echo", "--tunnel-id", id, "--url",
                   "file://" SKYLUME_BENCH_PAGES "/tunnel.html#" + std::to_string(rounds) + "," +
                       std::to_string(longRun)});
  pid_t program = 0;
  if (auto line = game.WaitForLog({"\"event\":\"launched\""}, 10s)) {
    program = std::stoi(line->substr(line->find("\"pid\":") + 6));
  }
  auto json = PageString(game, "#bench ", 300s);
  if (!json) {
    std::printf("the page reported nothing\n");
    return 1;
  }
  std::printf(
      "sequential round trips, %d each, microseconds: page-side mean (median / p99 on\n"
      "the page's coarse clock); nng median / p99\n",
      rounds);
  std::printf("%8s %24s %18s %24s %10s\n", "size", "page-game-page", "(a) nng raw", "(b) engine",
              "ours/(a+b)");
  for (int size : {16, 1024, 65536}) {
    std::string s = std::to_string(size);
    double ours = Number(*json, "game" + s, 0), engine = Number(*json, "engine" + s, 0);
    std::printf("%8d %6.0f (%5.0f / %6.0f) %8.0f / %7.0f %6.0f (%5.0f / %6.0f) %10.2f\n", size,
                ours, Number(*json, "game" + s, 1), Number(*json, "game" + s, 2), floor[size].first,
                floor[size].second, engine, Number(*json, "engine" + s, 1),
                Number(*json, "engine" + s, 2), ours / (floor[size].first + engine));
  }
  size_t at = json->find("\"inflight\":");
  std::printf("64 in flight: %s\n", at == std::string::npos ? "?" : json->substr(at + 11).c_str());
  if (longRun > 0 && PageString(game, "#long-start", 10s)) {
    bench::Memory before = bench::TreeMemory(program);
    auto end = PageString(game, "#long-end ", std::chrono::seconds(30 + longRun / 50));
    bench::Memory after = bench::TreeMemory(program);
    std::printf("%d requests: %s answered; UI process tree RSS %ld -> %ld KiB (%+ld KiB)\n",
                longRun, end ? end->substr(10).c_str() : "?", before.rssKiB, after.rssKiB,
                after.rssKiB - before.rssKiB);
  }
  return 0;
}
