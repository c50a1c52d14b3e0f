// What showing a page costs while it stands still or moves: skylume beside a
// bare WebKitGTK window and Chromium --app, the same page at the same place
// and size (640 by 480), each contender started afresh every round in a
// rotating order. For each: the CPU of every process of its tree (% of one
// core, from /proc/…/stat over the window), the X server's CPU beside it,
// and the frames that reach the screen per second (XDamage on the root,
// damage inside the page's rectangle; bursts under 5 ms apart are one
// frame). skylume runs twice: as it picks acceleration on this machine, and
// with SKYLUME_ACCELERATION=always.
// Usage: render_bench [--rounds N] [--seconds S], under a display and in a
// PID namespace of its own (the program ends every process of its name).
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "Chromium.h"
#include "Harness.h"
#include "ProcessStats.h"
#include "Table.h"

using namespace e2e;

namespace {

// Every contender but skylume as it picks, in the order of the table.
constexpr const char* kPeers[] = {"chromium", "bare", "bare-uncomposited", "skylume-always"};

constexpr int kX = 120, kY = 130, kWidth = 640, kHeight = 480;

struct Figures {
  double cpuPercent = -1;
  double serverPercent = -1;
  double fps = -1;
};

pid_t XServerPid() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* comm = std::fopen((entry.path() / "comm").c_str(), "r");
    if (comm == nullptr) continue;
    char text[64] = {};
    const bool found =
        std::fgets(text, sizeof text, comm) != nullptr && std::strncmp(text, "Xvfb", 4) == 0;
    std::fclose(comm);
    if (found) return std::stoi(name);
  }
  return 0;
}

// Screen updates inside the page's rectangle, over `seconds`.
double FramesPerSecond(double seconds) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return -1;
  int eventBase = 0, errorBase = 0;
  if (!XDamageQueryExtension(d, &eventBase, &errorBase)) {
    XCloseDisplay(d);
    return -1;
  }
  Damage damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportBoundingBox);
  XSync(d, False);
  int frames = 0;
  auto last = Clock::now() - 1s;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  while (Clock::now() < end) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != eventBase + XDamageNotify) continue;
      const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
      XDamageSubtract(d, damage, None, None);
      const XRectangle& a = notify.area;
      const bool inside =
          a.x < kX + kWidth && a.x + a.width > kX && a.y < kY + kHeight && a.y + a.height > kY;
      const auto now = Clock::now();
      if (inside && now - last >= 5ms) {
        ++frames;
        last = now;
      }
    }
    XFlush(d);
    poll(&fd, 1, 10);
  }
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
  return frames / seconds;
}

Figures Measure(const std::vector<std::string>& argv, double seconds) {
  e2e::Screen screen;
  Process process(argv);
  Figures figures;
  // The pages' background, in a corner every contender paints.
  if (!WaitUntil([&] { return screen.Pixel(kX + 4, kY + kHeight - 4) == 0x12ab34u; }, 20s, 5ms)) {
    std::printf("  (no page on screen: %s)\n", argv[0].c_str());
  } else {
    std::this_thread::sleep_for(2s);  // start-up work done, animations running
    const pid_t server = XServerPid();
    const double cpu0 = bench::TreeCpuSeconds(process.pid());
    const double server0 = bench::CpuSeconds(server);
    const auto t0 = Clock::now();
    figures.fps = FramesPerSecond(seconds);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    figures.cpuPercent = 100.0 * (bench::TreeCpuSeconds(process.pid()) - cpu0) / wall;
    figures.serverPercent = 100.0 * (bench::CpuSeconds(server) - server0) / wall;
  }
  bench::KillTree(process.pid());
  process.Wait(5s);
  std::this_thread::sleep_for(300ms);  // the screen clears, the children go
  return figures;
}

std::string LaunchArg(const std::string& url) {
  // The game double's window is at (100, 100): the page lands at (kX, kY).
  return std::to_string(kX - 100) + "[cef]" + std::to_string(kY - 100) + "[cef]" +
         std::to_string(kWidth) + "[cef]" + std::to_string(kHeight) + "[cef]1[cef]" + url + "[cef]";
}

