#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.hpp"
#include "text/text.hpp"

namespace xhs {

enum class CredentialTarget { kServer, kProxy };

// One request's exchange, one stage per call in the order WebRequest makes them. Each
// stage answers false when it fails; the failure texts are numbered by the stage.
// Close releases everything and may be called more than once; the destructor closes.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual bool CheckPlatform() = 0;                           // 700
  virtual bool OpenSession(std::string_view proxyName) = 0;   // 702
  virtual bool SetTimeouts(std::int64_t milliseconds) = 0;    // 705
  virtual bool Connect(std::string_view host, int port) = 0;  // 703
  virtual bool OpenRequest(std::string_view verb, std::string_view objectName,
                           bool secure) = 0;  // 704
  virtual bool SetCredentials(CredentialTarget target, std::string_view user,
                              std::string_view password) = 0;  // 707
  virtual bool SetCookieHandling(bool enabled) = 0;            // 708
  virtual bool DisableRedirects() = 0;                         // 709
  virtual bool AddRequestHeaders(std::string_view block) = 0;  // 710
  // body must stay alive until Close.
  virtual bool SendRequest(const Bytes& body) = 0;  // 711
  // True once the header block of the final response (after redirects) is complete.
  virtual bool ReceiveResponse() = 0;  // 712
  // Appends the body in arrival order; false when reading broke off. Throws
  // std::bad_alloc when the body cannot be held.
  virtual bool ReadBody(Bytes& body) = 0;  // 713
  // The final response's header block, CRLF after each line and an empty line at the end.
  virtual std::optional<Text> QueryRawHeaders() = 0;
  virtual void Close() = 0;
  // Why the last stage that answered false failed, where the transport can tell (a
  // refused connection, a reset, a time-out); nullopt where it cannot.
  virtual std::optional<Failure> LastFailure() const { return std::nullopt; }
  // The addresses the request was sent to so far, in order: the first, then every redirect
  // taken. A redirect refused, or one whose request could not be set up, is not there.
  virtual std::vector<std::string> Hops() const { return {}; }
};

}  // namespace xhs
