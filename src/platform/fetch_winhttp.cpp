#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <optional>
#include <string>

#include "platform/async_request_winhttp.hpp"
#include "platform/fetch.hpp"
#include "platform/files.hpp"
#include "platform/large_buffer.hpp"
#include "platform/transfer_policy.hpp"
#include "text/codepage.hpp"

namespace xhs {

namespace {

// The old browser's User-Agent that picture requests carry on both OSes.
constexpr wchar_t kPictureAgent[] = L"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

struct GetOptions {
  const wchar_t* agent = nullptr;    // no User-Agent line without one
  const wchar_t* version = nullptr;  // WinHttp's default, HTTP/1.1
};

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    encoded += kDigits[(value >> 18) & 63];
    encoded += kDigits[(value >> 12) & 63];
    encoded += i + 1 < bytes.size() ? kDigits[(value >> 6) & 63] : '=';
    encoded += i + 2 < bytes.size() ? kDigits[value & 63] : '=';
  }
  return encoded;
}

// "Authorization: Basic ..." for a user:password@ part of the address, or nothing.
std::wstring AuthorizationLine(const HttpAddress& address) {
  if (address.user.empty()) return {};
  return L"Authorization: Basic " + WidenUtf8(Base64(address.user + ":" + address.password)) +
         L"\r\n";
}

// A plain GET of url with "Accept: */*", no cookies kept, redirects followed hop by hop
// (http and https only, never from https to http, at most kMaxDownloadRedirects, credentials of
// the address only to its origin). onAnswer sees the final status code and announced
// length and may refuse the answer; sink receives its body. True when the body arrived
// whole.
bool Get(std::string_view url, const TransferSettings& settings, const GetOptions& options,
         const std::function<bool(int, std::optional<std::uint64_t>)>& onAnswer,
         const std::function<bool(const std::uint8_t*, std::size_t)>& sink) {
  std::u16string units = Cp936ToUtf16(url);
  const std::wstring wideUrl(units.begin(), units.end());
  std::optional<HttpAddress> address = CrackAddress(NarrowUtf8(wideUrl));
  if (!address) return false;
  const HttpAddress first = *address;
  const std::wstring authorization = AuthorizationLine(first);

  int milliseconds =
      static_cast<int>(std::min<std::chrono::milliseconds::rep>(settings.timeout.count(), INT_MAX));
  HINTERNET session =
      OpenAsyncSession(options.agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME);
  HINTERNET connection = nullptr;
  AsyncRequest request;
  auto release = [&] {
    request.Close();
    CloseWinHttpHandle(connection);
    CloseWinHttpHandle(session);
  };
  if (!session ||
      !WinHttpSetTimeouts(session, milliseconds, milliseconds, milliseconds, milliseconds)) {
    release();
    return false;
  }
  TransferWatch watch{std::chrono::milliseconds(milliseconds), settings.stallWindow, false};

  for (int redirects = 0;; ++redirects) {
    if (!connection) connection = ConnectTo(session, *address);
    std::wstring headers = L"Accept: */*\r\n";
    if (address->SameOrigin(first)) headers += authorization;
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    bool sent =
        connection && request.Open(connection, L"GET", *address, options.version) &&
        WinHttpSetOption(request.Handle(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies,
                         sizeof noCookies) &&
        WinHttpAddRequestHeaders(request.Handle(), headers.c_str(),
                                 static_cast<DWORD>(headers.size()), WINHTTP_ADDREQ_FLAG_ADD) &&
        request.Send({}, watch) && request.Receive(watch);
    if (!sent) {
      release();
      return false;
    }
    int code = request.StatusCode();
    std::optional<std::wstring> location = request.LastLocation();
    if (!AsksToFollow(true, code, location ? NarrowUtf8(*location) : std::string())) break;
    std::optional<HttpAddress> next = ResolveLocation(*address, NarrowUtf8(*location));
    // A redirect that leads nowhere, down from https, or round for ever fails the fetch.
    if (!next || !RedirectAllowed(address->secure, next->secure) ||
        redirects >= kMaxDownloadRedirects) {
      release();
      return false;
    }
    if (!next->SameHost(*address) || next->port != address->port) {
      CloseWinHttpHandle(connection);
    }
    *address = *next;
  }

  std::optional<std::uint64_t> announced = request.AnnouncedLength();
  if (!onAnswer(request.StatusCode(), announced)) {
    release();
    return false;
  }
  std::uint64_t received = 0;
  // Each read is of what is there only: a larger one would wait for the rest, where the
  // watch sees no byte move (Wine's WinHttp fills the whole buffer before it completes).
  bool ended = request.ReadBody(watch, [&](const std::uint8_t* data, std::size_t size) {
    received += size;
    return sink(data, size);
  });
  // WinHttp ends a body cut short of its announced length as if it were whole.
  bool whole = ended && (!announced || received == *announced);
  release();
  return whole;
}

bool Is2xx(int code) {
  return code >= 200 && code <= 299;
}

// The plain GET into body, up to kMaxPictureBytes; whether the answer was whole and within
// the limit, and its status code.
bool FetchInto(std::string_view url, const TransferSettings& settings, Bytes& body, int& status) {
  bool overLimit = false;
  auto accept = [&](int code, std::optional<std::uint64_t> announced) {
    status = code;
    if (announced && *announced > kMaxPictureBytes) {
      overLimit = true;
      return false;
    }
    if (announced && *announced > 0 && *announced <= kMaxReserveBytes) {
      try {
        body.reserve(static_cast<std::size_t>(*announced));
      } catch (const std::bad_alloc&) {
        return false;
      }
      AdviseLargeBuffer(body.data(), body.capacity());
    }
    return true;
  };
  auto append = [&](const std::uint8_t* data, std::size_t size) {
    if (size > kMaxPictureBytes - body.size()) {
      overLimit = true;
      return false;
    }
    try {
      body.insert(body.end(), data, data + size);
    } catch (const std::bad_alloc&) {
      return false;  // ends the transfer; what arrived so far stays the answer
    }
    return true;
  };
  return Get(url, settings, {.agent = kPictureAgent, .version = L"HTTP/1.0"}, accept, append) &&
         !overLimit;
}

}  // namespace

Bytes FetchUrlBytes(std::string_view url, const TransferSettings& settings) {
  if (url.empty()) return {};
  Bytes body;
  int status = 0;
  // Whatever arrived is the answer, also when the transfer broke off.
  FetchInto(url, settings, body, status);
  return body;
}

std::optional<Bytes> FetchCompleteBody(std::string_view url, const TransferSettings& settings) {
  if (url.empty()) return std::nullopt;
  Bytes body;
  int status = 0;
  if (!FetchInto(url, settings, body, status) || !Is2xx(status)) return std::nullopt;
  return body;
}

bool DownloadUrlToFile(std::string_view url, const std::filesystem::path& path,
                       const TransferSettings& settings) {
  if (url.empty()) return false;
  detail::TempFile file;
  if (!file.Open(path)) return false;
  auto accept = [](int code, std::optional<std::uint64_t>) { return Is2xx(code); };
  auto write = [&](const std::uint8_t* data, std::size_t size) {
    return file.Write(reinterpret_cast<const char*>(data), size);
  };
  return Get(url, settings, {}, accept, write) && file.Commit();
}

}  // namespace xhs
