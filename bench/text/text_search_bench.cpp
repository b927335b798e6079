// FindText, ReplaceText and SplitText over page-like texts of 1, 8 and 64 MiB, each beside
// std::string_view::find over the same bytes as the baseline.
#include <benchmark/benchmark.h>

#include <map>
#include <string_view>

#include "page_text.hpp"
#include "text/text_search.hpp"

namespace xhs::bench {
namespace {

// Shares its first byte with much of the page, as real markers do.
constexpr std::string_view kAbsent = "\"urlDefaultX\":\"";
constexpr std::string_view kNearEnd = "\"originVideoKey\":\"";

const std::string& Page(std::size_t mebibytes, bool withMarkerNearEnd) {
  static std::map<std::pair<std::size_t, bool>, std::string> pages;
  auto& page = pages[{mebibytes, withMarkerNearEnd}];
  if (page.empty()) {
    page = PageText(mebibytes << 20);
    if (withMarkerNearEnd) {
      // Behind an ASCII byte some 1000 bytes from the end, so at a character start.
      std::size_t at = page.size() - 1000;
      while (static_cast<unsigned char>(page[at - 1]) >= 0x80) --at;
      page.insert(at, kNearEnd);
    }
  }
  return page;
}

void Report(benchmark::State& state, const std::string& page) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_FindText_Absent(benchmark::State& state) {
  const std::string& page = Page(state.range(0), false);
  for (auto _ : state) benchmark::DoNotOptimize(FindText(page, kAbsent));
  Report(state, page);
}

void BM_StringViewFind_Absent(benchmark::State& state) {
  const std::string_view page = Page(state.range(0), false);
  for (auto _ : state) benchmark::DoNotOptimize(page.find(kAbsent));
  Report(state, Page(state.range(0), false));
}

void BM_FindText_NearEnd(benchmark::State& state) {
  const std::string& page = Page(state.range(0), true);
  if (FindText(page, kNearEnd) !=
      static_cast<Position>(std::string_view(page).find(kNearEnd) + 1)) {
    state.SkipWithError("the marker is not where the baseline finds it");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(FindText(page, kNearEnd));
  Report(state, page);
}

void BM_StringViewFind_NearEnd(benchmark::State& state) {
  const std::string_view page = Page(state.range(0), true);
  for (auto _ : state) benchmark::DoNotOptimize(page.find(kNearEnd));
  Report(state, Page(state.range(0), true));
}

void BM_FindTextBackward_Absent(benchmark::State& state) {
  const std::string& page = Page(state.range(0), false);
  for (auto _ : state) benchmark::DoNotOptimize(FindTextBackward(page, kAbsent));
  Report(state, page);
}

void BM_ReplaceText(benchmark::State& state) {
  const std::string& page = Page(state.range(0), false);
  for (auto _ : state) benchmark::DoNotOptimize(ReplaceText(page, "\\u002F", "/"));
  Report(state, page);
}

void BM_SplitText(benchmark::State& state) {
  const std::string& page = Page(state.range(0), false);
  for (auto _ : state) benchmark::DoNotOptimize(SplitText(page, "\n"));
  Report(state, page);
}

#define XHS_SIZES ->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FindText_Absent) XHS_SIZES;
BENCHMARK(BM_StringViewFind_Absent) XHS_SIZES;
BENCHMARK(BM_FindText_NearEnd) XHS_SIZES;
BENCHMARK(BM_StringViewFind_NearEnd) XHS_SIZES;
BENCHMARK(BM_FindTextBackward_Absent) XHS_SIZES;
BENCHMARK(BM_ReplaceText) XHS_SIZES;
BENCHMARK(BM_SplitText) XHS_SIZES;

}  // namespace
}  // namespace xhs::bench

BENCHMARK_MAIN();
