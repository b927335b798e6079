#pragma once

#include <memory>
#include <string>

#include "http/transport.hpp"

namespace xhs {

struct CurlTransportOptions {
  // Extra certificate authorities to trust (PEM file); empty: the system's only.
  std::string caFile;
};

// The libcurl transport: HTTP/1.1, exactly the given header block plus Host and
// Content-Length, redirects followed hop by hop by the rules of http/redirect_policy.hpp,
// the idle time-out and the stall floor watched over the whole exchange.
class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(CurlTransportOptions options = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  bool CheckPlatform() override;
  bool OpenSession(std::string_view proxyName) override;
  bool SetTimeouts(std::int64_t milliseconds) override;
  bool Connect(std::string_view host, int port) override;
  bool OpenRequest(std::string_view verb, std::string_view objectName, bool secure) override;
  bool SetCredentials(CredentialTarget target, std::string_view user,
                      std::string_view password) override;
  bool SetCookieHandling(bool enabled) override;
  bool DisableRedirects() override;
  bool AddRequestHeaders(std::string_view block) override;
  bool SendRequest(const Bytes& body) override;
  bool ReceiveResponse() override;
  bool ReadBody(Bytes& body) override;
  std::optional<Text> QueryRawHeaders() override;
  void Close() override;

  // libcurl handles alive in the whole process, for tests of the clean-up.
  static int OpenHandles();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace xhs
