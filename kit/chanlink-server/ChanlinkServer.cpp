// The game's end of the stand-in tunnel: an nng pair1 listener at the
// address the program dials, a thread that hands each frame to the game, and
// replies from any thread.
#include <nng/nng.h>
#include <nng/protocol/pair1/pair.h>
#include <skylume/chanlink-server.h>
#include <sys/un.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KitStatus.h"
#include "SocketDirectory.h"
#include "TunnelFrame.h"
#include "UserDirectory.h"

struct SkylumeChanlinkServer {
  nng_socket socket = NNG_SOCKET_INITIALIZER;
  SkylumeChanlinkReceive receive = nullptr;
  void* context = nullptr;
  std::string address;
  std::atomic<bool> stopping{false};
  std::thread reader;
};

namespace {

using skylume_chanlink_server::PlaceError;
using skylume_kit::Fail;
using skylume_kit::Ok;
using skylume_kit::ReadSized;

constexpr int kSendQueueDepth = 4096;
// A reply that cannot be queued for this long is dropped, so a vanished
// program cannot wedge the game's threads.
constexpr nng_duration kSendTimeoutMs = 1000;
// How often the waiting reader looks whether the server is stopping.
constexpr nng_duration kReaderPollMs = 100;

void ReadLoop(SkylumeChanlinkServer* server) {
  for (;;) {
    nng_msg* message = nullptr;
    const int rv = nng_recvmsg(server->socket, &message, 0);
    if (rv == NNG_ECLOSED) return;
    if (rv == NNG_ETIMEDOUT) {
      if (server->stopping.load()) return;
      continue;
    }
    if (rv != 0) continue;
    const auto* data = static_cast<const uint8_t*>(nng_msg_body(message));
    const size_t length = nng_msg_len(message);
    SkylumeChanlinkFrame frame{};
    if (length < kFrameHeaderBytes) {
      frame.malformed = true;
      frame.payload = data;
      frame.length = length;
    } else {
      frame.type = LoadLe32(data);
      frame.id = LoadLe32(data + 4);
      frame.payload = data + kFrameHeaderBytes;
      frame.length = length - kFrameHeaderBytes;
    }
    server->receive(server->context, server, &frame);
    nng_msg_free(message);
  }
}

SkylumeStatus SendBytes(SkylumeChanlinkServer* server, const void* bytes, size_t length,
                        SkylumeError* error) {
  // nng copies; it wants a non-null pointer even for nothing.
  static const uint8_t kNothing = 0;
  const int rv =
      nng_send(server->socket, const_cast<void*>(length > 0 ? bytes : &kNothing), length, 0);
  if (rv != 0) {
    return Fail(error, SKYLUME_E_SEND,
                std::string("the frame was not queued for the program: ") + nng_strerror(rv));
  }
  return Ok(error);
}

}  // namespace

