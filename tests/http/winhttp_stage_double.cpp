#include "http/winhttp_stage_double.hpp"

namespace xhs::test {

bool WinHttpStageDouble::Fails(RequestFailure stage, const char* name) {
  calls_.push_back(name);
  return failAt_ == stage;
}

bool WinHttpStageDouble::CheckPlatform() {
  return !Fails(RequestFailure::kPlatform, "CheckPlatform") && real_.CheckPlatform();
}
bool WinHttpStageDouble::OpenSession(std::string_view proxyName) {
  return !Fails(RequestFailure::kSession, "OpenSession") && real_.OpenSession(proxyName);
}
bool WinHttpStageDouble::SetTimeouts(std::int64_t milliseconds) {
  return !Fails(RequestFailure::kTimeouts, "SetTimeouts") && real_.SetTimeouts(milliseconds);
}
bool WinHttpStageDouble::Connect(std::string_view host, int port) {
  return !Fails(RequestFailure::kConnection, "Connect") && real_.Connect(host, port);
}
bool WinHttpStageDouble::OpenRequest(std::string_view verb, std::string_view objectName,
                                     bool secure) {
  return !Fails(RequestFailure::kRequest, "OpenRequest") &&
         real_.OpenRequest(verb, objectName, secure);
}
bool WinHttpStageDouble::SetCredentials(CredentialTarget target, std::string_view user,
                                        std::string_view password) {
  bool fails =
      Fails(RequestFailure::kCredentials,
            target == CredentialTarget::kServer ? "SetServerCredentials" : "SetProxyCredentials") &&
      target == failingTarget_;
  return !fails && real_.SetCredentials(target, user, password);
}
bool WinHttpStageDouble::SetCookieHandling(bool enabled) {
  return !Fails(RequestFailure::kCookieSwitch, "SetCookieHandling") &&
         real_.SetCookieHandling(enabled);
}
bool WinHttpStageDouble::DisableRedirects() {
  return !Fails(RequestFailure::kRedirectSwitch, "DisableRedirects") && real_.DisableRedirects();
}
bool WinHttpStageDouble::AddRequestHeaders(std::string_view block) {
  return !Fails(RequestFailure::kHeaders, "AddRequestHeaders") && real_.AddRequestHeaders(block);
}
bool WinHttpStageDouble::SendRequest(const Bytes& body) {
  return !Fails(RequestFailure::kSend, "SendRequest") && real_.SendRequest(body);
}
bool WinHttpStageDouble::ReceiveResponse() {
  return !Fails(RequestFailure::kReceive, "ReceiveResponse") && real_.ReceiveResponse();
}
bool WinHttpStageDouble::ReadBody(Bytes& body) {
  calls_.push_back("ReadBody");
  return real_.ReadBody(body);
}
std::optional<Text> WinHttpStageDouble::QueryRawHeaders() {
  calls_.push_back("QueryRawHeaders");
  if (failHeaderQuery_) return std::nullopt;
  return real_.QueryRawHeaders();
}
void WinHttpStageDouble::Close() {
  calls_.push_back("Close");
  real_.Close();
}

}  // namespace xhs::test
