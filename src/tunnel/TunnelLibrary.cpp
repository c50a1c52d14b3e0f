#include "TunnelLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "CheckedLoad.h"
#include "ProgramDirectory.h"
#include "TunnelFrame.h"

namespace {

// Handle -> handler for every connection opened in this process. The receive
// function Connect takes carries no context, so the table is process-wide.
class ConnectionHandlers {
 public:
  // Never destroyed: delivery threads of the library may still call in while
  // the process runs its exit handlers.
  static ConnectionHandlers& Instance() {
    static auto* handlers = new ConnectionHandlers;
    return *handlers;
  }

  void Set(int32_t handle, TunnelMessageHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[handle] = handler;
  }

  TunnelMessageHandler Find(int32_t handle) const {
    std::lock_guard lock(mutex_);
    const auto it = handlers_.find(handle);
    return it == handlers_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int32_t, TunnelMessageHandler> handlers_;
};

template <typename Function>
Function Export(void* module, const char* name) {
  return reinterpret_cast<Function>(dlsym(module, name));
}

}  // namespace

const char* const kTunnelLibraryName = "libchanlink.so";
const char* const kTunnelLibraryFallback = "../libchanlink.so";

namespace {

// Windows searches the application's directory first for a bare name. The
// program's RUNPATH $ORIGIN does the same, but a sanitizer's dlopen
// interceptor hides the caller's RUNPATH, so that directory is also named.
std::string BesideTheProgram() { return ProgramDirectory() + "/" + kTunnelLibraryName; }

}  // namespace

TunnelLibrary& ProcessTunnel() {
  static auto* tunnel =
      new TunnelLibrary({BesideTheProgram(), kTunnelLibraryName, kTunnelLibraryFallback});
  return *tunnel;
}

TunnelLibrary::TunnelLibrary(const std::vector<std::string>& paths)
    : load_(std::make_unique<CheckedLibraryLoad>(paths)) {}

void TunnelLibrary::Bind() const {
  std::call_once(bound_, [this] {
    // A damaged file counts as a missing one, with a line saying why.
    module_ = load_->Finish([](const std::string& file, const std::string& reason) {
      std::fprintf(stderr, "skylume: ignoring the tunnel library %s: %s\n", file.c_str(),
                   reason.c_str());
    });
    load_.reset();
    if (module_ == nullptr) return;
    start_ = Export<TunnelStartFunction>(module_, "Start");
    connect_ = Export<TunnelConnectFunction>(module_, "Connect");
    send_ = Export<TunnelSendFunction>(module_, "Send");
    close_ = Export<TunnelCloseFunction>(module_, "Close");
  });
}

bool TunnelLibrary::IsUsable() const {
  Bind();
  return module_ != nullptr && start_ != nullptr && connect_ != nullptr && send_ != nullptr &&
         close_ != nullptr;
}

int32_t TunnelLibrary::OpenConnection(const char* address, TunnelMessageHandler handler) const {
  if (!IsUsable()) return kTunnelUnusable;
  if (address == nullptr) return 0;
  const int32_t handle = connect_(address, &TunnelLibrary::DispatchIncoming);
  if (handle != 0) ConnectionHandlers::Instance().Set(handle, handler);
  return handle;
}

int32_t TunnelLibrary::SendFrame(int32_t handle, int32_t type, int32_t id, const uint8_t* payload,
                                 int32_t length) const {
  if (!IsUsable()) return kTunnelUnusable;
  constexpr auto kMaxPayload = static_cast<int32_t>(INT32_MAX - kFrameHeaderBytes);
  if (length < 0 || length > kMaxPayload || (payload == nullptr && length > 0)) {
    return kTunnelBadFrame;
  }
  const std::vector<uint8_t> frame = EncodeFrame(type, id, payload, static_cast<size_t>(length));
  return send_(handle, frame.data(), static_cast<int32_t>(frame.size()));
}

void TunnelLibrary::DispatchIncoming(int32_t handle, const uint8_t* data, int32_t length) {
  if (data == nullptr || length < static_cast<int32_t>(kFrameHeaderBytes)) return;
  const TunnelMessageHandler handler = ConnectionHandlers::Instance().Find(handle);
  if (handler == nullptr) return;
  // Called without the table's lock so a handler may open connections itself.
  handler(handle, LoadLe32(data), LoadLe32(data + 4), data + kFrameHeaderBytes,
          length - static_cast<int32_t>(kFrameHeaderBytes));
}

std::string MakeTunnelAddress(std::string_view tunnelId) {
  char address[64] = {};
  std::snprintf(address, sizeof address, "ipc:///tmp/norvale/%.*s_%d.ipc",
                static_cast<int>(tunnelId.size()), tunnelId.data(), 0);
  return address;
}
