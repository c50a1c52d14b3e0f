/*
 * Answers page requests, either with a fixed text or by sending the body through the tunnel to the
 * game and waiting for its reply. The factory picks the handler by host; a time-capsule handler
 * enters the pending table, ProcessRequest arms the time-out and posts the send, and OnGameMessage
 * finds the handler again by its id. Reply, time-out, failed send and decline compete under the
 * table lock, and the first to reach FinishLocked wins. Callbacks, cancellations and tunnel calls
 * are made after that lock is released, since they can lead back into code that takes it.
 */
#include "MyResourceHandler.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "DebugChecks.h"
#include "GRef.h"
#include "LaunchParams.h"
#include "TunnelLibrary.h"

namespace {

// One lock covers the map, the counters and the completion state of each handler, so a change of
// state and its table entry are seen together.
struct PendingTable {
  std::mutex lock;
  std::map<int32_t, CefRefPtr<CPB_TimeCapsuleHandler>> handlers;
  int32_t nextId = 1;
  size_t heldBytes = 0;    // bodies taken and not yet through Send
  size_t queuedSends = 0;  // posted to the tunnel caller, not yet begun
};

// Never destroyed: tunnel delivery threads may look requests up while the
// process exits.
PendingTable& Table() {
  static auto* table = new PendingTable;
  return *table;
}

struct Injection {
  std::mutex lock;
  TunnelLibrary* tunnel = &ProcessTunnel();
  std::shared_ptr<CompletionRunner> runner = std::make_shared<MainThreadRunner>();
  std::shared_ptr<TunnelCaller> caller = std::make_shared<InlineTunnelCaller>();
};

Injection& Injected() {
  static auto* injection = new Injection;
  return *injection;
}

// Returns a copy of the shared pointer, so a runner replaced meanwhile lives on until its caller
// is done with it. Caller works the same way.
std::shared_ptr<CompletionRunner> Runner() {
  Injection& injection = Injected();
  std::lock_guard guard(injection.lock);
  return injection.runner;
}

// The handle to the game. The program touches it only from the main thread;
// the lock lets tests issue requests from several threads.
std::mutex g_connectionLock;
int32_t GameConnection = 0;

// Opens the connection when there is none yet; returns the handle to send on.
int32_t ConnectedHandle(const TunnelLibrary& tunnel) {
  // Held across OpenConnection, so two first sends at once open one connection. A result of 0 is
  // not kept as a connection, and the next send tries again.
  std::lock_guard guard(g_connectionLock);
  if (GameConnection == 0) {
    GameConnection =
        tunnel.OpenConnection(MakeTunnelAddress(LaunchTunnelId()).c_str(), OnGameMessage);
  }
  return GameConnection;
}

std::shared_ptr<TunnelCaller> Caller() {
  Injection& injection = Injected();
  std::lock_guard guard(injection.lock);
  return injection.caller;
}

TunnelLibrary& Tunnel() {
  Injection& injection = Injected();
  std::lock_guard guard(injection.lock);
  return *injection.tunnel;
}

constexpr char kHelloBody[] = "hello cef";

}  // namespace

bool CResHandler::ReadResponse(uint8_t* out, int32_t bytesToRead, int32_t& bytesRead) {
  bytesRead = 0;
  // False means the end of the body; true with bytesRead 0 means the caller gave no room. The 8
  // bytes of "TIMEOUT." read 5 at a time give 5, then 3, then false.
  if (readPosition_ >= body_.size()) return false;
  if (out == nullptr || bytesToRead <= 0) return true;
  const size_t n = std::min(body_.size() - readPosition_, static_cast<size_t>(bytesToRead));
  std::memcpy(out, body_.data() + readPosition_, n);
  readPosition_ += n;
  bytesRead = static_cast<int32_t>(n);
  return true;
}

bool MyResourceHandler::ProcessRequest(TunnelRequest, CefRefPtr<ResponseCallback> callback) {
  // The 1 taken off is the literal's closing zero, which leaves 9 bytes. The body is filled before
  // Continue, which may start the reading at once.
  body_.assign(kHelloBody, kHelloBody + sizeof kHelloBody - 1);
  callback_ = std::move(callback);
  if (callback_ != nullptr) callback_->Continue();
  return true;
}

