// Start-up cost of loading the tunnel library through its checks, beside a
// plain dlopen of the same file, each in a fresh process so that nothing is
// loaded already; the three kinds of round alternate.
//   floor:   fork, exit
//   plain:   fork, dlopen, exit
//   checked: fork, the program's checked load (header check, trial load in
//            a child of its own, dlopen), exit
// and, in this process, the header check and the trial load alone. The
// process has WebKitGTK mapped, as the program has at that point.
// Usage: library_check_bench [ROUNDS [LIBRARY]] (needs no display).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CheckedLoad.h"
#include "ElfCheck.h"
#include "TrialLoad.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Wall time of a child that runs work and exits, until it is reaped.
double InChild(const std::function<bool()>& work) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  const double took = Micros(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "a round failed\n");
  return took;
}

void Print(const char* label, const std::vector<double>& values) {
  std::printf("%-34s median %9.1f us   mean %9.1f us\n", label, Median(values), Mean(values));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string library = argc > 2 ? argv[2] : std::string(SKYLUME_BIN_DIR) + "/libchanlink.so";
  // The program forks its trial while WebKitGTK and GTK are mapped: so does
  // this process, since a fork's cost grows with what is mapped.
  for (const char* name : {"libwebkit2gtk-4.1.so.0", "libgtk-3.so.0"}) {
    if (dlopen(name, RTLD_NOW | RTLD_GLOBAL) == nullptr) std::fprintf(stderr, "%s\n", dlerror());
  }
  std::printf("library %s, %d rounds of each, with WebKitGTK mapped as in the program\n\n",
              library.c_str(), rounds);

  std::vector<double> floor, plain, checked, header, trial;
  const auto silent = [](const std::string&, const std::string&) {};
  for (int i = 0; i < rounds; ++i) {
    floor.push_back(InChild([] { return true; }));
    plain.push_back(InChild([&] { return dlopen(library.c_str(), RTLD_NOW) != nullptr; }));
    checked.push_back(InChild([&] { return LoadCheckedLibrary({library}, silent) != nullptr; }));

    const auto start = Clock::now();
    const int fd = open(library.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const bool sound = fd >= 0 && !FindElfDefect(fd).has_value();
    if (fd >= 0) close(fd);
    header.push_back(Micros(Clock::now() - start));
    if (!sound) std::fprintf(stderr, "the header check failed\n");

    const auto trialStart = Clock::now();
    if (TrialLoad(library, kTrialLoadLimit).outcome != TrialLoadResult::Outcome::kLoaded) {
      std::fprintf(stderr, "the trial load failed\n");
    }
    trial.push_back(Micros(Clock::now() - trialStart));
  }

  Print("floor: fork + exit", floor);
  Print("plain: fork + dlopen + exit", plain);
  Print("checked: fork + checked load + exit", checked);
  Print("header check alone", header);
  Print("trial load alone", trial);
  const double plainLoad = Median(plain) - Median(floor);
  const double checkedLoad = Median(checked) - Median(floor);
  std::printf("\nload beyond the floor, median: plain %.1f us, checked %.1f us\n", plainLoad,
              checkedLoad);
  std::printf("checked / plain: %.2f (whole rounds %.2f); start-up cost of the checks %.2f ms\n",
              checkedLoad / plainLoad, Median(checked) / Median(plain),
              (Median(checked) - Median(plain)) / 1000.0);
  return 0;
}
