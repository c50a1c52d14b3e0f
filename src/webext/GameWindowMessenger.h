// The bridge's way to the game: window messages through the X11 layer from
// the web process, and a user message to the UI process for the follower.
#pragma once

#include <sys/types.h>
#include <webkit2/webkit-web-extension.h>

#include <memory>

#include "GRef.h"
#include "V8HandlerEx.h"
#include "WindowLayer.h"

class GameWindowMessenger : public GameMessenger {
 public:
  // parent: the UI process, this web process's parent while the program runs;
  // program: the UI process's own word for its pid (0 when unknown); game:
  // the game's window the UI process serves (0 when unknown), which the
  // page's messages go to while it is there.
  GameWindowMessenger(WebKitWebExtension* extension, pid_t parent, pid_t program,
                      xwin::WindowId game)
      : extension_(extension), parent_(parent), program_(program), game_(game) {}
  ~GameWindowMessenger() override;

  WindowId FindHostWindow() override;
  void SendNotice(WindowId host, uint32_t code) override;
  void SendString(WindowId host, std::span<const uint8_t> utf8) override;
  void StopFollower() override;

 private:
  bool Connect();
  // Once the program has ended, its page sends nothing more: a page busy in
  // a loop outlives the UI process for a while.
  bool ProgramRunning() const;
  static gboolean OnEvents(gint fd, GIOCondition condition, gpointer self);

  WebKitWebExtension* extension_;
  pid_t parent_;
  pid_t program_;
  xwin::WindowId game_;
  std::unique_ptr<xwin::Connection> connection_;
  std::unique_ptr<xwin::ClassTarget> host_;
  GSourcePtr events_;
};
