#include "EngineContext.h"

#include <glib-unix.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "Acceleration.h"
#include "Browser.h"
#include "CommandLine.h"
#include "EngineSignals.h"
#include "GRef.h"
#include "MainThread.h"
#include "ProcessState.h"
#include "ProgramDirectory.h"
#include "SharedNames.h"
#include "TimeCapsuleScheme.h"
#include "UserMessages.h"

namespace {

// Never destroyed: the context's web processes and the signal sources below
// refer to it until the process ends.
struct Engine {
  GRef<WebKitWebContext> context;
  GRef<WebKitSettings> settings;
  CefRefPtr<BrowserApp> app;
};

Engine& TheEngine() {
  static auto* engine = new Engine;
  return *engine;
}

void OnInitializeWebExtensions(WebKitWebContext* webContext, gpointer) {
  std::string directory = ProgramDirectory() + "/web-extensions";
  webkit_web_context_set_web_extensions_directory(webContext, directory.c_str());
  GVariantBuilder data;
  g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&data, "{sv}", kInitProgramPid,
                        g_variant_new_int32(static_cast<gint32>(getpid())));
  g_variant_builder_add(&data, "{sv}", kInitGameWindow,
                        g_variant_new_uint64(HostWindowHandle.load()));
  webkit_web_context_set_web_extensions_initialization_user_data(webContext,
                                                                 g_variant_builder_end(&data));
}

// Probed at most once per process, and only when a switch needs it.
MachineGl MachineGlOnce() {
  static std::optional<MachineGl> machine;
  if (!machine) {
    std::string renderer;
    machine = ProbeMachineGl("/dev/dri", &renderer);
    g_debug("GL: %s%s%s", *machine == MachineGl::kSoftware ? "software" : "hardware",
            renderer.empty() ? "" : ", ", renderer.c_str());
  }
  return *machine;
}

// How the engine switches that the application appends map onto WebKitGTK.
// Those without a counterpart are named in a debug message, not dropped
// silently.
void ApplyEngineSwitches(const CommandLine& commandLine) {
  const auto& context = TheEngine().context;
  const auto& settings = TheEngine().settings;
  for (const auto& [name, value] : commandLine.Switches()) {
    if (name == "disable-web-security") {
      webkit_settings_set_disable_web_security(settings.get(), TRUE);
    } else if (name == "no-proxy-server") {
      webkit_website_data_manager_set_network_proxy_settings(
          webkit_web_context_get_website_data_manager(context.get()),
          WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    } else if (name == "enable-gpu" || name == "enable-gpu-compositing") {
      webkit_settings_set_hardware_acceleration_policy(
          settings.get(),
          ChooseAccelerationPolicy(value, MachineGlOnce, g_getenv(kAccelerationVariable)));
    } else if (name == "enable-webgl") {
      webkit_settings_set_enable_webgl(settings.get(), value != "0");
    } else if (name == kDevToolsSwitch) {
      webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
    } else if (name == "ignore-gpu-blacklist") {
      // WebKitGTK keeps no GPU block list that could be overridden.
      g_debug("engine switch without a WebKitGTK counterpart: %s", name.c_str());
    }
  }
}

}  // namespace

void InitializeBrowserEngine(const CefRefPtr<BrowserApp>& app) {
  // Before anything else of the engine: its own signal handler goes on
  // another signal than the stop notice's, whose handler until here was the
  // program's first (FollowerRunning cleared at once).
  StartEngineSignals();
  TheEngine().app = app;
  auto& context = TheEngine().context;
  auto& settings = TheEngine().settings;
  app->OnBeforeCommandLineProcessing("", CommandLine::Global());
  // Default engine settings keep no profile on disk: an ephemeral context.
  // The sandbox stays off, as the application asks; WebKit has no
  // single-process mode, so pages run in its own web process.
  context = Adopt(webkit_web_context_new_ephemeral());
  settings = Adopt(webkit_settings_new());
  // What the engine's browsers do by default: scripts may open popups (it
  // has no popup blocker). The inspector runs only with kDevToolsSwitch.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  // A page left by navigation is unloaded, as the engine does for pages with
  // unload handlers; kept in WebKit's back/forward cache it would get only
  // pagehide, and a notice sent from its unload handler would never be made.
  webkit_settings_set_enable_page_cache(settings.get(), FALSE);
  g_signal_connect(context.get(), "initialize-web-extensions",
                   G_CALLBACK(OnInitializeWebExtensions), nullptr);
  ApplyEngineSwitches(CommandLine::Global());
  // Messages for no one browser go to the application.
  g_signal_connect(
      context.get(), "user-message-received",
      G_CALLBACK(+[](WebKitWebContext*, WebKitUserMessage* message, gpointer) -> gboolean {
        const char* name = webkit_user_message_get_name(message);
        return TheEngine().app->OnProcessMessageReceived(
            name != nullptr ? name : "", webkit_user_message_get_parameters(message));
      }),
      nullptr);

  // The web processes' stop signal, taken on the main loop.
  g_unix_signal_add(
      kStopFollowerSignal,
      [](gpointer) -> gboolean {
        TheEngine().app->OnProcessMessageReceived(kMessageStopFollower, nullptr);
        return G_SOURCE_CONTINUE;
      },
      nullptr);

  // OnContextInitialized runs from the main loop, once the entry has
  // finished its start-up, as the engine's UI thread would call it.
  PostToMainThread("skylume: context initialized", [] { TheEngine().app->OnContextInitialized(); });
}

WebKitWebContext* BrowserContext() { return TheEngine().context.get(); }
WebKitSettings* BrowserSettings() { return TheEngine().settings.get(); }

void RegisterSchemeHandlerFactory(const char* scheme, const char* domain,
                                  CefRefPtr<SchemeHandlerFactory> factory) {
  WebKitWebContext* context = BrowserContext();
  if (context == nullptr) return;
  // Only http://timecapsule is ever routed here, by the web extension.
  if (g_strcmp0(scheme, "http") != 0 || g_strcmp0(domain, kTimeCapsuleHost) != 0) return;
  RegisterTimeCapsuleScheme(context, kTimeCapsuleInternalScheme, std::move(factory));
}

void ShutdownBrowserEngine() {
  // A copy: each close takes its browser off the list.
  const std::list<CefRefPtr<Browser>> open = LiveBrowsers();
  for (const auto& browser : open) browser->Close();
}
