// WebRequest against its baselines, each pair measured alternately in one run against a
// loopback nginx, so load from elsewhere on the machine falls on both sides alike:
//   64 MiB body        vs the curl command-line tool fetching the same URL; peak RSS
//   4 MiB UTF-8 page   decoding vs a bare iconv conversion of the same bytes
//   200 small requests vs a bare libcurl loop with a fresh easy handle per request
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <iconv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "http/body_decoding.hpp"
#include "http/web_request.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"

namespace {

// The program fills a temp folder, starts nginx on it and hands over to the benchmarks, which
// reach the server and the page through file-level globals, so main must set these before a
// benchmark runs. Three benchmarks go through Paired, which times two callables in turn and gives
// the library the first one's time; the memory and in-request decoding benchmarks run loops of
// their own. Results come out as counters, with no pass or fail.
constexpr std::size_t kBigSize = 64u << 20;
constexpr std::size_t kPageSize = 4u << 20;

xhs::test::TempDir* folder = nullptr;
xhs::test::NginxServer* nginx = nullptr;
std::string page;  // the 4 MiB UTF-8 page that declares its charset

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// With an even count this takes the upper of the two middle values: 30 samples give index 15.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Runs subject and baseline alternately and reports both medians and their ratio; the
// benchmark's own time is the subject's.
template <typename Subject, typename Baseline>
void Paired(benchmark::State& state, Subject subject, Baseline baseline) {
  std::vector<double> subjectTimes;
  std::vector<double> baselineTimes;
  for (auto _ : state) {
    auto start = Clock::now();
    subject();
    subjectTimes.push_back(Seconds(start));
    // Takes effect through UseManualTime at registration; otherwise the reported time would cover
    // the whole loop body, baseline included.
    state.SetIterationTime(subjectTimes.back());
    start = Clock::now();
    baseline();
    baselineTimes.push_back(Seconds(start));
  }
  double s = Median(subjectTimes);
  double b = Median(baselineTimes);
  state.counters["subject_ms"] = s * 1000;
  state.counters["baseline_ms"] = b * 1000;
  state.counters["ratio"] = b > 0 ? s / b : 0;
}

void WriteBigFile(const std::filesystem::path& path) {
  std::string chunk;
  // The chunk grows past 1 MiB by whole lines and is then cut to exactly 1 MiB, so 64 writes give
  // exactly kBigSize, the length FetchBig insists on.
  for (int i = 0; chunk.size() < (1u << 20); ++i) chunk += "line " + std::to_string(i) + "\n";
  chunk.resize(1u << 20);
  std::ofstream file(path, std::ios::binary);
  for (std::size_t written = 0; written < kBigSize; written += chunk.size()) file << chunk;
}

std::string MakePage(bool declare) {
  std::string text = declare ? "<html><head><meta charset=\"utf-8\"></head><body>\n"
                             : "<html><head></head><body>\n";
  // Whole lines are added while they fit, so the page ends just under 4 MiB and never inside a
  // multi-byte character.
  const std::string line = "小红书笔记：图片与视频的保存 abc 123 ——测试内容\n";
  while (text.size() + line.size() < kPageSize) text += line;
  return text;
}

void FetchBig() {
  xhs::WebResponse response = xhs::WebRequest({.url = nginx->Url("/big.bin")});
  // A failed or short download could pass for a fast one, so it ends the run instead of being
  // timed.
  if (!response.responseBytes || response.responseBytes->size() != kBigSize) std::abort();
}

void CurlToolBig() {
  std::string command = "curl -s -o /dev/null " + nginx->Url("/big.bin");
  if (std::system(command.c_str()) != 0) std::abort();
}

void BM_Body64MiB_vs_CurlTool(benchmark::State& state) {
  Paired(state, FetchBig, CurlToolBig);
}

// Peak resident memory of a child process that makes the one 64 MiB request.
void BM_PeakRss64MiB(benchmark::State& state) {
  for (auto _ : state) {
    // The parent's peak before the fork is kept for comparison, since the child starts out with
    // the parent's memory mapped.
    rusage parent{};
    getrusage(RUSAGE_SELF, &parent);
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
      FetchBig();
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      long peak = usage.ru_maxrss;
      if (write(fds[1], &peak, sizeof peak) != sizeof peak) _exit(1);
      _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing gives end of file here
    // and peak stays -1; otherwise the read would block forever.
    close(fds[1]);
    long peak = -1;
    if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    state.counters["peak_MiB"] = peak / 1024.0;
    // ru_maxrss is in KiB on Linux: 131072 gives 128 MiB, or 2.0 times the body.
    state.counters["peak_x_body"] = peak * 1024.0 / kBigSize;
    state.counters["parent_MiB"] = parent.ru_maxrss / 1024.0;
  }
}

void BareIconv() {
  // Sized on the first call, so page must be filled by then, and reused so that later timings
  // include no allocation. Twice the input is ample, as the page's three-byte characters shrink to
  // two bytes.
  static std::string out(page.size() * 2, '\0');
  iconv_t cd = iconv_open("CP936", "UTF-8");
  char* in = page.data();
  std::size_t inLeft = page.size();
  char* o = out.data();
  std::size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  benchmark::DoNotOptimize(out.data());
}

void BM_DecodeBody4MiB_vs_Iconv(benchmark::State& state) {
  xhs::Bytes body(page.begin(), page.end());
  Paired(
      state, [&] { benchmark::DoNotOptimize(xhs::DecodeBody(body)); }, BareIconv);
}

// What decoding adds to a request: the same page over the loopback, declaring its
// charset and not; the difference against the bare iconv conversion.
void BM_DecodingInRequest4MiB(benchmark::State& state) {
  std::vector<double> added;
  std::vector<double> bare;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(xhs::WebRequest({.url = nginx->Url("/declared.html")}));
    double declared = Seconds(start);
    start = Clock::now();
    benchmark::DoNotOptimize(xhs::WebRequest({.url = nginx->Url("/plain.html")}));
    double undeclared = Seconds(start);
    start = Clock::now();
    BareIconv();
    bare.push_back(Seconds(start));
    // The transfer cost is in both requests and cancels out: 30 ms declared less 22 ms plain
    // leaves 8 ms. Noise can push a single difference below zero, which the median damps.
    added.push_back(declared - undeclared);
    state.SetIterationTime(declared);
  }
  state.counters["added_ms"] = Median(added) * 1000;
  state.counters["iconv_ms"] = Median(bare) * 1000;
  state.counters["ratio"] = Median(added) / Median(bare);
}

