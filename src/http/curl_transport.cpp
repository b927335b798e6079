#include "http/curl_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "http/curl_url.hpp"
#include "http/hop_headers.hpp"
#include "http/proxy_list.hpp"
#include "http/redirect_policy.hpp"
#include "http/wire_headers.hpp"
#include "platform/curl_policy.hpp"
#include "platform/large_buffer.hpp"
#include "platform/pending_events.hpp"
#include "platform/transfer_policy.hpp"
#include "text/ascii.hpp"
#include "text/codepage.hpp"
#include "text/request_target.hpp"

namespace xhs {

namespace {

std::atomic<int> openHandles{0};

// A Content-Length is only a hint for the buffer; a hostile one must not allocate.
constexpr curl_off_t kMaxReserve = 256 << 20;

}  // namespace

struct CurlTransport::State {
  CurlTransportOptions options;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  bool attached = false;

  // The request as the stages configured it.
  std::vector<ProxyEntry> proxies;
  std::string host;
  int port = 0;
  bool secure = false;
  std::string verb;
  std::optional<std::pair<std::string, std::string>> serverCredentials;
  bool followRedirects = true;
  std::vector<std::string> headerLines;  // as given, checked
  const Bytes* body = nullptr;

  // The exchange.
  std::string url;
  Origin firstOrigin;
  Origin origin;  // the current hop's
  int redirects = 0;
  bool sendsBody = false;

  // The current hop.
  HopHeaders head;
  bool prerequestDone = false;
  bool connectRefused = false;  // a proxy's refusal of the tunnel stands as the answer
  bool discardBody = false;
  std::optional<CurlUrl> next;  // the redirect this hop asks for
  bool redirectFailed = false;

  std::optional<std::string> finalHeaders;
  Bytes pending;
  Bytes* sink = nullptr;
  bool outOfMemory = false;  // the body could not be held
  bool done = false;
  CURLcode result = CURLE_OK;

  // No byte moved for this long ends the transfer, whatever stage it is in.
  std::chrono::milliseconds idleLimit{30000};
  std::chrono::steady_clock::time_point lastActivity;
  curl_off_t uploadedSoFar = 0;
  // The stall floor over the whole exchange, redirects included: bytes received (header
  // lines and bodies) and sent by the hops before this one.
  StallWatch stall;
  std::int64_t moved = 0;

  void ResetHop() {
    head = HopHeaders();
    prerequestDone = false;
    discardBody = false;
    next.reset();
    redirectFailed = false;
    done = false;
    result = CURLE_OK;
    lastActivity = std::chrono::steady_clock::now();
    moved += uploadedSoFar;
    uploadedSoFar = 0;
  }

  // Counts upload progress as activity and ends the transfer once nothing moved for the
  // whole limit, or too little for the stall floor.
  void WatchIdle() {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    auto now = std::chrono::steady_clock::now();
    if (uploaded != uploadedSoFar) {
      uploadedSoFar = uploaded;
      lastActivity = now;
    }
    if (!done && (now - lastActivity >= idleLimit || stall.Stalled(moved + uploadedSoFar, now))) {
      done = true;
      result = CURLE_OPERATION_TIMEDOUT;
    }
  }

  // At the end of a final header block: whether and where the hop redirects.
  void DecideRedirect() {
    if (!AsksToFollow(followRedirects, head.Status(), head.Location())) {
      finalHeaders = head.Block();
      return;
    }
    std::optional<CurlUrl> target = ParseCurlUrl(head.Location(), &url);
    std::optional<std::string_view> scheme;
    if (target) scheme = target->origin.scheme;
    switch (StepTo(scheme, origin.scheme == "https", redirects)) {
      case RedirectStep::kAnswer:
        finalHeaders = head.Block();
        return;
      case RedirectStep::kFail:
        redirectFailed = true;
        break;
      case RedirectStep::kFollow:
        next = std::move(target);
        break;
    }
    discardBody = true;
  }

  // A proxy that refused the tunnel answered the request itself, as it does over http:
  // its header block becomes the final one.
  bool TakeConnectRefusal() {
    std::optional<std::string> refusal = head.ConnectRefusal();
    if (prerequestDone || !refusal) return false;
    connectRefused = true;
    finalHeaders = std::move(refusal);
    return true;
  }

