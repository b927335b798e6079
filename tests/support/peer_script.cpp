/*
 * Builds a connection's script as a list of steps and converts it to words and back. The builder
 * methods append one step each and return the script, so the order of the chained calls is the
 * order of the steps. Words and Parse must agree on every verb and its field order, because a
 * script written by one is rebuilt by the other through the same builder methods.
 */
#include "support/peer_script.hpp"

#include <charconv>

#include "support/hex.hpp"

namespace xhs::test {

namespace {

// Keeps empty fields, so "send:" gives "send" and "" and an empty payload still counts as a field.
// The parts are views into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char delimiter) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t end = text.find(delimiter);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// The whole field has to be a number: "", "12x", "-1" and a value too large for long long all give
// nothing.
std::optional<long long> Number(std::string_view digits) {
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0) return {};
  return value;
}

}  // namespace

Script& Script::Read() {
  steps_.push_back({.verb = Verb::kRead});
  return *this;
}

Script& Script::Send(std::string_view bytes) {
  steps_.push_back({.verb = Verb::kSend, .bytes = std::string(bytes)});
  return *this;
}

Script& Script::SendSlowly(std::string_view bytes, std::size_t chunkSize,
                           std::chrono::milliseconds pause) {
  steps_.push_back({.verb = Verb::kSendSlowly,
                    .bytes = std::string(bytes),
                    .chunkSize = chunkSize,
                    .pause = pause});
  return *this;
}

Script& Script::Stall(std::chrono::milliseconds duration) {
  steps_.push_back({.verb = Verb::kStall, .pause = duration});
  return *this;
}

Script& Script::Reset() {
  steps_.push_back({.verb = Verb::kReset});
  return *this;
}

Script& Script::Rule(std::string_view needle, std::string_view response) {
  // The response shares the bytes field with the send steps; only rules fill needle.
  steps_.push_back(
      {.verb = Verb::kRule, .bytes = std::string(response), .needle = std::string(needle)});
  return *this;
}

Script& Script::Serve() {
  steps_.push_back({.verb = Verb::kServe});
  return *this;
}

// Answer("AB") has the words "rule::4142" and "serve"; the empty field is the needle that matches
// everything.
Script Script::Answer(std::string_view response) {
  Script script;
  script.Rule("", response).Serve();
  return script;
}

// read, send:<bytes>, slow:<bytes>:<chunk>:<ms>, stall:<ms>, reset, rule:<needle>:<response>,
// serve
std::vector<std::string> Script::Words() const {
  std::vector<std::string> words;
  for (const Step& step : steps_) {
    switch (step.verb) {
      case Verb::kRead:
        words.push_back("read");
        break;
      case Verb::kSend:
        words.push_back("send:" + Hex(step.bytes));
        break;
      case Verb::kSendSlowly:
        // SendSlowly("AB", 1, 50ms) becomes "slow:4142:1:50". Hexadecimal keeps colons and spaces
        // of the payload out of the word, where they would split it.
        words.push_back("slow:" + Hex(step.bytes) + ":" + std::to_string(step.chunkSize) + ":" +
                        std::to_string(step.pause.count()));
        break;
      case Verb::kStall:
        words.push_back("stall:" + std::to_string(step.pause.count()));
        break;
      case Verb::kReset:
        words.push_back("reset");
        break;
      case Verb::kRule:
        words.push_back("rule:" + Hex(step.needle) + ":" + Hex(step.bytes));
        break;
      case Verb::kServe:
        words.push_back("serve");
        break;
    }
  }
  return words;
}

// One bad word rejects the whole script, so no shortened script is ever run. An empty list gives a
// script without steps.
std::optional<Script> Script::Parse(const std::vector<std::string>& words) {
  Script script;
  for (const std::string& word : words) {
    std::vector<std::string_view> part = Split(word, ':');
    // Split returns at least one part, so this holds even for an empty word, which then matches no
    // verb.
    const std::string_view verb = part[0];
    if (verb == "read" && part.size() == 1) {
      script.Read();
    } else if (verb == "send" && part.size() == 2) {
      script.Send(Unhex(part[1]));
    } else if (verb == "slow" && part.size() == 4 && Number(part[2]) && Number(part[3])) {
      // The condition has already shown that both numbers parse, so they can be dereferenced here.
      script.SendSlowly(Unhex(part[1]), static_cast<std::size_t>(*Number(part[2])),
                        std::chrono::milliseconds(*Number(part[3])));
    } else if (verb == "stall" && part.size() == 2 && Number(part[1])) {
      script.Stall(std::chrono::milliseconds(*Number(part[1])));
    } else if (verb == "reset" && part.size() == 1) {
      script.Reset();
    } else if (verb == "rule" && part.size() == 3) {
      script.Rule(Unhex(part[1]), Unhex(part[2]));
    } else if (verb == "serve" && part.size() == 1) {
      script.Serve();
    } else {
      return std::nullopt;
    }
  }
  return script;
}

}  // namespace xhs::test
