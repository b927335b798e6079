#include "regex/compiled_pattern.hpp"

namespace xhs::detail {

namespace {

// Enough for any pattern this program passes; a pathological one fails instead of hanging.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 100'000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
constexpr size_t kJitStackMin = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;

}  // namespace

std::unique_ptr<CompiledPattern> Compile(std::u16string source, uint32_t options) {
  auto c = std::make_unique<CompiledPattern>();
  c->source = std::move(source);
  c->options = options;
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> compileContext(
      pcre2_compile_context_create(nullptr));
  c->matchContext.reset(pcre2_match_context_create(nullptr));
  if (!compileContext || !c->matchContext) return nullptr;
  // The pattern spells out the line terminators itself; NUL, the newline PCRE2 is told
  // of, stands in no subject.
  pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_NUL);
  pcre2_set_match_limit(c->matchContext.get(), kMatchLimit);
  pcre2_set_depth_limit(c->matchContext.get(), kDepthLimit);
  pcre2_set_heap_limit(c->matchContext.get(), kHeapLimitKiB);

  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  c->code.reset(pcre2_compile(Units(c->source), c->source.size(), options, &errorCode, &errorOffset,
                              compileContext.get()));
  if (!c->code) return nullptr;
  if (pcre2_jit_compile(c->code.get(), PCRE2_JIT_COMPLETE) == 0) {
    c->jitStack.reset(pcre2_jit_stack_create(kJitStackMin, kJitStackMax, nullptr));
    if (c->jitStack) pcre2_jit_stack_assign(c->matchContext.get(), nullptr, c->jitStack.get());
  }

  pcre2_pattern_info(c->code.get(), PCRE2_INFO_CAPTURECOUNT, &c->groupCount);
  uint32_t nameCount = 0, nameEntrySize = 0;
  PCRE2_SPTR nameTable = nullptr;
  pcre2_pattern_info(c->code.get(), PCRE2_INFO_NAMECOUNT, &nameCount);
  pcre2_pattern_info(c->code.get(), PCRE2_INFO_NAMEENTRYSIZE, &nameEntrySize);
  pcre2_pattern_info(c->code.get(), PCRE2_INFO_NAMETABLE, &nameTable);
  for (uint32_t i = 0; i < nameCount; ++i) {
    // Each entry: the group number in one unit, then the name ending in a zero unit.
    const PCRE2_UCHAR* entry = nameTable + i * nameEntrySize;
    std::u16string name;
    for (const PCRE2_UCHAR* ch = entry + 1; *ch != 0; ++ch) {
      name.push_back(static_cast<char16_t>(*ch));
    }
    c->groupNames.emplace_back(std::move(name), entry[0]);
  }
  c->matchData.reset(pcre2_match_data_create_from_pattern(c->code.get(), nullptr));
  if (!c->matchData) return nullptr;
  return c;
}

}  // namespace xhs::detail
