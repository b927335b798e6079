#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// What went wrong, as a value: every transfer, download and file write answers one, and it
// travels up unchanged to the tally, so the run can tell why a page or a file was not had.

namespace xhs {

enum class FailureCause {
  kNameNotResolved,   // the host's name did not resolve (or the proxy's)
  kRefused,           // nobody accepted the connection
  kReset,             // the connection broke off, or the answer was cut short
  kTls,               // the secure channel could not be made or trusted
  kTimedOut,          // nothing moved for the idle time-out (or the connect time-out)
  kStalled,           // under the stall floor, or past the whole transfer's time limit
  kHttpStatus,        // an answer came, but not a 2xx one (httpStatus says which)
  kEmptyAnswer,       // a whole 2xx answer without a byte: nothing to save
  kTooLarge,          // the answer is larger than the program will hold
  kTooManyRedirects,  // more redirects than the policy follows
  kInsecureRedirect,  // a redirect from https down to http
  kBadAddress,        // not an http or https address, or not one at all
  kOutOfMemory,       // the body could not be held
  kDisk,              // a file could not be written, renamed or removed
  kFolder,            // a folder could not be made or read
  kOther,             // the library failed for a reason none of the above names
};

// The cause's name, for tests and developers' tools ("refused", "http status", ...).
std::string_view FailureCauseName(FailureCause cause);

struct Failure {
  FailureCause cause = FailureCause::kOther;
  // What the library or the OS said, or the path involved; never shown to the user as is.
  std::string detail;
  // For kHttpStatus: the final answer's status code.
  int httpStatus = 0;
  // For a transfer: the addresses it was sent to, in order, its first address first and
  // then every redirect taken, so the run can tell where a request ended up; empty where
  // no request went out.
  std::vector<std::string> hops;

  static Failure Of(FailureCause cause, std::string detail = {}) {
    Failure failure;
    failure.cause = cause;
    failure.detail = std::move(detail);
    return failure;
  }
  static Failure Status(int status) {
    Failure failure = Of(FailureCause::kHttpStatus, std::to_string(status));
    failure.httpStatus = status;
    return failure;
  }
};

// Success, or the failure that ended a step which yields no value.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit on purpose

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }
  // Only when !ok().
  const Failure& failure() const { return *failure_; }
  Failure& failure() { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

// A value, or the failure that kept it from being had.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  // Only when !ok().
  const Failure& failure() const { return std::get<1>(state_); }
  Failure& failure() { return std::get<1>(state_); }
  // The step's status, the value dropped.
  Status status() const { return ok() ? Status() : Status(failure()); }

 private:
  std::variant<T, Failure> state_;
};

}  // namespace xhs
