// The browser client end to end: error pages, context menus, developer
// tools, the browser list, popups and the Views window of the real program
// over the game double. Menus and page text are read the way assistive
// technology reads them (AT-SPI on a private session bus); clicks come from
// XTest; the program's stderr is read from the game double's.
#include <gtest/gtest.h>
// Xlib and AT-SPI after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Accessibility.h"
#include "GRef.h"
#include "Harness.h"

namespace e2e {
namespace {

using test_support::Accessible;
using test_support::Application;
using test_support::Children;
using test_support::DocumentText;
using test_support::Headings;
using test_support::Name;
using test_support::Role;
using test_support::Showing;
using test_support::ShowingMenu;

// ---------------------------------------------------------------- X

struct TopLevel {
  xwin::WindowId id;
  std::string name;
  std::pair<std::string, std::string> wmClass;
};

// Mapped top-level client windows, whether a window manager framed them
// or not.
std::vector<TopLevel> TopLevels(Screen& screen) {
  Display* d = screen.connection().display();
  std::vector<TopLevel> result;
  auto visit = [&](Window w) {
    if (!screen.IsMapped(w)) return false;
    auto cls = screen.Class(w);
    if (cls.first.empty() && cls.second.empty()) return false;
    result.push_back({w, screen.Property(w, "_NET_WM_NAME"), cls});
    return true;
  };
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0) return result;
  for (unsigned i = 0; i < count; ++i) {
    if (visit(children[i])) continue;
    Window r2 = 0, p2 = 0, *inner = nullptr;
    unsigned n2 = 0;
    if (XQueryTree(d, children[i], &r2, &p2, &inner, &n2) != 0) {
      for (unsigned j = 0; j < n2; ++j) visit(inner[j]);
      if (inner != nullptr) XFree(inner);
    }
  }
  if (children != nullptr) XFree(children);
  return result;
}

std::vector<TopLevel> Named(Screen& screen, const std::string& name) {
  std::vector<TopLevel> found;
  for (const auto& t : TopLevels(screen)) {
    if (t.name == name) found.push_back(t);
  }
  return found;
}

std::vector<xwin::WindowId> ChildWindows(Screen& screen, xwin::WindowId window) {
  Display* d = screen.connection().display();
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<xwin::WindowId> result;
  if (XQueryTree(d, window, &root, &parent, &children, &count) != 0) {
    result.assign(children, children + count);
    if (children != nullptr) XFree(children);
  }
  return result;
}

// The windows inside FrameWindow that can show something (GTK keeps a 1 by 1
// helper window there too).
std::vector<xwin::WindowId> ViewWindows(Screen& screen, xwin::WindowId frame) {
  std::vector<xwin::WindowId> views;
  for (auto child : ChildWindows(screen, frame)) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(screen.connection().display(), child, &attributes) != 0 &&
        attributes.c_class == InputOutput && attributes.width > 1 && attributes.height > 1) {
      views.push_back(child);
    }
  }
  return views;
}

// The main browser's title sits on a child window of FrameWindow of its own:
// exactly one child is named, and by the page's title.
bool ViewTitled(Screen& screen, xwin::WindowId frame, const std::string& title) {
  return screen.ChildNames(frame) == std::vector<std::string>{title};
}

xwin::WindowId ParentOf(Screen& screen, xwin::WindowId window) {
  Display* d = screen.connection().display();
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, window, &root, &parent, &children, &count) == 0) return 0;
  if (children != nullptr) XFree(children);
  return parent;
}

// What a window manager sends when the user closes a window.
void RequestClose(Screen& screen, xwin::WindowId window) {
  Display* d = screen.connection().display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  XSync(d, False);
}

void Click(Screen& screen, int x, int y, unsigned button) {
  Display* d = screen.connection().display();
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
}

void PressEscape(Screen& screen) {
  Display* d = screen.connection().display();
  KeyCode code = XKeysymToKeycode(d, XK_Escape);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
}

// ---------------------------------------------------------------- program

std::string Launch(const std::string& name) { return FixtureUrl("client/" + name); }

// How often the program quit its message loop, by its stderr.
int QuitCalls(const GameDouble& game) {
  std::istringstream in(game.Stderr());
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    count += line.rfind("skylume: quit-message-loop ", 0) == 0;
  }
  return count;
}

