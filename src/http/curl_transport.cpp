#include "http/curl_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/curl_policy.hpp"
#include "platform/large_buffer.hpp"
#include "platform/pending_events.hpp"
#include "platform/transfer_policy.hpp"
#include "text/ascii.hpp"
#include "text/codepage.hpp"
#include "text/request_target.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {

std::atomic<int> openHandles{0};

// WinHttp's default limit of automatic redirects.
constexpr int kMaxRedirects = 10;
// A Content-Length is only a hint for the buffer; a hostile one must not allocate.
constexpr curl_off_t kMaxReserve = 256 << 20;

std::string_view HeaderName(std::string_view line) {
  return line.substr(0, line.find(':'));
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

struct ParsedUrl {
  std::string url;
  Origin origin;
};

// An absolute URL, or a reference resolved against base; nullopt when libcurl cannot
// parse it.
std::optional<ParsedUrl> ParseUrl(std::string_view reference, const std::string* base) {
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<ParsedUrl> parsed;
  bool ok = true;
  if (base) ok = curl_url_set(handle, CURLUPART_URL, base->c_str(), 0) == CURLUE_OK;
  std::string ref(reference);
  ok = ok &&
       curl_url_set(handle, CURLUPART_URL, ref.c_str(),
                    CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE) == CURLUE_OK;
  char* url = nullptr;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (ok && curl_url_get(handle, CURLUPART_URL, &url, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    parsed = ParsedUrl{url, {LowerAsciiText(scheme), LowerAsciiText(host), port}};
  }
  curl_free(url);
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(handle);
  return parsed;
}

}  // namespace

struct CurlTransport::State {
  CurlTransportOptions options;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  bool attached = false;

  // The request as the stages configured it.
  std::string proxyList;
  std::string host;
  int port = 0;
  bool secure = false;
  std::string verb;
  std::string object;
  std::optional<std::pair<std::string, std::string>> serverCredentials;
  bool followRedirects = true;
  std::vector<std::string> headerLines;  // in libcurl's list form
  const Bytes* body = nullptr;

  // The exchange.
  std::string url;
  Origin firstOrigin;
  int redirects = 0;
  bool sendsBody = false;

  // The current hop's response.
  std::string block;
  long statusCode = 0;
  std::string location;
  bool blockStarted = false;
  bool finalBlockDone = false;  // the hop's non-1xx header block is complete
  bool prerequestDone = false;
  bool responseStarted = false;
  // A proxy's answer to CONNECT: the lines before the tunnel carries the request.
  std::string connectBlock;
  bool connectBlockStarted = false;
  bool connectBlockDone = false;
  long connectStatus = 0;
  bool connectRefused = false;  // its refusal stands as the answer
  bool discardBody = false;
  std::optional<std::string> nextUrl;  // the redirect this hop asks for
  bool redirectFailed = false;

  std::optional<std::string> finalHeaders;
  Bytes pending;
  Bytes* sink = nullptr;
  bool outOfMemory = false;  // the body could not be held
  bool done = false;
  CURLcode result = CURLE_OK;

  // WinHttp's receive time-out: no byte moved for this long ends the transfer.
  std::chrono::milliseconds idleLimit{30000};
  std::chrono::steady_clock::time_point lastActivity;
  curl_off_t uploadedSoFar = 0;
  // The stall floor over the whole exchange, redirects included: bytes received (header
  // lines and bodies) and sent by the hops before this one.
  StallWatch stall;
  std::int64_t moved = 0;

  void ResetHop() {
    block.clear();
    statusCode = 0;
    location.clear();
    blockStarted = false;
    finalBlockDone = false;
    prerequestDone = false;
    responseStarted = false;
    connectBlock.clear();
    connectBlockStarted = false;
    connectBlockDone = false;
    connectStatus = 0;
    discardBody = false;
    nextUrl.reset();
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
    bool redirect = statusCode == 301 || statusCode == 302 || statusCode == 303 ||
                    statusCode == 307 || statusCode == 308;
    if (!followRedirects || !redirect || location.empty()) {
      finalHeaders = block;
      return;
    }
    std::optional<ParsedUrl> target = ParseUrl(location, &url);
    if (!target || (target->origin.scheme != "http" && target->origin.scheme != "https") ||
        redirects >= kMaxRedirects) {
      redirectFailed = true;
      discardBody = true;
      return;
    }
    if (LowerAsciiText(url.substr(0, 6)) == "https:" && target->origin.scheme == "http") {
      finalHeaders = block;  // never from https to http: the 3xx is the answer
      return;
    }
    nextUrl = target->url;
    discardBody = true;
  }

  static long StatusCodeOf(std::string_view statusLine) {
    std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos) return 0;
    std::string_view code = statusLine.substr(space + 1, 3);
    if (code.size() != 3 ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return 0;
    }
    return std::stol(std::string(code));
  }

  void OnConnectLine(std::string_view line) {
    if (!connectBlockStarted) {
      connectBlock.clear();
      connectBlockDone = false;
      connectBlockStarted = true;
      connectStatus = StatusCodeOf(line);
    }
    connectBlock.append(line);
    connectBlock += "\r\n";
    if (line.empty()) {
      connectBlockStarted = false;
      connectBlockDone = connectStatus >= 200;
    }
  }

  // A proxy that refused the tunnel answered the request itself, as it does over http:
  // its header block becomes the final one.
  bool TakeConnectRefusal() {
    if (prerequestDone || !connectBlockDone || (connectStatus >= 200 && connectStatus < 300)) {
      return false;
    }
    connectRefused = true;
    finalHeaders = connectBlock;
    finalBlockDone = true;
    return true;
  }

  void OnHeaderLine(std::string_view line) {
    lastActivity = std::chrono::steady_clock::now();
    if (finalBlockDone) return;  // trailers of a chunked body are not part of the block
    if (line.size() >= 1 && line.back() == '\n') line.remove_suffix(1);
    if (line.size() >= 1 && line.back() == '\r') line.remove_suffix(1);
    // Before the request goes out only a proxy's answer to CONNECT can arrive.
    if (!prerequestDone) {
      OnConnectLine(line);
      return;
    }
    responseStarted = true;
    if (!blockStarted) {
      block.clear();
      location.clear();
      statusCode = 0;
      blockStarted = true;
      statusCode = StatusCodeOf(line);
    }
    block.append(line);
    block += "\r\n";
    if (StartsWithIgnoringCase(line, "Location:")) {
      std::string_view value = line.substr(9);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      location = std::string(value);
    }
    if (line.empty()) {
      blockStarted = false;
      if (statusCode >= 100 && statusCode < 200) return;  // interim answer
      finalBlockDone = true;
      DecideRedirect();
    }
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

  bool SetHeaderList(bool sameOrigin, bool sameHost) {
    curl_slist_free_all(headerList);
    headerList = nullptr;
    auto has = [&](std::string_view name) {
      return std::any_of(headerLines.begin(), headerLines.end(), [&](const std::string& line) {
        return LowerAsciiText(HeaderName(line)) == LowerAsciiText(name) ||
               LowerAsciiText(line.substr(0, line.find(';'))) == LowerAsciiText(name);
      });
    };
    std::vector<std::string> lines;
    // A request carries one Cookie line: the block's lines joined where the first stood.
    std::vector<std::string> cookieLines;
    std::size_t cookieAt = 0;
    for (const std::string& line : headerLines) {
      std::string name = LowerAsciiText(HeaderName(line.substr(0, line.find(';'))));
      if (!SendsHeaderOnHop(name, sameOrigin, sameHost)) continue;
      if (name == "cookie") {
        if (line.find(':') == std::string::npos) continue;  // "Cookie;": no value
        if (cookieLines.empty()) cookieAt = lines.size();
        cookieLines.push_back(line);
        continue;
      }
      lines.push_back(line);
    }
    std::string cookies;
    for (const std::string& line : cookieLines) {
      std::string_view value = std::string_view(line).substr(line.find(':') + 1);
      value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
      if (!cookies.empty()) cookies += "; ";
      cookies += value;
    }
    // With cookies of its own for this hop libcurl writes a second Cookie line, unless it
    // writes the one line itself: its cookies, then the block's.
    const bool engineWrites = !cookies.empty() && EngineHoldsCookies();
    if (!cookies.empty() && !engineWrites) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(cookieAt),
                   cookieLines.size() == 1 ? cookieLines[0] : "Cookie: " + cookies);
    }
    if (curl_easy_setopt(easy, CURLOPT_COOKIE, engineWrites ? cookies.c_str() : nullptr) !=
        CURLE_OK) {
      return false;
    }
    // Only the block goes out: no libcurl defaults beyond Host and Content-Length.
    for (std::string_view name : {"Accept", "Expect", "Content-Type", "Proxy-Connection"}) {
      if (!has(name)) lines.push_back(std::string(name) + ":");
    }
    for (const std::string& line : lines) {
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
    std::optional<ParsedUrl> parsed = ParseUrl(url, nullptr);
    if (!parsed) return false;
    bool sameOrigin = parsed->origin == firstOrigin;
    bool sameHost = parsed->origin.host == firstOrigin.host;
    if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK) return false;
    if (serverCredentials && SendsCredentialsOnHop(sameOrigin)) {
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(easy, CURLOPT_USERNAME, serverCredentials->first.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, serverCredentials->second.c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr);
      curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr);
    }
    if (!SetHeaderList(sameOrigin, sameHost)) return false;
    ApplyMethod();
    ResetHop();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return false;
    attached = true;
    return true;
  }

  // The proxy of WinHttp's per-scheme list that serves this request, in libcurl's form.
  std::string ChooseProxy() const {
    std::string chosen;
    std::string want = secure ? "https=" : "http=";
    std::size_t at = 0;
    while (at < proxyList.size()) {
      std::size_t end = proxyList.find_first_of("; \t", at);
      if (end == std::string::npos) end = proxyList.size();
      std::string entry = proxyList.substr(at, end - at);
      at = end + 1;
      if (entry.empty()) continue;
      if (StartsWithIgnoringCase(entry, want)) return entry.substr(want.size());
      if (chosen.empty() && entry.find('=') == std::string::npos) chosen = entry;
    }
    return chosen;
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
  // WinHttp speaks to HTTP proxies only.
  s.proxyList = std::string(proxyName);
  std::size_t at = 0;
  while ((at = s.proxyList.find("://", at)) != std::string::npos) {
    std::size_t start = s.proxyList.find_last_of("=; \t", at);
    start = start == std::string::npos ? 0 : start + 1;
    if (LowerAsciiText(s.proxyList.substr(start, at - start)) != "http") return false;
    at += 3;
  }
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
  s.object = EscapeRequestTarget(Cp936ToUtf8(target));
  bool defaultPort = s.port == (secure ? 443 : 80);
  s.url = std::string(secure ? "https://" : "http://") + Cp936ToUtf8(s.host) +
          (defaultPort ? std::string() : std::string(":").append(std::to_string(s.port))) +
          s.object;
  std::optional<ParsedUrl> parsed = ParseUrl(s.url, nullptr);
  if (!parsed) return false;
  s.firstOrigin = parsed->origin;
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
  std::vector<std::string> lines;
  for (const Text& line : SplitText(block, "\r\n")) {
    if (line.empty()) continue;
    // A header without a name, or a line break inside one, is not a header line; letting
    // it through would let a value smuggle in lines of its own.
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos ||
        line.find_first_of("\r\n") != std::string::npos) {
      return false;
    }
    for (char c : std::string_view(line).substr(0, colon)) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    // libcurl reads "Name:" as "drop Name"; "Name;" sends it with an empty value.
    std::string_view value = std::string_view(line).substr(colon + 1);
    if (value.find_first_not_of(" \t") == std::string_view::npos) {
      lines.push_back(line.substr(0, colon) + ";");
    } else {
      lines.push_back(line);
    }
  }
  s.headerLines = std::move(lines);
  return true;
}

bool CurlTransport::SendRequest(const Bytes& body) {
  State& s = *state_;
  if (!s.easy || s.url.empty()) return false;
  s.body = &body;
  s.sendsBody = true;
  CURL* easy = s.easy;
  std::string proxy = s.ChooseProxy();
  if (!proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // WinHttp's default port for a proxy without one.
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
    if (s.responseStarted) return true;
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
    if (!s.Pump([&] { return s.finalBlockDone; }) && !s.TakeConnectRefusal()) return false;
    if (s.redirectFailed) return false;
    if (!s.nextUrl) return true;
    // The rest of a redirect's answer is read and dropped so the connection can serve
    // the next hop.
    s.Pump([] { return false; });
    bool toGet = s.statusCode == 303
                     ? s.verb != "HEAD"
                     : (s.statusCode == 301 || s.statusCode == 302) && s.verb == "POST";
    if (toGet) {
      s.verb = "GET";
      s.sendsBody = false;
    }
    s.url = *s.nextUrl;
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
