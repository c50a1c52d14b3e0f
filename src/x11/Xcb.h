// The few XCB idioms the layer's pipelined requests share. Internal to the
// layer: its users see no XCB.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace xwin {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// XCB hands out errors like replies; a failed request is simply absent.
template <typename T, typename Cookie,
          typename Fetch = T* (*)(xcb_connection_t*, Cookie, xcb_generic_error_t**)>
Reply<T> Take(xcb_connection_t* c, Cookie cookie, Fetch fetch) {
  xcb_generic_error_t* error = nullptr;
  Reply<T> reply(fetch(c, cookie, &error));
  std::free(error);
  return reply;
}

// A request whose error, if any, is dropped inside XCB rather than reaching
// Xlib's error handler.
inline void Unchecked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_discard_reply(c, cookie.sequence);
}

// This connection's event mask on window.
inline void SelectEvents(xcb_connection_t* c, xcb_window_t window, uint32_t mask) {
  Unchecked(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask));
}

}  // namespace xwin