// The game with the program over it at (0, 0), 700 by 500.
class ClientTest : public testing::Test {
 protected:
  void Start(const std::string& url, std::vector<std::string> extra = {}) {
    test_support::EnsureAccessibilityBus();
    std::vector<std::string> args = {"--host-geometry", "800x600+0+0", "--size",
                                     "700,500",         "--url",       url};
    if (!extra.empty()) {
      args.push_back("--");
      args.insert(args.end(), extra.begin(), extra.end());
    }
    game_ = std::make_unique<GameDouble>(args);
    frame_ = screen_.WaitForWindow("SKYLUME");
    ASSERT_NE(frame_, 0u);
  }

  // Waits for a heading on the screen that starts with text.
  std::string WaitForHeading(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    std::string found;
    WaitUntil(
        [&] {
          for (const auto& h : Headings()) {
            if (h.rfind(text, 0) == 0) found = h;
          }
          return !found.empty();
        },
        timeout, 100ms);
    return found;
  }

  Screen screen_;
  std::unique_ptr<GameDouble> game_;
  xwin::WindowId frame_ = 0;
};

// ---------------------------------------------------------------- tests

struct MainErrorCase {
  const char* label;
  std::string url;
  std::string heading;
};

class MainFrameErrorTest : public ClientTest, public testing::WithParamInterface<MainErrorCase> {};

