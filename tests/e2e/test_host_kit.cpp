// libskylume-host against the real program: every message kind both ways and
// its result, payload sizes, a popup that vanishes during a send, and the
// launch argument at and over each of the program's limits.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <skylume/host.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Desktop.h"
#include "Harness.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace e2e;

// What the callbacks saw.
struct Inbox {
  // The fields have no lock: with Kit, the callbacks run inside skylume_host_dispatch, which Pump
  // calls on the test's own thread. KitAdopted needs a locked record instead, because one of its
  // cases answers on another thread.
  std::vector<uint32_t> notices;
  std::vector<std::string> texts;
  std::vector<SkylumeMessage> others;
  bool closed = false;
};

// Wires the callbacks to one Inbox. The lambdas capture nothing, so they convert to plain function
// pointers, and the inbox reaches them only through context. The host keeps using that pointer, so
// the inbox has to outlive it.
SkylumeCallbacks CallbacksFor(Inbox& inbox) {
  SkylumeCallbacks callbacks;
  SKYLUME_INIT(&callbacks);
  callbacks.context = &inbox;
  callbacks.notice = [](void* c, uint32_t code) {
    static_cast<Inbox*>(c)->notices.push_back(code);
  };
  callbacks.text = [](void* c, const char* bytes, size_t length) {
    // Built from pointer and length rather than as a C string, so an empty text still adds an
    // entry and a zero byte would not cut one short.
    static_cast<Inbox*>(c)->texts.emplace_back(bytes, length);
  };
  // Takes whatever is neither a notice nor a text. PageToGame expects nothing to land here, so a
  // message routed to the wrong callback shows up in others.
  callbacks.message = [](void* c, const SkylumeMessage* m) -> int32_t {
    static_cast<Inbox*>(c)->others.push_back(*m);
    return 7;
  };
  callbacks.closed = [](void* c) { static_cast<Inbox*>(c)->closed = true; };
  return callbacks;
}

// The text the tests expect for "#text:n": the alphabet repeated, so index 0 is 'a', 25 is 'z' and
// 26 is 'a' again. The fixture page has to produce the same pattern, and a lost or shifted block
// then changes the comparison.
std::string PageText(size_t n) {
  std::string text;
  text.reserve(n);
  for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

// A host with its own window and a program over it.
class Kit {
 public:
  // The callbacks struct is a local, but its context is the inbox member. The host is closed in
  // the destructor's body, before any member is destroyed, so the inbox is still there for as long
  // as the host is open.
  Kit() {
    SkylumeCallbacks callbacks = CallbacksFor(inbox);
    SkylumeError error{};
    host_ = skylume_host_open(nullptr, &callbacks, &error);
    EXPECT_NE(host_, nullptr) << error.message;
  }
  // A test may stop at a failed ASSERT or leave the program running on purpose, as the text cases
  // do. The program is then killed and reaped before the host is closed, so no process outlives
  // its test.
  ~Kit() {
    if (running_) {
      skylume_host_signal(host_, SIGKILL, nullptr);
      skylume_host_reap(host_, true, nullptr, nullptr, nullptr);
    }
    skylume_host_close(host_);
  }
  SkylumeHost* host() const { return host_; }
  SkylumeWindow window() const { return window_; }

  int CreateWindow() {
    SkylumeError error{};
    SkylumeWindowOptions options;
    SKYLUME_INIT(&options);
    options.x = 40;
    options.y = 40;
    options.width = 640;
    options.height = 480;
    options.title = "kit test";
    // Differs from both shop page colours, so a pixel showing the bare host window is not mistaken
    // for a page.
    options.background_rgb = 0x203040;
    const int rv = skylume_host_create_window(host_, &options, &window_, &error);
    EXPECT_EQ(rv, SKYLUME_OK) << error.message;
    return rv;
  }

  // The launch holds url's pointer: keep url alive while it is used.
  static SkylumeLaunch Launch(const std::string& url) {
    SkylumeLaunch launch;
    SKYLUME_INIT(&launch);
    // Other helpers repeat these numbers: ArgumentBytes counts their digits, PopupMiddle adds 10 +
    // 200 and 20 + 150, and the shop tests expect "400x300" in the page's report. Change them
    // together.
    launch.offset_x = 10;
    launch.offset_y = 20;
    launch.width = 400;
    launch.height = 300;
    // Five digits, which is the 5 that kUrlAtLimit passes to ArgumentBytes.
    launch.tunnel_id = "20481";
    launch.url = url.c_str();
    return launch;
  }

  // Leaves the result in pid_ and running_. Only a successful start sets running_, so after a
  // refused launch the destructor has nothing to kill.
  int Start(const SkylumeLaunch& launch, SkylumeError* error) {
    SkylumeStart start;
    SKYLUME_INIT(&start);
    // Kept in a member because start.program only borrows the pointer.
    program_ = BinDir() + "/skylume";
    start.program = program_.c_str();
    const int rv = skylume_host_start(host_, &launch, &start, &pid_, error);
    running_ = rv == SKYLUME_OK;
    return rv;
  }

  // Dispatches until pred holds.
  bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
    // The predicate is tested before the deadline and before any dispatch, so a condition that
    // already holds returns true at once and dispatches nothing. Because of that, Pump cannot show
    // that something stays true; the tests sleep first and then check once.
    const auto deadline = Clock::now() + timeout;
    while (!pred()) {
      if (Clock::now() > deadline) return false;
      pollfd fd{skylume_host_fd(host_), POLLIN, 0};
      // Waits at most 20 ms and then dispatches whether or not the descriptor was ready.
      // Predicates about pixels, window positions or the program's exit are not tied to this
      // descriptor, so they need the regular wake-up.
      poll(&fd, 1, 20);
      skylume_host_dispatch(host_, nullptr);
    }
    return true;
  }

  // The window and error outputs are passed as null because only the status matters here. Tests
  // that need the popup's id call skylume_host_find_popup again afterwards.
  bool WaitForPopup() {
    return Pump([&] { return skylume_host_find_popup(host_, nullptr, nullptr) == SKYLUME_OK; });
  }

  // Polls for the program's end through Pump, so messages it sends on its way out are still
  // dispatched. Returns nullopt on timeout and leaves running_ set, which makes the destructor
  // kill the program.
  std::optional<SkylumeExit> WaitExit(std::chrono::milliseconds timeout = 15s) {
    SkylumeExit exit{};
    bool ended = false;
    if (!Pump(
            [&] {
              // A successful call alone is not enough: it also succeeds while the program is still
              // running, and ended tells the two apart.
              return skylume_host_reap(host_, false, &ended, &exit, nullptr) == SKYLUME_OK && ended;
            },
            timeout)) {
      return std::nullopt;
    }
    // The process has been reaped, so the destructor must not signal or reap it again.
    running_ = false;
    return exit;
  }

  // Public so that tests can read it directly; pid_ is public for the kill(pid, 0) probes.
  Inbox inbox;
  pid_t pid_ = -1;

 private:
  SkylumeHost* host_ = nullptr;
  SkylumeWindow window_ = 0;
  std::string program_;
  bool running_ = false;
};

