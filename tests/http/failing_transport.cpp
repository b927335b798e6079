#include "http/failing_transport.hpp"

namespace xhs::test {

bool FailingTransport::Fails(RequestFailure stage, const char* name) {
  calls_.push_back(name);
  if (failAt_ == stage) failed_ = true;
  return failAt_ == stage;
}

std::optional<Failure> FailingTransport::LastFailure() const {
  if (failed_) return std::nullopt;
  return real_.LastFailure();
}

bool FailingTransport::CheckPlatform() {
  return !Fails(RequestFailure::kPlatform, "CheckPlatform") && real_.CheckPlatform();
}
bool FailingTransport::OpenSession(std::string_view proxyName) {
  return !Fails(RequestFailure::kSession, "OpenSession") && real_.OpenSession(proxyName);
}
bool FailingTransport::SetTimeouts(std::int64_t milliseconds) {
  return !Fails(RequestFailure::kTimeouts, "SetTimeouts") && real_.SetTimeouts(milliseconds);
}
bool FailingTransport::Connect(std::string_view host, int port) {
  return !Fails(RequestFailure::kConnection, "Connect") && real_.Connect(host, port);
}
bool FailingTransport::OpenRequest(std::string_view verb, std::string_view objectName,
                                   bool secure) {
  return !Fails(RequestFailure::kRequest, "OpenRequest") &&
         real_.OpenRequest(verb, objectName, secure);
}
bool FailingTransport::SetCredentials(CredentialTarget target, std::string_view user,
                                      std::string_view password) {
  bool fails =
      Fails(RequestFailure::kCredentials,
            target == CredentialTarget::kServer ? "SetServerCredentials" : "SetProxyCredentials") &&
      target == failingTarget_;
  return !fails && real_.SetCredentials(target, user, password);
}
bool FailingTransport::SetCookieHandling(bool enabled) {
  return !Fails(RequestFailure::kCookieSwitch, "SetCookieHandling") &&
         real_.SetCookieHandling(enabled);
}
bool FailingTransport::DisableRedirects() {
  return !Fails(RequestFailure::kRedirectSwitch, "DisableRedirects") && real_.DisableRedirects();
}
bool FailingTransport::AddRequestHeaders(std::string_view block) {
  return !Fails(RequestFailure::kHeaders, "AddRequestHeaders") && real_.AddRequestHeaders(block);
}
bool FailingTransport::SendRequest(const Bytes& body) {
  return !Fails(RequestFailure::kSend, "SendRequest") && real_.SendRequest(body);
}
bool FailingTransport::ReceiveResponse() {
  return !Fails(RequestFailure::kReceive, "ReceiveResponse") && real_.ReceiveResponse();
}
bool FailingTransport::ReadBody(Bytes& body) {
  calls_.push_back("ReadBody");
  return real_.ReadBody(body);
}
std::optional<Text> FailingTransport::QueryRawHeaders() {
  calls_.push_back("QueryRawHeaders");
  if (failHeaderQuery_) return std::nullopt;
  return real_.QueryRawHeaders();
}
void FailingTransport::Close() {
  calls_.push_back("Close");
  real_.Close();
}

}  // namespace xhs::test
