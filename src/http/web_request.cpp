#include "http/web_request.hpp"

#include <new>

#include "http/evaluate.hpp"
#include "http/failure_texts.hpp"
#include "http/headers.hpp"
#include "http/prepare.hpp"
#include "platform/pending_events.hpp"
#include "platform/platform_transport.hpp"

namespace xhs {

namespace {

// Why a stage failed: what the transport tells, else the stage itself.
Failure CauseOf(const Transport& transport, RequestFailure failure) {
  if (std::optional<Failure> told = transport.LastFailure()) return *told;
  const FailureCause cause =
      failure == RequestFailure::kUrl ? FailureCause::kBadAddress : FailureCause::kOther;
  return Failure::Of(cause, FailureText(failure));
}

// Where the request went, in the answer and in its failure alike.
void TakeHops(const Transport& transport, WebResponse& response) {
  response.hops = transport.Hops();
  if (response.failure) response.failure->hops = response.hops;
}

// Ends a failed request: the failure text and its cause, the hops so far, the pending
// events unless the stage skips them, and the transport closed.
WebResponse Fail(Transport& transport, WebResponse response, RequestFailure failure) {
  response.status = FailureText(failure);
  response.failure = CauseOf(transport, failure);
  TakeHops(transport, response);
  bool quiet = failure == RequestFailure::kPlatform || failure == RequestFailure::kCredentials ||
               failure == RequestFailure::kCookieSwitch ||
               failure == RequestFailure::kRedirectSwitch;
  if (!quiet) ProcessPendingEvents();
  transport.Close();
  return response;
}

}  // namespace

WebResponse WebRequestOver(Transport& transport, const WebRequestParams& params) {
  WebResponse response;
  response.sendCookies = params.sendCookies;
  response.receivedCookies = params.receivedCookies;
  auto fail = [&](RequestFailure failure) { return Fail(transport, std::move(response), failure); };

  if (!transport.CheckPlatform()) return fail(RequestFailure::kPlatform);
  std::optional<PreparedRequest> request = PrepareRequest(params);
  if (!request) return fail(RequestFailure::kUrl);
  if (!transport.OpenSession(request->proxyName)) return fail(RequestFailure::kSession);
  if (!transport.SetTimeouts(request->timeoutMilliseconds)) return fail(RequestFailure::kTimeouts);
  if (!transport.Connect(request->url.host, request->url.port)) {
    return fail(RequestFailure::kConnection);
  }
  if (!transport.OpenRequest(request->verb, request->url.objectName, request->url.secure)) {
    return fail(RequestFailure::kRequest);
  }
  if (const auto& server = request->serverCredentials;
      server &&
      !transport.SetCredentials(CredentialTarget::kServer, server->user, server->password)) {
    return fail(RequestFailure::kCredentials);
  }
  if (const auto& proxy = request->proxyCredentials;
      proxy && !transport.SetCredentials(CredentialTarget::kProxy, proxy->user, proxy->password)) {
    return fail(RequestFailure::kCredentials);
  }
  if (!transport.SetCookieHandling(request->cookieHandling)) {
    return fail(RequestFailure::kCookieSwitch);
  }
  if (request->noRedirect && !transport.DisableRedirects()) {
    return fail(RequestFailure::kRedirectSwitch);
  }
  if (!transport.AddRequestHeaders(request->headerBlock)) return fail(RequestFailure::kHeaders);
  if (!transport.SendRequest(request->body)) return fail(RequestFailure::kSend);
  if (!transport.ReceiveResponse()) return fail(RequestFailure::kReceive);

  Bytes body;
  try {
    // A broken body still counts: what arrived is evaluated, and the status text of the
    // header block replaces the failure text.
    if (!transport.ReadBody(body)) {
      response.status = FailureText(RequestFailure::kRead);
      response.failure = CauseOf(transport, RequestFailure::kRead);
    }
    if (std::optional<Text> headerBlock = transport.QueryRawHeaders()) {
      EvaluateResponse(params, WellFormedHeaderBlock(*headerBlock), std::move(body), response);
    }
  } catch (const std::bad_alloc&) {
    // A body that cannot be held, as bytes or as text, is a body that could not be read.
    Bytes().swap(body);
    Text().swap(response.text);
    response.responseBytes.reset();
    response.status = FailureText(RequestFailure::kRead);
    response.failure = Failure::Of(FailureCause::kOutOfMemory, "the body could not be held");
  }
  TakeHops(transport, response);
  ProcessPendingEvents();
  transport.Close();
  return response;
}

WebResponse WebRequest(const WebRequestParams& params) {
  PlatformTransport transport;
  return WebRequestOver(transport, params);
}

}  // namespace xhs
