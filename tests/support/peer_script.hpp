#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xhs::test {

// What one connection of a scripted server does, step by step. The one script language of
// the scripted peer: ScriptedServer runs it in the test's process, and the peer driver on
// the Linux side for a test under Wine, which sends it as words.
class Script {
 public:
  enum class Verb { kRead, kSend, kSendSlowly, kStall, kReset, kRule, kServe };
  struct Step {
    Verb verb = Verb::kRead;
    std::string bytes = {};   // sent; for a rule, its response
    std::string needle = {};  // a rule's
    std::size_t chunkSize = 0;
    std::chrono::milliseconds pause{0};  // between the pieces, or the stall's length
  };

  Script& Read();  // one request; the connection ends when the client closed
  Script& Send(std::string_view bytes);
  // In pieces of chunkSize bytes with a pause after each.
  Script& SendSlowly(std::string_view bytes, std::size_t chunkSize,
                     std::chrono::milliseconds pause);
  // Keeps the connection open without sending, for the time or until the server stops.
  Script& Stall(std::chrono::milliseconds duration);
  Script& Reset();  // cuts the connection at once (an RST where the platform allows it)
  // Serve answers each request with the response of the first rule whose needle the
  // request holds (an empty needle matches all), until the client closes.
  Script& Rule(std::string_view needle, std::string_view response);
  Script& Serve();
  // Every request of every connection gets the same answer.
  static Script Answer(std::string_view response);

  const std::vector<Step>& Steps() const { return steps_; }

  // As words without spaces, byte strings in hexadecimal; Parse reads them back, nullopt
  // for a word that is no step.
  std::vector<std::string> Words() const;
  static std::optional<Script> Parse(const std::vector<std::string>& words);

 private:
  std::vector<Step> steps_;
};

}  // namespace xhs::test