// The rendered document: the text of its one heading. A < or " that was not
// escaped would have opened a tag or attribute and left the text.
TEST_P(MainFrameErrorTest, ShowsTheErrorDocument) {
  Start(GetParam().url);
  EXPECT_EQ(WaitForHeading("Failed to load URL"), GetParam().heading);
  EXPECT_EQ(Headings().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    client, MainFrameErrorTest,
    testing::Values(MainErrorCase{"unresolvable_host", "http://nonexistent.invalid/?a&b",
                                  "Failed to load URL http://nonexistent.invalid/?a&b with error "
                                  "net::ERR_NAME_NOT_RESOLVED (-105)."},
                    MainErrorCase{"unknown_scheme_with_markup", "nosuchscheme:a<b>&c\"d",
                                  "Failed to load URL nosuchscheme:a<b>&c\"d with error "
                                  "net::ERR_UNKNOWN_URL_SCHEME (-302)."},
                    MainErrorCase{"missing_file", "file:///nonexistent/skylume.html",
                                  "Failed to load URL file:///nonexistent/skylume.html with error "
                                  "net::ERR_FILE_NOT_FOUND (-6)."},
                    // Blocked without any load-failed signal.
                    MainErrorCase{
                        "restricted_port", "http://127.0.0.1:1/x",
                        "Failed to load URL http://127.0.0.1:1/x with error net::ERR_UNSAFE_PORT "
                        "(-312)."}),
    [](const auto& param) { return std::string(param.param.label); });

// ---------------------------------------------------------------- dead web processes

// The fixture page is green and tells the game each time it loads.
constexpr uint32_t kFaultPageGreen = 0x12ab34;

class WebProcessDeathTest : public ClientTest {
 protected:
  std::string Page(const std::string& route) {
    return FixtureUrl("client/engine-fault.html#" + route);
  }
  int Loads(const std::string& route) {
    const std::string loaded = Hex("loaded " + route);
    int count = 0;
    for (const std::string& line : game_->Log()) {
      count += line.rfind("{\"msg\":74", 0) == 0 && line.find(loaded) != std::string::npos;
    }
    return count;
  }
  std::string CrashDocument(const std::string& route) {
    return "Failed to load URL " + Page(route) + " with error the page's process crashed (-2).";
  }
  // What the game still gets from the program: a move, then its end with
  // the game's window.
  void ExpectServing() {
    PositionRecorder recorder(frame_);
    game_->Command("framemove 30 40");
    EXPECT_TRUE(WaitUntil([&] { return recorder.Saw(30, 40); }, 5s));
    EXPECT_FALSE(game_->WaitProgramExit(0ms).has_value());
  }
  void ExpectEndWithTheGame() {
    game_->Command("close");
    EXPECT_EQ(game_->WaitProgramExit(20s), 0);
  }
};

// Each way a page can bring down its own web process through a fault of the
// engine: the page is loaded once more, brings it down again, and then the
// load-error document for its address shows instead of a third load.
class EngineFaultTest : public WebProcessDeathTest,
                        public testing::WithParamInterface<const char*> {};

TEST_P(EngineFaultTest, ThePageComesBackOnceThenItsErrorDocumentShows) {
  const std::string route = GetParam();
  Start(Page(route));
  EXPECT_EQ(WaitForHeading("Failed to load URL", 30s), CrashDocument(route));
  EXPECT_EQ(Loads(route), 2);
  ExpectServing();
  EXPECT_EQ(Loads(route), 2);
  ExpectEndWithTheGame();
}

INSTANTIATE_TEST_SUITE_P(Routes, EngineFaultTest,
                         testing::Values("request-timecapsule", "request-https", "response",
                                         "species-request", "species-response"),
                         [](const auto& param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A web process killed from outside: the page shows again; killed again at
// once, the error document; and the game's ExitCommand and its end still work.
TEST_F(WebProcessDeathTest, AKilledWebProcessBringsThePageBackThenTheErrorDocument) {
  Start(Page("none"));
  const std::optional<pid_t> program = LaunchedPid(*game_);
  ASSERT_TRUE(program);
  auto killWebProcess = [&] {
    int killed = 0;
    for (const ChildProcess& child : ChildProcesses(*program)) {
      if (child.name.rfind("WebKitWebProces", 0) == 0) killed += kill(child.pid, SIGKILL) == 0;
    }
    return killed;
  };
  auto showsThePage = [&] { return screen_.Pixel(350, 250) == kFaultPageGreen; };
  ASSERT_TRUE(WaitUntil([&] { return Loads("none") == 1 && showsThePage(); }, 20s));
  ASSERT_EQ(killWebProcess(), 1);
  EXPECT_TRUE(WaitUntil([&] { return Loads("none") == 2 && showsThePage(); }, 20s));
  ASSERT_EQ(killWebProcess(), 1);
  EXPECT_EQ(WaitForHeading("Failed to load URL"), CrashDocument("none"));
  EXPECT_TRUE(WaitUntil([&] { return screen_.Pixel(350, 250) == 0xffffffu; }, 10s));
  EXPECT_EQ(Loads("none"), 2);
  ExpectServing();
  game_->Command("exit");
  EXPECT_TRUE(WaitUntil([&] { return !screen_.IsMapped(frame_); }, 10s));
  EXPECT_FALSE(game_->WaitProgramExit(0ms).has_value());
  ExpectEndWithTheGame();
}

std::string ErrorDocument(const std::string& url, const std::string& text, int code) {
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + url + " with error " + text +
         " (" + std::to_string(code) + ").</h2></body></html>";
}

// Failed sub-frames end at a data: address holding the document; the page
// decodes it and sends it to the game, byte for byte.
TEST_F(ClientTest, FailedSubFramesShowTheErrorDocumentByteForByte) {
  Start(Launch("subframe-errors.html"));
  const std::string host = ErrorDocument("http://nonexistent.invalid/frame?x=1&amp;y=2",
                                         "net::ERR_NAME_NOT_RESOLVED", -105);
  for (const std::string& expected :
       {"a=" + host, "b=" + host,
        "nested=" + ErrorDocument("file:///nonexistent/skylume-missing.html",
                                  "net::ERR_FILE_NOT_FOUND", -6),
        std::string("ok=plain")}) {
    EXPECT_TRUE(game_->WaitForLog({"\"data\":\"" + Hex(expected) + "\""}, 20s)) << expected;
  }
}

// Where the parent's Content-Security-Policy refuses data: frames, the
// document is written into the failed frame (read back as the frame's DOM).
TEST_F(ClientTest, AFrameThatMayNotShowDataGetsTheDocumentWritten) {
  Start(Launch("csp-frame.html"));
  EXPECT_TRUE(game_->WaitForLog(
      {Hex("csp=written:<html><head></head><body bgcolor=\"white\"><h2>Failed to load URL "
           "http://nonexistent.invalid/csp with error net::ERR_NAME_NOT_RESOLVED "
           "(-105).</h2></body></html>")},
      20s));
}

// A server that accepts and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(ClientTest, AnAbortedLoadLeavesThePageAsItWas) {
  SilentServer server;
  Start(Launch("abort.html") + "?port=" + std::to_string(server.port()));
  ASSERT_TRUE(game_->WaitForLog({Hex("stopped:Abort Page")}, 20s));
  EXPECT_NE(DocumentText().find("abort page"), std::string::npos) << DocumentText();
  EXPECT_TRUE(Headings().empty());
}

struct MenuCase {
  const char* label;
  int x, y;  // in the page
  std::vector<std::string> items;
};

class ContextMenuTest : public ClientTest, public testing::WithParamInterface<MenuCase> {};

TEST_P(ContextMenuTest, ShowsTheTrimmedMenu) {
  Start(Launch("menu.html"));
  // The page's own title on its window tells it has loaded.
  ASSERT_TRUE(WaitUntil([&] { return ViewTitled(screen_, frame_, "Menu Page"); }, 20s));
  std::optional<xwin::Rect> at = screen_.Rect(frame_);
  ASSERT_TRUE(at);
  std::optional<std::vector<std::string>> menu;
  // The first click may come before the sub-frame has loaded.
  ASSERT_TRUE(WaitUntil(
      [&] {
        Click(screen_, at->left + GetParam().x, at->top + GetParam().y, 3);
        WaitUntil([&] { return (menu = ShowingMenu()).has_value(); }, 3s, 50ms);
        if (!menu) return false;
        if (*menu == GetParam().items) return true;
        PressEscape(screen_);
        WaitUntil([&] { return !ShowingMenu(); }, 3s, 50ms);
        return false;
      },
      20s, 200ms))
      << (menu ? testing::PrintToString(*menu) : "no menu");
  EXPECT_EQ(*menu, GetParam().items);
  PressEscape(screen_);
}

INSTANTIATE_TEST_SUITE_P(client, ContextMenuTest,
                         testing::Values(
                             // Back, Forward, Stop, Reload: index 2 (Stop), then Back and Forward.
                             MenuCase{"plain_page", 300, 400, {"Reload"}},
                             // A link menu is not a page menu: nothing of it goes.
                             MenuCase{"link",
                                      50,
                                      50,
                                      {"Open Link", "Open Link in New Window",
                                       "Download Linked File", "Copy Link Location"}},
                             // A sub-frame's menu: the same trimming, its own item stays.
                             MenuCase{
                                 "sub_frame", 550, 150, {"Reload", "Open Frame in New Window"}}),
                         [](const auto& param) { return std::string(param.param.label); });

// What the game sends for a browser command: WM_COMMAND with the id.
void SendCommand(GameDouble& game, int id) {
  game.Command("send 273 " + std::to_string(id) + " 0");
}

// Does the first action of the showing context menu's item of that name.
bool ActivateMenuItem(const std::string& name) {
  Accessible app = Application();
  if (!app) return false;
  for (auto& window : Children(app.get())) {
    for (auto& menu : Children(window.get())) {
      if (Role(menu.get()) != ATSPI_ROLE_MENU || !Showing(menu.get())) continue;
      for (auto& item : Children(menu.get())) {
        if (Name(item.get()) != name) continue;
        GRef<AtspiAction> action = Adopt(atspi_accessible_get_action_iface(item.get()));
        return action && atspi_action_do_action(action.get(), 0, nullptr);
      }
    }
  }
  return false;
}

// The page's context menu at (x, y) of the frame, once it shows.
std::optional<std::vector<std::string>> OpenMenu(Screen& screen, xwin::WindowId frame, int x,
                                                 int y) {
  std::optional<xwin::Rect> at = screen.Rect(frame);
  if (!at) return std::nullopt;
  std::optional<std::vector<std::string>> menu;
  WaitUntil(
      [&] {
        Click(screen, at->left + x, at->top + y, 3);
        return WaitUntil([&] { return (menu = ShowingMenu()).has_value(); }, 3s, 50ms);
      },
      20s, 200ms);
  return menu;
}

// The tools' window opens where the page is (no window manager places it):
// moved right of the game's window, so that clicks reach the page.
void MoveOffThePage(Screen& screen, xwin::WindowId window) {
  Display* d = screen.connection().display();
  XMoveWindow(d, window, 820, 0);
  XSync(d, False);
  WaitUntil([&] { return screen.Rect(window) && screen.Rect(window)->left >= 820; }, 5s);
}

enum class Ending { kCloseDevToolsFirst, kExitCommandClosesBoth };

class DevToolsTest : public ClientTest, public testing::WithParamInterface<Ending> {};

TEST_P(DevToolsTest, TheSwitchOpensOneWindowThatJoinsAndLeavesTheBrowserList) {
  Start(Launch("single.html"), {"--devtools"});
  ASSERT_TRUE(game_->WaitForLog({"\"event\":\"launched\""}));
  ASSERT_TRUE(WaitUntil([&] { return ViewTitled(screen_, frame_, "Single Title"); }, 20s));
  // Opened with the page.
  ASSERT_TRUE(WaitUntil([&] { return Named(screen_, "DevTools").size() == 1; }, 20s));
  MoveOffThePage(screen_, Named(screen_, "DevTools")[0].id);
  // Asked again from the page's menu: the open window only comes up.
  std::optional<std::vector<std::string>> menu = OpenMenu(screen_, frame_, 300, 400);
  ASSERT_TRUE(menu);
  ASSERT_NE(std::find(menu->begin(), menu->end(), "Inspect Element"), menu->end())
      << testing::PrintToString(*menu);
  ASSERT_TRUE(ActivateMenuItem("Inspect Element"));
  // The game's commands other than ExitCommand do nothing, the tools' one
  // included.
  SendCommand(*game_, 26701);
  SendCommand(*game_, 26702);
  ASSERT_TRUE(game_->WaitForLog({"\"command\":\"send 273 26702 0\""}));
  std::vector<TopLevel> devtools = Named(screen_, "DevTools");
  ASSERT_EQ(devtools.size(), 1u);
  EXPECT_EQ(QuitCalls(*game_), 0);

  if (GetParam() == Ending::kCloseDevToolsFirst) {
    RequestClose(screen_, devtools[0].id);
    ASSERT_TRUE(WaitUntil([&] { return !screen_.connection().IsWindow(devtools[0].id); }, 10s));
    EXPECT_EQ(QuitCalls(*game_), 0);  // the main browser is still open
    // The page's menu opens them again, in a window of the same name.
    ASSERT_TRUE(OpenMenu(screen_, frame_, 300, 400));
    ASSERT_TRUE(ActivateMenuItem("Inspect Element"));
    ASSERT_TRUE(WaitUntil([&] { return Named(screen_, "DevTools").size() == 1; }, 20s));
    devtools = Named(screen_, "DevTools");
    MoveOffThePage(screen_, devtools[0].id);
  }
  // ExitCommand closes what is left: one quit, after the last browser.
  game_->Command("exit");
  EXPECT_TRUE(WaitUntil([&] { return QuitCalls(*game_) >= 1; }, 10s));
  EXPECT_TRUE(WaitUntil([&] { return !screen_.connection().IsWindow(devtools[0].id); }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(QuitCalls(*game_), 1);
  EXPECT_FALSE(game_->WaitForLog({"\"event\":\"exit\""}, 0ms));
  game_->Command("close");
  EXPECT_EQ(game_->WaitProgramExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(client, DevToolsTest,
                         testing::Values(Ending::kCloseDevToolsFirst,
                                         Ending::kExitCommandClosesBoth),
                         [](const auto& param) {
                           return std::string(param.param == Ending::kCloseDevToolsFirst
                                                  ? "close_devtools_first"
                                                  : "exit_command_closes_both");
                         });

// Without the switch nothing opens the developer tools: WM_COMMAND with any
// low word but 105 gets the default processing (0, nothing changes), and
// the page's menu has no Inspect Element (ContextMenuTest).
TEST_F(ClientTest, CommandsOtherThanExitGetTheDefaultProcessing) {
  Start(Launch("single.html"));
  ASSERT_TRUE(WaitUntil([&] { return ViewTitled(screen_, frame_, "Single Title"); }, 20s));
  for (const char* wParam : {"26701", "104", "0", "0x0001ffff", "0x0001684d"}) {
    SCOPED_TRACE(wParam);
    game_->Command(std::string("send 273 ") + wParam + " 0");
    auto sent = game_->WaitForLog({std::string("\"command\":\"send 273 ") + wParam + " 0\""});
    ASSERT_TRUE(sent);
    EXPECT_NE(sent->find("\"result\":0"), std::string::npos) << *sent;
  }
  // Time for a window that would have opened (it did within about a second).
  EXPECT_FALSE(WaitUntil([&] { return !Named(screen_, "DevTools").empty(); }, 3s));
  EXPECT_TRUE(ViewTitled(screen_, frame_, "Single Title"));
  EXPECT_EQ(QuitCalls(*game_), 0);
  // ExitCommand, with a high word, still ends the browsers.
  game_->Command("send 273 0x00010069 0");
  EXPECT_TRUE(WaitUntil([&] { return QuitCalls(*game_) == 1; }, 10s));
  game_->Command("close");
  EXPECT_EQ(game_->WaitProgramExit(), 0);
}

// Popups: a window of their own with their title, the same error page, and
// a place in the browser list.
TEST_F(ClientTest, PopupsGetTheClientTheirTitlesAndAPlaceInTheBrowserList) {
  Start(Launch("opener.html"));
  // The main browser's title goes to its own window inside FrameWindow.
  ASSERT_TRUE(WaitUntil([&] { return ViewTitled(screen_, frame_, "Opener Title"); }, 20s));
  EXPECT_EQ(screen_.Property(frame_, "_NET_WM_NAME"), "skylume");

  ASSERT_TRUE(WaitUntil([&] { return Named(screen_, "Popup Title").size() == 1; }, 20s));
  TopLevel popup = Named(screen_, "Popup Title")[0];
  EXPECT_NE(popup.id, frame_);
  EXPECT_EQ(WaitForHeading("Failed to load URL"),
            "Failed to load URL http://nonexistent.invalid/popup with error "
            "net::ERR_NAME_NOT_RESOLVED (-105).");

  // Three browsers: closing the two popups leaves the main one.
  RequestClose(screen_, popup.id);
  ASSERT_TRUE(WaitUntil([&] { return !screen_.connection().IsWindow(popup.id); }, 10s));
  std::vector<TopLevel> second;
  for (const auto& t : TopLevels(screen_)) {
    if (t.id != frame_ && t.id != game_->host() && t.wmClass.first == "skylume")
      second.push_back(t);
  }
  ASSERT_EQ(second.size(), 1u);
  RequestClose(screen_, second[0].id);
  ASSERT_TRUE(WaitUntil([&] { return !screen_.connection().IsWindow(second[0].id); }, 10s));
  EXPECT_EQ(QuitCalls(*game_), 0);

  game_->Command("exit");
  EXPECT_TRUE(WaitUntil([&] { return QuitCalls(*game_) == 1; }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(QuitCalls(*game_), 1);
  EXPECT_TRUE(game_->process().Running());
  EXPECT_FALSE(game_->WaitForLog({"\"event\":\"exit\""}, 0ms));
  game_->Command("close");
  EXPECT_EQ(game_->WaitProgramExit(), 0);
}

// ---------------------------------------------------------------- Views

class ClientViewsTest : public ClientTest {
 protected:
  void SetUp() override {
    // A window manager, to give the window its frame.
    wm_ = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/openbox"});
    std::this_thread::sleep_for(500ms);
  }
  void TearDown() override {
    game_.reset();
    wm_.reset();
  }

  TopLevel WaitForViewsWindow() {
    std::vector<TopLevel> found;
    WaitUntil(
        [&] {
          found = Named(screen_, "Views Title");
          return found.size() == 1;
        },
        20s);
    return found.empty() ? TopLevel{0, "", {}} : found[0];
  }

  std::unique_ptr<Process> wm_;
};

TEST_F(ClientViewsTest, FramedWindowHoldsThePageAndClosesWhenThePageAgrees) {
  Start(Launch("beforeunload.html"), {"--use-views"});
  TopLevel views = WaitForViewsWindow();
  ASSERT_NE(views.id, 0u);
  // Framed by the window manager, with a title bar.
  EXPECT_NE(ParentOf(screen_, views.id), screen_.connection().root());
  EXPECT_TRUE(ViewWindows(screen_, frame_).empty());  // FrameWindow shows nothing

  RequestClose(screen_, views.id);
  EXPECT_TRUE(game_->WaitForLog({Hex("beforeunload")}, 10s));
  EXPECT_TRUE(WaitUntil([&] { return !screen_.connection().IsWindow(views.id); }, 10s));
  EXPECT_TRUE(WaitUntil([&] { return QuitCalls(*game_) == 1; }, 10s));
  EXPECT_FALSE(game_->WaitForLog({"\"event\":\"exit\""}, 0ms));
}

TEST_F(ClientViewsTest, APageThatRefusesKeepsTheWindow) {
  Start(Launch("beforeunload.html") + "?veto", {"--use-views"});
  TopLevel views = WaitForViewsWindow();
  ASSERT_NE(views.id, 0u);
  std::optional<xwin::Rect> at = screen_.Rect(views.id);
  ASSERT_TRUE(at);
  // The page may hold its window only after a user's click.
  Click(screen_, at->left + at->width() / 2, at->top + at->height() / 2, 1);
  ASSERT_TRUE(game_->WaitForLog({Hex("clicked")}, 10s));
  RequestClose(screen_, views.id);
  ASSERT_TRUE(game_->WaitForLog({Hex("beforeunload")}, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(screen_.connection().IsWindow(views.id));
  EXPECT_EQ(QuitCalls(*game_), 0);
}

}  // namespace
}  // namespace e2e
