// The WebKit adapter: a page's fetch through the registered scheme, the
// handlers and the fake tunnel, and back into the page. Needs a display
// (ctest runs it under xvfb-run).
#include <gtk/gtk.h>

#include <cstring>

#include "GRef.h"
#include "LaunchParams.h"
#include "SharedNames.h"
#include "TimeCapsuleScheme.h"
#include "TunnelLibrary.h"
#include "test_tunnel_support.h"

namespace {

using tunnel_test::Bytes;
using tunnel_test::FakeTunnel;
using tunnel_test::Frame;
using tunnel_test::ManualRunner;

TEST(SchemeUrlTest, TheSchemeIsTranslatedBackToHttp) {
  struct Case {
    const char* uri;
    const char* url;
  };
  const Case cases[] = {
      {"skylume-tc://timecapsule/path?q=1", "http://timecapsule/path?q=1"},
      {"SKYLUME-TC://timecapsule/", "http://timecapsule/"},
      {"skylume-tc:", "http:"},
      {"http://timecapsule/x", "http://timecapsule/x"},
      {"skylume-tcx://timecapsule/", "skylume-tcx://timecapsule/"},
      {"skylume-t", "skylume-t"},
  };
  for (const Case& c : cases) EXPECT_EQ(TranslateSchemeUrl(c.uri, "skylume-tc"), c.url) << c.uri;
  EXPECT_EQ(TranslateSchemeUrl(nullptr, "skylume-tc"), "");
}

const TunnelLibrary& FakeLibrary() {
  static const auto* tunnel = new TunnelLibrary({SKYLUME_FAKE_CHANLINK});
  return *tunnel;
}

constexpr char kBase[] = "http://timecapsule/";
constexpr char kApi[] = "http://timecapsule/api?x=1";

// Reports the outcome of the page's fetch in its title.
std::string FetchPage(const char* url, const char* init) {
  return std::string("<script>fetch('") + url + "', " + init +
         ").then(r => r.arrayBuffer().then(b => { document.title = r.status + ' ' +"
         " r.headers.get('content-type') + ' ' + Array.from(new Uint8Array(b)).join(','); }))"
         ".catch(e => { document.title = 'failed'; });</script>";
}

constexpr char kPostInit[] = "{method: 'POST', body: new Uint8Array([0, 1, 255])}";

std::string ByteList(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) text += (i ? "," : "") + std::to_string(bytes[i]);
  return text;
}

class SchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef __SANITIZE_THREAD__
    // The uninstrumented desktop stack under WebKit reports races of its own;
    // the handlers' threading is covered without it.
    GTEST_SKIP() << "WebKit is not run under ThreadSanitizer";
#endif
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    std::memset(LaunchParams.tunnelId, 0, sizeof LaunchParams.tunnelId);
    LaunchParams.tunnelId[0] = '3';
    fake_.reset();
    SetTimeCapsuleTunnel(const_cast<TunnelLibrary*>(&FakeLibrary()));
    SetCompletionRunner(nullptr);
    // The program's own extension: bodies reach the scheme only from it.
    context_ = webkit_web_context_new();
    g_signal_connect(context_, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext* context, gpointer) {
                       webkit_web_context_set_web_extensions_directory(context, SKYLUME_WEBEXT_DIR);
                     }),
                     nullptr);
    RegisterTimeCapsuleScheme(context_, kTimeCapsuleInternalScheme, new MySchemeHandlerFactory());
    view_ = NewView();
  }

  void TearDown() override {
    if (view_ != nullptr) DropView();
    if (context_ != nullptr) g_object_unref(context_);
    SetCompletionRunner(nullptr);
    SetTimeCapsuleTunnel(nullptr);
  }

  WebKitWebView* NewView() {
    // As the program's views: pages may read answers from the internal scheme.
    GRef<WebKitSettings> settings = Adopt(webkit_settings_new());
    webkit_settings_set_disable_web_security(settings.get(), TRUE);
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings.get(), nullptr)));
    return view;
  }

  void DropView() {
    g_object_unref(view_);
    view_ = nullptr;
  }

  // Runs the main loop until the page sets a title, step() returns true, or
  // a generous deadline passes.
  std::string Load(const std::string& html, const char* base,
                   std::function<bool()> step = nullptr) {
    struct Wait {
      GMainLoop* loop;
      std::function<bool()> step;
    } wait{g_main_loop_new(nullptr, FALSE), std::move(step)};
    const gulong handler = g_signal_connect_swapped(
        view_, "notify::title", G_CALLBACK(+[](GMainLoop* loop) { g_main_loop_quit(loop); }),
        wait.loop);
    const guint poll = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Wait*>(data);
          if (w->step && w->step()) g_main_loop_quit(w->loop);
          return G_SOURCE_CONTINUE;
        },
        &wait);
    const guint deadline = g_timeout_add_seconds(
        30,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_CONTINUE;
        },
        wait.loop);
    webkit_web_view_load_html(view_, html.c_str(), base);
    g_main_loop_run(wait.loop);
    g_source_remove(deadline);
    g_source_remove(poll);
    g_signal_handler_disconnect(view_, handler);
    g_main_loop_unref(wait.loop);
    const char* title = webkit_web_view_get_title(view_);
    return title != nullptr ? title : "";
  }

  // Answers the request frame with index from the game's side.
  std::thread AnswerFrame(int32_t index, std::vector<uint8_t> reply) {
    return std::thread([this, index, reply] {
      FakeTunnel::Sent sent;
      if (!fake_.SentFrame(index, sent, 30000)) return;
      fake_.Deliver(sent.handle, Frame(0, LoadLe32(sent.bytes.data() + 4), reply));
    });
  }

  FakeTunnel fake_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(SchemeTest, PostBodyReachesTheGameAndTheReplyReachesThePage) {
  std::thread game = AnswerFrame(0, {9, 0, 255});
  const std::string title = Load(FetchPage(kApi, kPostInit), kBase);
  game.join();
  EXPECT_EQ(title, "200 application/protobuf 9,0,255");
  FakeTunnel::Sent sent;
  ASSERT_TRUE(fake_.SentFrame(0, sent));
  EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin() + 8, sent.bytes.end()),
            (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(PendingRequests::Size(), 0u);
}