// The bare engine's window, as it comes or drawing without compositing (as
// skylume draws where it turns acceleration off).
std::vector<std::string> Bare(const std::string& url, bool uncomposited) {
  std::vector<std::string> argv = {BinDir() + "/bare_webkit", url,
                                   std::to_string(kX),        std::to_string(kY),
                                   std::to_string(kWidth),    std::to_string(kHeight)};
  if (uncomposited) {
    argv.insert(argv.begin(), {"/usr/bin/env", "WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  }
  return argv;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  int rounds = 3;
  double seconds = 5;
  std::vector<std::string> pageNames = {"static", "scrolling", "spinner", "canvas", "transitions"};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--page") == 0) pageNames = {argv[i + 1]};
  }
  const bool chromium = bench::HaveChromium();
  if (!chromium) std::printf("no /usr/bin/chromium: its rows stay empty\n");
  GameDouble host({"--no-launch", "--host-geometry", "800x600+100+100"});
  const std::string pages = "file://" SKYLUME_BENCH_PAGES "/render-";
  if (chromium) Measure(bench::Chromium::Argv(pages + "static.html", kX, kY, kWidth, kHeight), 1);

  using Argv = std::function<std::vector<std::string>(const std::string&)>;
  std::vector<std::pair<std::string, Argv>> contenders = {
      {"skylume",
       [](const std::string& url) {
         return std::vector<std::string>{BinDir() + "/skylume", LaunchArg(url)};
       }},
      {"skylume-always",
       [](const std::string& url) {
         return std::vector<std::string>{"/usr/bin/env", "SKYLUME_ACCELERATION=always",
                                         BinDir() + "/skylume", LaunchArg(url)};
       }},
      {"bare", [](const std::string& url) { return Bare(url, false); }},
      {"bare-uncomposited", [](const std::string& url) { return Bare(url, true); }}};
  if (chromium) {
    contenders.push_back({"chromium", [](const std::string& url) {
                            return bench::Chromium::Argv(url, kX, kY, kWidth, kHeight);
                          }});
  }

  // Per page and contender: CPU and frame rate, paired with each peer.
  std::map<std::string, bench::Paired> cpu, fps;
  // Every contender's own figures, for the still pages.
  struct Own {
    std::vector<double> cpu, fps;
  };
  std::map<std::string, Own> still;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& page : pageNames) {
      std::map<std::string, Figures> got;
      for (size_t k = 0; k < contenders.size(); ++k) {
        auto& [name, make] = contenders[(k + static_cast<size_t>(r)) % contenders.size()];
        got[name] = Measure(make(pages + page + ".html"), seconds);
      }
      std::printf("round %d, %s:", r + 1, page.c_str());
      for (auto& [name, f] : got) {
        std::printf("  %s %.0f %% (X server %.0f %%) %.1f fps", name.c_str(), f.cpuPercent,
                    f.serverPercent, f.fps);
      }
      std::printf("\n");
      std::fflush(stdout);
      const Figures& ours = got["skylume"];
      for (auto& [name, f] : got) {
        if (f.fps < 0) continue;
        still[page + "|" + name].cpu.push_back(f.cpuPercent);
        still[page + "|" + name].fps.push_back(f.fps);
      }
      for (const char* peer : kPeers) {
        if (!got.count(peer)) continue;
        const std::string key = page + "|" + peer;
        cpu[key].Add(ours.cpuPercent, got[peer].cpuPercent);
        fps[key].Add(ours.fps, got[peer].fps);
      }
    }
  }
  const std::map<std::string, std::string> peerNames = {
      {"skylume-always", "skylume, SKYLUME_ACCELERATION=always"},
      {"bare", "bare WebKitGTK window"},
      {"bare-uncomposited", "bare WebKitGTK, WEBKIT_DISABLE_COMPOSITING_MODE=1"},
      {"chromium", "Chromium --app"}};
  for (const std::string& page : pageNames) {
    for (const char* peer : kPeers) {
      const std::string key = page + "|" + peer;
      if (page == "static" || page == "scrolling") {
        // Nothing moves: every frame is waste, and a ratio of two figures
        // near zero says nothing, so the medians stand alone.
        auto text = [](const std::vector<double>& values, const char* unit) {
          char buffer[32];
          std::snprintf(buffer, sizeof buffer, "%.1f %s", bench::Median(values), unit);
          return std::string(buffer);
        };
        const std::string mine = page + "|skylume";
        bench::Row("CPU, " + page + " page (still), % of one core", text(still[mine].cpu, "%"),
                   peerNames.at(peer) + ": " + text(still[key].cpu, "%"), "—");
        bench::Row("frames on screen per second, " + page + " page (still)",
                   text(still[mine].fps, "fps"),
                   peerNames.at(peer) + ": " + text(still[key].fps, "fps"), "—");
      } else {
        bench::Row("CPU, " + page + " page, % of one core", peerNames.at(peer), cpu[key], "%");
        bench::Row("frames on screen per second, " + page + " page", peerNames.at(peer), fps[key],
                   "fps");
      }
    }
  }
  std::filesystem::remove_all(bench::Chromium::Profile());
  return 0;
}