  bool FinalBlockDone() const { return connectRefused || head.FinalDone(); }

  void OnHeaderLine(std::string_view line) {
    lastActivity = std::chrono::steady_clock::now();
    if (FinalBlockDone()) return;
    head.Add(line, !prerequestDone);
    if (head.FinalDone()) DecideRedirect();
  }

  bool OnBody(const char* data, std::size_t size) {
    lastActivity = std::chrono::steady_clock::now();
    if (discardBody) return true;
    try {
      Bytes& target = sink ? *sink : pending;
      target.insert(target.end(), data, data + size);
    } catch (...) {
      outOfMemory = true;  // ends the transfer; ReadBody tells its caller
      return false;
    }
    return true;
  }

  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user) {
    try {
      static_cast<State*>(user)->moved += static_cast<std::int64_t>(size * count);
      static_cast<State*>(user)->OnHeaderLine(std::string_view(data, size * count));
    } catch (...) {
      return 0;
    }
    return size * count;
  }
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<State*>(user)->moved += static_cast<std::int64_t>(size * count);
    return static_cast<State*>(user)->OnBody(data, size * count) ? size * count : 0;
  }
  static int PrerequestCallback(void* user, char*, char*, int, int) {
    static_cast<State*>(user)->prerequestDone = true;
    return CURL_PREREQFUNC_OK;
  }

  // Drives the transfer until ready() holds (true) or the transfer ends first (false).
  template <typename Ready>
  bool Pump(Ready ready) {
    while (true) {
      if (ready()) return true;
      if (done) return false;
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        done = true;
        result = CURLE_RECV_ERROR;
      }
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          done = true;
          result = message->data.result;
        }
      }
      WatchIdle();
      if (ready()) return true;
      if (done) return false;
      auto idleLeft = idleLimit - (std::chrono::steady_clock::now() - lastActivity);
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(idleLeft).count() + 1;
      int readySockets = 0;
      curl_multi_poll(multi, nullptr, 0,
                      static_cast<int>(std::clamp<long long>(wait, 1, kResponsivenessIntervalMs)),
                      &readySockets);
      KeepWindowResponsive();
      // Bytes of a header line still arriving move nothing libcurl reports, yet they are
      // progress all the same.
      if (readySockets > 0) lastActivity = std::chrono::steady_clock::now();
    }
  }

  // Whether libcurl's own cookie engine holds cookies a redirect set earlier.
  bool EngineHoldsCookies() const {
    curl_slist* cookies = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return false;
    const bool holds = cookies != nullptr;
    curl_slist_free_all(cookies);
    return holds;
  }

  bool SetHeaderList(HopFacts hop) {
    curl_slist_free_all(headerList);
    headerList = nullptr;
    LibcurlHeaderList list = LibcurlHeadersForHop(headerLines, hop, EngineHoldsCookies());
    const char* cookies = list.engineCookies ? list.engineCookies->c_str() : nullptr;
    if (curl_easy_setopt(easy, CURLOPT_COOKIE, cookies) != CURLE_OK) return false;
    for (const std::string& line : list.lines) {
      curl_slist* grown = curl_slist_append(headerList, line.c_str());
      if (!grown) return false;
      headerList = grown;
    }
    return curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList) == CURLE_OK;
  }

  void ApplyMethod() {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    if (verb == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      return;
    }
    bool hasBody = sendsBody && body && !body->empty();
    if (hasBody || ((verb == "POST" || verb == "PUT") && sendsBody)) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(hasBody ? body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                       hasBody ? reinterpret_cast<const char*>(body->data()) : "");
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    if (verb != "GET" || hasBody) {
      if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
  }

  bool StartHop() {
    if (attached) {
      curl_multi_remove_handle(multi, easy);
      attached = false;
    }
    HopFacts hop = HopFactsOf(firstOrigin, origin);
    if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK) return false;
    if (serverCredentials && SendsCredentialsOnHop(hop.sameOrigin)) {
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(easy, CURLOPT_USERNAME, serverCredentials->first.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, serverCredentials->second.c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr);
      curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr);
    }
    if (!SetHeaderList(hop)) return false;
    ApplyMethod();
    ResetHop();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return false;
    attached = true;
    return true;
  }

  void Release() {
    if (attached) curl_multi_remove_handle(multi, easy);
    attached = false;
    if (easy) {
      curl_easy_cleanup(easy);
      easy = nullptr;
      --openHandles;
    }
    curl_slist_free_all(headerList);
    headerList = nullptr;
    if (multi) {
      curl_multi_cleanup(multi);
      multi = nullptr;
      --openHandles;
    }
  }
};

