#include "platform/fetch.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/files.hpp"
#include "platform/http_address.hpp"
#include "platform/large_buffer.hpp"
#include "platform/piece_writer.hpp"
#include "platform/platform_transport.hpp"
#include "platform/temp_file.hpp"
#include "text/codepage.hpp"

namespace xhs {

namespace {

// A picture request carries exactly this User-Agent and Accept line; a video's asks for any
// type and nothing more.
constexpr std::string_view kPictureHeaders =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\nAccept: */*";
constexpr std::string_view kVideoHeaders = "Accept: */*";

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

// The downloads open to each host, host and port, kept to kConnectionsPerHost: one more
// waits for a place, and meanwhile counts as slow.
class HostPlace {
 public:
  HostPlace(const HttpAddress& address, const TransferSettings& settings) : key_(KeyOf(address)) {
    Places& places = Shared();
    std::unique_lock<std::mutex> hold(places.mutex);
    if (places.open[key_] >= kConnectionsPerHost && settings.onSlow) {
      hold.unlock();
      (*settings.onSlow)();
      hold.lock();
    }
    places.freed.wait(hold, [&] { return places.open[key_] < kConnectionsPerHost; });
    ++places.open[key_];
  }
  ~HostPlace() {
    Places& places = Shared();
    {
      std::lock_guard<std::mutex> hold(places.mutex);
      if (--places.open[key_] == 0) places.open.erase(key_);
    }
    places.freed.notify_all();
  }
  HostPlace(const HostPlace&) = delete;
  HostPlace& operator=(const HostPlace&) = delete;

