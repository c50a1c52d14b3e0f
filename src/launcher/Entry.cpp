#include "Entry.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "CefBrowerApp.h"
#include "CommandLine.h"
#include "EngineContext.h"
#include "EngineSignals.h"
#include "ExceptionBox.h"
#include "FrameWindow.h"
#include "HostFollower.h"
#include "LaunchParams.h"
#include "MyResourceHandler.h"
#include "Resources.h"
#include "SessionBus.h"
#include "SwaySession.h"
#include "TunnelLibrary.h"
#include "WindowLayer.h"

namespace {

constexpr const char* kCursorFile = "Mouse/arrow.cur";

}  // namespace

int RunEntry(int argc, char** argv) {
  // First, while the process has one thread: the tunnel library's trial
  // loads then run beside the rest of the start-up.
  ProcessTunnel();
  // Always X11, in a Wayland session too: the game's window is an X window
  // (XWayland's there), and the popup is owned by it and placed in its
  // coordinates. The environment is what the web processes inherit; without
  // an X display the check below reports it as it does elsewhere.
  setenv("GDK_BACKEND", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  ReserveStopSignal();
  gdk_set_allowed_backends("x11");
  StayOffAMissingSessionBus();
  // GTK reads no arguments of ours: the whole command line is the game's.
  bool haveDisplay = gtk_init_check(nullptr, nullptr);
  if (haveDisplay) xwin::InstallErrorHandler();  // after GDK's own handler

  LoadProgramCursor(kCursorFile);
  RegisterFrameClass();

  // The loop ends only on a quit request, which nothing here makes; after
  // the exception box the entry returns 0 as well.
  return RunShowingExceptions([&]() -> int {
    CommandLine::Global() = CommandLine(argc, argv);
    const std::string& argument = CommandLine::Global().LaunchArgument();
    // The game's argument arrives in a 500-byte buffer; one that does not fit
    // is refused rather than cut.
    if (argument.size() >= kLaunchArgumentCapacity) return 0;
    if (argument.find(LaunchMarker) == std::string::npos) return 0;
    if (!ParseLaunchParams(argument, LaunchParams)) return 0;
    if (!IsDigitString(LaunchParams.tunnelId)) return 0;
    if (!haveDisplay) {
      std::fprintf(stderr, "skylume: cannot open the X display\n");
      return 1;
    }

    CreateFrameWindow();

    {
      CefRefPtr<CCefBrowserApp> app(new CCefBrowserApp());
      InitializeBrowserEngine(app);
      // Connect and Send off the main loop: a mute game costs requests their
      // time-out, never the window procedure.
      SetTunnelCaller(std::make_shared<TunnelThread>());
      BindTunnelInBackground();
      RegisterSchemeHandlerFactory("http", kTimeCapsuleHost, new MySchemeHandlerFactory());
    }  // the engine keeps its own reference

    StartHostFollower();
    StartSwayClickFocus();
    StartSwayWorkspaceFollow();
    LoadFrameAccelerators();
    gtk_main();
    return 0;
  });
}
