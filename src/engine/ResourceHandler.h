// What the engine asks of the program's resource handlers, and the request
// and response it hands them: the engine side of a registered scheme.
//
// Ownership: handlers, callbacks and factories are reference counted
// (RefCounted, held through CefRefPtr) like every engine object; the engine
// holds a handler until it has read the response or given up on the request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RefCounted.h"

struct TunnelRequest {
  std::string url;
  // nullopt: the request has no body at all (GET); an empty vector is a body
  // of 0 bytes.
  std::optional<std::vector<uint8_t>> body;
};

struct TunnelResponse {
  int32_t status = 0;
  std::string mime;
  int64_t length = 0;
};

class ResponseCallback : public RefCounted {
 public:
  // The response is ready: headers and body may now be read.
  virtual void Continue() = 0;
  // The handler gave up on a request it had taken: the request fails.
  virtual void Cancel() = 0;
};

class ResourceHandler : public RefCounted {
 public:
  // true: the handler takes the request and calls callback->Continue() once,
  // now or later. false: declined, the callback is never called.
  virtual bool ProcessRequest(TunnelRequest request, CefRefPtr<ResponseCallback> callback) = 0;
  // Only after Continue.
  virtual void GetResponseHeaders(TunnelResponse& response) = 0;
  // Copies up to bytesToRead bytes from where the last call stopped; false
  // with bytesRead 0 once everything was delivered.
  virtual bool ReadResponse(uint8_t* out, int32_t bytesToRead, int32_t& bytesRead) = 0;
  // The engine gives up on the request before or instead of ProcessRequest;
  // frees whatever the handler holds for it. Safe to call more than once.
  virtual void Decline() {}
  // Whether the handler wants the request's body; the engine reads a body
  // for no other handler.
  virtual bool ReadsRequestBody() const { return false; }
};

// Makes the handler of each request of a registered scheme and domain.
class SchemeHandlerFactory : public RefCounted {
 public:
  virtual CefRefPtr<ResourceHandler> Create(const std::string& url) const = 0;
};
