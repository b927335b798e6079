#include "platform/hop_headers.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace xhs {

long StatusCodeOf(std::string_view statusLine) {
  std::size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view code = statusLine.substr(space + 1, 3);
  if (code.size() != 3 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

void HopHeaders::Add(std::string_view line, bool beforeRequest) {
  if (finalDone_) return;
  if (line.size() >= 1 && line.back() == '\n') line.remove_suffix(1);
  if (line.size() >= 1 && line.back() == '\r') line.remove_suffix(1);
  if (beforeRequest) {
    if (!connectStarted_) {
      connectBlock_.clear();
      connectDone_ = false;
      connectStarted_ = true;
      connectStatus_ = StatusCodeOf(line);
    }
    connectBlock_.append(line);
    connectBlock_ += "\r\n";
    if (line.empty()) {
      connectStarted_ = false;
      connectDone_ = connectStatus_ >= 200;
    }
    return;
  }
  responseStarted_ = true;
  if (!blockStarted_) {
    block_.clear();
    location_.clear();
    blockStarted_ = true;
    status_ = StatusCodeOf(line);
  }
  block_.append(line);
  block_ += "\r\n";
  if (StartsWithIgnoringCase(line, "Location:")) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    location_ = std::string(value);
  }
  if (line.empty()) {
    blockStarted_ = false;
    if (status_ >= 100 && status_ < 200) return;  // an interim answer
    finalDone_ = true;
  }
}

std::optional<std::string> HopHeaders::ConnectRefusal() const {
  if (!connectDone_ || (connectStatus_ >= 200 && connectStatus_ < 300)) return std::nullopt;
  return connectBlock_;
}

}  // namespace xhs
