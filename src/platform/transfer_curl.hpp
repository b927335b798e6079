#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/failure.hpp"
#include "platform/transfer_policy.hpp"
#include "platform/transfer_watch.hpp"

namespace xhs {

// libcurl's reads: large, as a picture or a video would otherwise cost a round of the
// multi handle for every few KiB.
inline constexpr std::size_t kReceiveBufferBytes = std::size_t{256} << 10;

// What a receiver does with a piece of a body.
enum class BodyPiece {
  kTaken,
  kHeld,     // libcurl keeps it, and the transfer waits, until Resume
  kRefused,  // ends the transfer
};

// Told what arrives on a transfer; the transfer itself only counts bytes and time.
class CurlReceiver {
 public:
  // A header line with its line break, of any block. A throw ends the transfer.
  virtual void OnHeaderLine(std::string_view line) = 0;
  virtual BodyPiece OnBody(const char* data, std::size_t size) = 0;

 protected:
  ~CurlReceiver() = default;
};

// One easy handle on a multi handle of its own, driven on the caller's thread hop after
// hop of one exchange, its clock a TransferWatch over the whole exchange: no byte moved for
// the idle limit, or too few for the stall floor, ends it.
class CurlTransfer {
 public:
  explicit CurlTransfer(CurlReceiver& receiver) : receiver_(receiver) {}
  ~CurlTransfer() { Release(); }
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Both handles; false when libcurl has none to give.
  bool Open();
  // Null until Open, and after Release.
  CURL* Easy() const { return easy_; }
  // The connect time-out and the idle limit, and the rules every transfer follows.
  bool SetTimeouts(std::int64_t milliseconds);
  // The options every hop shares (the policy's HTTP version, the bytes as they come, the
  // callbacks, the authorities trusted) and the start of the exchange's clock.
  void Begin(const TransferSettings& settings, const TransferPolicy& policy);

  // A hop's options change only while the easy handle is detached.
  void Detach();
  bool Attach();
  bool Attached() const { return attached_; }

  // Drives the hop until ready() holds (true) or the hop ends first (false).
  template <typename Ready>
  bool Pump(Ready ready) {
    while (true) {
      if (ready()) return true;
      if (done_) return false;
      Perform();
      if (ready()) return true;
      if (done_) return false;
      Wait();
    }
  }

  // Hands over the piece of the body held back, then goes on receiving.
  void Resume();

  // Once libcurl has a connection for the hop's request and sends it.
  bool RequestStarted() const { return requestStarted_; }
  curl_off_t Uploaded() const;
  // How the hop ended; CURLE_OK while it runs.
  CURLcode Result() const { return result_; }
  // Why the hop ended short: the watch's verdict where it ended it, else libcurl's code in
  // the cause it names, with libcurl's own words.
  Failure Why() const;

  void Release();
  // libcurl handles alive in the whole process.
  static int OpenHandles();

 private:
  void Perform();
  void Wait();
  void WatchIdle();

  static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* user);
  static int PrerequestCallback(void* user, char*, char*, int, int);

  CurlReceiver& receiver_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  bool attached_ = false;

  bool requestStarted_ = false;
  bool held_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  bool endedByWatch_ = false;
  char errorText_[CURL_ERROR_SIZE] = {};

  std::chrono::milliseconds idleLimit_ = kDefaultTimeout;
  std::optional<TransferWatch> watch_;  // from Begin on
  curl_off_t uploadedSoFar_ = 0;        // by this hop, as the watch has counted it
};

}  // namespace xhs
