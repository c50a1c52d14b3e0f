/*
 * Picks a branch by function name, looks the game's window up anew and sends through the
 * messenger; an unknown name does nothing.
 */
#include "V8HandlerEx.h"

namespace {
// Matches no notice code.
constexpr uint32_t kNoValue = 555;
}  // namespace

bool CCEFV8HandlerEx::Execute(const std::string& name, const std::vector<V8Value>& arguments) {
  if (name == "PostClientMsg") {
    hostWindow_ = messenger_.FindHostWindow();
    // A call without arguments gets 555, which fails the test below, so nothing is sent.
    uint32_t value = arguments.empty() ? kNoValue : arguments.front().GetUIntValue();
    if (value == 1 || value == 0) {
      // Sent even without a window (the send then fails without effect).
      messenger_.SendNotice(hostWindow_, value == 1 ? kNoticeOne : kNoticeZero);
      // Follows the synchronous send, so a present game has already handled the notice.
      messenger_.StopFollower();
    }
  } else if (name == "callback2game") {
    hostWindow_ = messenger_.FindHostWindow();
    messenger_.SendNotice(hostWindow_, kNoticeCallback);
    messenger_.StopFollower();
  } else if (name == "PostClientString") {
    if (arguments.empty()) return false;
    hostWindow_ = messenger_.FindHostWindow();
    // Unlike the notices, a string is not sent without a window.
    if (hostWindow_ == 0) return false;
    const std::string& text = arguments.front().GetStringValue();
    messenger_.SendString(hostWindow_,
                          std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  return false;
}
