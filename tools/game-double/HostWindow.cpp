/*
 * Opens the game kit, creates the host window through it and logs each message the kit hands over.
 * The kit calls back through two static functions that find their object in the context pointer,
 * so the object must stay where it is while the kit is open. Dispatch lets waiting events run
 * those callbacks, then reports the flag that OnClosed set.
 */
#include "HostWindow.h"

#include <chrono>
#include <span>
#include <thread>

namespace gamedouble {

HostWindow::HostWindow(Log& log, const std::atomic<uint32_t>& slowMs)
    : log_(log), slowMs_(slowMs) {}

HostWindow::~HostWindow() { skylume_host_close(kit_); }

bool HostWindow::Create(const Geometry& geometry, std::string* error) {
  SkylumeCallbacks callbacks;
  SKYLUME_INIT(&callbacks);
  callbacks.context = this;
  callbacks.message = &HostWindow::OnMessage;
  callbacks.closed = &HostWindow::OnClosed;
  SkylumeError failure{};
  kit_ = skylume_host_open(nullptr, &callbacks, &failure);
  SkylumeWindowOptions options;
  SKYLUME_INIT(&options);
  options.x = geometry.x;
  options.y = geometry.y;
  options.width = geometry.width;
  options.height = geometry.height;
  options.title = kHostTitle;
  options.background_rgb = kHostBackground;
  // If the kit did not open, the window call is skipped; either way failure holds the reason
  // copied out below.
  if (kit_ == nullptr ||
      skylume_host_create_window(kit_, &options, &window_, &failure) != SKYLUME_OK) {
    *error = failure.message;
    return false;
  }
  return true;
}

bool HostWindow::Dispatch() {
  skylume_host_dispatch(kit_, nullptr);
  return closed_;
}

int32_t HostWindow::OnMessage(void* context, const SkylumeMessage* message) {
  auto* self = static_cast<HostWindow*>(context);
  // Logged before the delay, so a log reader sees the message while its sender is still waiting.
  self->log_.Write(message->is_copy_data
                       ? json::CopyData(message->wparam, message->dwdata,
                                        std::span<const uint8_t>(message->data, message->length))
                       : json::Message(message->msg, message->wparam, message->lparam));
  // The sender stays blocked meanwhile, as a busy game's caller would.
  if (uint32_t ms = self->slowMs_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  return 0;
}

void HostWindow::OnClosed(void* context) { static_cast<HostWindow*>(context)->closed_ = true; }

}  // namespace gamedouble
