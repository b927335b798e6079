// WebRequest against its baselines, measured in one run against a loopback nginx:
//   64 MiB body        vs the curl command-line tool fetching the same URL (and peak RSS)
//   4 MiB UTF-8 page   decoding time vs a bare iconv conversion of the same bytes
//   200 small requests vs a bare libcurl loop with a fresh easy handle per request
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <iconv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "http/body_decoding.hpp"
#include "http/web_request.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::size_t kBigSize = 64u << 20;
constexpr std::size_t kPageSize = 4u << 20;

xhs::test::TempDir* folder = nullptr;
xhs::test::NginxServer* nginx = nullptr;
std::string page;  // the 4 MiB UTF-8 page that declares its charset

void WriteBigFile(const std::filesystem::path& path) {
  std::string chunk;
  for (int i = 0; chunk.size() < (1u << 20); ++i) chunk += "line " + std::to_string(i) + "\n";
  chunk.resize(1u << 20);
  std::ofstream file(path, std::ios::binary);
  for (std::size_t written = 0; written < kBigSize; written += chunk.size()) file << chunk;
}

std::string MakePage(bool declare) {
  std::string text = declare ? "<html><head><meta charset=\"utf-8\"></head><body>\n"
                             : "<html><head></head><body>\n";
  const std::string line = "小红书笔记：图片与视频的保存 abc 123 ——测试内容\n";
  while (text.size() + line.size() < kPageSize) text += line;
  return text;
}

void BM_WebRequest64MiB(benchmark::State& state) {
  for (auto _ : state) {
    xhs::WebResponse response = xhs::WebRequest({.url = nginx->Url("/big.bin")});
    if (!response.responseBytes || response.responseBytes->size() != kBigSize) {
      state.SkipWithError("short body");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

void BM_CurlTool64MiB(benchmark::State& state) {
  std::string command = "curl -s -o /dev/null " + nginx->Url("/big.bin");
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}

void BM_DecodeBody4MiB(benchmark::State& state) {
  xhs::Bytes body(page.begin(), page.end());
  for (auto _ : state) benchmark::DoNotOptimize(xhs::DecodeBody(body));
}

void BM_BareIconv4MiB(benchmark::State& state) {
  std::string out(page.size() * 2, '\0');
  for (auto _ : state) {
    iconv_t cd = iconv_open("CP936", "UTF-8");
    char* in = page.data();
    std::size_t inLeft = page.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    benchmark::DoNotOptimize(out.data());
  }
}

// The same 4 MiB page over the loopback, once declaring its charset and once not: the
// difference is what decoding adds to a request.
void BM_WebRequestDeclared4MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(xhs::WebRequest({.url = nginx->Url("/declared.html")}));
}
void BM_WebRequestUndeclared4MiB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(xhs::WebRequest({.url = nginx->Url("/plain.html")}));
}

void BM_WebRequest200Small(benchmark::State& state) {
  std::string url = nginx->Url("/small.html");
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) benchmark::DoNotOptimize(xhs::WebRequest({.url = url}));
  }
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_BareCurl200Small(benchmark::State& state) {
  std::string url = nginx->Url("/small.html");
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      std::string body;
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
      benchmark::DoNotOptimize(body.data());
    }
  }
}

void BM_PeakRss64MiB(benchmark::State& state);

BENCHMARK(BM_PeakRss64MiB)->Iterations(1);
BENCHMARK(BM_WebRequest64MiB)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_CurlTool64MiB)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_DecodeBody4MiB)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_BareIconv4MiB)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_WebRequestDeclared4MiB)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_WebRequestUndeclared4MiB)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_WebRequest200Small)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_BareCurl200Small)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Peak resident memory of a child process that makes the one 64 MiB request.
long PeakKilobytesOf64MiBRequest() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    xhs::WebResponse response = xhs::WebRequest({.url = nginx->Url("/big.bin")});
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    long peak = response.responseBytes && response.responseBytes->size() == kBigSize ? usage.ru_maxrss : -1;
    if (write(fds[1], &peak, sizeof peak) != sizeof peak) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long peak = -1;
  if (read(fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return peak;
}

void BM_PeakRss64MiB(benchmark::State& state) {
  for (auto _ : state) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    long peak = PeakKilobytesOf64MiBRequest();
    state.counters["peak_MiB"] = peak / 1024.0;
    state.counters["peak_x_body"] = peak * 1024.0 / kBigSize;
    state.counters["parent_MiB"] = before.ru_maxrss / 1024.0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  folder = new xhs::test::TempDir();
  WriteBigFile(folder->Path() / "big.bin");
  page = MakePage(true);
  std::ofstream(folder->Path() / "declared.html", std::ios::binary) << page;
  std::ofstream(folder->Path() / "plain.html", std::ios::binary) << MakePage(false);
  std::ofstream(folder->Path() / "small.html", std::ios::binary) << "<html>small</html>";
  nginx = new xhs::test::NginxServer(folder->Path());
  if (!nginx->Running()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto& t = reporter.times;
  auto ratio = [&](const char* a, const char* b) { return t[b] > 0 ? t[a] / t[b] : 0.0; };
  std::printf("\n64 MiB body: WebRequest / curl tool = %.2f (goal <= 1.15)\n",
              ratio("BM_WebRequest64MiB", "BM_CurlTool64MiB"));
  double added = t["BM_WebRequestDeclared4MiB"] -
                 t["BM_WebRequestUndeclared4MiB"];
  std::printf("4 MiB page: DecodeBody / bare iconv = %.2f; decoding added to WebRequest %.2f ms "
              "= %.2f x bare iconv (goal <= 2)\n",
              ratio("BM_DecodeBody4MiB", "BM_BareIconv4MiB"), added,
              added / t["BM_BareIconv4MiB"]);
  std::printf("200 small requests: WebRequest / bare libcurl = %.2f (goal <= 1.3)\n",
              ratio("BM_WebRequest200Small", "BM_BareCurl200Small"));

  delete nginx;
  delete folder;
  benchmark::Shutdown();
  return 0;
}
