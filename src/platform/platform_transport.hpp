#pragma once

#include <memory>
#include <string>

#include "platform/transfer_policy.hpp"
#include "platform/transport.hpp"

namespace xhs {

// The transport over the HTTP library of the OS the program is built for: libcurl on
// Linux, WinHttp (one call per stage, on an asynchronous session) on Windows. Exactly
// the given header block goes out, with what the library adds for HTTP itself (Host,
// Content-Length; WinHttp's Connection); redirects are followed hop by hop by the rules
// of redirect_policy.hpp, the idle time-out and the stall floor watched over the
// whole exchange, while the caller's window stays responsive.
class PlatformTransport final : public Transport {
 public:
  explicit PlatformTransport(TransferSettings settings = {});
  ~PlatformTransport() override;
  PlatformTransport(const PlatformTransport&) = delete;
  PlatformTransport& operator=(const PlatformTransport&) = delete;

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

  // The library's handles open in the whole process, for tests of the clean-up.
  static int OpenHandles();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace xhs