void MyResourceHandler::GetResponseHeaders(TunnelResponse& response) {
  response.mime = "text/plain";
  response.status = 200;
  response.length = static_cast<int64_t>(body_.size());
}

std::mutex& PendingRequests::TableLock() { return Table().lock; }

size_t PendingRequests::Size() {
  std::lock_guard guard(Table().lock);
  return Table().handlers.size();
}

bool PendingRequests::Contains(int32_t id) {
  std::lock_guard guard(Table().lock);
  return Table().handlers.count(id) != 0;
}

CefRefPtr<CPB_TimeCapsuleHandler> PendingRequests::Find(int32_t id) {
  std::lock_guard guard(Table().lock);
  const auto it = Table().handlers.find(id);
  return it == Table().handlers.end() ? nullptr : it->second;
}

size_t PendingRequests::WaitingSendBytes() {
  std::lock_guard guard(Table().lock);
  return Table().heldBytes;
}

size_t PendingRequests::QueuedSends() {
  std::lock_guard guard(Table().lock);
  return Table().queuedSends;
}

void PendingRequests::SetNextIdForTesting(int32_t next) {
  std::lock_guard guard(Table().lock);
  Table().nextId = next > 0 ? next : 1;
}

int32_t AllocateRequestId() {
  PendingTable& table = Table();
  // With nextId at INT32_MAX and id 1 pending, this call returns INT32_MAX; the following one
  // skips 1 and returns 2.
  const auto advance = [](int32_t id) { return id == INT32_MAX ? 1 : id + 1; };
  while (table.handlers.count(table.nextId) != 0) table.nextId = advance(table.nextId);
  const int32_t id = table.nextId;
  table.nextId = advance(id);
  return id;
}

CefRefPtr<CPB_TimeCapsuleHandler> CreateTimeCapsuleHandler() {
  CefRefPtr<CPB_TimeCapsuleHandler> handler(new CPB_TimeCapsuleHandler());
  std::lock_guard guard(Table().lock);
  // Choosing the id and entering the handler happen under one hold of the lock; otherwise two
  // threads could settle on the same id.
  handler->requestId_ = AllocateRequestId();
  Table().handlers[handler->requestId_] = handler;
  return handler;
}

bool CPB_TimeCapsuleHandler::ProcessRequest(TunnelRequest request,
                                            CefRefPtr<ResponseCallback> callback) {
  // An empty body is no body: nothing would reach the game but a header.
  if (!request.body.has_value() || request.body->empty()) {
    // Creation already entered the handler in the table, so a refusal has to take it out again.
    // The callback is dropped without being called.
    Decline();
    return false;
  }
  const CefRefPtr<CPB_TimeCapsuleHandler> self(this);
  // Declared outside the locked block so that the table's reference and any other contents are
  // released after the lock is.
  Outcome refused;
  bool taken = false;
  {
    std::lock_guard guard(Table().lock);
    if (Done(state_)) return false;  // declined before the engine got here
    PendingTable& table = Table();
    const size_t size = request.body->size();
    // heldBytes never exceeds the limit, so the subtraction cannot wrap, while a sum could. With
    // 100 MiB held, a body of 28 MiB still fits and one byte more is refused.
    if (table.queuedSends >= kMaxQueuedSends || size > kMaxWaitingSendBytes - table.heldBytes) {
      refused = FinishLocked(State::kDeclined);
    } else {
      taken = true;
      ++table.queuedSends;
      table.heldBytes += size;
      heldBytes_ = size;
      requestBody_ = std::move(*request.body);
      // Stored only once the request is taken, so a refused one has no callback to fire later.
      callback_ = std::move(callback);
      state_ = State::kSending;
      // The time-out runs from here, whatever the tunnel does meanwhile.
      timeout_ = Runner()->PostDelayedTask([self] { self->Execute(); }, kTimeCapsuleTimeoutMs);
    }
  }
  if (!taken) return false;
  // Posted with the lock released: an InlineTunnelCaller runs SendHeldBody right here, and that
  // takes the same lock, which is not recursive.
  Caller()->Post([self] { self->SendHeldBody(); });
  return true;
}

