// The engine's browser life cycle against a recording client, with no
// program class in the way: every close path ends each browser with exactly
// one OnBeforeClose, nothing reaches the client after it, the browser object
// is freed and the engine's list of live browsers empties.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Browser.h"
#include "BrowserApp.h"
#include "BrowserClient.h"
#include "DevTools.h"
#include "EngineContext.h"

namespace {

struct Event {
  std::string what;
  int browser;
};

// Appends each callback to one list shared by all browsers of the client, so an event's index
// gives its order across browsers. The test reads that list after everything has closed and draws
// its conclusions from those indexes.
class RecordingClient : public BrowserClient {
 public:
  void OnAfterCreated(const CefRefPtr<Browser>& b) override { Record("created", b); }
  bool DoClose(const CefRefPtr<Browser>& b) override {
    Record("do-close", b);
    return false;
  }
  void OnBeforeClose(const CefRefPtr<Browser>& b) override { Record("before-close", b); }
  bool OnProcessMessageReceived(const CefRefPtr<Browser>& b, const std::string&,
                                GVariant*) override {
    Record("message", b);
    return false;
  }
  void OnTitleChange(const CefRefPtr<Browser>& b, const std::string&) override {
    Record("title", b);
  }
  void OnLoadError(const CefRefPtr<Browser>& b, const Frame&, int, const std::string&,
                   const std::string&) override {
    Record("load-error", b);
  }
  void OnBeforeContextMenu(const CefRefPtr<Browser>& b, int, WebKitContextMenu*) override {
    Record("menu", b);
  }

  // Every browser this client saw created, in order.
  std::vector<int> Created() const {
    std::vector<int> ids;
    for (const Event& e : events) {
      if (e.what == "created") ids.push_back(e.browser);
    }
    return ids;
  }
  // Index of the only event `what` of browser, -1 when there is none; a second
  // one fails the test.
  long IndexOfOnly(const std::string& what, int browser) const {
    long found = -1;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].what != what || events[i].browser != browser) continue;
      // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that
      // returns a value. After a duplicate the later index is returned.
      EXPECT_EQ(found, -1) << what << " twice for browser " << browser;
      found = static_cast<long>(i);
    }
    return found;
  }
  // Gives 0 for a browser without events as well, so the caller first has to make sure that there
  // is one.
  size_t LastIndexFor(int browser) const {
    size_t last = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].browser == browser) last = i;
    }
    return last;
  }

  std::vector<Event> events;

 private:
  void Record(const char* what, const CefRefPtr<Browser>& b) {
    // A callback that arrives without a browser is recorded under 0.
    events.push_back({what, b ? b->GetIdentifier() : 0});
  }
};

// Pumps the main loop until done() holds; false if it never does.
bool PumpUntil(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    // The iteration does not block, so the deadline is checked even when no event ever comes; the
    // 2 ms sleep keeps the loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// The returned reference keeps the browser alive, so callers use it as a temporary and keep just
// the identifier; a stored one would upset the final instance count.
CefRefPtr<Browser> LiveOfKind(BrowserKind kind) {
  for (const auto& browser : LiveBrowsers()) {
    if (browser->kind() == kind) return browser;
  }
  return {};
}

// Looks up by identifier, so asking about a closed browser needs no reference to it.
bool IsLive(int id) {
  return std::any_of(LiveBrowsers().begin(), LiveBrowsers().end(),
                     [id](const CefRefPtr<Browser>& b) { return b->GetIdentifier() == id; });
}

// The page opens a popup of its own at once.
constexpr const char* kOpenerPage =
    "data:text/html,<title>opener</title><script>window.open('about:blank','_blank',"
    "'width=320,height=240')</script>";

// The three browsers a row starts from.
struct Open {
  CefRefPtr<Browser> main;
  int mainId;
  int popupId;
  int devToolsId;
};

struct Row {
  const char* name;
  // Takes the row's close path; returns the browsers it must close by itself.
  std::function<std::vector<int>(Open&)> close;
  // The page is asked first, and its answer closes the window.
  bool asksThePage = false;
};

// The engine is initialised once for all rows, yet each completed row shuts it down and the next
// creates browsers again, so the rows also depend on the engine working after a shutdown.
class BrowserLifeCycleTest : public testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    // Unlike gtk_init, this returns when there is no display instead of ending the program; SetUp
    // then finds no default display and skips each row.
    if (!gtk_init_check(nullptr, nullptr)) return;
    InitializeBrowserEngine(CefRefPtr<BrowserApp>(new BrowserApp()));
  }

  void SetUp() override {
    if (gdk_display_get_default() == nullptr) GTEST_SKIP() << "no display";
    // Starting from nothing makes a browser left by an earlier row fail here instead of distorting
    // this row's counts.
    ASSERT_TRUE(LiveBrowsers().empty());
    ASSERT_EQ(Browser::InstanceCount(), 0);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_widget_show(window_);
  }

  void TearDown() override {
    // Still set only when the test ended early, since the body takes the window over and destroys
    // it itself.
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  GtkWidget* window_ = nullptr;
};

