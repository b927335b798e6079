#include "http/failure_texts.hpp"

#include "text/user_texts.hpp"

namespace xhs {

namespace {

// Without a default, so that the compiler names a code left out here.
const UserText* TextOf(RequestFailure failure) {
  using namespace texts;
  switch (failure) {
    case RequestFailure::kPlatform:
      return &kFailurePlatform;
    case RequestFailure::kUrl:
      return &kFailureUrl;
    case RequestFailure::kSession:
      return &kFailureSession;
    case RequestFailure::kConnection:
      return &kFailureConnection;
    case RequestFailure::kRequest:
      return &kFailureRequest;
    case RequestFailure::kTimeouts:
      return &kFailureTimeouts;
    case RequestFailure::kCredentials:
      return &kFailureCredentials;
    case RequestFailure::kCookieSwitch:
      return &kFailureCookieSwitch;
    case RequestFailure::kRedirectSwitch:
      return &kFailureRedirectSwitch;
    case RequestFailure::kHeaders:
      return &kFailureHeaders;
    case RequestFailure::kSend:
      return &kFailureSend;
    case RequestFailure::kReceive:
      return &kFailureReceive;
    case RequestFailure::kRead:
      return &kFailureRead;
  }
  return nullptr;
}

}  // namespace

Text FailureText(RequestFailure failure) {
  const UserText* text = TextOf(failure);
  return text ? Text(text->cp936) : Text();
}

}  // namespace xhs