void CPB_TimeCapsuleHandler::SendHeldBody() {
  std::vector<uint8_t> body;
  {
    std::lock_guard guard(Table().lock);
    // The task has left the queue whether or not it still sends, so the count drops before the
    // state is looked at.
    --Table().queuedSends;
    if (state_ != State::kSending) return;  // answered before its send began
    // The move empties requestBody_, which tells FinishLocked that the bytes are now in the
    // tunnel's hands and not its own to give back.
    body = std::move(requestBody_);
  }
  SendRequest(body);
  std::lock_guard guard(Table().lock);
  // A send that blocks keeps its bytes counted, even when the time-out answers the request
  // meanwhile. The exchange to 0 keeps them from being subtracted twice.
  Table().heldBytes -= std::exchange(heldBytes_, 0);
}

bool CPB_TimeCapsuleHandler::SendRequest(const std::vector<uint8_t>& requestBody) {
  {
    std::lock_guard guard(Table().lock);
    if (state_ != State::kSending) return false;
  }
  // No table lock is held here, since the send may block and the reply's path through Find needs
  // that lock.
  if (PostToGame(0, requestBody)) {
    std::lock_guard guard(Table().lock);
    // The reply or the time-out can come before the send returns; a finished request must not go
    // back to waiting.
    if (state_ == State::kSending) state_ = State::kWaiting;
    return true;
  }
  const CefRefPtr<CPB_TimeCapsuleHandler> self(this);
  // Posted rather than called, because the engine's callback belongs on the completion runner and
  // this is the tunnel caller's thread.
  Runner()->PostTask([self] { self->FailSend(); });
  return false;
}

CPB_TimeCapsuleHandler::Outcome CPB_TimeCapsuleHandler::FinishLocked(State to) {
  SKYLUME_DCHECK(!Done(state_), "a request finishes once");
  state_ = to;
  // Everything to be let go is moved into the result, and the caller cancels, calls and destroys
  // it after unlocking.
  Outcome outcome{std::move(callback_), std::exchange(timeout_, DelayedTask()), nullptr, {}};
  // A body not yet handed to the tunnel goes with the request.
  if (!requestBody_.empty()) {
    Table().heldBytes -= std::exchange(heldBytes_, 0);
    outcome.body = std::move(requestBody_);
  }
  const auto it = Table().handlers.find(requestId_);
  if (it != Table().handlers.end() && it->second.get() == this) {
    // Moved out before the erase, so that removing the entry cannot destroy the handler while this
    // method still runs on it.
    outcome.entry = std::move(it->second);
    Table().handlers.erase(it);
  }
  return outcome;
}

void CPB_TimeCapsuleHandler::FailSend() {
  Outcome outcome;
  {
    std::lock_guard guard(Table().lock);
    if (state_ != State::kSending) return;  // answered meanwhile
    outcome = FinishLocked(State::kDeclined);
  }
  outcome.timeout.Cancel();
  // Cancel is how the engine learns that a request it saw accepted will get no answer.
  if (outcome.callback != nullptr) outcome.callback->Cancel();
}

bool CPB_TimeCapsuleHandler::PostToGame(int32_t type, const std::vector<uint8_t>& payload) {
  // The frame's length is an int32_t; this bound keeps the cast below exact.
  if (payload.size() > static_cast<size_t>(INT32_MAX)) return false;
  const TunnelLibrary& tunnel = Tunnel();
  const int32_t handle = ConnectedHandle(tunnel);
  if (handle == 0) return false;
  return tunnel.SendFrame(handle, type, requestId_, payload.data(),
                          static_cast<int32_t>(payload.size())) == 0;
}

void CPB_TimeCapsuleHandler::SetReply(std::vector<uint8_t> reply) {
  {
    std::lock_guard guard(Table().lock);
    // A late reply must not change a body the engine may already be reading. Of two replies before
    // completion, the later one stands.
    if (!Done(state_)) body_ = std::move(reply);
  }
  const CefRefPtr<CPB_TimeCapsuleHandler> self(this);
  // Posted even when the reply was dropped; Execute then finds the request done and returns.
  Runner()->PostTask([self] { self->Execute(); });
}

void CPB_TimeCapsuleHandler::Execute() {
  Outcome outcome;
  {
    std::lock_guard guard(Table().lock);
    if (Done(state_)) return;
    outcome = FinishLocked(State::kCompleted);
  }
  // A pending time-out would hold the handler and a main-loop source for
  // the full 5 s; thousands of them slow every main-loop iteration.
  outcome.timeout.Cancel();
  // Continue may lead straight to GetResponseHeaders, which takes the table lock.
  if (outcome.callback != nullptr) outcome.callback->Continue();
}

