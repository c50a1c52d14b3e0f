#include "GameWindowMessenger.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include "UserMessages.h"

GameWindowMessenger::~GameWindowMessenger() {
  if (events_) g_source_destroy(events_.get());
}

bool GameWindowMessenger::ProgramRunning() const { return getppid() == parent_; }

gboolean GameWindowMessenger::OnEvents(gint, GIOCondition, gpointer self) {
  // The watch's events would pile up on the server while the page is idle.
  static_cast<GameWindowMessenger*>(self)->host_->TakeEvents();
  return G_SOURCE_CONTINUE;
}

bool GameWindowMessenger::Connect() {
  if (connection_ == nullptr) {
    // Opened on first use, after whatever the web process set up itself.
    connection_ = xwin::Connection::Open();
    if (connection_ == nullptr) return false;
    host_ = std::make_unique<xwin::ClassTarget>(*connection_, kHostWindowClass);
    // The UI process's game, and after it the same rules as there: two games
    // on one display never get each other's texts.
    host_->KeepTo(xwin::GameAffinity(xwin::GameAffinity::AncestorsOf(getpid()), game_));
    events_ = Adopt(g_unix_fd_source_new(host_->fd(), G_IO_IN));
    g_source_set_callback(events_.get(), G_SOURCE_FUNC(OnEvents), this, nullptr);
    g_source_attach(events_.get(), g_main_context_default());
  }
  return connection_ != nullptr;
}

GameMessenger::WindowId GameWindowMessenger::FindHostWindow() {
  return Connect() ? host_->Find() : 0;
}

void GameWindowMessenger::SendNotice(WindowId host, uint32_t code) {
  if (!ProgramRunning() || !Connect()) return;
  host_->Send(host, kClientNoticeMessage, code, 0);
}

void GameWindowMessenger::SendString(WindowId host, std::span<const uint8_t> utf8) {
  if (!ProgramRunning() || !Connect()) return;
  host_->SendCopyData(host, kClientStringWParam, kClientStringData, utf8);
}

// Not a message to the calling page's view: the notice may come from a page
// whose view is being closed (an unload handler), when no message to it, and
// none from a web process being let go, gets through any more.
void GameWindowMessenger::StopFollower() {
  if (program_ != 0 && parent_ == program_ && ProgramRunning()) {
    kill(program_, kStopFollowerSignal);
    return;
  }
  webkit_web_extension_send_message_to_context(
      extension_, webkit_user_message_new(kMessageStopFollower, nullptr), nullptr, nullptr,
      nullptr);
}
