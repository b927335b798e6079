#pragma once

#include <memory>

#include "http/transport.hpp"

namespace xhs {

// The WinHttp transport: one WinHttp call per stage, on an asynchronous session whose
// completions the caller's thread waits for while it keeps the window responsive.
// Exactly the given header block goes out, with what WinHttp adds for HTTP itself (Host,
// Connection, Content-Length); redirects are followed hop by hop by the rules of
// http/redirect_policy.hpp.
class WinHttpTransport final : public Transport {
 public:
  WinHttpTransport();
  ~WinHttpTransport() override;
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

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

  // WinHttp handles open in the whole process, for tests of the clean-up.
  static int OpenHandles();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace xhs