// libcurl may deliver a body in several pieces, hence the append. Returning a count other than the
// one given makes it abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_Small200_vs_BareCurl(benchmark::State& state) {
  std::string url = nginx->Url("/small.html");
  Paired(
      state,
      [&] {
        for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(xhs::WebRequest({.url = url}));
      },
      [&] {
        for (int i = 0; i < 200; ++i) {
          std::string body;
          // A fresh handle starts with an empty connection cache, so each request opens its own
          // connection.
          CURL* curl = curl_easy_init();
          curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
          curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
          curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
          curl_easy_perform(curl);
          curl_easy_cleanup(curl);
          benchmark::DoNotOptimize(body.data());
        }
      });
}

// Registered first, so that the fork comes before the other benchmarks have enlarged the parent.
BENCHMARK(BM_PeakRss64MiB)->Iterations(1);
BENCHMARK(BM_Body64MiB_vs_CurlTool)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();
BENCHMARK(BM_DecodeBody4MiB_vs_Iconv)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->UseManualTime();
BENCHMARK(BM_DecodingInRequest4MiB)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();
BENCHMARK(BM_Small200_vs_BareCurl)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  folder = new xhs::test::TempDir();
  WriteBigFile(folder->Path() / "big.bin");
  page = MakePage(true);
  // Each unnamed stream closes at the end of its statement, so the files are complete before nginx
  // starts.
  std::ofstream(folder->Path() / "declared.html", std::ios::binary) << page;
  std::ofstream(folder->Path() / "plain.html", std::ios::binary) << MakePage(false);
  std::ofstream(folder->Path() / "small.html", std::ios::binary) << "<html>small</html>";
  nginx = new xhs::test::NginxServer(folder->Path());
  if (!nginx->Running()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The server stops before the folder it serves from goes away.
  delete nginx;
  delete folder;
  return 0;
}
