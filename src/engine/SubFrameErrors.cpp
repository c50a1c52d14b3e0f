/*
 * Ties failed resource loads to the sub-frames they belong to. WebKit's signals name a resource
 * but no frame, and the frame's id comes separately as a claim with an address; the two are
 * matched by address, whichever arrives first. When a claimed resource ends, its frame is either
 * reported to onFailure_ or released by a message to the page. A resource nobody claimed is
 * dropped silently.
 */
#include "SubFrameErrors.h"

#include "UserMessages.h"

namespace {

constexpr size_t kPendingClaimLimit = 64;

bool IsInterruption(const GError* error) {
  // Cancelled, or replaced by another navigation: the frame keeps what it
  // shows.
  return (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
         (error->domain == WEBKIT_POLICY_ERROR &&
          error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

std::string UriOf(WebKitWebResource* resource) {
  const char* uri = webkit_web_resource_get_uri(resource);
  return uri != nullptr ? uri : "";
}

}  // namespace

SubFrameErrors::~SubFrameErrors() {
  // The handlers carry a bare pointer to this object, and a resource may outlive it.
  for (Tracked& tracked : resources_) {
    g_signal_handlers_disconnect_by_data(tracked.resource.get(), this);
  }
}

// Returns the frame only if the resource was claimed; nullopt also stands for one not tracked.
// Disconnecting here means the "finished" that WebKit emits after "failed" no longer arrives, so a
// frame is not released after its failure was reported.
std::optional<uint64_t> SubFrameErrors::Untrack(WebKitWebResource* resource) {
  for (auto it = resources_.begin(); it != resources_.end(); ++it) {
    if (it->resource.get() != resource) continue;
    std::optional<uint64_t> frameId;
    if (it->claimed) frameId = it->frameId;
    g_signal_handlers_disconnect_by_data(resource, this);
    resources_.erase(it);
    return frameId;
  }
  return std::nullopt;
}

void SubFrameErrors::OnResourceStarted(WebKitWebResource* resource) {
  Tracked tracked;
  tracked.resource = Retain(resource);
  std::string uri = UriOf(resource);
  // A claim that came early is used up by the first resource with its address, so two loads of one
  // address need two claims.
  for (auto claim = pendingClaims_.begin(); claim != pendingClaims_.end(); ++claim) {
    if (claim->uri == uri) {
      tracked.frameId = claim->frameId;
      tracked.claimed = true;
      pendingClaims_.erase(claim);
      break;
    }
  }
  g_signal_connect(resource, "failed", G_CALLBACK(OnFailed), this);
  g_signal_connect(resource, "finished", G_CALLBACK(OnFinished), this);
  resources_.push_back(std::move(tracked));
}

void SubFrameErrors::OnClaim(uint64_t frameId, const std::string& uri) {
  // The claim follows its resource's start: the oldest unclaimed one with
  // that address is the frame's.
  for (Tracked& tracked : resources_) {
    if (!tracked.claimed && UriOf(tracked.resource.get()) == uri) {
      tracked.frameId = frameId;
      tracked.claimed = true;
      return;
    }
  }
  pendingClaims_.push_back({frameId, uri});
  // Claims that never meet a resource would pile up, so the 65th pushes out the oldest.
  if (pendingClaims_.size() > kPendingClaimLimit) pendingClaims_.pop_front();
}

void SubFrameErrors::OnFailed(WebKitWebResource* resource, GError* error, gpointer self) {
  auto* errors = static_cast<SubFrameErrors*>(self);
  std::string uri = UriOf(resource);  // read while the resource is still held
  std::optional<uint64_t> frameId = errors->Untrack(resource);
  if (!frameId) return;
  // With nothing to show, or nobody to show it, the frame is released just as after a normal
  // finish.
  if (error == nullptr || IsInterruption(error) || !errors->onFailure_) {
    errors->Release(*frameId);
    return;
  }
  // No release on this path: the frame is now the callback's to deal with, by ShowInFrame or
  // Release.
  errors->onFailure_(*frameId, uri, error);
}

void SubFrameErrors::OnFinished(WebKitWebResource* resource, gpointer self) {
  auto* errors = static_cast<SubFrameErrors*>(self);
  if (std::optional<uint64_t> frameId = errors->Untrack(resource)) errors->Release(*frameId);
}

void SubFrameErrors::Release(uint64_t frameId) {
  webkit_web_view_send_message_to_page(
      view_,
      webkit_user_message_new(kMessageFrameRelease,
                              g_variant_new("(t)", static_cast<guint64>(frameId))),
      nullptr, nullptr, nullptr);
}

void SubFrameErrors::ShowInFrame(uint64_t frameId, const std::string& uri,
                                 const std::string& html) {
  webkit_web_view_send_message_to_page(
      view_,
      webkit_user_message_new(
          kMessageFrameErrorPage,
          g_variant_new("(tss)", static_cast<guint64>(frameId), uri.c_str(), html.c_str())),
      nullptr, nullptr, nullptr);
}
