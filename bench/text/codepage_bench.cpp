// AnsiToUnicode and UnicodeToAnsi of 8 MiB beside one bare iconv call over the same bytes.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "page_text.hpp"
#include "text/codepage.hpp"

namespace xhs::bench {
namespace {

// Times both conversion directions between code page 936 and UTF-16, each next to a plain iconv
// call. One generated page feeds all four benchmarks: one direction reads it directly, the other
// reads its UTF-16 form, and both are kept in function statics. Compare rates within a pair, where
// both sides count the same input bytes.
const std::string& Page() {
  static const std::string page = PageText(8 << 20);
  return page;
}

const Bytes& Wide() {
  static const Bytes wide = AnsiToUnicode(Page(), true);
  return wide;
}

// One iconv call over the whole input into a buffer made beforehand: the floor.
void BareIconv(benchmark::State& state, const char* to, const char* from, const void* input,
               std::size_t size, std::size_t outputSize) {
  iconv_t cd = iconv_open(to, from);
  std::string out(outputSize, '\0');
  for (auto _ : state) {
    // Puts the descriptor back in its initial state, so that no pass depends on the one before.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv moves these pointers and counts as it goes, so each pass sets them anew.
    char* in = static_cast<char*>(const_cast<void*>(input));
    std::size_t inLeft = size;
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &outPtr, &outLeft));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_AnsiToUnicode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(AnsiToUnicode(Page()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}

void BM_BareIconv_Cp936ToUtf16(benchmark::State& state) {
  // A one-byte character becomes two bytes and a two-byte one stays at two, so twice the input is
  // enough.
  BareIconv(state, "UTF-16LE", "CP936", Page().data(), Page().size(), 2 * Page().size() + 2);
}

void BM_UnicodeToAnsi(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(UnicodeToAnsi(Wide()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Wide().size()));
}

void BM_BareIconv_Utf16ToCp936(benchmark::State& state) {
  BareIconv(state, "CP936", "UTF-16LE", Wide().data(), Wide().size(), Wide().size());
}

BENCHMARK(BM_AnsiToUnicode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareIconv_Cp936ToUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicodeToAnsi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareIconv_Utf16ToCp936)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace xhs::bench

BENCHMARK_MAIN();
