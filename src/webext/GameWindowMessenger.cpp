#include "GameWindowMessenger.h"

#include "UserMessages.h"

namespace {
constexpr const char* kHostWindowClass = "ZEPRA_HOST_WINDOW";
}  // namespace

bool GameWindowMessenger::Connect() {
  if (connection_ == nullptr) {
    // Opened on first use, after whatever the web process set up itself.
    connection_ = xwin::Connection::Open();
    if (connection_ != nullptr) sender_ = std::make_unique<xwin::MessageSender>(*connection_);
  }
  return connection_ != nullptr;
}

GameMessenger::WindowId GameWindowMessenger::FindHostWindow() {
  return Connect() ? connection_->FindTopLevelByClass(kHostWindowClass) : 0;
}

void GameWindowMessenger::SendNotice(WindowId host, uint32_t code) {
  if (!Connect()) return;
  sender_->Send(host, kClientNoticeMessage, code, 0);
}

void GameWindowMessenger::SendString(WindowId host, std::span<const uint8_t> utf8) {
  if (!Connect()) return;
  sender_->SendCopyData(host, kClientStringWParam, kClientStringData, utf8);
}

void GameWindowMessenger::StopFollower() {
  WebKitWebPage* page = webkit_web_extension_get_page(extension_, callingPage_);
  if (page == nullptr) return;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kMessageStopFollower, nullptr),
                                       nullptr, nullptr, nullptr);
}
