// Failed sub-frame loads of one view. WebKit reports them to the UI process
// only as a failed resource that names no frame, so the web process
// extension claims the frame of each frame request (FrameErrors.cpp) and
// this side pairs the claim with the resource, and, once it fails, hands
// the error on and sends the error document back to that frame.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>

#include "GRef.h"

class SubFrameErrors {
 public:
  // frameId: the extension's id of the frame; error: the resource's.
  using FailureHandler =
      std::function<void(uint64_t frameId, const std::string& uri, const GError* error)>;

  explicit SubFrameErrors(WebKitWebView* view) : view_(view) {}
  ~SubFrameErrors();
  SubFrameErrors(const SubFrameErrors&) = delete;
  SubFrameErrors& operator=(const SubFrameErrors&) = delete;

  void SetFailureHandler(FailureHandler handler) { onFailure_ = std::move(handler); }

  // From "resource-load-started" and from the extension's claim message.
  void OnResourceStarted(WebKitWebResource* resource);
  void OnClaim(uint64_t frameId, const std::string& uri);

  // The document for the failed frame, by message to its web process.
  void ShowInFrame(uint64_t frameId, const std::string& uri, const std::string& html);

 private:
  struct Tracked {
    GRef<WebKitWebResource> resource;
    uint64_t frameId = 0;
    bool claimed = false;
  };
  struct Claim {
    uint64_t frameId;
    std::string uri;
  };

  static void OnFailed(WebKitWebResource* resource, GError* error, gpointer self);
  static void OnFinished(WebKitWebResource* resource, gpointer self);
  // Stops tracking the resource once it ended; its frame id when a frame had
  // claimed it, nothing otherwise.
  std::optional<uint64_t> Untrack(WebKitWebResource* resource);
  void Release(uint64_t frameId);

  WebKitWebView* view_;  // owns this object's browser; outlives it
  FailureHandler onFailure_;
  std::list<Tracked> resources_;
  // Claims that came before their resource; bounded, oldest dropped.
  std::list<Claim> pendingClaims_;
};
