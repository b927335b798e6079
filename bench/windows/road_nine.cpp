// The road of a share text with 9 pictures of 400 KiB, from the paste to the last file on
// disk, on a loopback nginx: the same program for the Linux build and the Windows build
// (under Wine, nginx then runs on the Linux side). bench/windows/road runs both and
// compares them.
//   road_nine_bench [ROUNDS]     prints the median in milliseconds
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
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 9;
constexpr std::size_t kPictureBytes = 400 * 1024;

class BenchWindow : public ShareWindow {
 public:
  using ShareWindow::ShareWindow;
  void ShowShareLinkError() override {}
  void SetProgressCaption(const Text&) override {}
  void ClearShareText() override {}
};

void WriteFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  test::MakeFile(path, bytes);
}

int Main(int rounds) {
  test::TempDir site;
  const fs::path root = site.Path();
  for (int i = 0; i < kPictures; ++i) {
    WriteFile(root / "img" / test::PictureName(i),
              test::RandomBytes(kPictureBytes, static_cast<unsigned>(i + 1)));
  }
  test::NginxServer nginx(
      root,
      "    default_type text/html;\n"
      "    location = /Pics09 { error_page 418 =302 /short/Pics09.html; return 418; }\n");
  if (!nginx.Running()) {
    std::fprintf(stderr, "road_nine_bench: nginx did not start\n");
    return 1;
  }
  const std::string host = "127.0.0.1:" + std::to_string(nginx.Port());
  std::string page = "<html><script>window.__INITIAL_STATE__={\"imageList\":[";
  std::vector<std::string> names;
  for (int i = 0; i < kPictures; ++i) {
    page += "{\"urlDefault\":\"http:\\u002F\\u002F" + host + "\\u002Fimg\\u002F" +
            test::PictureName(i) + "\"},";
    names.push_back(Md5Hex("http://" + host + "/img/" + test::PictureName(i)) + ".webp");
  }
  page += "]}</script></html>";
  WriteFile(root / "discovery" / "item" / "pics.html", page);
  WriteFile(root / "short" / "Pics09.html",
            "<a href=\"http://" + host + "/discovery/item/pics.html\">Temporary Redirect</a>.");

  test::TempDir downloads;
  Settings settings;
  settings.shortLinkPrefixes = {nginx.Url("/")};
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
    const Text shareText = settings.shortLinkPrefixes[0] + "Pics09";
    const auto start = Clock::now();
    SharePipeline(window, settings, shareText);
    // Jobs rename each file onto its name once it is whole.
    for (const auto& name : names) {
      while (!fs::exists(batch / name)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (round >= 0) times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f\n", times[times.size() / 2] * 1e3);
  return 0;
}

}  // namespace
}  // namespace xhs::bench

int main(int argc, char** argv) {
  return xhs::bench::Main(argc > 1 ? std::max(1, std::atoi(argv[1])) : 9);
}
