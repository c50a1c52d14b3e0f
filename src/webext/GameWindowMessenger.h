// The bridge's way to the game: window messages through the X11 layer from
// the web process, and a user message to the UI process for the follower.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <memory>

#include "V8HandlerEx.h"
#include "WindowLayer.h"

class GameWindowMessenger : public GameMessenger {
 public:
  explicit GameWindowMessenger(WebKitWebExtension* extension) : extension_(extension) {}

  // The page whose script is calling, for the message to the UI process.
  void SetCallingPage(guint64 pageId) { callingPage_ = pageId; }

  WindowId FindHostWindow() override;
  void SendNotice(WindowId host, uint32_t code) override;
  void SendString(WindowId host, std::span<const uint8_t> utf8) override;
  void StopFollower() override;

 private:
  bool Connect();

  WebKitWebExtension* extension_;
  guint64 callingPage_ = 0;
  std::unique_ptr<xwin::Connection> connection_;
  std::unique_ptr<xwin::MessageSender> sender_;
};
