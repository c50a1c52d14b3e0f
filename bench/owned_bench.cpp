// How fast the popup follows what happens to the game's window, on each
// desktop the tests use: from the game window's change, as the server
// reports it, to the popup's matching change, median and p99 over ROUNDS
// rounds each, beside the follow latency (move) measured the same way.
//   raise:    the game raised over another window -> the popup restacked
//   minimise: the game iconified (unmapped without a window manager) ->
//             the popup unmapped
//   restore:  the game mapped again -> the popup mapped
// A negative figure: the window manager changed the popup first.
// Usage: owned_bench [ROUNDS]; starts its own X servers, one per desktop of
// the end-to-end matrix.
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Desktop.h"
#include "Harness.h"
#include "Table.h"

using namespace e2e;
using bench::Percentile;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Reads events until both the game's and the popup's have been seen; the
// popup's time minus the game's, or nothing after 3 s.
std::optional<double> Between(Display* d, const std::function<bool(const XEvent&)>& game,
                              const std::function<bool(const XEvent&)>& popup) {
  std::optional<Clock::time_point> gameAt, popupAt;
  auto deadline = Clock::now() + 3s;
  while (Clock::now() < deadline && !(gameAt && popupAt)) {
    if (XPending(d) == 0) {
      std::this_thread::sleep_for(50us);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (!gameAt && game(e)) gameAt = Clock::now();
    if (!popupAt && popup(e)) popupAt = Clock::now();
  }
  if (!gameAt || !popupAt) return std::nullopt;
  return Ms(*popupAt - *gameAt);
}

void Drain(Display* d) {
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

void Print(const char* desktop, const char* what, const std::vector<double>& v, int rounds) {
  std::printf("%-20s %-9s %3zu/%d rounds: median %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", desktop,
              what, v.size(), rounds, Percentile(v, 0.5), Percentile(v, 0.99), Percentile(v, 1.0));
}

void Measure(DesktopKind kind, int rounds) {
  Desktop desktop(kind);
  if (!desktop.error().empty()) {
    std::printf("%s: %s\n", Name(kind), desktop.error().c_str());
    return;
  }
  GameDouble game({"--host-geometry", "640x480+100+100", "--offset", "20,30", "--size", "300,200",
                   "--url", FixtureUrl("solid.html")});
  e2e::Screen screen;
  xwin::WindowId popup = screen.WaitForWindow("SKYLUME");
  if (popup == 0) {
    std::printf("%s: no popup\n", Name(kind));
    return;
  }
  std::this_thread::sleep_for(1s);
  xwin::WindowId host = game.host();
  auto events = xwin::Connection::Open();
  Display* d = events->display();
  // The root's children (frames, or the windows themselves) and the two
  // clients' own map changes.
  XSelectInput(d, events->root(), SubstructureNotifyMask);
  XSelectInput(d, popup, StructureNotifyMask);
  XSelectInput(d, host, StructureNotifyMask);
  Bystander other(60, 60, 200, 200, 0x404040);
  std::vector<double> move, raise, minimise, restore;
  // A window's ConfigureNotify as the root sees it: a move or a restack.
  const auto configuredOnRoot = [&](xwin::WindowId window) {
    return [&events, window](const XEvent& e) {
      return e.type == ConfigureNotify && e.xconfigure.window == window &&
             e.xconfigure.event == events->root();
    };
  };
  for (int i = 0; i < rounds; ++i) {
    xwin::WindowId hostOuter = events->OuterWindow(host);
    xwin::WindowId popupOuter = events->OuterWindow(popup);
    // Move.
    int x = 100 + (i % 2) * 37 + (i % 7), y = 100 + (i % 3) * 23;
    Drain(d);
    game.Command("move " + std::to_string(x) + " " + std::to_string(y));
    if (auto ms = Between(d, configuredOnRoot(hostOuter), configuredOnRoot(popupOuter))) {
      move.push_back(*ms);
    }
    std::this_thread::sleep_for(20ms);
    // Raise, from under another window.
    XRaiseWindow(d, other.window());
    XSync(d, False);
    std::this_thread::sleep_for(30ms);
    Drain(d);
    XRaiseWindow(d, host);
    XFlush(d);
    if (auto ms = Between(d, configuredOnRoot(hostOuter), configuredOnRoot(popupOuter))) {
      raise.push_back(*ms);
    }
    std::this_thread::sleep_for(20ms);
    // Minimise and restore.
    Drain(d);
    Minimise(*events, host);
    if (auto ms = Between(
            d, [&](const XEvent& e) { return e.type == UnmapNotify && e.xunmap.window == host; },
            [&](const XEvent& e) { return e.type == UnmapNotify && e.xunmap.window == popup; })) {
      minimise.push_back(*ms);
    }
    std::this_thread::sleep_for(20ms);
    Drain(d);
    Restore(*events, host);
    if (auto ms = Between(
            d, [&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == host; },
            [&](const XEvent& e) { return e.type == MapNotify && e.xmap.window == popup; })) {
      restore.push_back(*ms);
    }
    std::this_thread::sleep_for(40ms);
  }
  if (!move.empty()) std::printf("%-20s first move %.2f ms\n", Name(kind), move.front());
  Print(Name(kind), "move", move, rounds);
  Print(Name(kind), "raise", raise, rounds);
  Print(Name(kind), "minimise", minimise, rounds);
  Print(Name(kind), "restore", restore, rounds);
  // Beside the follow latency of the same run.
  auto figures = [](const std::vector<double>& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f ms (p99 %.2f)", Percentile(v, 0.5), Percentile(v, 0.99));
    return std::string(text);
  };
  for (auto [what, values] : {std::pair{"raise", &raise}, std::pair{"minimise", &minimise},
                              std::pair{"restore", &restore}}) {
    double follow = Percentile(move, 0.5);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", follow > 0 ? Percentile(*values, 0.5) / follow : 0);
    bench::Row(std::string("popup ") + what + ", " + Name(kind), figures(*values),
               "follow " + figures(move), ratio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  std::vector<DesktopKind> kinds = {
      DesktopKind::kBare, DesktopKind::kOpenbox, DesktopKind::kXfwm4,   DesktopKind::kMutter,
      DesktopKind::kKwin, DesktopKind::kIcewm,   DesktopKind::kFluxbox, DesktopKind::kI3};
  if (argc > 2) {
    // Desktops named after the rounds, as Name gives them.
    kinds.clear();
    for (int i = 2; i < argc; ++i) {
      for (DesktopKind kind : {DesktopKind::kBare, DesktopKind::kOpenbox, DesktopKind::kXfwm4,
                               DesktopKind::kMutter, DesktopKind::kKwin, DesktopKind::kIcewm,
                               DesktopKind::kFluxbox, DesktopKind::kI3, DesktopKind::kWeston}) {
        if (std::string(Name(kind)) == argv[i]) kinds.push_back(kind);
      }
    }
  }
  for (DesktopKind kind : kinds) Measure(kind, rounds);
  return 0;
}
