// Resource handlers behind the page's requests. Requests to the host
// "timecapsule" go to the game over the tunnel and complete with its reply,
// or with "TIMEOUT." after kTimeCapsuleTimeoutMs; anything else gets a fixed
// text answer.
//
// The engine (TimeCapsuleScheme.h for WebKit) turns its requests into
// TunnelRequest, drives the handler and reads the response.
//
// Ownership: handlers are reference counted (CefRefPtr). A pending
// time-capsule handler is held by PendingRequests, by every task posted for
// it and by the adapter; it lives until the last of them lets go.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CompletionRunner.h"
#include "ResourceHandler.h"
#include "SharedNames.h"
#include "TunnelThread.h"
#include "UserMessages.h"

class TunnelLibrary;

inline constexpr uint32_t kTimeCapsuleTimeoutMs = 5000;
inline constexpr char kTimeCapsuleMime[] = "application/protobuf";
inline constexpr char kTimeoutBody[] = "TIMEOUT.";
// What a frozen or mute game can cost the program: the bodies of requests
// taken and not yet through the tunnel's Send, and the sends queued for the
// tunnel caller (of requests answered meanwhile too). A request past either
// bound is declined at once. One of the largest bodies always fits.
inline constexpr size_t kMaxWaitingSendBytes = size_t{128} << 20;
inline constexpr size_t kMaxQueuedSends = 256;
static_assert(kMaxRequestBodyBytes <= kMaxWaitingSendBytes);
static_assert(kStoredBodyLifetimeMs == kTimeCapsuleTimeoutMs);

class CResHandler : public ResourceHandler {
 public:
  bool ReadResponse(uint8_t* out, int32_t bytesToRead, int32_t& bytesRead) override;

 protected:
  CefRefPtr<ResponseCallback> callback_;
  std::vector<uint8_t> body_;

 private:
  size_t readPosition_ = 0;
};

// Answers every request with "hello cef".
class MyResourceHandler final : public CResHandler {
 public:
  bool ProcessRequest(TunnelRequest request, CefRefPtr<ResponseCallback> callback) override;
  void GetResponseHeaders(TunnelResponse& response) override;
};

// A time-capsule request's completion, all of it under the table lock:
//
//   kCreated --ProcessRequest, no or empty body----------> kDeclined
//   kCreated --ProcessRequest, body: time-out armed------> kSending
//   kSending --sent---------------------------------------> kWaiting
//   kSending --send failed (callback->Cancel)-------------> kDeclined
//   kSending, kWaiting --reply or time-out (Continue)-----> kCompleted
//   kCreated, kSending, kWaiting --Decline----------------> kDeclined
//
// Every way out of kCreated, kSending and kWaiting goes through
// FinishLocked. Invariants: PendingRequests holds the handler exactly while
// it is not kDeclined or kCompleted; the callback is called at most once,
// Continue or Cancel, and only for a request ProcessRequest took; the
// time-out is armed before the send is posted and exists only while
// kSending or kWaiting, and whichever completion runs first cancels the
// other; a request that left kSending before its send began is never sent
// (the game never sees a request already answered "TIMEOUT."); the answer
// (reply, or "TIMEOUT.") is fixed by the first GetResponseHeaders.
// Completions and a failed send's decline run on the completion runner;
// sends run on the tunnel caller.
class CPB_TimeCapsuleHandler final : public CResHandler {
 public:
  enum class State { kCreated, kSending, kWaiting, kCompleted, kDeclined };

  int32_t RequestId() const { return requestId_; }

  // Declines (and retires the handler) when there is no body or an empty
  // one; otherwise takes the request and hands the send to the tunnel
  // caller.
  bool ProcessRequest(TunnelRequest request, CefRefPtr<ResponseCallback> callback) override;
  void GetResponseHeaders(TunnelResponse& response) override;
  void Decline() override;
  bool ReadsRequestBody() const override { return true; }

