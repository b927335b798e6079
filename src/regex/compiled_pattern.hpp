#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 16
#endif
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xhs::detail {

// ECMAScript-like reading: \uHHHH and \xHH escapes, [] and [^], a back reference to an
// unset group matches the empty text, $ only at the very end outside multi-line mode.
// \C could split a surrogate pair.
constexpr uint32_t kBaseOptions = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                  PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY |
                                  PCRE2_NEVER_BACKSLASH_C;

inline PCRE2_SPTR Units(std::u16string_view text) {
  return reinterpret_cast<PCRE2_SPTR>(text.data());
}

struct CodeDeleter {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct JitStackDeleter {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

// A compiled pattern with what its matches need, kept for the next search of the same
// pattern: a page's entries are searched one at a time, and compiling costs more than each.
struct CompiledPattern {
  std::u16string source;  // as handed to PCRE2
  uint32_t options = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> matchContext;
  std::unique_ptr<pcre2_jit_stack, JitStackDeleter> jitStack;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData;
  uint32_t groupCount = 0;
  std::vector<std::pair<std::u16string, uint32_t>> groupNames;
  // The run of LineLiteral, when the pattern can be searched line by line.
  std::string lineLiteral;
  bool caseless = false;
};

// The compiled source, or nullptr when PCRE2 rejects it or memory runs out.
std::unique_ptr<CompiledPattern> Compile(std::u16string source, uint32_t options);

}  // namespace xhs::detail
