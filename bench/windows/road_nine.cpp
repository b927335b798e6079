// The road of a share text with 9 pictures, from the paste to the last file on disk, on
// the loopback site of road_site.hpp: the same program for the Linux build and the Windows
// build (under Wine the peers run on the Linux side). bench/windows/road runs it beside
// nine_gets_winhttp_bench, which makes the same requests, and compares them.
//   road_nine_bench [near|far] [ROUNDS]     prints the median in milliseconds
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notes/download_jobs.hpp"
#include "notes/share_pipeline.hpp"
#include "platform/md5.hpp"
#include "road_site.hpp"
#include "support/temp_dir.hpp"

namespace xhs::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class BenchWindow : public ShareWindow {
 public:
  using ShareWindow::ShareWindow;
  void ShowShareLinkError() override {}
  void SetProgressCaption(const Text&) override {}
  void ClearShareText() override {}
};

int Main(RoadSite::Kind kind, int rounds) {
  RoadSite site(kind);
  if (!site.Running()) {
    std::fprintf(stderr, "road_nine_bench: the peers did not start\n");
    return 1;
  }
  std::vector<std::string> names;
  for (const auto& url : site.PictureUrls()) names.push_back(Md5Hex(url) + ".webp");

  test::TempDir downloads;
  Settings settings;
  settings.shortLinkPrefixes = {site.ShortLinkPrefix()};
  settings.downloadRoot = downloads.Path() / "root";
  settings.clock = [] { return LocalDateTime{2024, 5, 16, 14, 55, 24}; };
  PrepareDownloads(settings);
  const fs::path batch = BatchFolder(settings);

  std::vector<double> times;
  // One round first, unmeasured: the first one pays for starting up.
  for (int round = -1; round < rounds; ++round) {
    std::error_code error;
    for (const auto& name : names) fs::remove(batch / name, error);
    Attached<BenchWindow> window;
    const auto start = Clock::now();
    SharePipeline(window, settings, site.ShortUrl());
    // Jobs rename each file onto its name once it is whole.
    for (const auto& name : names) {
      while (!fs::exists(batch / name)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (round >= 0) times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    for (const auto& name : names) {
      if (fs::file_size(batch / name, error) != site.PictureBytes()) {
        std::fprintf(stderr, "road_nine_bench: a picture did not arrive whole\n");
        return 1;
      }
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", times[times.size() / 2] * 1e3);
  return 0;
}

}  // namespace
}  // namespace xhs::bench

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "near";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  if (kind != "near" && kind != "far") {
    std::fprintf(stderr, "usage: road_nine_bench [near|far] [ROUNDS]\n");
    return 2;
  }
  return xhs::bench::Main(
      kind == "near" ? xhs::bench::RoadSite::Kind::kNear : xhs::bench::RoadSite::Kind::kFar,
      rounds);
}
