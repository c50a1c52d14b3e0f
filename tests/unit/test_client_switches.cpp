// The engine switches the application appends, read back from the settings
// of the view the application then creates.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Acceleration.h"
#include "Browser.h"
#include "CefBrowerApp.h"
#include "CommandLine.h"
#include "EngineContext.h"
#include "LaunchParams.h"
#include "ProcessState.h"

namespace {

TEST(EngineSwitchesTest, TheAppendedSwitchesReachTheViewTheApplicationCreates) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  // The engine's UI thread is the owner of the default context, as the
  // program's main loop is.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  unsetenv(kAccelerationVariable);
  const char* argv[] = {"skylume", "0[cef]0[cef]100[cef]80[cef]1[cef]about:blank#start[cef]"};
  CommandLine::Global() = CommandLine(2, argv);
  std::strcpy(LaunchParams.startUrl, "about:blank#start");
  GtkWidget* frame = gtk_window_new(GTK_WINDOW_POPUP);
  SetFrameWindowWidget(frame);

  InitializeBrowserEngine(CefRefPtr<BrowserApp>(new CCefBrowserApp()));
  const std::vector<std::pair<std::string, std::string>> appended = {
      {"disable-web-security", ""},    {"no-proxy-server", ""}, {"enable-gpu", "1"},
      {"enable-gpu-compositing", "1"}, {"enable-webgl", "1"},   {"ignore-gpu-blacklist", "1"}};
  EXPECT_EQ(CommandLine::Global().Switches(), appended);

  // OnContextInitialized runs from the loop and makes the one browser.
  const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (LiveBrowsers().empty() && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
  }
  ASSERT_EQ(LiveBrowsers().size(), 1u);
  WebKitWebView* view = LiveBrowsers().front()->view();
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(view)), frame);
  EXPECT_STREQ(webkit_web_view_get_uri(view), "about:blank#start");
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  EXPECT_TRUE(webkit_settings_get_disable_web_security(settings));
  // "enable-gpu" as this machine's GL has it (the test runs without the
  // override).
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
            ProbeMachineGl() == MachineGl::kSoftware ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                     : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  EXPECT_TRUE(webkit_settings_get_enable_webgl(settings));
  // The engine's own defaults: popups without a blocker; the inspector only
  // with the program's --devtools switch, absent here.
  EXPECT_TRUE(webkit_settings_get_javascript_can_open_windows_automatically(settings));
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
  EXPECT_TRUE(webkit_web_context_is_ephemeral(webkit_web_view_get_context(view)));

  ShutdownBrowserEngine();
  EXPECT_TRUE(LiveBrowsers().empty());
  SetFrameWindowWidget(nullptr);
  gtk_widget_destroy(frame);
  g_main_context_release(nullptr);
}

}  // namespace