// Opens a page, its popup and its developer tools, runs the row's close path, then shuts the
// engine down to close the rest. The recorded events are judged after that, when nothing more can
// arrive from a pending main loop source.
TEST_P(BrowserLifeCycleTest, EveryBrowserClosesOnceAndIsFreed) {
  const Row row = GetParam();
  CefRefPtr<RecordingClient> client(new RecordingClient());
  CefRefPtr<Browser> main = CreateBrowser(GTK_CONTAINER(window_), kOpenerPage, client);
  const int mainId = main->GetIdentifier();
  // Waits for a visible window and not just a live browser, because gtk_window_close does nothing
  // on a window that is not realized yet.
  ASSERT_TRUE(PumpUntil([] {
    CefRefPtr<Browser> popup = LiveOfKind(BrowserKind::kPopup);
    return popup && popup->window() != nullptr && gtk_widget_get_visible(popup->window());
  })) << "the page's popup never showed";
  const int popupId = LiveOfKind(BrowserKind::kPopup)->GetIdentifier();
  ShowDevTools(main, client);
  ASSERT_TRUE(PumpUntil([] { return LiveOfKind(BrowserKind::kDevTools).get() != nullptr; }))
      << "the developer tools never opened";
  const int devToolsId = LiveOfKind(BrowserKind::kDevTools)->GetIdentifier();
  ASSERT_EQ(LiveBrowsers().size(), 3u);

  std::vector<int> closedByPath;
  {
    Open open{main, mainId, popupId, devToolsId};
    closedByPath = row.close(open);
  }  // holds no browser past the close
  // A path may finish its work from the main loop after its function has returned, so the loop has
  // to run before the result is checked.
  ASSERT_TRUE(PumpUntil([&] {
    return std::none_of(closedByPath.begin(), closedByPath.end(), IsLive);
  })) << "the close path left a browser open";
  if (closedByPath.size() == 3u) {
    EXPECT_TRUE(LiveBrowsers().empty());
  }
  // Marks where the row's own events end: with 7 recorded so far, index 6 is the path's doing and
  // index 7 comes from the shutdown that follows.
  const size_t byPath = client->events.size();

  // Whatever is left closes with the engine; then the loop runs dry.
  ShutdownBrowserEngine();
  ASSERT_TRUE(PumpUntil([] { return LiveBrowsers().empty(); }));
  // The test's own reference has to go first, or the instance count below could not reach 0.
  main = CefRefPtr<Browser>();
  // Clearing window_ in the same step keeps TearDown from destroying the window a second time.
  gtk_widget_destroy(std::exchange(window_, nullptr));
  // Runs pending work so that late callbacks and deferred releases happen before the checks; the
  // limit of 1000 rounds keeps a source that is always ready from hanging the test.
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }

  const std::vector<int> created = client->Created();
  // The popup and the developer tools must have reported to this same client, each once and in the
  // order they were opened.
  ASSERT_EQ(created, (std::vector<int>{mainId, popupId, devToolsId}));
  for (int id : created) {
    const long closed = client->IndexOfOnly("before-close", id);
    ASSERT_GE(closed, 0) << "no OnBeforeClose for browser " << id;
    // The closing event must also be the browser's last: if it sits at index 5, an event for the
    // same browser at index 8 fails here.
    EXPECT_EQ(client->LastIndexFor(id), static_cast<size_t>(closed))
        << "a callback after OnBeforeClose for browser " << id;
  }
  for (int id : closedByPath) {
    // Being gone from the live list is not enough; OnBeforeClose itself must have come before the
    // engine's shutdown.
    EXPECT_LT(static_cast<size_t>(client->IndexOfOnly("before-close", id)), byPath)
        << "browser " << id << " was not closed by the row's path";
  }
  if (row.asksThePage) {
    // In this row DoClose must come exactly once for the popup, and before its OnBeforeClose.
    const long asked = client->IndexOfOnly("do-close", popupId);
    ASSERT_GE(asked, 0) << "the page's answer never reached DoClose";
    EXPECT_LT(asked, client->IndexOfOnly("before-close", popupId));
  }
  EXPECT_TRUE(LiveBrowsers().empty());
  EXPECT_EQ(Browser::InstanceCount(), 0) << "a browser object outlived its close";
}

INSTANTIATE_TEST_SUITE_P(
    ClosePaths, BrowserLifeCycleTest,
    testing::Values(Row{"MainViewDestroyed",
                        [](Open& o) {
                          gtk_widget_destroy(GTK_WIDGET(o.main->view()));
                          return std::vector<int>{o.mainId};
                        }},
                    Row{"PopupWindowClosedAndThePageAnswers",
                        [](Open& o) {
                          // This queues a delete event and returns, as if the user had closed the
                          // window, so the page can be asked; destroying the widget, as the
                          // developer tools row does, skips that question.
                          gtk_window_close(GTK_WINDOW(LiveOfKind(BrowserKind::kPopup)->window()));
                          return std::vector<int>{o.popupId};
                        },
                        true},
                    Row{"DevToolsWindowDestroyed",
                        [](Open& o) {
                          gtk_widget_destroy(LiveOfKind(BrowserKind::kDevTools)->window());
                          return std::vector<int>{o.devToolsId};
                        }},
                    Row{"EngineShutdownWithAllThreeOpen",
                        [](Open& o) {
                          // The test shuts the engine down again after this, so the row also
                          // covers a second shutdown with no browser left.
                          ShutdownBrowserEngine();
                          return std::vector<int>{o.mainId, o.popupId, o.devToolsId};
                        }},
                    Row{"NotifyClosedCalledTwice",
                        [](Open& o) {
                          o.main->NotifyClosed();
                          // The second call must not produce another OnBeforeClose, and neither
                          // may the later destruction of the window that held the view;
                          // IndexOfOnly fails on a repeat.
                          o.main->NotifyClosed();
                          return std::vector<int>{o.mainId};
                        }}),
    [](const testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

}  // namespace
