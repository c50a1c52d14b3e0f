// How fast the popup follows what happens to the game's window, on each
// desktop the tests use: from the game window's change, as the server
// reports it, to the popup's matching change, median and p99 over ROUNDS
// rounds each, beside the follow latency (move) measured the same way.
//   raise:    the game, under another window, activated as a pager asks
//             (_NET_ACTIVE_WINDOW; XRaiseWindow without a manager) and
//             stacked over it -> the popup over it too
//   minimise: the game iconified (WM_CHANGE_STATE; unmapped without a
//             manager) -> the popup hidden
//   restore:  the game activated again, as a taskbar asks -> the popup shown
// Hidden: the window or its frame unmapped, or its WM_STATE iconic or
// _NET_WM_STATE hidden (managers that keep minimised windows mapped);
// shown is the opposite. A negative figure: the window manager changed the
// popup first. A round that saw no change of the game's is counted apart
// from one where the popup did not follow.
// Under i3 the game and the other window float. Then the program's whole
// tree idle beside a bare WebKitGTK window on the same desktop, over the
// same stretch.
// Usage: owned_bench [ROUNDS [DESKTOP...]] [--idle SECONDS]; 100 rounds and
// 60 s unless given (--idle 0: none); starts its own X servers, one per
// desktop of the end-to-end matrix.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Desktop.h"
#include "Harness.h"
#include "ProcessStats.h"
#include "Table.h"

using namespace e2e;
using bench::Percentile;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using Match = std::function<bool(const XEvent&)>;

// What one round of a kind saw.
struct Series {
  std::vector<double> ms;
  int gameUnchanged = 0;  // the game's change never came
  int popupStill = 0;     // the game changed, the popup did not
  int uncovered = 0;      // raise: the other window never came over the game
  int popupOnTop = 0;     // raise: it did, but the popup stayed over it
  int popupShown = 0;     // restore: the popup had not been hidden
};

// Reads events until both the game's and the popup's have been seen; the
// popup's time minus the game's, or a miss after 3 s.
void Between(Display* d, const Match& game, const Match& popup, Series& series) {
  std::optional<Clock::time_point> gameAt, popupAt;
  auto deadline = Clock::now() + 3s;
  while (Clock::now() < deadline && !(gameAt && popupAt)) {
    if (XPending(d) == 0) {
      std::this_thread::sleep_for(50us);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    const auto at = Clock::now();
    if (!gameAt && game(e)) gameAt = at;
    if (!popupAt && popup(e)) popupAt = at;
  }
  if (!gameAt) {
    ++series.gameUnchanged;
  } else if (!popupAt) {
    ++series.popupStill;
  } else {
    series.ms.push_back(Ms(*popupAt - *gameAt));
  }
}

void Drain(Display* d) {
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

// Whether top-level window a is stacked above b now.
bool StackedOver(Display* d, Window a, Window b) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return false;
  int ia = -1, ib = -1;
  for (unsigned int i = 0; i < count; ++i) {  // bottom to top
    if (children[i] == a) ia = static_cast<int>(i);
    if (children[i] == b) ib = static_cast<int>(i);
  }
  if (children != nullptr) XFree(children);
  return ia >= 0 && ib >= 0 && ia > ib;
}

// A restack after which the window, in whatever frame it is now, is above
// the top-level window other.
Match RestackedAbove(xwin::Connection& connection, Window window, Window other) {
  return [&connection, window, other](const XEvent& e) {
    return e.type == ConfigureNotify && e.xconfigure.event == connection.root() &&
           StackedOver(connection.display(), connection.OuterWindow(window), other);
  };
}

// A client message to the root, as pagers and taskbars send them.
void SendToRoot(Display* d, Window window, const char* type, std::initializer_list<long> data) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, type, False);
  event.xclient.format = 32;
  int i = 0;
  for (long value : data) event.xclient.data.l[i++] = value;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(d);
}