 private:
  struct Places {
    std::mutex mutex;
    std::condition_variable freed;
    std::map<std::string, int> open;
  };
  static Places& Shared() {
    // Never destroyed: downloads may still run while the process ends.
    static Places* const places = new Places;
    return *places;
  }
  static std::string KeyOf(const HttpAddress& address) {
    std::string key = address.host;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key + ":" + std::to_string(address.port);
  }
  std::string key_;
};

bool Is2xx(int code) {
  return code >= 200 && code <= 299;
}

// A GET of url over the platform's transport by the policy, with no cookies kept and the
// address's user:password@ part as Basic credentials, which the hop rules send to its
// origin only. accept sees the final answer and may refuse it with a failure; sink receives
// its body. Succeeds when the body arrived whole.
template <typename Accept>
Status Get(std::string_view url, const TransferSettings& settings, const TransferPolicy& policy,
           std::string_view headers, Accept accept, const BodySink& sink) {
  try {
    // The address from a page is taken apart once; the transport never parses it again.
    std::optional<HttpAddress> address = CrackAddress(Cp936ToUtf8(url));
    if (!address) return Failure::Of(FailureCause::kBadAddress, std::string(url));
    Text block(headers);
    if (!address->user.empty()) {
      block += "\r\nAuthorization: Basic " + Base64(address->user + ":" + address->password);
    }
    const HostPlace place(*address, settings);
    PlatformTransport transport(settings, policy);
    // The body streams to the sink from its first byte on, which libcurl may hand over while
    // the answer is still being received: the answer is judged once, before that byte.
    std::optional<Status> accepted;
    auto judged = [&]() -> const Status& {
      if (!accepted) accepted = accept(transport.StatusCode(), transport.AnnouncedLength());
      return *accepted;
    };
    const BodySink body = [&](const std::uint8_t* data, std::size_t size) {
      return judged().ok() && sink(data, size);
    };
    transport.StreamBodyTo(body);
    const Bytes noBody;
    const bool answered = transport.CheckPlatform() && transport.OpenSession({}) &&
                          transport.SetTimeouts(settings.timeout.count()) &&
                          transport.OpenRequestTo("GET", *address) &&
                          transport.SetCookieHandling(false) &&
                          transport.AddRequestHeaders(block) && transport.SendRequest(noBody) &&
                          transport.ReceiveResponse();
    if (accepted && !accepted->ok()) return *accepted;
    if (!answered) {
      return transport.LastFailure().value_or(Failure::Of(FailureCause::kOther, "no answer"));
    }
    if (!judged().ok()) return *accepted;
    if (!transport.ReadBodyTo(body)) {
      return transport.LastFailure().value_or(
          Failure::Of(FailureCause::kReset, "the body broke off"));
    }
    return {};
  } catch (const std::bad_alloc&) {
    return Failure::Of(FailureCause::kOutOfMemory);  // what arrived so far stays the answer
  }
}

// Appends to a picture's body unless that would take it past kMaxPictureBytes. The buffer
// grows in powers of two up to the limit, itself one: the old and the new buffer of any step
// together hold at most the limit, where plain doubling would reach twice it.
bool AppendWithinLimit(Bytes& body, const std::uint8_t* data, std::size_t size) {
  static_assert(std::has_single_bit(kMaxPictureBytes));
  if (size > kMaxPictureBytes - body.size()) return false;
  const std::size_t needed = body.size() + size;
  if (needed > body.capacity()) {
    body.reserve(std::min(std::bit_ceil(needed), kMaxPictureBytes));
    AdviseLargeBuffer(body.data(), body.capacity());
  }
  body.insert(body.end(), data, data + size);
  return true;
}

// The picture GET into body, up to kMaxPictureBytes: whether the answer came whole and
// within the limit; status receives its code.
Status FetchPicture(std::string_view url, const TransferSettings& settings, Bytes& body,
                    int& status) {
  Status sinkFailure;
  auto accept = [&](int code, std::optional<std::uint64_t> announced) -> Status {
    status = code;
    // Announced too large: refused before anything is held.
    if (announced && *announced > kMaxPictureBytes) {
      return Failure::Of(FailureCause::kTooLarge, "announced " + std::to_string(*announced));
    }
    ReserveForBody(body, announced);
    return {};
  };
  auto hold = [&](const std::uint8_t* data, std::size_t size) {
    if (AppendWithinLimit(body, data, size)) return true;
    sinkFailure = Failure::Of(FailureCause::kTooLarge, "past " + std::to_string(kMaxPictureBytes));
    return false;
  };
  Status got = Get(url, settings, kPicturePolicy, kPictureHeaders, accept, hold);
  if (!sinkFailure.ok()) return sinkFailure;
  return got;
}

}  // namespace

Bytes FetchUrlBytes(std::string_view url, const TransferSettings& settings) {
  if (url.empty()) return {};
  Bytes body;
  int status = 0;
  // Whatever arrived is the answer, also when the transfer broke off.
  (void)FetchPicture(url, settings, body, status);
  return body;
}

Result<Bytes> FetchCompleteBody(std::string_view url, const TransferSettings& settings) {
  if (url.empty()) return Failure::Of(FailureCause::kBadAddress, "no address");
  Bytes body;
  int status = 0;
  if (Status got = FetchPicture(url, settings, body, status); !got) return got.failure();
  if (!Is2xx(status)) return Failure::Status(status);
  return body;
}

Status DownloadUrlToFile(std::string_view url, const std::filesystem::path& path,
                         const TransferSettings& settings, const TransferProgress& progress) {
  if (url.empty()) return Failure::Of(FailureCause::kBadAddress, "no address");
  TempFile file;
  if (Status opened = file.Open(path); !opened) return opened;
  // Ends its thread before the file closes, on every way out.
  PieceWriter writer(
      [&file](const char* data, std::size_t size) { return file.Write(data, size); });
  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  Status writeFailure;
  // An error page is no video: refused at its status, before its body.
  auto accept = [&](int code, std::optional<std::uint64_t> announced) -> Status {
    length = announced;
    if (!Is2xx(code)) return Failure::Status(code);
    return {};
  };
  auto write = [&](const std::uint8_t* data, std::size_t size) {
    writeFailure = writer.Append(data, size);
    if (!writeFailure) return false;
    received += size;
    if (progress) progress(received, length);
    return true;
  };
  Status got = Get(url, settings, kVideoPolicy, kVideoHeaders, accept, write);
  if (!writeFailure.ok()) return writeFailure;
  if (!got) return got;
  // An empty .mp4 plays nothing: the old file stays, and a stream tries its next mirror.
  if (received == 0) return Failure::Of(FailureCause::kEmptyAnswer, "empty answer");
  if (Status written = writer.Finish(); !written) return written;
  return file.Commit();
}

}  // namespace xhs