void CPB_TimeCapsuleHandler::Decline() {
  Outcome outcome;
  {
    std::lock_guard guard(Table().lock);
    if (Done(state_)) return;
    outcome = FinishLocked(State::kDeclined);
  }
  // The callback in outcome is released without being called: a decline gives the engine neither
  // Continue nor Cancel.
  outcome.timeout.Cancel();
}

CPB_TimeCapsuleHandler::State CPB_TimeCapsuleHandler::state() const {
  std::lock_guard guard(Table().lock);
  return state_;
}

void CPB_TimeCapsuleHandler::GetResponseHeaders(TunnelResponse& response) {
  std::lock_guard guard(Table().lock);
  // Decided once: the body decides, not which completion ran first, so a reply
  // that came in just before the time-out fired is still delivered. An empty
  // reply reads as no reply.
  if (!answerFixed_) {
    // Remembered in a flag because the next line fills the body; a second call judging by the body
    // would report 200 instead of 500.
    timedOut_ = body_.empty();
    if (timedOut_) body_.assign(kTimeoutBody, kTimeoutBody + sizeof kTimeoutBody - 1);
    answerFixed_ = true;
  }
  response.status = timedOut_ ? 500 : 200;
  response.mime = kTimeCapsuleMime;
  response.length = static_cast<int64_t>(body_.size());
}

void OnGameMessage(int32_t, int32_t type, int32_t id, const uint8_t* payload, int32_t length) {
  // A negative length has to be refused before it is used to form the end of the payload range.
  if (type != 0 || length < 0) return;
  const CefRefPtr<CPB_TimeCapsuleHandler> handler = PendingRequests::Find(id);
  // An id that has timed out or was never given is no longer, or not, in the table, and its reply
  // ends here.
  if (handler == nullptr) return;
  handler->SetReply(std::vector<uint8_t>(payload, payload + length));
}

CefRefPtr<ResourceHandler> MySchemeHandlerFactory::Create(const std::string& url) const {
  CEF_REQUIRE_IO_THREAD();
  // Only the host matters here. Left encoded and parsed leniently, so query
  // bytes such as %00 or non-UTF-8 escapes do not turn a time-capsule request
  // into a different one.
  const auto uri = Adopt(g_uri_parse(
      url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
      nullptr));
  // g_strcmp0 accepts the null host of a URL without one. The comparison is case-sensitive.
  if (uri != nullptr && g_strcmp0(g_uri_get_host(uri.get()), kTimeCapsuleHost) == 0) {
    return CreateTimeCapsuleHandler();
  }
  return new MyResourceHandler();
}

int32_t CurrentGameConnection() {
  std::lock_guard guard(g_connectionLock);
  return GameConnection;
}

void SetTimeCapsuleTunnel(TunnelLibrary* tunnel) {
  {
    Injection& injection = Injected();
    std::lock_guard guard(injection.lock);
    injection.tunnel = tunnel != nullptr ? tunnel : &ProcessTunnel();
  }
  std::lock_guard guard(g_connectionLock);
  // The old handle belongs to the previous library, so the next send opens a connection through
  // the new one. The two locks are taken in turn, not nested.
  GameConnection = 0;
}

void SetCompletionRunner(std::shared_ptr<CompletionRunner> runner) {
  Injection& injection = Injected();
  std::lock_guard guard(injection.lock);
  // Null is replaced here, so code that calls Runner need not check for it.
  injection.runner = runner != nullptr ? std::move(runner) : std::make_shared<MainThreadRunner>();
}

void SetTunnelCaller(std::shared_ptr<TunnelCaller> caller) {
  Injection& injection = Injected();
  std::lock_guard guard(injection.lock);
  injection.caller = caller != nullptr ? std::move(caller) : std::make_shared<InlineTunnelCaller>();
}

void BindTunnelInBackground() {
  // Tunnel() is looked up when the task runs, so it is the library set at that moment that gets
  // bound. The result is not needed here.
  Caller()->Post([] { Tunnel().IsUsable(); });
}