// On top, as a user asks it of a manager through a pager; a plain raise
// without one.
void Activate(xwin::Connection& connection, Window window, bool managed) {
  Display* d = connection.display();
  if (managed) {
    SendToRoot(d, window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
  } else {
    XRaiseWindow(d, window);
    XFlush(d);
  }
}

// Iconic by WM_STATE or hidden by _NET_WM_STATE, read now.
bool StateHidden(Display* d, Window window) {
  bool hidden = false;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  if (XGetWindowProperty(d, window, wmState, 0, 2, False, wmState, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr) {
    if (items >= 1 && format == 32) hidden = reinterpret_cast<const long*>(data)[0] == IconicState;
    XFree(data);
  }
  data = nullptr;
  const Atom hiddenAtom = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                         &type, &format, &items, &after, &data) == Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < items; ++i) hidden = hidden || atoms[i] == hiddenAtom;
    XFree(data);
  }
  return hidden;
}

// Unmapped (or below an unmapped frame), iconic or hidden, now.
bool Hidden(Display* d, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(d, window, &attributes) == 0 || attributes.map_state != IsViewable ||
         StateHidden(d, window);
}

// The window (or its frame) hidden, or shown, by this event.
Match Visibility(Display* d, Window window, Window outer, bool hidden) {
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  const Atom netState = XInternAtom(d, "_NET_WM_STATE", False);
  return [=](const XEvent& e) {
    if (e.type == (hidden ? UnmapNotify : MapNotify)) {
      const Window w = hidden ? e.xunmap.window : e.xmap.window;
      return w == window || w == outer;
    }
    if (e.type == PropertyNotify && e.xproperty.window == window &&
        (e.xproperty.atom == wmState || e.xproperty.atom == netState)) {
      return hidden == Hidden(d, window);
    }
    return false;
  };
}

void Print(const char* desktop, const char* what, const Series& s, int rounds) {
  std::printf("%-20s %-9s %3zu/%d rounds: median %6.2f ms  p99 %6.2f ms  max %6.2f ms", desktop,
              what, s.ms.size(), rounds, Percentile(s.ms, 0.5), Percentile(s.ms, 0.99),
              Percentile(s.ms, 1.0));
  if (s.gameUnchanged > 0) std::printf("; the game unchanged in %d", s.gameUnchanged);
  if (s.popupStill > 0) std::printf("; the popup did not follow in %d", s.popupStill);
  if (s.uncovered > 0) std::printf("; the other window did not cover the game in %d", s.uncovered);
  if (s.popupOnTop > 0) std::printf("; the popup stayed over the other window in %d", s.popupOnTop);
  if (s.popupShown > 0) std::printf("; the popup had not been hidden in %d", s.popupShown);
  std::printf("\n");
}

std::string Figures(const Series& s) {
  if (s.ms.empty()) {
    if (s.uncovered > 0) return "— (the other window never covered the game)";
    if (s.popupOnTop > 0) return "— (the popup stayed over the other window)";
    if (s.popupShown > 0) return "— (the popup had not been hidden)";
    return s.gameUnchanged > 0 ? "— (the manager left the game as it was)"
                               : "— (the popup did not follow)";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f ms (p99 %.2f)", Percentile(s.ms, 0.5),
                Percentile(s.ms, 0.99));
  return text;
}

// The threads of a tree that used the most between two readings, by name,
// with their share of a core.
std::string TopThreads(const std::map<pid_t, long long>& before,
                       const std::map<pid_t, long long>& after, double seconds) {
  std::vector<std::pair<long long, pid_t>> used;
  for (const auto& [tid, ns] : after) {
    auto was = before.find(tid);
    used.emplace_back(ns - (was == before.end() ? 0 : was->second), tid);
  }
  std::sort(used.rbegin(), used.rend());
  std::string text;
  for (size_t i = 0; i < used.size() && i < 3 && used[i].first > 0; ++i) {
    std::ifstream comm("/proc/" + std::to_string(used[i].second) + "/comm");
    std::string name;
    std::getline(comm, name);
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.3f %%", text.empty() ? "" : ", ", name.c_str(),
                  100.0 * static_cast<double>(used[i].first) / 1e9 / seconds);
    text += part;
  }
  return text;
}