CurlTransport::CurlTransport(CurlTransportOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

CurlTransport::~CurlTransport() {
  Close();
}

int CurlTransport::OpenHandles() {
  return openHandles.load();
}

bool CurlTransport::CheckPlatform() {
  static const bool usable = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->protocols) return false;
    for (const char* const* protocol = info->protocols; *protocol; ++protocol) {
      if (std::string_view(*protocol) == "http") return true;
    }
    return false;
  }();
  return usable;
}

bool CurlTransport::OpenSession(std::string_view proxyName) {
  State& s = *state_;
  s.multi = curl_multi_init();
  if (s.multi) ++openHandles;
  s.easy = curl_easy_init();
  if (s.easy) ++openHandles;
  if (!s.multi || !s.easy) return false;
  std::optional<std::vector<ProxyEntry>> proxies = ParseProxyList(proxyName);
  if (!proxies) return false;
  s.proxies = std::move(*proxies);
  return true;
}

bool CurlTransport::SetTimeouts(std::int64_t milliseconds) {
  State& s = *state_;
  if (!s.easy || milliseconds <= 0) return false;
  std::int64_t capped = std::min<std::int64_t>(milliseconds, std::int64_t{1} << 30);
  ApplyCurlPolicy(s.easy, static_cast<long>((capped + 999) / 1000));
  s.idleLimit = std::chrono::milliseconds(capped);
  // The idle watch is the exact rule. libcurl's low-speed check counts body bytes only,
  // so it would end a header block that trickles in without ever stalling.
  curl_easy_setopt(s.easy, CURLOPT_LOW_SPEED_LIMIT, 0L);
  return curl_easy_setopt(s.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(capped)) == CURLE_OK;
}

bool CurlTransport::Connect(std::string_view host, int port) {
  State& s = *state_;
  if (!s.easy || host.empty() || port < 1 || port > 65535) return false;
  s.host = std::string(host);
  s.port = port;
  return true;
}

bool CurlTransport::OpenRequest(std::string_view verb, std::string_view objectName, bool secure) {
  State& s = *state_;
  if (!s.easy || verb.empty()) return false;
  s.verb = std::string(verb);
  s.secure = secure;
  // A fragment names a place in the answer; it is never part of the request.
  std::string_view target = objectName.substr(0, objectName.find('#'));
  if (target.empty() || target.front() != '/') return false;
  std::string object = EscapeRequestTarget(Cp936ToUtf8(target));
  bool defaultPort = s.port == (secure ? 443 : 80);
  std::string url =
      std::string(secure ? "https://" : "http://") + Cp936ToUtf8(s.host) +
      (defaultPort ? std::string() : std::string(":").append(std::to_string(s.port))) + object;
  // libcurl's reading of the address is the one it connects to and judges each redirect's
  // target against; an address it cannot read fails here.
  std::optional<CurlUrl> parsed = ParseCurlUrl(url);
  if (!parsed) return false;
  s.url = std::move(url);
  s.firstOrigin = parsed->origin;
  s.origin = parsed->origin;
  return true;
}

bool CurlTransport::SetCredentials(CredentialTarget target, std::string_view user,
                                   std::string_view password) {
  State& s = *state_;
  if (!s.easy) return false;
  if (target == CredentialTarget::kServer) {
    s.serverCredentials.emplace(std::string(user), std::string(password));
    return true;
  }
  std::string userText(user);
  std::string passwordText(password);
  return curl_easy_setopt(s.easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) ==
             CURLE_OK &&
         curl_easy_setopt(s.easy, CURLOPT_PROXYUSERNAME, userText.c_str()) == CURLE_OK &&
         curl_easy_setopt(s.easy, CURLOPT_PROXYPASSWORD, passwordText.c_str()) == CURLE_OK;
}

