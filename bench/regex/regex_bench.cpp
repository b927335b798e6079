// Speed of the two decoders the picture and video roads lean on, each against a baseline
// measured in the same run:
// - Search("urlDefault.*?jpg_3") plus every MatchText over a 2 MiB note page with 20
//   matches, against a bare 8-bit PCRE2 JIT scan collecting the same matches (goal <= 3x);
// - UnescapeUnicode over page text full of \u002F escapes, 1 to 16 MiB (goal: time per
//   MiB flat, highest / lowest <= 1.5), against AnsiToUnicode of the same bytes (goal <= 2x).
// Each ratio is printed as min / median / max over the repetitions
// (--benchmark_repetitions), judged by the median; also when only aggregates are reported
// or a file is written (--benchmark_out).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "regex/regex_object.hpp"
#include "text/codepage.hpp"
#include "text/cp936_tables.hpp"
#include "text/escape.hpp"

namespace {

constexpr size_t kMiB = 1024 * 1024;
const char* const kPicturePattern = "urlDefault.*?jpg_3";

// Page-like filler: markup, script data with escaped slashes, Chinese text, line breaks.
std::string Filler(size_t bytes, unsigned seed) {
  static const char* const pieces[] = {
      "<div class=\"note-content\"><span>",
      "\xD0\xA1\xBA\xEC\xCA\xE9\xB1\xCA\xBC\xC7\xB7\xD6\xCF\xED",  // 小红书笔记分享
      "</span></div>\n",
      "\"url\":\"http:\\u002F\\u002Fsns-avatar-qc.xhscdn.com\\u002Favatar\\u002F5f3a\",",
      "\"urlPre\":\"http:\\u002F\\u002Fsns-webpic-qc.xhscdn.com\\u002F2024\\u002Fpre!nd_prv_wlteh_"
      "webp_3\",",
      "{\"type\":\"normal\",\"title\":\"\xC3\xC0\xCA\xB3\",\"likes\":\"1024\"},\r\n",
      "<script type=\"text/javascript\">window.__INITIAL_STATE__=",
      "\"desc\":"
      "\"\xBD\xF1\xCC\xEC\xB5\xC4\xCD\xED\xB2\xCD\\u002F\\u002F\xBA\xDC\xBA\xC3\xB3\xD4\","};
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::string out;
  while (out.size() < bytes) out += pieces[pick(random)];
  out.resize(bytes);
  // Never end inside a two-byte character.
  while (!out.empty() && static_cast<unsigned char>(out.back()) >= 0x80) out.pop_back();
  return out;
}

std::string NotePage(size_t bytes, int matches) {
  const std::string picture =
      "\"urlDefault\":\"http:\\u002F\\u002Fsns-webpic-qc.xhscdn.com\\u002F202405161455\\u002F"
      "1040g2sg30q1b9nt5jg005o8hpqk0nig0p1v0n48!nd_dft_wlteh_jpg_3\",";
  const size_t gap = bytes / matches - picture.size();
  std::string page;
  for (int i = 0; i < matches; ++i) page += Filler(gap, 7 + i) + picture;
  return page;
}

const std::string& Page() {
  static const std::string page = NotePage(2 * kMiB, 20);
  return page;
}

void BM_RegexObjectPictures(benchmark::State& state) {
  const std::string& page = Page();
  size_t total = 0;
  for (auto _ : state) {
    xhs::RegexObject regex;
    regex.Search(kPicturePattern, page);
    for (int i = 1; i <= regex.MatchCount(); ++i) total += regex.MatchText(i).size();
    if (regex.MatchCount() != 20) state.SkipWithError("expected 20 matches");
  }
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// The part of each Search that turns the page into UTF-16.
void BM_WidenPage(benchmark::State& state) {
  const std::string& page = Page();
  std::unique_ptr<char16_t[]> units(new char16_t[page.size() + 1]);
  size_t total = 0;
  for (auto _ : state) total += xhs::WidenCp936(page, units.get());
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// What each Search costs before it scans: compiling and JIT-compiling the pattern.
void BM_RegexObjectSmallSubject(benchmark::State& state) {
  for (auto _ : state) {
    xhs::RegexObject regex;
    benchmark::DoNotOptimize(regex.Search(kPicturePattern, "x"));
  }
}

void BM_Pcre2ByteScanBaseline(benchmark::State& state) {
  const std::string& page = Page();
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPicturePattern), PCRE2_ZERO_TERMINATED,
                    PCRE2_CASELESS | PCRE2_MULTILINE, &error, &offset, nullptr);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  size_t total = 0;
  for (auto _ : state) {
    std::vector<std::string> matches;
    PCRE2_SIZE start = 0;
    while (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(page.data()), page.size(), start, 0, data,
                       nullptr) > 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
      matches.emplace_back(page.substr(ov[0], ov[1] - ov[0]));
      start = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    for (const auto& m : matches) total += m.size();
    if (matches.size() != 20) state.SkipWithError("expected 20 matches");
  }
  benchmark::DoNotOptimize(total);
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

std::string EscapedText(size_t bytes) {
  const std::string piece =
      "http:\\u002F\\u002Fsns-webpic-qc.xhscdn.com\\u002F202405161455\\u002F"
      "\xD0\xA1\xBA\xEC\xCA\xE9\\u002Fimg%20a\\u002F\\u4E2D\"desc\":\"x\\n\",\r\n";
  std::string out;
  while (out.size() < bytes) out += piece;
  out.resize(bytes);
  while (!out.empty() && static_cast<unsigned char>(out.back()) >= 0x80) out.pop_back();
  return out;
}

void BM_UnescapeUnicode(benchmark::State& state) {
  const std::string text = EscapedText(static_cast<size_t>(state.range(0)) * kMiB);
  size_t total = 0;
  for (auto _ : state) total += xhs::UnescapeUnicode(text).size();
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_AnsiToUnicodeBaseline(benchmark::State& state) {
  const std::string text = EscapedText(static_cast<size_t>(state.range(0)) * kMiB);
  size_t total = 0;
  for (auto _ : state) total += xhs::AnsiToUnicode(text).size();
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_RegexObjectPictures)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pcre2ByteScanBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidenPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegexObjectSmallSubject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnescapeUnicode)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AnsiToUnicodeBaseline)->Arg(1)->Unit(benchmark::kMicrosecond);

// Keeps each repetition's real time so that the ratios can be printed at the end; when only
// aggregates are reported, their median stands for the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        times[run.run_name.str()].push_back(run.GetAdjustedRealTime());
      } else if (run.aggregate_name == "median") {
        medians[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::vector<double> Times(const std::string& name) const {
    if (auto it = times.find(name); it != times.end()) return it->second;
    if (auto it = medians.find(name); it != medians.end()) return {it->second};
    return {};
  }

 private:
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, double> medians;
};

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  bool met = true;
  // ratios holds one ratio per repetition.
  auto report = [&](const char* what, std::vector<double> ratios, double goal) {
    if (ratios.empty()) return;
    const double median = MedianOf(ratios);
    const bool ok = median <= goal;
    met = met && ok;
    std::printf("%-58s %5.2f/%5.2f/%5.2f (min/median/max; goal <= %.2f) %s\n", what,
                *std::min_element(ratios.begin(), ratios.end()), median,
                *std::max_element(ratios.begin(), ratios.end()), goal, ok ? "met" : "MISSED");
  };
  // The i-th repetition of one against the i-th of the other.
  auto ratios = [&](const std::string& ours, const std::string& baseline) {
    const std::vector<double> a = reporter.Times(ours);
    const std::vector<double> b = reporter.Times(baseline);
    std::vector<double> out;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) out.push_back(a[i] / b[i]);
    return out;
  };
  report("RegexObject pictures / bare 8-bit PCRE2 JIT scan",
         ratios("BM_RegexObjectPictures", "BM_Pcre2ByteScanBaseline"), 3.0);
  report("UnescapeUnicode 1 MiB / AnsiToUnicode 1 MiB",
         ratios("BM_UnescapeUnicode/1", "BM_AnsiToUnicodeBaseline/1"), 2.0);
  // Per repetition: the highest time per MiB over the lowest, 1 to 16 MiB.
  std::vector<double> flatness;
  for (size_t i = 0;; ++i) {
    double lowest = 0, highest = 0;
    bool all = true;
    for (int mib : {1, 2, 4, 8, 16}) {
      const std::vector<double> t = reporter.Times("BM_UnescapeUnicode/" + std::to_string(mib));
      if (i >= t.size()) {
        all = false;
        break;
      }
      const double perMiB = t[i] / mib;
      lowest = lowest == 0 ? perMiB : std::min(lowest, perMiB);
      highest = std::max(highest, perMiB);
    }
    if (!all) break;
    flatness.push_back(highest / lowest);
  }
  for (int mib : {1, 2, 4, 8, 16}) {
    const std::vector<double> t = reporter.Times("BM_UnescapeUnicode/" + std::to_string(mib));
    if (!t.empty())
      std::printf("UnescapeUnicode %2d MiB: %8.0f us per MiB\n", mib, MedianOf(t) / mib);
  }
  report("UnescapeUnicode time per MiB, highest / lowest (1-16 MiB)", flatness, 1.5);
  return met ? 0 : 1;
}
