// Download speed and memory against the curl tool and bare libcurl programs, in one run.
//   downloads_bench [big|fetch|pictures]   all three comparisons, or one
//   downloads_bench big OTHER              the big download also by another build's bench
//                                          (say, main's), in the same rounds
// (set TMPDIR to move the files).
// The child modes (--download, --fetch, --bare-fetch) are what the parent measures in a
// fresh process.
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "notes/download_jobs.hpp"
#include "platform/fetch.hpp"
#include "platform/files.hpp"
#include "platform/md5.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace xhs::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::NginxServer;

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

// Runs argv as a child process under /usr/bin/time, which reports the child's own peak
// resident set (wait4 on a child spawned from this larger process would report ours).
Run Spawn(std::vector<std::string> args) {
  char report[] = "/tmp/xhs-bench-time-XXXXXX";
  const int fd = mkstemp(report);
  if (fd >= 0) close(fd);
  args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", report});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Run run;
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ifstream(report) >> run.peakKiB;
  unlink(report);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

std::string SelfPath() {
  return fs::read_symlink("/proc/self/exe").string();
}

// A file of size bytes, written a block at a time so the parent stays small.
void MakeFile(const fs::path& path, std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::ofstream out(path, std::ios::binary);
  for (std::size_t written = 0; written < size;) {
    for (auto& word : block) word = random();
    const std::size_t n = std::min(size - written, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Report(const char* what, double ours, double baseline, const char* baselineName, double goal) {
  const double ratio = ours / baseline;
  std::printf("%-34s ours %8.3f s  %-18s %8.3f s  ratio %.3f (goal <= %.2f: %s)\n", what, ours,
              baselineName, baseline, ratio, goal, ratio <= goal ? "met" : "MISSED");
}

void BigDownload(const NginxServer& nginx, const fs::path& dir, std::size_t size,
                 const std::string& other) {
  const std::string url = nginx.Url("/big.bin");
  enum Side { kOurs, kCurl, kOther };
  const char* const names[] = {"ours", "curl", "other"};
  std::vector<double> times[3];
  long peaks[3] = {};
  bool ok = true;
  // Each file goes as soon as it is measured, so no side pays for another's dirty pages;
  // the order turns round.
  auto measure = [&](Side side) {
    const fs::path target = dir / (std::string(names[side]) + ".bin");
    const Run run = side == kCurl   ? Spawn({"curl", "-s", "-f", "-o", target.string(), url})
                    : side == kOurs ? Spawn({SelfPath(), "--download", url, target.string()})
                                    : Spawn({other, "--download", url, target.string()});
    std::error_code error;
    ok = ok && run.ok && fs::file_size(target, error) == size;
    fs::remove(target, error);
    times[side].push_back(run.seconds);
    peaks[side] = std::max(peaks[side], run.peakKiB);
  };
  std::vector<Side> order = {kOurs, kCurl};
  if (!other.empty()) order.push_back(kOther);
  for (int round = 0; round < 5; ++round) {
    for (Side side : order) measure(side);
    std::rotate(order.begin(), order.begin() + 1, order.end());
  }
  char what[64];
  std::snprintf(what, sizeof what, "DownloadToFile %zu MiB", size >> 20);
  Report(what, Median(times[kOurs]), Median(times[kCurl]), "curl -o", 0.85);
  if (!other.empty()) {
    Report("  the other build", Median(times[kOther]), Median(times[kCurl]), "curl -o", 0.85);
    Report("  ours against the other", Median(times[kOurs]), Median(times[kOther]), "other", 1.0);
  }
  std::printf("%-34s ours %8.1f MiB  curl -o %8.1f MiB  (goal <= 32 MiB: %s)%s\n",
              "  peak resident set", peaks[kOurs] / 1024.0, peaks[kCurl] / 1024.0,
              peaks[kOurs] <= 32 * 1024 ? "met" : "MISSED", ok ? "" : "  [a transfer FAILED]");
  if (!other.empty()) {
    std::printf("%-34s other %7.1f MiB\n", "  peak resident set", peaks[kOther] / 1024.0);
  }
}

size_t KeepBody(char* data, size_t size, size_t count, void* userData) {
  auto& body = *static_cast<std::string*>(userData);
  body.append(data, size * count);
  return size * count;
}

}  // namespace

// A bare libcurl program holding the body, as FetchUrlBytes does: answers the body's size.
std::size_t BareFetch(const char* url) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_cleanup(curl);
  return ok ? body.size() : 0;
}

namespace {

void FetchIntoMemory(const NginxServer& nginx, std::size_t size, std::string_view path) {
  const std::string url = nginx.Url(path);
  const int kRounds = 15;
  std::vector<double> oursTimes, curlTimes;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    // Both sides hold the body, as a fresh process of the same program.
    const Run c = Spawn({SelfPath(), "--bare-fetch", url, std::to_string(size)});
    const Run o = Spawn({SelfPath(), "--fetch", url, std::to_string(size)});
    ok = ok && c.ok && o.ok;
    curlTimes.push_back(c.seconds);
    oursTimes.push_back(o.seconds);
  }
  // The same in this process, without process start-up on either side.
  std::vector<double> inOurs, inBare;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    ok = ok && FetchUrlBytes(url).size() == size;
    inOurs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    ok = ok && curl_easy_perform(curl) == CURLE_OK && body.size() == size;
    curl_easy_cleanup(curl);
    inBare.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  char what[64];
  std::snprintf(what, sizeof what, "FetchUrlBytes %zu KiB (process)", size >> 10);
  Report(what, Median(oursTimes), Median(curlTimes), "bare libcurl", 1.2);
  std::snprintf(what, sizeof what, "FetchUrlBytes %zu KiB (in process)", size >> 10);
  Report(what, Median(inOurs), Median(inBare), "bare libcurl", 1.2);
  if (!ok) std::printf("  [a transfer FAILED]\n");
}

struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  int index = 0;
};

// Fetches every address with a libcurl multi handle, atOnce transfers at a time, and writes
// each body to dir/<index>.webp; false when a transfer failed.
bool BareMultiLoop(const std::vector<std::string>& urls, const fs::path& dir, int atOnce) {
  CURLM* multi = curl_multi_init();
  std::vector<Transfer> transfers(urls.size());
  size_t next = 0;
  int running = 0;
  bool ok = true;
  auto add = [&] {
    Transfer& t = transfers[next];
    t.index = static_cast<int>(next);
    t.curl = curl_easy_init();
    curl_easy_setopt(t.curl, CURLOPT_URL, urls[next].c_str());
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t.body);
    curl_easy_setopt(t.curl, CURLOPT_PRIVATE, &t);
    curl_multi_add_handle(multi, t.curl);
    ++next;
    ++running;
  };
  while (next < urls.size() && running < atOnce) add();
  while (running > 0) {
    int active = 0;
    curl_multi_perform(multi, &active);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      ok = ok && message->data.result == CURLE_OK;
      curl_multi_remove_handle(multi, t->curl);
      curl_easy_cleanup(t->curl);
      FILE* file = std::fopen((dir / (std::to_string(t->index) + ".webp")).c_str(), "wb");
      std::fwrite(t->body.data(), 1, t->body.size(), file);
      std::fclose(file);
      std::string().swap(t->body);
      --running;
      if (next < urls.size()) add();
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  curl_multi_cleanup(multi);
  return ok;
}

void Pictures(const NginxServer& nginx, const fs::path& dir, int count) {
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) urls.push_back(nginx.Url("/p/" + std::to_string(i) + ".webp"));

  std::vector<double> oursTimes, bareTimes;
  bool ok = true;
  for (int round = 0; round < 3; ++round) {
    // The bare loop: as many transfers at once as the jobs run, a fresh handle per
    // address, each body held and written with stdio when it is complete.
    const fs::path bareDir = dir / ("bare" + std::to_string(round));
    fs::create_directory(bareDir);
    auto start = Clock::now();
    ok = BareMultiLoop(urls, bareDir, kPictureWorkers) && ok;
    bareTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());

    Settings settings;
    settings.downloadRoot = dir / ("ours" + std::to_string(round));
    PrepareDownloads(settings);
    std::vector<fs::path> files;
    start = Clock::now();
    for (const std::string& url : urls) {
      const fs::path folder = BatchFolder(settings);
      StartImageJob(url, folder);
      files.push_back(folder / (Md5Hex(url) + ".webp"));
    }
    for (const fs::path& file : files) {
      while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    oursTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    for (const fs::path& file : files) ok = ok && fs::file_size(file) == 200 * 1024;
    fs::remove_all(bareDir);
    fs::remove_all(dir / ("ours" + std::to_string(round)));
  }
  char what[64];
  std::snprintf(what, sizeof what, "%d pictures via StartImageJob", count);
  char baseline[32];
  std::snprintf(baseline, sizeof baseline, "libcurl multi, %d at once", kPictureWorkers);
  Report(what, Median(oursTimes), Median(bareTimes), baseline, 1.2);
  if (!ok) std::printf("  [a transfer FAILED]\n");
}