bool CurlTransport::SetCookieHandling(bool enabled) {
  State& s = *state_;
  if (!s.easy) return false;
  // An empty file name starts libcurl's cookie engine with no cookies: what a redirect
  // sets is sent on the next hop, and nothing outlives the request.
  if (enabled) return curl_easy_setopt(s.easy, CURLOPT_COOKIEFILE, "") == CURLE_OK;
  return true;
}

bool CurlTransport::DisableRedirects() {
  State& s = *state_;
  if (!s.easy) return false;
  s.followRedirects = false;
  return true;
}

bool CurlTransport::AddRequestHeaders(std::string_view block) {
  State& s = *state_;
  if (!s.easy) return false;
  std::optional<std::vector<std::string>> lines = RequestHeaderLines(block);
  if (!lines) return false;
  s.headerLines = std::move(*lines);
  return true;
}

bool CurlTransport::SendRequest(const Bytes& body) {
  State& s = *state_;
  if (!s.easy || s.url.empty()) return false;
  s.body = &body;
  s.sendsBody = true;
  CURL* easy = s.easy;
  if (const ProxyEntry* proxy = ProxyFor(s.proxies, s.secure ? "https" : "http")) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->server.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // A proxy named without a port is asked on the HTTP port.
    curl_easy_setopt(easy, CURLOPT_PROXYPORT, 80L);
  }
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 32L << 10);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::HeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::WriteCallback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &State::PrerequestCallback);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &s);
  if (!s.options.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, s.options.caFile.c_str());
  s.stall = StallWatch();
  s.stall.Start(std::chrono::steady_clock::now());
  if (!s.StartHop()) return false;

  auto sent = [&] {
    if (s.head.ResponseStarted()) return true;
    if (!s.prerequestDone) return false;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    return uploaded >= static_cast<curl_off_t>(body.size());
  };
  return s.Pump(sent) || s.TakeConnectRefusal();
}

bool CurlTransport::ReceiveResponse() {
  State& s = *state_;
  if (!s.easy || !s.attached) return false;
  while (true) {
    if (!s.Pump([&] { return s.FinalBlockDone(); }) && !s.TakeConnectRefusal()) return false;
    if (s.redirectFailed) return false;
    if (!s.next) return true;
    // The rest of a redirect's answer is read and dropped so the connection can serve
    // the next hop.
    s.Pump([] { return false; });
    if (RedirectTurnsToGet(s.head.Status(), s.verb)) {
      s.verb = "GET";
      s.sendsBody = false;
    }
    s.url = std::move(s.next->url);
    s.origin = s.next->origin;
    ++s.redirects;
    if (!s.StartHop()) return false;
  }
}

bool CurlTransport::ReadBody(Bytes& body) {
  State& s = *state_;
  if (!s.easy || !s.finalHeaders) return false;
  if (s.connectRefused) return true;  // libcurl keeps a refusal's body to itself
  curl_off_t length = -1;
  curl_easy_getinfo(s.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (s.outOfMemory) throw std::bad_alloc();
  if (length > 0) {
    body.reserve(body.size() + static_cast<std::size_t>(std::min(length, kMaxReserve)));
    AdviseLargeBuffer(body.data(), body.capacity());
  }
  body.insert(body.end(), s.pending.begin(), s.pending.end());
  s.pending = Bytes();
  s.sink = &body;
  s.Pump([] { return false; });
  s.sink = nullptr;
  if (s.outOfMemory) throw std::bad_alloc();
  return s.result == CURLE_OK;
}

std::optional<Text> CurlTransport::QueryRawHeaders() {
  const std::optional<std::string>& headers = state_->finalHeaders;
  if (!headers) return std::nullopt;
  // Read as text, the block ends at its first zero byte.
  return headers->substr(0, headers->find('\0'));
}

void CurlTransport::Close() {
  state_->Release();
}

}  // namespace xhs