  // On the tunnel caller: sends the body as a type-0 frame, unless the
  // request was answered before its send began.
  bool SendRequest(const std::vector<uint8_t>& requestBody);
  // Sends one frame tagged with this request's id, opening the game
  // connection first if there is none.
  bool PostToGame(int32_t type, const std::vector<uint8_t>& payload);
  // The game's reply (any thread). Ignored once the request completed.
  void SetReply(std::vector<uint8_t> reply);
  // Completion; runs on the completion runner only. The first run completes,
  // later ones do nothing.
  void Execute();
  State state() const;

 private:
  friend CefRefPtr<CPB_TimeCapsuleHandler> CreateTimeCapsuleHandler();

  // What a finished request lets go of, outside the table lock.
  struct Outcome {
    CefRefPtr<ResponseCallback> callback;
    DelayedTask timeout;
    CefRefPtr<CPB_TimeCapsuleHandler> entry;  // the table's reference
    std::vector<uint8_t> body;                // one never handed to the tunnel
  };

  // On the tunnel caller: the held body to SendRequest, unless the request
  // was answered before its send began.
  void SendHeldBody();

  // Table lock held: the only way out of kCreated, kSending and kWaiting.
  Outcome FinishLocked(State to);
  // On the completion runner: the send failed.
  void FailSend();
  static bool Done(State state) { return state == State::kCompleted || state == State::kDeclined; }

  int32_t requestId_ = 0;  // set once, before the handler is shared
  // Under the table lock: state_, callback_, timeout_, and body_ until the
  // request is done; then body_, answerFixed_ and timedOut_ are the
  // engine's, which reads the response on one thread.
  State state_ = State::kCreated;
  DelayedTask timeout_;
  // The body from ProcessRequest until the tunnel caller takes it, and what
  // it counts against kMaxWaitingSendBytes until the send returns.
  std::vector<uint8_t> requestBody_;
  size_t heldBytes_ = 0;
  bool answerFixed_ = false;
  bool timedOut_ = false;
};

// Time-capsule handlers awaiting completion, by request id, and the id
// counter; both under one lock (the table lock), which also guards each
// handler's completion state.
class PendingRequests {
 public:
  static std::mutex& TableLock();
  static size_t Size();
  static bool Contains(int32_t id);
  static CefRefPtr<CPB_TimeCapsuleHandler> Find(int32_t id);
  // Held against kMaxWaitingSendBytes and kMaxQueuedSends now.
  static size_t WaitingSendBytes();
  static size_t QueuedSends();
  // Sets the counter; for tests of id allocation.
  static void SetNextIdForTesting(int32_t next);
};

// The next id not pending, from 1 up, wrapping from INT32_MAX to 1 (ids are
// never 0 or negative). Caller holds the table lock.
int32_t AllocateRequestId();

// A new handler with a fresh id, already entered in PendingRequests.
CefRefPtr<CPB_TimeCapsuleHandler> CreateTimeCapsuleHandler();

// The tunnel's receive handler: routes type-0 frames to the pending request
// with that id; anything else is dropped.
void OnGameMessage(int32_t handle, int32_t type, int32_t id, const uint8_t* payload,
                   int32_t length);

class MySchemeHandlerFactory final : public SchemeHandlerFactory {
 public:
  // Host exactly "timecapsule" -> time-capsule handler; anything else,
  // including URLs that do not parse, -> MyResourceHandler. On the main
  // thread, the engine's IO thread here (checked in debug builds).
  CefRefPtr<ResourceHandler> Create(const std::string& url) const override;
};

// The connection handle to the game: 0 until the first request opens it, and
// kept afterwards (also kTunnelUnusable, which is never retried: the library is
// never reloaded).
int32_t CurrentGameConnection();

// Injection points. nullptr restores the default (ProcessTunnel(), the main
// thread).
// Changing the tunnel forgets the game connection.
void SetTimeCapsuleTunnel(TunnelLibrary* tunnel);
void SetCompletionRunner(std::shared_ptr<CompletionRunner> runner);
// nullptr restores the default, an InlineTunnelCaller: the tunnel's calls
// run on the thread that hands the request over. The program sets a
// TunnelThread.
void SetTunnelCaller(std::shared_ptr<TunnelCaller> caller);

// The tunnel library's checks finished, and the library bound, on the
// tunnel caller's thread: with a TunnelThread, its trial load then runs beside
// the engine's start-up rather than before it.
void BindTunnelInBackground();