extern "C" {

SkylumeStatus skylume_chanlink_server_listen(const SkylumeChanlinkServerOptions* given,
                                             SkylumeChanlinkServer** server, SkylumeError* error) {
  if (given == nullptr || server == nullptr) {
    return Fail(error, SKYLUME_E_INVALID, "options and a place for the server are required");
  }
  *server = nullptr;
  SkylumeChanlinkServerOptions options;
  if (const SkylumeStatus read =
          ReadSized(*given, options, "SkylumeChanlinkServerOptions", error)) {
    return read;
  }
  if (options.tunnel_id == nullptr || options.receive == nullptr) {
    return Fail(error, SKYLUME_E_INVALID, "a tunnel id and a receive function are required");
  }
  const std::string id = options.tunnel_id;
  if (!skylume_chanlink_server::IsValidTunnelId(id)) {
    return Fail(error, SKYLUME_E_INVALID, "tunnel id must be 1 to 19 letters, digits, '-' or '_'");
  }
  const std::string directory = options.directory != nullptr
                                    ? options.directory
                                    : skylume_chanlink_server::UserSocketDirectory();
  const std::string path = directory + "/" + id + "_0.ipc";
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return Fail(error, SKYLUME_E_INVALID, "socket path too long: " + path);
  }
  std::string reason;
  if (!skylume_chanlink_server::EnsurePrivateDirectory(directory, reason)) {
    return Fail(error, SKYLUME_E_DIRECTORY, reason);
  }
  switch (skylume_chanlink_server::ClearStaleSocket(path, reason)) {
    case PlaceError::kNone:
      break;
    case PlaceError::kInUse:
      return Fail(error, SKYLUME_E_IN_USE, reason);
    default:
      return Fail(error, SKYLUME_E_DIRECTORY, reason);
  }
  auto created = std::make_unique<SkylumeChanlinkServer>();
  created->address = "ipc://" + path;
  created->receive = options.receive;
  created->context = options.context;
  int rv = nng_pair1_open(&created->socket);
  if (rv == 0) {
    nng_socket_set_size(created->socket, NNG_OPT_RECVMAXSZ,
                        SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES);
    nng_socket_set_int(created->socket, NNG_OPT_SENDBUF, kSendQueueDepth);
    nng_socket_set_ms(created->socket, NNG_OPT_SENDTIMEO, kSendTimeoutMs);
    nng_socket_set_ms(created->socket, NNG_OPT_RECVTIMEO, kReaderPollMs);
    rv = nng_listen(created->socket, created->address.c_str(), nullptr, 0);
    if (rv != 0) nng_close(created->socket);
  }
  if (rv != 0) {
    return Fail(error, SKYLUME_E_LISTEN,
                "cannot listen at " + created->address + ": " + nng_strerror(rv));
  }
  SkylumeChanlinkServer* listening = created.release();
  *server = listening;
  listening->reader = std::thread(ReadLoop, listening);
  return Ok(error);
}

SkylumeStatus skylume_chanlink_server_reply(SkylumeChanlinkServer* server, int32_t type, int32_t id,
                                            const void* payload, size_t length,
                                            SkylumeError* error) {
  if (server == nullptr || (payload == nullptr && length > 0)) {
    return Fail(error, SKYLUME_E_INVALID, "a server, and a payload when the length is not 0");
  }
  if (length > SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES - kFrameHeaderBytes) {
    return Fail(error, SKYLUME_E_TOO_LARGE,
                "the payload is " + std::to_string(length) + " bytes; at most " +
                    std::to_string(SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES - kFrameHeaderBytes) +
                    " fit a frame");
  }
  const std::vector<uint8_t> frame =
      EncodeFrame(type, id, static_cast<const uint8_t*>(payload), length);
  return SendBytes(server, frame.data(), frame.size(), error);
}

SkylumeStatus skylume_chanlink_server_send_raw(SkylumeChanlinkServer* server, const void* bytes,
                                               size_t length, SkylumeError* error) {
  if (server == nullptr || (bytes == nullptr && length > 0)) {
    return Fail(error, SKYLUME_E_INVALID, "a server, and bytes when the length is not 0");
  }
  if (length > SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES) {
    return Fail(error, SKYLUME_E_TOO_LARGE,
                "the message is " + std::to_string(length) + " bytes; at most " +
                    std::to_string(SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES) + " cross");
  }
  return SendBytes(server, bytes, length, error);
}

const char* skylume_chanlink_server_address(const SkylumeChanlinkServer* server) {
  return server != nullptr ? server->address.c_str() : "";
}

void skylume_chanlink_server_close(SkylumeChanlinkServer* server) {
  if (server == nullptr) return;
  // The reader leaves at its next look at `stopping`; only then is the socket
  // closed (which removes the socket file): nng_close while another thread
  // sits in nng_recvmsg can hang.
  server->stopping = true;
  if (server->reader.joinable()) server->reader.join();
  nng_close(server->socket);
  delete server;
}

}  // extern "C"