// One fragment for the fixture page and what must come of it. textBytes being absent means no text
// is waited for, while 0 means an empty text must arrive; a plain size could not tell these apart.
struct PageCase {
  std::string name;
  std::string fragment;
  std::vector<uint32_t> notices;
  std::optional<size_t> textBytes;
  bool ends;  // the program ends by itself afterwards
};

class PageToGame : public ::testing::TestWithParam<PageCase> {};

// Starts the page, waits for the expected count of notices and, where one is due, a text, then
// compares contents exactly. Waiting only for counts lets a wrong code or an extra notice fail in
// the comparison with its value shown, rather than as a timeout.
TEST_P(PageToGame, ArrivesThroughItsCallback) {
  const PageCase& c = GetParam();
  Kit kit;
  ASSERT_EQ(kit.CreateWindow(), SKYLUME_OK);
  SkylumeError error{};
  const std::string url = FixtureUrl("kit/page.html#" + c.fragment);
  ASSERT_EQ(kit.Start(Kit::Launch(url), &error), SKYLUME_OK) << error.message;
  ASSERT_TRUE(kit.Pump([&] {
    // For the text cases the notice list is empty and this half holds from the start, so the
    // textBytes half is what makes the test wait.
    return kit.inbox.notices.size() >= c.notices.size() &&
           (!c.textBytes || !kit.inbox.texts.empty());
  }));
  EXPECT_EQ(kit.inbox.notices, c.notices);
  if (c.textBytes) {
    ASSERT_EQ(kit.inbox.texts.size(), 1u);
    EXPECT_EQ(kit.inbox.texts[0].size(), *c.textBytes);
    // EXPECT_TRUE on a comparison, not EXPECT_EQ, so a mismatch does not print two strings of up
    // to 64 MiB.
    EXPECT_TRUE(kit.inbox.texts[0] == PageText(*c.textBytes));
  }
  EXPECT_TRUE(kit.inbox.others.empty());
  // Notices end the program by themselves, and a signal of 0 shows it was not killed. After a text
  // it keeps running, and Kit's destructor ends it.
  if (c.ends) {
    const std::optional<SkylumeExit> exit = kit.WaitExit();
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->signal, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kit, PageToGame,
    ::testing::Values(PageCase{"notice_one", "notice:1", {SKYLUME_NOTICE_TRUE}, {}, true},
                      PageCase{"notice_zero", "notice:0", {SKYLUME_NOTICE_FALSE}, {}, true},
                      PageCase{"callback", "callback", {SKYLUME_NOTICE_CALLBACK}, {}, true},
                      PageCase{"text_empty", "text:0", {}, 0, false},
                      PageCase{"text_1MiB", "text:1048576", {}, size_t{1} << 20, false},
                      PageCase{"text_64MiB", "text:67108864", {}, size_t{64} << 20, false}),
    [](const auto& param) { return param.param.name; });

// Sends each kind of message to one live popup and checks status, result and error together. The
// cases share the popup, so their order matters: the exit case removes it and has to stay last.
TEST(KitToPopup, EveryMessageKindGetsTheWindowProceduresResult) {
  Kit kit;
  ASSERT_EQ(kit.CreateWindow(), SKYLUME_OK);
  SkylumeError error{};
  const std::string url = FixtureUrl("kit/page.html#idle");
  ASSERT_EQ(kit.Start(Kit::Launch(url), &error), SKYLUME_OK);
  ASSERT_TRUE(kit.WaitForPopup());
  SkylumeHost* host = kit.host();
  // The two payloads have different fill bytes and are captured by reference in the cases below,
  // so they must live until the loop is done.
  const std::vector<uint8_t> mib(size_t{1} << 20, 0x5a);
  const std::vector<uint8_t> max(SKYLUME_MAX_PAYLOAD, 0xa5);
  struct Case {
    std::string name;
    std::function<int(int32_t*, SkylumeError*)> send;
    int status;
  };
  const Case cases[] = {
      {"frame move",
       [&](int32_t* r, SkylumeError* e) { return skylume_host_frame_move(host, 100, 200, r, e); },
       SKYLUME_OK},
      {"copy-data 0 B",
       [&](int32_t* r, SkylumeError* e) {
         return skylume_host_send_copy_data(host, 0, SKYLUME_FRAME_MOVE_DWDATA, nullptr, 0, r, e);
       },
       SKYLUME_OK},
      {"copy-data 1 MiB",
       [&](int32_t* r, SkylumeError* e) {
         return skylume_host_send_copy_data(host, 0, 50000, mib.data(), mib.size(), r, e);
       },
       SKYLUME_OK},
      {"copy-data 64 MiB",
       [&](int32_t* r, SkylumeError* e) {
         return skylume_host_send_copy_data(host, 0, 50000, max.data(), max.size(), r, e);
       },
       SKYLUME_OK},
      {"copy-data over 64 MiB",
       [&](int32_t* r, SkylumeError* e) {
         // States one byte more than max holds. The size therefore has to be refused before any
         // payload byte is read.
         return skylume_host_send_copy_data(host, 0, 50000, max.data(), max.size() + 1, r, e);
       },
       SKYLUME_E_TOO_LARGE},
      {"plain message",
       [&](int32_t* r, SkylumeError* e) { return skylume_host_send(host, 0x7F, 0, 0, r, e); },
       SKYLUME_OK},
      {"browser command 104",
       [&](int32_t* r, SkylumeError* e) {
         return skylume_host_browser_command(host, 104, 0, r, e);
       },
       SKYLUME_OK},
      {"browser command 105",
       [&](int32_t* r, SkylumeError* e) {
         // The exit command is refused on this route with SKYLUME_E_INVALID and leaves the popup
         // in place; the next case sends it through skylume_host_exit, which is accepted.
         return skylume_host_browser_command(host, SKYLUME_EXIT_COMMAND, 0, r, e);
       },
       SKYLUME_E_INVALID},
      {"exit", [&](int32_t* r, SkylumeError* e) { return skylume_host_exit(host, 1, r, e); },
       SKYLUME_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value no case expects as an answer. On success it must have become 0, which proves the
    // result was written; on refusal it must be unchanged, which proves it was left alone.
    int32_t result = -12345;
    SkylumeError e{};
    EXPECT_EQ(c.send(&result, &e), c.status) << e.message;
    // The status is reported twice, as the return value and inside the error struct, and the two
    // have to agree on success as well as on failure.
    EXPECT_EQ(e.status, c.status);
    if (c.status == SKYLUME_OK) {
      EXPECT_EQ(result, 0);  // what the popup's procedure answers to these
    } else {
      EXPECT_EQ(result, -12345);
      EXPECT_NE(std::string(e.message), "");
    }
  }
  // ExitCommand takes the page and the popup; the program lives on until the
  // host window is gone.
  ASSERT_TRUE(
      kit.Pump([&] { return skylume_host_find_popup(host, nullptr, nullptr) != SKYLUME_OK; }));
  // With the popup gone but the program still alive, a send must report that there is no popup
  // instead of waiting for an answer.
  int32_t result = 0;
  SkylumeError e{};
  EXPECT_EQ(skylume_host_frame_move(host, 1, 2, &result, &e), SKYLUME_E_NO_POPUP);
  // Signal 0 delivers nothing; it only asks whether the process exists.
  EXPECT_EQ(kill(kit.pid_, 0), 0);
  ASSERT_EQ(skylume_host_destroy_window(host, &e), SKYLUME_OK) << e.message;
  // Destroying the host window is what finally ends the program. The closed callback is awaited
  // first, then the exit, which must come without a signal.
  ASSERT_TRUE(kit.Pump([&] { return kit.inbox.closed; }));
  const std::optional<SkylumeExit> exit = kit.WaitExit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->signal, 0);
}

// A send blocks until the popup answers. This freezes the program so that no answer can come, then
// kills it, and expects the blocked send to return SKYLUME_E_GONE rather than hang.
TEST(KitToPopup, APopupThatVanishesDuringASendEndsIt) {
  Kit kit;
  ASSERT_EQ(kit.CreateWindow(), SKYLUME_OK);
  SkylumeError error{};
  const std::string url = FixtureUrl("kit/page.html#idle");
  ASSERT_EQ(kit.Start(Kit::Launch(url), &error), SKYLUME_OK);
  ASSERT_TRUE(kit.WaitForPopup());
  // A stopped program never answers; killing it takes its windows.
  ASSERT_EQ(skylume_host_signal(kit.host(), SIGSTOP, nullptr), SKYLUME_OK);
  // Starts at 1 as a mark for "not returned yet"; the sender thread overwrites it when the send
  // comes back. It is atomic because the test thread reads it while the sender is still running.
  std::atomic<int> status{1};
  SkylumeError sendError{};
  std::thread sender([&] {
    // Owned by the sender thread's lambda, so it stays alive for the whole blocking call.
    const std::vector<uint8_t> payload(size_t{1} << 20, 1);
    status = skylume_host_send_copy_data(kit.host(), 0, SKYLUME_FRAME_MOVE_DWDATA, payload.data(),
                                         payload.size(), nullptr, &sendError);
  });
  std::this_thread::sleep_for(300ms);  // ordering only: the send is waiting
  // Still 1 means the send has not returned, so the kill below really falls in the middle of it.
  EXPECT_EQ(status.load(), 1);
  ASSERT_EQ(skylume_host_signal(kit.host(), SIGKILL, nullptr), SKYLUME_OK);
  // sendError is a plain struct written by the sender, so it may be read only after this join.
  sender.join();
  EXPECT_EQ(status.load(), SKYLUME_E_GONE) << sendError.message;
  const std::optional<SkylumeExit> exit = kit.WaitExit();
  ASSERT_TRUE(exit.has_value());
  // The only exit in these tests that must carry a signal, since here the test itself killed the
  // program.
  EXPECT_EQ(exit->signal, SIGKILL);
}

// tunnelId and url are stored as strings because SkylumeLaunch only borrows pointers; the
// parameter object keeps them alive for the whole test.
struct LimitCase {
  std::string name;
  std::string tunnelId;
  std::string url;
  bool useViews;
  std::string reason;  // empty: accepted
};

// Pads the fixture address with 'x' to exactly the given number of bytes. The padding sits in the
// fragment, so it is still the same page. bytes must be at least the base's length, because the
// subtraction is unsigned.
std::string Address(size_t bytes) {
  const std::string base = FixtureUrl("kit/page.html#");
  return base + std::string(bytes - base.size(), 'x');
}

// "10[cef]20[cef]400[cef]300[cef]" + id + "[cef]" + url + "[cef]"
size_t ArgumentBytes(size_t idBytes, size_t urlBytes) { return 30 + idBytes + 5 + urlBytes + 5; }

class LaunchLimits : public ::testing::TestWithParam<LimitCase> {};

// Puts the same launch through skylume_launch_argument, which only composes, and through
// skylume_host_start. Both must come to the same verdict, so a caller can check a launch without
// starting anything.
TEST_P(LaunchLimits, RefusedWithTheReasonAndNothingStarted) {
  const LimitCase& c = GetParam();
  Kit kit;
  ASSERT_EQ(kit.CreateWindow(), SKYLUME_OK);
  SkylumeLaunch launch = Kit::Launch(c.url);
  launch.tunnel_id = c.tunnelId.c_str();
  launch.use_views = c.useViews;
  SkylumeError error{};
  // Larger than any argument in the table, the longest being 545 bytes for the 500-byte address,
  // so the buffer's size is never the reason for a refusal.
  char argument[1024];
  size_t length = 0;
  const int composed = skylume_launch_argument(&launch, argument, sizeof argument, &length, &error);
  const int started = kit.Start(launch, &error);
  if (c.reason.empty()) {
    EXPECT_EQ(composed, SKYLUME_OK);
    // The length counts the argument alone. In the switch_at case the " --use-views" part is not
    // in it, though it does count towards the command line's limit.
    EXPECT_EQ(length, ArgumentBytes(c.tunnelId.size(), c.url.size()));
    ASSERT_EQ(started, SKYLUME_OK) << error.message;
    // The program took it: its popup comes.
    EXPECT_TRUE(kit.WaitForPopup());
    return;
  }
  EXPECT_EQ(composed, SKYLUME_E_LAUNCH);
  EXPECT_EQ(started, SKYLUME_E_LAUNCH);
  // error was passed to both calls, so what is checked here is the message left by the start.
  EXPECT_EQ(error.status, SKYLUME_E_LAUNCH);
  EXPECT_NE(std::string(error.message).find(c.reason), std::string::npos) << error.message;
  // Nothing to reap shows that the refusal came before any process was created.
  EXPECT_EQ(skylume_host_reap(kit.host(), false, nullptr, nullptr, nullptr), SKYLUME_E_NOT_RUNNING);
}

// The command line after the program name holds 499 bytes: the argument, and
// " --use-views" when asked for.
const size_t kLine = SKYLUME_COMMAND_LINE_MAX;
// With a five-digit id the fixed part is 30 + 5 + 5 + 5 = 45 bytes, so a 499-byte line leaves 454
// for the address.
const size_t kUrlAtLimit = kLine - ArgumentBytes(5, 0);

// The limits come in pairs, one value accepted and the next refused. " --use-views" takes 12
// bytes: an address 12 under the limit gives 442 + 45 + 12 = 499 and passes, while 11 under gives
// 500 and fails. The 500-byte address also overflows the line, so its expected reason shows that
// the address's own limit is the one reported. "[cef]" separates the argument's fields, so an
// address must not contain it.
INSTANTIATE_TEST_SUITE_P(
    Kit, LaunchLimits,
    ::testing::Values(
        LimitCase{"id_19_digits", "1234567890123456789", Address(100), false, ""},
        LimitCase{"id_20_digits", "12345678901234567890", Address(100), false, "tunnel id has 20"},
        LimitCase{"id_empty", "", Address(100), false, "tunnel id is empty"},
        LimitCase{"id_not_digits", "12a", Address(100), false, "not a decimal digit"},
        LimitCase{"line_at_499", "20481", Address(kUrlAtLimit), false, ""},
        LimitCase{"line_500", "20481", Address(kUrlAtLimit + 1), false, "command line"},
        LimitCase{"switch_over", "20481", Address(kUrlAtLimit - 11), true, "switches"},
        LimitCase{"switch_at", "20481", Address(kUrlAtLimit - 12), true, ""},
        LimitCase{"url_500", "20481", Address(500), false, "start address is 500"},
        LimitCase{"url_marker", "20481", FixtureUrl("kit/page.html#a[cef]b"), false, "marker"}),
    [](const auto& param) { return param.param.name; });

// A window the game made itself, whose toolkit keeps its X events (GLFW):
// the page's messages reach the kit anyway.
enum class Answering {
  kKitThread,  // the kit's callback thread; the game's loop never calls the kit
  kGameLoop,   // skylume_host_dispatch from the game's loop
  kStaleName,  // the name points at a window that is gone: the game's own
               // window takes them, handed over as before
};

struct AdoptedCase {
  std::string name;
  Answering answering;
};

class KitAdopted : public ::testing::TestWithParam<AdoptedCase> {};

// Runs a burst of texts and a notice against a window made outside the kit, and checks that each
// arrives once, in order, and on the expected thread. The game reads its own events on a separate
// X connection throughout, as a toolkit would.
TEST_P(KitAdopted, EveryTextAndNoticeArrives) {
  const AdoptedCase& c = GetParam();
  struct Seen {
    // Needed for the kit thread case, where the callbacks run while the test thread is in its own
    // loop. The thread ids are recorded so that the test can prove who called.
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<uint32_t> notices;
    std::set<std::thread::id> threads;
  } seen;
  SkylumeCallbacks callbacks;
  SKYLUME_INIT(&callbacks);
  callbacks.context = &seen;
  callbacks.notice = [](void* s, uint32_t code) {
    auto* into = static_cast<Seen*>(s);
    std::lock_guard lock(into->mutex);
    into->notices.push_back(code);
    into->threads.insert(std::this_thread::get_id());
  };
  callbacks.text = [](void* s, const char* bytes, size_t length) {
    auto* into = static_cast<Seen*>(s);
    std::lock_guard lock(into->mutex);
    into->texts.emplace_back(bytes, length);
    into->threads.insert(std::this_thread::get_id());
  };
  SkylumeHost* host = skylume_host_open(nullptr, &callbacks, nullptr);
  ASSERT_NE(host, nullptr);
  std::unique_ptr<xwin::Connection> game = xwin::Connection::Open();
  ASSERT_NE(game, nullptr);
  xwin::TopLevelOptions options;
  options.width = 500;
  options.height = 400;
  options.title = "adopted";
  options.className = "my_game";
  const xwin::WindowId window = xwin::CreateTopLevel(*game, options);
  ASSERT_NE(window, 0u);
  SkylumeError error{};
  ASSERT_EQ(skylume_host_adopt_window(host, window, &error), SKYLUME_OK) << error.message;
  // Adopting puts a name on the game's window that points at the window taking its messages. The
  // stale case rewrites that name, and the last check expects it to be gone.
  EXPECT_NE(xwin::NamedMessageWindow(*game, window), 0u);
  if (c.answering == Answering::kKitThread) {
    ASSERT_EQ(skylume_host_run_callback_thread(host, &error), SKYLUME_OK) << error.message;
  }
  if (c.answering == Answering::kStaleName) {
    // Creating a window and destroying it yields an id that was valid but no longer refers to
    // anything. The Sync makes sure the X server has the changed name before the program starts
    // and looks for it.
    const xwin::WindowId gone = xwin::CreateTopLevel(*game, options);
    ASSERT_TRUE(xwin::DestroyWindow(*game, gone));
    xwin::NameMessageWindow(*game, window, gone);
    game->Sync();
  }
  // The expected texts "t0" to "t7" and the count of handed events are derived from this number.
  constexpr int kTexts = 8;
  const std::string url = FixtureUrl("kit/page.html#burst:" + std::to_string(kTexts));
  SkylumeLaunch launch = Kit::Launch(url);
  SkylumeStart start;
  SKYLUME_INIT(&start);
  const std::string program = BinDir() + "/skylume";
  start.program = program.c_str();
  pid_t pid = 0;
  ASSERT_EQ(skylume_host_start(host, &launch, &start, &pid, &error), SKYLUME_OK) << error.message;
  // The game's loop: its own events, and the kit only where the case says.
  struct Game {
    SkylumeHost* host;
    Answering answering;
    int handed = 0;
  } state{host, c.answering};
  bool ended = false;
  SkylumeExit exit{};
  const bool finished = WaitUntil(
      [&] {
        // Events are taken off the queue in every case, but only the stale case passes them to the
        // kit. In the other two they are dropped, which shows that delivery does not depend on the
        // game's events.
        game->DrainEvents(
            [](const _XEvent& event, void* g) {
              auto* s = static_cast<Game*>(g);
              if (s->answering == Answering::kStaleName) {
                // The return value says whether the event was the kit's. Counting only those lets
                // the total be compared with the number of messages.
                s->handed += skylume_host_handle_event(s->host, &event) ? 1 : 0;
              }
            },
            &state);
        if (c.answering == Answering::kGameLoop) skylume_host_dispatch(host, nullptr);
        return skylume_host_reap(host, false, &ended, &exit, nullptr) == SKYLUME_OK && ended;
      },
      30s, 10ms);
  // An EXPECT, not an ASSERT, so the kill, close and window clean-up below still run after a
  // timeout.
  EXPECT_TRUE(finished) << "the program did not end after the page's notice";
  std::vector<std::string> expected;
  for (int i = 0; i < kTexts; ++i) expected.push_back("t" + std::to_string(i));
  {
    // The kit's callback thread may still exist at this point, because the host is not closed
    // until later.
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.texts, expected);
    EXPECT_EQ(seen.notices, std::vector<uint32_t>{SKYLUME_NOTICE_TRUE});
    if (c.answering == Answering::kKitThread) {
      // All callbacks must come from a single thread other than the test's. In the other two cases
      // they must run on the test's thread, inside its calls to the kit.
      ASSERT_EQ(seen.threads.size(), 1u);
      EXPECT_NE(*seen.threads.begin(), std::this_thread::get_id());
    } else {
      EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
  // Eight texts and one notice make 9 events handed over in the stale case, one per message.
  // Elsewhere the kit was given none.
  EXPECT_EQ(state.handed, c.answering == Answering::kStaleName ? kTexts + 1 : 0);
  EXPECT_EQ(exit.signal, 0);
  if (!finished) {
    skylume_host_signal(host, SIGKILL, nullptr);
    skylume_host_reap(host, true, nullptr, nullptr, nullptr);
  }
  // Closed before the window is destroyed, so that the removal of the name can still be read from
  // a living window.
  skylume_host_close(host);
  // Closing the kit takes the name off the game's window.
  EXPECT_EQ(xwin::NamedMessageWindow(*game, window), 0u);
  xwin::DestroyWindow(*game, window);
}

INSTANTIATE_TEST_SUITE_P(Kit, KitAdopted,
                         ::testing::Values(AdoptedCase{"kit_thread", Answering::kKitThread},
                                           AdoptedCase{"game_loop", Answering::kGameLoop},
                                           AdoptedCase{"stale_name", Answering::kStaleName}),
                         [](const auto& param) { return param.param.name; });

// The window manager's _NET_FRAME_EXTENTS (left, right, top, bottom), where
// it sets them.
std::optional<std::vector<long>> NetFrameExtents(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom name = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  // Asks for up to four 32-bit items. A window without the property gives Success with no data, so
  // the data pointer and the count must be checked too.
  if (XGetWindowProperty(display, window, name, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr || count != 4) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  // Xlib hands out format 32 properties as an array of long, even where long has 64 bits, so the
  // values must not be read as int32_t.
  const auto* values = reinterpret_cast<const long*>(data);
  std::vector<long> extents(values, values + 4);
  XFree(data);
  return extents;
}

class KitFrame : public ::testing::TestWithParam<DesktopKind> {};

// Offsets count from the frame's outer corner; with the extents added the
// popup lands on the client area's point, framed or not.
TEST_P(KitFrame, ExtentsPutThePopupOverTheClientArea) {
  // The desktop has to be up before the kit's window is created, so that its window manager, if
  // any, is there to frame it.
  Desktop desktop(GetParam());
  ASSERT_EQ(desktop.error(), "");
  Kit kit;
  ASSERT_EQ(kit.CreateWindow(), SKYLUME_OK);
  const std::unique_ptr<xwin::Connection> own = xwin::Connection::Open();
  ASSERT_NE(own, nullptr);
  xwin::Connection& x = *own;
  Display* display = x.display();
  SkylumeFrameExtents extents{};
  SkylumeError error{};
  // A window manager frames the window as it maps; its extents follow.
  if (GetParam() != DesktopKind::kBare) {
    // Without this wait the kit could be asked before the frame exists and report zeros. A bare
    // desktop has nobody to set the property, so waiting there would only time out.
    ASSERT_TRUE(WaitUntil([&] { return NetFrameExtents(display, kit.window()).has_value(); }, 5s));
  }
  ASSERT_EQ(skylume_host_frame_extents(kit.host(), &extents, &error), SKYLUME_OK) << error.message;
  const std::optional<std::vector<long>> told = NetFrameExtents(display, kit.window());
  if (told) {
    // The kit's answer is compared with an independent reading of the property, in the property's
    // own order: left, right, top, bottom.
    EXPECT_EQ((std::vector<long>{extents.left, extents.right, extents.top, extents.bottom}), *told);
    EXPECT_GT(extents.top, 0);  // a title bar
  } else {
    EXPECT_EQ((std::vector<int32_t>{extents.left, extents.right, extents.top, extents.bottom}),
              (std::vector<int32_t>{0, 0, 0, 0}));
  }
  int clientX = 0, clientY = 0;
  Window child = 0;
  // Turns the window's own (0, 0) into root coordinates, which gives the client area's corner
  // without relying on the extents under test.
  ASSERT_TRUE(
      XTranslateCoordinates(display, kit.window(), x.root(), 0, 0, &clientX, &clientY, &child));
  const std::string url = FixtureUrl("kit/page.html#idle");
  SkylumeLaunch launch = Kit::Launch(url);
  // With a frame 1 wide at the left and 20 high at the top, the offsets become 11 and 40 from the
  // outer corner, which is 10 and 20 from the client area's corner. With no frame they stay 10 and
  // 20.
  launch.offset_x = extents.left + 10;
  launch.offset_y = extents.top + 20;
  ASSERT_EQ(kit.Start(launch, &error), SKYLUME_OK) << error.message;
  ASSERT_TRUE(kit.WaitForPopup());
  SkylumeWindow popup = 0;
  ASSERT_EQ(skylume_host_find_popup(kit.host(), &popup, nullptr), SKYLUME_OK);
  std::optional<xwin::Rect> at;
  // The popup can be found before it has reached its place, so its position is read repeatedly.
  // The last reading stays in at for the failure message.
  EXPECT_TRUE(kit.Pump(
      [&] {
        at = x.GetWindowRect(popup);
        return at && at->left == clientX + 10 && at->top == clientY + 20;
      },
      10s))
      << (at ? std::to_string(at->left) + "," + std::to_string(at->top) : "no popup")
      << " for the client area at " << clientX << "," << clientY;
}

INSTANTIATE_TEST_SUITE_P(Kit, KitFrame,
                         ::testing::Values(DesktopKind::kBare, DesktopKind::kOpenbox),
                         [](const auto& param) { return std::string(Name(param.param)); });

// ---- A shop kept loaded: preload, show, hide, navigate ----

// tests/fixtures/kit/shop.html in one colour; it reports
// "shop <colour> <width>x<height> <visibility>" once loaded.
std::string ShopUrl(const std::string& colour, const std::string& more = "") {
  // more is appended as it is, so it has to bring its own separator, as "&notice" does.
  return FixtureUrl("kit/shop.html?c=" + colour + more);
}

// The two pages' colours.
constexpr uint32_t kFirst = 0x12ab34;
// The tests pass the same values to ShopUrl as text, "12ab34" and "d03080", so a constant and its
// string have to change together.
constexpr uint32_t kSecond = 0xd03080;

// The middle of where the popup goes: the host's outer corner plus the
// launch offsets (10, 20), plus half its size (400 x 300).
std::optional<std::pair<int, int>> PopupMiddle(xwin::Connection& x) {
  // The host is looked up afresh by its class on each call, so the result follows the window when
  // it is moved. A host corner at (40, 40) gives (250, 210).
  const std::optional<xwin::TopLevel> host = xwin::FindTopLevel(x, SKYLUME_HOST_CLASS);
  if (!host || !host->rect) return std::nullopt;
  return std::make_pair(host->rect->left + 10 + 200, host->rect->top + 20 + 150);
}

// The popup's top-left corner is where the follower puts it over the host.
bool PopupOverHost(xwin::Connection& x, SkylumeWindow popup) {
  const std::optional<std::pair<int, int>> middle = PopupMiddle(x);
  const std::optional<xwin::Rect> at = x.GetWindowRect(popup);
  // Taking half the size off again gives the expected corner: (250, 210) becomes (50, 60), the
  // host's corner plus (10, 20). Only the position is compared, so this also works while the popup
  // is unmapped.
  return middle && at && at->left == middle->first - 200 && at->top == middle->second - 150;
}

class KitShop : public ::testing::TestWithParam<DesktopKind> {};

// Takes one preloaded page through its life: loaded unseen, shown, hidden, kept hidden while the
// game's window changes, sent to another address and shown again. Each step waits for the one
// before to take effect, since the later checks build on that state.
TEST_P(KitShop, APreloadedPageShowsHidesAndLoadsAnotherInPlace) {
  Desktop desktop(GetParam());
  ASSERT_EQ(desktop.error(), "");
  Kit kit;
  ASSERT_EQ(kit.CreateWindow(), SKYLUME_OK);
  e2e::Screen screen;
  xwin::Connection& x = screen.connection();
  const std::string first = ShopUrl("12ab34");
  SkylumeLaunch launch = Kit::Launch(first);
  launch.preload = true;
  SkylumeError error{};
  ASSERT_EQ(kit.Start(launch, &error), SKYLUME_OK) << error.message;
  // Loaded and laid out at the popup's size while nothing of it is shown.
  ASSERT_TRUE(kit.Pump([&] { return !kit.inbox.texts.empty(); }));
  EXPECT_EQ(kit.inbox.texts[0], "shop 12ab34 400x300 hidden");
  SkylumeWindow popup = 0;
  // The popup exists and can be found before it is ever shown, so its id is taken once here and
  // used for the rest of the test.
  ASSERT_EQ(skylume_host_find_popup(kit.host(), &popup, &error), SKYLUME_OK) << error.message;
  EXPECT_FALSE(screen.IsMapped(popup));
  auto colourAtPopup = [&]() -> std::optional<uint32_t> {
    const std::optional<std::pair<int, int>> middle = PopupMiddle(x);
    if (!middle) return std::nullopt;
    return screen.Pixel(middle->first, middle->second);
  };
  // Nothing of the page at its place: a compositing manager may still be
  // fading the game's window in, or show it black until it draws.
  auto nothingThere = [&] {
    // A pixel that cannot be read does not count as proof: the popup must be unmapped and a colour
    // actually read that is neither page's.
    const std::optional<uint32_t> colour = colourAtPopup();
    return !screen.IsMapped(popup) && colour && *colour != kFirst && *colour != kSecond;
  };
  EXPECT_TRUE(kit.Pump(nothingThere)) << std::hex << colourAtPopup().value_or(0);

  ASSERT_EQ(skylume_host_show(kit.host(), &error), SKYLUME_OK) << error.message;
  // An empty reading compares unequal to the colour, so a missing host window only prolongs the
  // wait.
  EXPECT_TRUE(kit.Pump([&] { return colourAtPopup() == kFirst; }, 10s))
      << std::hex << colourAtPopup().value_or(0);
  EXPECT_TRUE(screen.IsMapped(popup));
  EXPECT_TRUE(PopupOverHost(x, popup));

  ASSERT_EQ(skylume_host_hide(kit.host(), &error), SKYLUME_OK) << error.message;
  EXPECT_TRUE(kit.Pump(nothingThere)) << std::hex << colourAtPopup().value_or(0);

  // The follower keeps it hidden through what would map it again: the game
  // minimised and restored, then moved (which the popup follows unseen).
  Minimise(x, kit.window());
  // The minimising must have taken effect before the restore is asked for, otherwise the wait
  // after the restore could pass without the window ever having gone.
  ASSERT_TRUE(kit.Pump([&] { return IsHidden(x, kit.window()); }));
  Restore(x, kit.window());
  ASSERT_TRUE(kit.Pump([&] { return !IsHidden(x, kit.window()); }));
  ASSERT_TRUE(x.MoveWindow(kit.window(), 90, 70, 640, 480));
  x.Sync();
  EXPECT_TRUE(kit.Pump([&] { return PopupOverHost(x, popup); }));
  // A few of the follower's passes.
  std::this_thread::sleep_for(300ms);
  // Checked once after the pause and not through Pump, which would accept the first good moment
  // and miss a popup that was mapped again.
  EXPECT_TRUE(nothingThere()) << std::hex << colourAtPopup().value_or(0);

  // Another address, loaded while hidden and shown there.
  const std::string second = ShopUrl("d03080");
  ASSERT_EQ(skylume_host_navigate(kit.host(), second.c_str(), &error), SKYLUME_OK) << error.message;
  // Two texts in total: the first page's report is still in the inbox, so the new one is at index
  // 1.
  ASSERT_TRUE(kit.Pump([&] { return kit.inbox.texts.size() >= 2; }));
  EXPECT_EQ(kit.inbox.texts[1], "shop d03080 400x300 hidden");
  EXPECT_FALSE(screen.IsMapped(popup));
  ASSERT_EQ(skylume_host_show(kit.host(), &error), SKYLUME_OK) << error.message;
  EXPECT_TRUE(kit.Pump([&] { return colourAtPopup() == kSecond; }, 10s))
      << std::hex << colourAtPopup().value_or(0);
  EXPECT_TRUE(PopupOverHost(x, popup));

  // The game's window goes: the program ends as ever.
  ASSERT_EQ(skylume_host_destroy_window(kit.host(), &error), SKYLUME_OK) << error.message;
  const std::optional<SkylumeExit> exit = kit.WaitExit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->signal, 0);
  // The page sent no notice, so the program's end came from the window going and nothing else.
  EXPECT_TRUE(kit.inbox.notices.empty());
}

// Not i3: it neither minimises nor leaves a transient window where it asks to be.
INSTANTIATE_TEST_SUITE_P(Kit, KitShop,
                         ::testing::Values(DesktopKind::kBare, DesktopKind::kOpenbox,
                                           DesktopKind::kXfwm4, DesktopKind::kMutter,
                                           DesktopKind::kKwin, DesktopKind::kIcewm,
                                           DesktopKind::kFluxbox),
                         [](const auto& param) { return std::string(Name(param.param)); });

struct ShopEndCase {
  std::string name;
  std::string more;  // for the page's query
  // Runs once the hidden page has reported itself, and must do whatever leads to the program's
  // end. It stays empty where the page's own notice does that.
  std::function<void(Kit&)> act;
  std::vector<uint32_t> notices;
};

class KitShopEnds : public ::testing::TestWithParam<ShopEndCase> {};

// Hidden, the program still ends on the page's notice and on the game's
// window going; ExitCommand still takes the page.
TEST_P(KitShopEnds, WhileHiddenAsWhenShown) {
  const ShopEndCase& c = GetParam();
  Kit kit;
  ASSERT_EQ(kit.CreateWindow(), SKYLUME_OK);
  const std::string url = ShopUrl("12ab34", c.more);
  SkylumeLaunch launch = Kit::Launch(url);
  launch.preload = true;
  SkylumeError error{};
  ASSERT_EQ(kit.Start(launch, &error), SKYLUME_OK) << error.message;
  // The report proves that the page is loaded, so act finds a popup to work on.
  ASSERT_TRUE(kit.Pump([&] { return !kit.inbox.texts.empty(); }));
  c.act(kit);
  const std::optional<SkylumeExit> exit = kit.WaitExit();
  ASSERT_TRUE(exit.has_value()) << "the program did not end";
  EXPECT_EQ(exit->signal, 0);
  // Compared for equality, so the cases ended by the window also prove that no notice was sent.
  EXPECT_EQ(kit.inbox.notices, c.notices);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, KitShopEnds,
    ::testing::Values(
        ShopEndCase{"notice", "&notice", [](Kit&) {}, {SKYLUME_NOTICE_TRUE}},
        ShopEndCase{"host_window_gone",
                    "",
                    [](Kit& kit) {
                      EXPECT_EQ(skylume_host_destroy_window(kit.host(), nullptr), SKYLUME_OK);
                    },
                    {}},
        ShopEndCase{"exit_command_then_window_gone",
                    "",
                    [](Kit& kit) {
                      int32_t result = -1;
                      EXPECT_EQ(skylume_host_exit(kit.host(), 0, &result, nullptr), SKYLUME_OK);
                      EXPECT_EQ(result, 0);
                      EXPECT_TRUE(kit.Pump([&] {
                        return skylume_host_find_popup(kit.host(), nullptr, nullptr) != SKYLUME_OK;
                      }));
                      // Showing must fail once the exit command has taken the popup, while the
                      // program is still alive until the window below is destroyed.
                      EXPECT_EQ(skylume_host_show(kit.host(), nullptr), SKYLUME_E_NO_POPUP);
                      EXPECT_EQ(kill(kit.pid_, 0), 0);
                      EXPECT_EQ(skylume_host_destroy_window(kit.host(), nullptr), SKYLUME_OK);
                    },
                    {}}),
    [](const auto& param) { return param.param.name; });

// Without the switch the three requests change nothing and say so.
TEST(KitShopRequests, WithoutPreloadChangeNothing) {
  // Starts without preload, so the page reports itself visible from the start. Each request must
  // then be refused with a message naming preload, and the popup must still be mapped with the
  // first page's colour.
  Kit kit;
  ASSERT_EQ(kit.CreateWindow(), SKYLUME_OK);
  e2e::Screen screen;
  const std::string url = ShopUrl("12ab34");
  SkylumeError error{};
  ASSERT_EQ(kit.Start(Kit::Launch(url), &error), SKYLUME_OK) << error.message;
  ASSERT_TRUE(kit.Pump([&] { return !kit.inbox.texts.empty(); }));
  EXPECT_EQ(kit.inbox.texts[0], "shop 12ab34 400x300 visible");
  SkylumeWindow popup = 0;
  ASSERT_EQ(skylume_host_find_popup(kit.host(), &popup, &error), SKYLUME_OK) << error.message;
  const std::string other = ShopUrl("d03080");
  const std::pair<const char*, std::function<SkylumeStatus(SkylumeError*)>> calls[] = {
      {"hide", [&](SkylumeError* e) { return skylume_host_hide(kit.host(), e); }},
      {"navigate",
       [&](SkylumeError* e) { return skylume_host_navigate(kit.host(), other.c_str(), e); }},
      {"show", [&](SkylumeError* e) { return skylume_host_show(kit.host(), e); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // Fresh for each call, so a message left by the previous request cannot satisfy the check.
    SkylumeError e{};
    EXPECT_EQ(call(&e), SKYLUME_E_UNSUPPORTED);
    EXPECT_NE(std::string(e.message).find("preload"), std::string::npos) << e.message;
  }
  EXPECT_TRUE(screen.IsMapped(popup));
  const std::optional<xwin::Rect> at = screen.Rect(popup);
  ASSERT_TRUE(at.has_value());
  // The middle of the 400 x 300 popup. The first colour here shows that the refused navigate did
  // not load the other page.
  EXPECT_TRUE(kit.Pump([&] { return screen.Pixel(at->left + 200, at->top + 150) == kFirst; }));
}

// Addresses the program would not load: the kit refuses them before
// sending, and the program refuses them when sent as they are.
TEST(KitShopRequests, AnAddressOutsideTheRulesIsRefusedOnBothSides) {
  Kit kit;
  ASSERT_EQ(kit.CreateWindow(), SKYLUME_OK);
  const std::string url = ShopUrl("12ab34");
  SkylumeLaunch launch = Kit::Launch(url);
  launch.preload = true;
  SkylumeError error{};
  ASSERT_EQ(kit.Start(launch, &error), SKYLUME_OK) << error.message;
  ASSERT_TRUE(kit.Pump([&] { return !kit.inbox.texts.empty(); }));
  const std::string longest = "file:///" + std::string(SKYLUME_URL_MAX - 8, 'a');
  const std::string over = longest + "a";
  const std::string zero = std::string("file:///a") + '\0' + "b";
  for (const char* address : {static_cast<const char*>(nullptr), "", over.c_str()}) {
    SCOPED_TRACE(address != nullptr ? std::to_string(strlen(address)) + " bytes" : "NULL");
    SkylumeError e{};
    EXPECT_EQ(skylume_host_navigate(kit.host(), address, &e), SKYLUME_E_INVALID);
    EXPECT_NE(std::string(e.message), "");
  }
  for (const std::string& address : {std::string(), over, zero}) {
    SCOPED_TRACE(std::to_string(address.size()) + " bytes");
    int32_t result = -1;
    SkylumeError e{};
    // Goes round skylume_host_navigate and its checks. The send itself succeeds because the
    // message was delivered; the program's refusal is in the result, which must turn from -1 to 0.
    ASSERT_EQ(skylume_host_send_copy_data(kit.host(), 0, SKYLUME_NAVIGATE_DWDATA, address.data(),
                                          address.size(), &result, &e),
              SKYLUME_OK)
        << e.message;
    EXPECT_EQ(result, 0);
  }
  // At the limit it is taken (and fails to load, which is the page's affair).
  int32_t result = -1;
  ASSERT_EQ(skylume_host_send_copy_data(kit.host(), 0, SKYLUME_NAVIGATE_DWDATA, longest.data(),
                                        longest.size(), &result, &error),
            SKYLUME_OK);
  // The accepting answer at exactly the limit, which shows that the refusal of one byte more is
  // not off by one.
  EXPECT_EQ(result, SKYLUME_PRELOAD_DONE);
}

}  // namespace
