#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/failure_texts.hpp"
#include "platform/platform_transport.hpp"

namespace xhs::test {

// The platform's real transport with one stage made to fail on command, for the stages
// libcurl or WinHttp cannot be made to fail. Every other stage, and clean-up, is the real one.
class FailingTransport final : public Transport {
 public:
  explicit FailingTransport(std::optional<RequestFailure> failAt,
                            CredentialTarget failingTarget = CredentialTarget::kServer)
      : failAt_(failAt), failingTarget_(failingTarget) {}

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
  // The failure made on command has no library cause; a real stage's keeps its own.
  std::optional<Failure> LastFailure() const override;
  std::vector<std::string> Hops() const override { return real_.Hops(); }

  void FailHeaderQuery() { failHeaderQuery_ = true; }
  // The stages called, in order, "Close" included.
  const std::vector<std::string>& Calls() const { return calls_; }

 private:
  bool Fails(RequestFailure stage, const char* name);

  std::optional<RequestFailure> failAt_;
  CredentialTarget failingTarget_;
  bool failHeaderQuery_ = false;
  bool failed_ = false;  // the stage made to fail was reached
  std::vector<std::string> calls_;
  PlatformTransport real_;
};

}  // namespace xhs::test