// The program's tree and a bare WebKitGTK window showing the same page,
// both idle on this desktop over the same seconds.
void IdleBesideBare(const Desktop& desktop, const GameDouble& game, e2e::Screen& screen,
                    int seconds) {
  const char* name = Name(desktop.kind());
  const pid_t program = LaunchedPid(game, 1s).value_or(0);
  // An X client as the program is, also where GTK would take a Wayland
  // display.
  test_support::ProcessOptions x11;
  x11.environment = {"GDK_BACKEND=x11"};
  Process bare({BinDir() + "/bare_webkit", FixtureUrl("solid.html"), "900", "600", "300", "200"},
               x11);
  const xwin::WindowId window = screen.WaitForWindow("BARE_WEBKIT", 20s);
  if (program == 0 || window == 0) {
    std::printf("%-20s idle: %s\n", name, program == 0 ? "no program" : "no bare window");
    return;
  }
  desktop.Float(window);
  std::this_thread::sleep_for(3s);  // both past their start-up work
  const auto oursBefore = bench::TreeThreadCpuNs(program);
  const auto bareBefore = bench::TreeThreadCpuNs(bare.pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto oursAfter = bench::TreeThreadCpuNs(program);
  const auto bareAfter = bench::TreeThreadCpuNs(bare.pid());
  const double elapsed = Ms(Clock::now() - start) / 1000.0;
  const std::string busiest = "skylume " + TopThreads(oursBefore, oursAfter, elapsed) + "; bare " +
                              TopThreads(bareBefore, bareAfter, elapsed);
  bare.Kill();
  bare.Wait(5s);
  const long long ours = bench::CpuNsBetween(oursBefore, oursAfter);
  const long long peer = bench::CpuNsBetween(bareBefore, bareAfter);
  auto share = [&](long long ns) { return 100.0 * static_cast<double>(ns) / 1e9 / elapsed; };
  const double ratio = peer > 0 ? static_cast<double>(ours) / static_cast<double>(peer) : 0;
  std::printf(
      "%-20s idle over %.0f s: skylume with its WebKit processes %.3f %% of a core, a "
      "bare WebKitGTK window %.3f %%, ratio %.2f\n",
      name, elapsed, share(ours), share(peer), ratio);
  std::printf("%-20s   busiest threads: %s\n", name, busiest.c_str());
  char oursText[64], peerText[96], ratioText[32];
  std::snprintf(oursText, sizeof oursText, "%.3f %% of a core", share(ours));
  std::snprintf(peerText, sizeof peerText, "bare WebKitGTK window: %.3f %%", share(peer));
  std::snprintf(ratioText, sizeof ratioText, "%.2f (one run)", ratio);
  bench::Row(std::string("CPU idle over ") + std::to_string(seconds) + " s, " + name, oursText,
             peerText, ratioText);
}

void Measure(DesktopKind kind, int rounds, int idleSeconds) {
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
  xwin::WindowId host = game.host();
  // sway has no minimised state, and its X stacking follows its focus rather
  // than what it shows: there the follow alone.
  const bool followOnly = kind == DesktopKind::kSway;
  Bystander other(60, 60, 200, 200, 0x404040);
  // A tiling manager places windows where they were asked to be only when
  // they float.
  desktop.Float(host);
  desktop.Float(other.window());
  // Settled as a desktop is when a game starts: kwin_x11 goes on starting
  // its compositor and effects for some 13 s after it took the screen, and
  // applies requests 20-40 ms late meanwhile.
  std::this_thread::sleep_for(kind == DesktopKind::kKwin ? 15s : 1s);
  auto events = xwin::Connection::Open();
  Display* d = events->display();
  const bool managed = xwin::HasWindowManager(*events);
  // The root's children (frames, or the windows themselves) and the two
  // clients' own map and state changes.
  XSelectInput(d, events->root(), SubstructureNotifyMask);
  XSelectInput(d, popup, StructureNotifyMask | PropertyChangeMask);
  XSelectInput(d, host, StructureNotifyMask | PropertyChangeMask);
  Series move, raise, minimise, restore;
  // A window's ConfigureNotify as the root sees it: a move or a restack.
  const auto configuredOnRoot = [&](xwin::WindowId window) -> Match {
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
    // (sway moves a window only at the user's wish, through its commands.)
    if (!desktop.Move(host, x, y))
      game.Command("move " + std::to_string(x) + " " + std::to_string(y));
    Between(d, configuredOnRoot(hostOuter), configuredOnRoot(popupOuter), move);
    std::this_thread::sleep_for(20ms);
    if (followOnly) continue;
    // Raise, from under another window: the manager may restack either
    // window, so what counts is the order that results.
    Activate(*events, other.window(), managed);
    std::this_thread::sleep_for(50ms);
    Drain(d);
    const xwin::WindowId otherOuter = events->OuterWindow(other.window());
    if (!StackedOver(d, otherOuter, hostOuter)) {
      ++raise.uncovered;
    } else if (StackedOver(d, events->OuterWindow(popup), otherOuter)) {
      ++raise.popupOnTop;
    } else {
      Activate(*events, host, managed);
      Between(d, RestackedAbove(*events, host, otherOuter),
              RestackedAbove(*events, popup, otherOuter), raise);
    }
    std::this_thread::sleep_for(20ms);
    // Minimise and restore.
    Drain(d);
    Minimise(*events, host);
    Between(d, Visibility(d, host, hostOuter, true), Visibility(d, popup, popupOuter, true),
            minimise);
    std::this_thread::sleep_for(20ms);
    Drain(d);
    // Only what was hidden can be shown again.
    const bool gameHidden = Hidden(d, host), popupHidden = Hidden(d, popup);
    Restore(*events, host);
    if (!gameHidden) {
      ++restore.gameUnchanged;
    } else if (!popupHidden) {
      ++restore.popupShown;
    } else {
      Between(d, Visibility(d, host, hostOuter, false), Visibility(d, popup, popupOuter, false),
              restore);
    }
    std::this_thread::sleep_for(40ms);
  }
  if (!move.ms.empty()) std::printf("%-20s first move %.2f ms\n", Name(kind), move.ms.front());
  Print(Name(kind), "move", move, rounds);
  if (followOnly) {
    if (idleSeconds > 0) IdleBesideBare(desktop, game, screen, idleSeconds);
    return;
  }
  Print(Name(kind), "raise", raise, rounds);
  Print(Name(kind), "minimise", minimise, rounds);
  Print(Name(kind), "restore", restore, rounds);
  // Beside the follow latency of the same run.
  for (auto [what, series] : {std::pair{"raise", &raise}, std::pair{"minimise", &minimise},
                              std::pair{"restore", &restore}}) {
    double follow = Percentile(move.ms, 0.5);
    char ratio[32] = "—";
    if (follow > 0 && !series->ms.empty()) {
      std::snprintf(ratio, sizeof ratio, "%.2f", Percentile(series->ms, 0.5) / follow);
    }
    bench::Row(std::string("popup ") + what + ", " + Name(kind), Figures(*series),
               "follow " + Figures(move), ratio);
  }
  if (idleSeconds > 0) IdleBesideBare(desktop, game, screen, idleSeconds);
}

const DesktopKind kAll[] = {DesktopKind::kBare,    DesktopKind::kOpenbox, DesktopKind::kXfwm4,
                            DesktopKind::kMutter,  DesktopKind::kKwin,    DesktopKind::kIcewm,
                            DesktopKind::kFluxbox, DesktopKind::kI3,      DesktopKind::kSway,
                            DesktopKind::kWeston};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 100, idleSeconds = 60;
  std::vector<DesktopKind> kinds;
  bool roundsGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc) {
      idleSeconds = std::atoi(argv[++i]);
    } else if (!roundsGiven && std::isdigit(static_cast<unsigned char>(argv[i][0]))) {
      rounds = std::atoi(argv[i]);
      roundsGiven = true;
    } else {
      // Desktops named as Name gives them.
      for (DesktopKind kind : kAll) {
        if (std::string(Name(kind)) == argv[i]) kinds.push_back(kind);
      }
    }
  }
  if (kinds.empty()) kinds.assign(std::begin(kAll), std::end(kAll) - 1);  // weston on request
  for (DesktopKind kind : kinds) Measure(kind, rounds, idleSeconds);
  return 0;
}