TEST_F(SchemeTest, TimeOutReachesThePageAs500) {
  auto runner = std::make_shared<ManualRunner>();
  SetCompletionRunner(runner);
  bool advanced = false;
  const std::string title = Load(FetchPage(kApi, kPostInit), kBase, [&] {
    if (!advanced && fake_.sentCount() == 1) {
      runner->AdvanceBy(kTimeCapsuleTimeoutMs);  // on the main thread, like the real runner
      advanced = true;
    }
    return false;
  });
  EXPECT_EQ(title, "500 application/protobuf " + ByteList(Bytes("TIMEOUT.")));
}

// Only bytes the extension sent beside the request reach the game. A body
// the page gets into the request any other way is never read: a blob there
// would bring the process down the moment it was.
TEST_F(SchemeTest, RequestsWithoutTheExtensionsBytesFailInThePage) {
  constexpr char kDirect[] = "skylume-timecapsule://timecapsule/api";
  struct Case {
    const char* name;
    const char* url;
    const char* init;
  };
  const Case cases[] = {
      {"no body", kApi, "{method: 'POST'}"},
      {"GET", kApi, "{}"},
      {"around the script layer", kDirect, kPostInit},
      {"a blob around the script layer", kDirect,
       "{method: 'POST', body: new Blob([new Uint8Array([1, 2])])}"},
      {"a made-up id", kDirect,
       "{method: 'POST', headers: {'X-Skylume-Request': 'made-up'}, body: new Blob(['x'])}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Load(FetchPage(c.url, c.init), kBase), "failed");
    EXPECT_EQ(fake_.sentCount(), 0);
    EXPECT_EQ(PendingRequests::Size(), 0u);
    DropView();
    view_ = NewView();
  }
}

TEST_F(SchemeTest, OtherHostsGetTheTextAnswer) {
  const std::string title = Load(FetchPage("skylume-timecapsule://example/page", "{}"), kBase);
  EXPECT_EQ(title, "200 text/plain " + ByteList(Bytes("hello cef")));
}

TEST_F(SchemeTest, ReplyAfterThePageWentAwayIsHarmless) {
  auto runner = std::make_shared<ManualRunner>();
  SetCompletionRunner(runner);
  Load(FetchPage(kApi, kPostInit), kBase, [&] { return fake_.sentCount() == 1; });
  ASSERT_EQ(fake_.sentCount(), 1);
  DropView();  // the page and its loader are gone; the request is still ours

  FakeTunnel::Sent sent;
  ASSERT_TRUE(fake_.SentFrame(0, sent));
  fake_.Deliver(sent.handle, Frame(0, LoadLe32(sent.bytes.data() + 4), Bytes("late")));
  runner->RunDue();  // finishes the orphaned request
  runner->AdvanceBy(kTimeCapsuleTimeoutMs);
  EXPECT_EQ(PendingRequests::Size(), 0u);

  // WebKit carries on serving new pages.
  view_ = NewView();
  SetCompletionRunner(nullptr);
  std::thread game = AnswerFrame(1, {7});
  EXPECT_EQ(Load(FetchPage(kApi, kPostInit), kBase), "200 application/protobuf 7");
  game.join();
}

}  // namespace