int Main(std::string_view only, const std::string& other) {
  const std::size_t kBig = std::size_t(1) << 30;
  const std::size_t kFetch = std::size_t(8) << 20;
  const int kPictures = 200;
  test::TempDir site;
  test::TempDir out;
  std::printf("files in %s and %s\n", site.Path().c_str(), out.Path().c_str());
  if (only.empty() || only == "big") MakeFile(site.Path() / "big.bin", kBig, 1);
  MakeFile(site.Path() / "fetch.bin", kFetch, 2);
  MakeFile(site.Path() / "small.bin", 1024, 3);
  fs::create_directory(site.Path() / "p");
  for (int i = 0; i < kPictures; ++i)
    MakeFile(site.Path() / "p" / (std::to_string(i) + ".webp"), 200 * 1024, 10 + i);
  test::NginxServer nginx(site.Path());
  if (!nginx.Running()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (only.empty() || only == "big") BigDownload(nginx, out.Path(), kBig, other);
  if (only.empty() || only == "fetch") {
    FetchIntoMemory(nginx, kFetch, "/fetch.bin");
    // What a request costs apart from its body, on both sides.
    FetchIntoMemory(nginx, 1024, "/small.bin");
  }
  if (only.empty() || only == "pictures") Pictures(nginx, out.Path(), kPictures);
  return 0;
}

}  // namespace
}  // namespace xhs::bench

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--download") == 0)
    return xhs::DownloadToFile(argv[2], argv[3]) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0)
    return xhs::FetchUrlBytes(argv[2]).size() == std::stoull(argv[3]) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "--bare-fetch") == 0)
    return xhs::bench::BareFetch(argv[2]) == std::stoull(argv[3]) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "big") == 0) return xhs::bench::Main("big", argv[2]);
  return xhs::bench::Main(argc == 2 ? argv[1] : "", {});
}
