#include "WaitingBodies.h"

#include <glib.h>
#include <malloc.h>

#include "MainThread.h"
#include "RequestBodyStore.h"
#include "UserMessages.h"

namespace {

RequestBodyStore& Bodies() {
  static auto* store =
      new RequestBodyStore(kMaxStoredBodies, kMaxStoredBodyBytes, kStoredBodyLifetimeMs);
  return *store;
}

uint64_t NowMs() { return static_cast<uint64_t>(g_get_monotonic_time() / 1000); }

// One sweep at a time, due when the oldest body's lifetime ends. What it
// frees sits amid the heap, which malloc keeps unless asked to give it back
// (2000 expired bodies of 512 KiB left 100 MiB behind otherwise).
bool sweepArmed = false;
void ArmSweep() {
  const std::optional<uint64_t> due = Bodies().NextExpiryMs();
  if (sweepArmed || !due) return;
  sweepArmed = true;
  const uint64_t now = NowMs();
  PostDelayedToMainThread(
      "skylume: request body lifetime",
      [] {
        sweepArmed = false;
        if (Bodies().Expire(NowMs()) > 0) malloc_trim(0);
        ArmSweep();
      },
      static_cast<uint32_t>(*due > now ? *due - now : 0));
}

}  // namespace

bool PutWaitingBody(const std::string& id, std::vector<uint8_t> bytes) {
  const bool kept = Bodies().Put(id, std::move(bytes), NowMs());
  ArmSweep();
  return kept;
}

std::optional<std::vector<uint8_t>> TakeWaitingBody(const std::string& id) {
  return Bodies().Take(id);
}
