// The load-error document: built exactly, and shown by the client in a real
// web view with the failed address as the view's.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "Browser.h"
#include "CefBrowerApp.h"
#include "CefHander.h"
#include "EngineContext.h"
#include "GRef.h"
#include "LoadErrorPage.h"

namespace {

const std::string kOpen = "<html><body bgcolor=\"white\"><h2>Failed to load URL ";
// Closes the parenthesis opened before the error number, which is why each expected text stops
// right after the number, as in "(-105".
const std::string kClose = ").</h2></body></html>";

TEST(LoadErrorPageTest, IsTheDocumentInOneLine) {
  EXPECT_EQ(BuildLoadErrorPage("http://example.invalid/", "net::ERR_NAME_NOT_RESOLVED", -105),
            kOpen + "http://example.invalid/ with error net::ERR_NAME_NOT_RESOLVED (-105" + kClose);
}

// Ampersands, angle brackets and double quotes become entities, each input character once: were
// ampersands replaced last, the entities just written for the brackets would be escaped again. An
// empty error text leaves two spaces before the parenthesis.
TEST(LoadErrorPageTest, EscapesMarkupInTheAddressAndTheText) {
  struct {
    const char* url;
    const char* text;
    int code;
    std::string expected;
  } cases[] = {
      {"http://h/?a&b<c", "T", -2, kOpen + "http://h/?a&amp;b&lt;c with error T (-2" + kClose},
      {"x:\"q\">", "a<b>&\"", -302,
       kOpen + "x:&quot;q&quot;&gt; with error a&lt;b&gt;&amp;&quot; (-302" + kClose},
      // Already escaped text is escaped again; other bytes stay.
      {"x:&amp;'\xc3\xa9", "", 7, kOpen + "x:&amp;amp;'\xc3\xa9 with error  (7" + kClose},
      {"", "", 0, kOpen + " with error  (0" + kClose},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildLoadErrorPage(c.url, c.text, c.code), c.expected) << c.url;
  }
}

// A real view under X with the client attached; the document read back is
// the view's main resource, the bytes WebKit was given.
class ShownErrorPageTest : public testing::TestWithParam<std::pair<const char*, std::string>> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The client runs on the thread of the main loop, as in the program.
    g_main_context_acquire(nullptr);
    InitializeBrowserEngine(CefRefPtr<CCefBrowserApp>(new CCefBrowserApp()));
    // Runs OnContextInitialized, which finds no FrameWindow and makes no
    // browser.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

// Turns WebKit's asynchronous read into a synchronous one by running the default main context
// until the callback has filled data. The optional tells a read still under way from one that gave
// no bytes, and waiting here keeps data alive for the callback, which holds a pointer to it.
std::string MainResourceData(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  if (resource == nullptr) return "";
  std::optional<std::string> data;
  webkit_web_resource_get_data(
      resource, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer out) {
        gsize size = 0;
        // The finish call hands over the buffer, so it is adopted. The length comes from size, as
        // the bytes need not end in a terminator; a failed read gives null and becomes an empty
        // string, which still ends the wait.
        const GCharPtr bytes = Adopt(reinterpret_cast<char*>(webkit_web_resource_get_data_finish(
            WEBKIT_WEB_RESOURCE(source), result, &size, nullptr)));
        *static_cast<std::optional<std::string>*>(out) = std::string(bytes.get(), bytes ? size : 0);
      },
      &data);
  while (!data) g_main_context_iteration(nullptr, TRUE);
  return *data;
}

TEST_P(ShownErrorPageTest, MainFrameShowsTheDocumentUnderTheFailedAddress) {
  const std::string url = GetParam().first;
  CefRefPtr<CCefHandler> handler(new CCefHandler(false));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  CefRefPtr<Browser> browser = CreateBrowser(GTK_CONTAINER(window), url, handler);
  WebKitWebView* view = browser->view();
  std::string shown;
  gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < deadline) {
    // Does not block, so the deadline is checked even when no event arrives; the short sleep at
    // the end keeps the loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    // Being idle at the right address is not enough: the document may not be there yet, and then
    // the empty result keeps the loop going. g_strcmp0 accepts the null address of a view that has
    // loaded nothing.
    if (!webkit_web_view_is_loading(view) &&
        g_strcmp0(webkit_web_view_get_uri(view), url.c_str()) == 0) {
      shown = MainResourceData(view);
      if (!shown.empty()) break;
    }
    g_usleep(10000);
  }
  EXPECT_EQ(shown, GetParam().second);
  EXPECT_STREQ(webkit_web_view_get_uri(view), url.c_str());
  // Destroying the window destroys the view inside it, so view must not be used after this. The
  // browser reference keeps that object alive to be asked whether it closed, and the handler must
  // have dropped it from its list.
  gtk_widget_destroy(window);
  EXPECT_TRUE(browser->closed());
  EXPECT_TRUE(handler->browsers().empty());
}

// No case needs a server: .invalid names never resolve, the second scheme is unknown, and port 1
// is restricted. The cases are numbered because a test name cannot hold the punctuation of an
// address.
INSTANTIATE_TEST_SUITE_P(
    Loads, ShownErrorPageTest,
    testing::Values(
        std::pair<const char*, std::string>{
            "http://nonexistent.invalid/?a&b",
            kOpen +
                "http://nonexistent.invalid/?a&amp;b with error net::ERR_NAME_NOT_RESOLVED "
                "(-105" +
                kClose},
        std::pair<const char*, std::string>{
            "nosuchscheme:a<b>&c\"d",
            kOpen +
                "nosuchscheme:a&lt;b&gt;&amp;c&quot;d with error net::ERR_UNKNOWN_URL_SCHEME "
                "(-302" +
                kClose},
        std::pair<const char*, std::string>{
            "http://127.0.0.1:1/x",
            kOpen + "http://127.0.0.1:1/x with error net::ERR_UNSAFE_PORT (-312" + kClose}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

}  // namespace
