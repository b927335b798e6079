// The whole road from a share text to the last file on disk, against the same transfers
// made by the curl tool, in one run:
//   road_bench [pictures|video|latency]     every comparison, or one
// pictures, video: on a loopback nginx, against curl making the transfers one after another.
// latency: 9 pictures from a scripted peer that answers every request after 100 ms, against
// curl making the short link and page requests, then the 9 pictures 6 at a time, as many as
// either opens to one host; the same 9 one at a time by curl is shown beside it. Each round
// prints its three times, the summary their minimum, median and maximum.
// Goal: the road takes at most 1.2 times as long as curl. Set TMPDIR to move the files.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "notes/download_jobs.hpp"
#include "notes/share_pipeline.hpp"
#include "platform/files.hpp"
#include "platform/md5.hpp"
#include "support/nginx_server.hpp"
#include "support/process.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr double kGoal = 1.2;
constexpr int kPictures = 9;
constexpr std::size_t kPictureBytes = 400 * 1024;
constexpr std::size_t kVideoBytes = 64u << 20;
const std::string kVideoKey = "pre_post/1040g2t031benchvideo";

// Only the end of the road matters here: the job's clearing of the box.
class BenchWindow : public ShareWindow {
 public:
  using ShareWindow::ShareWindow;
  void ShowShareLinkError() override {}
  void SetProgressCaption(const Text&) override {}
  void ClearShareText() override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++clears_;
    changed_.notify_all();
  }
  void WaitForClears(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return clears_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int clears_ = 0;
};

void WriteFile(const fs::path& path, std::size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  test::MakeFile(path, test::RandomBytes(size, seed));
}

bool RunCurl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"curl", "-s", "-S", "--fail-early"};
  all.insert(all.end(), args.begin(), args.end());
  return test::RunTool(all).Ok();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The fastest, median and slowest round, in ms.
void PrintSpread(const char* what, std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  std::printf("  %-32s min %8.1f   median %8.1f   max %8.1f ms\n", what, seconds.front() * 1e3,
              Median(seconds) * 1e3, seconds.back() * 1e3);
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void WaitForFiles(const fs::path& folder, const std::vector<std::string>& names) {
  // Jobs rename each file onto its name once it is whole.
  for (const auto& name : names) {
    while (!fs::exists(folder / name)) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

constexpr auto kAnswerDelay = std::chrono::milliseconds(100);
constexpr std::size_t kLatencyPictureBytes = 100 * 1024;

bool HasHeader(std::string_view request, std::string_view value) {
  std::string lower(request);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(value) != std::string::npos;
}

// A far host on loopback: every request waits 100 ms for its answer, on connections kept
// open as the client asks (HTTP/1.1 unless it says close, HTTP/1.0 only with keep-alive).
int LatencyMain() {
  std::string host;  // known once the peer has its port
  std::string notePage;
  std::vector<std::string> pictures;
  for (int i = 0; i < kPictures; ++i) {
    pictures.push_back(test::RandomBytes(kLatencyPictureBytes, static_cast<unsigned>(i + 1)));
  }
  auto answer = [](std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
  };
  test::ScriptedServer peer([&](test::ScriptedConnection& connection) {
    for (std::string request; !(request = connection.ReadRequest()).empty();) {
      connection.Stall(kAnswerDelay);
      const std::string_view line = std::string_view(request).substr(0, request.find('\r'));
      std::string response;
      if (line.find(" /Lat09 ") != std::string_view::npos) {
        response = answer("302 Found", "<a href=\"http://" + host +
                                           "/discovery/item/lat.html\">Temporary Redirect</a>.");
      } else if (line.find(" /discovery/item/lat.html ") != std::string_view::npos) {
        response = answer("200 OK", notePage);
      } else {
        response = answer("404 Not Found", "");
        for (int i = 0; i < kPictures; ++i) {
          if (line.find(" /img/" + test::PictureName(i) + " ") != std::string_view::npos) {
            response = answer("200 OK", pictures[static_cast<std::size_t>(i)]);
          }
        }
      }
      connection.Send(response);
      const bool http10 = line.find(" HTTP/1.0") != std::string_view::npos;
      if (HasHeader(request, "\r\nconnection: close") ||
          (http10 && !HasHeader(request, "\r\nconnection: keep-alive"))) {
        return;
      }
    }
  });
  if (peer.Port() == 0) {
    std::fprintf(stderr, "road_bench: the scripted peer did not start\n");
    return 1;
  }
  host = "127.0.0.1:" + std::to_string(peer.Port());
  std::vector<std::string> urls, names;
  notePage = "<html><script>window.__INITIAL_STATE__={\"imageList\":[";
  for (int i = 0; i < kPictures; ++i) {
    const std::string name = test::PictureName(i);
    urls.push_back("http://" + host + "/img/" + name);
    names.push_back(Md5Hex(urls.back()) + ".webp");
    notePage +=
        "{\"urlDefault\":\"http:\\u002F\\u002F" + host + "\\u002Fimg\\u002F" + name + "\"},";
  }
  notePage += "]}</script></html>";

  test::TempDir downloads;
  Settings settings;
  settings.shortLinkPrefixes = {peer.Url("/")};
  settings.downloadRoot = downloads.Path() / "root";
  settings.clock = [] { return LocalDateTime{2024, 5, 16, 14, 55, 24}; };
  PrepareDownloads(settings);
  const fs::path batch = downloads.Path() / "root" / "2024年5月16日14时55分24秒";
  const fs::path curlFolder = downloads.Path() / "curl";
  const std::vector<std::string> curlPages = {
      "--noproxy", "*",         peer.Url("/Lat09"),
      "-o",        "/dev/null", peer.Url("/discovery/item/lat.html"),
      "-o",        "/dev/null"};
  std::vector<std::string> curlPictures = {"--noproxy", "*"};
  for (std::size_t i = 0; i < urls.size(); ++i) {
    curlPictures.insert(curlPictures.end(), {urls[i], "-o", (curlFolder / names[i]).string()});
  }
  // curl 7.88 draws its parallel progress meter even with -s.
  std::vector<std::string> curlParallel = {"--no-progress-meter", "--parallel",
                                           "--parallel-immediate", "--parallel-max",
                                           std::to_string(kConnectionsPerHost)};
  curlParallel.insert(curlParallel.end(), curlPictures.begin(), curlPictures.end());

  int status = 0;
  // The two requests, then the pictures: what curl takes for the whole road.
  auto timeCurl = [&](const std::vector<std::string>& pictureArgs) {
    std::error_code error;
    fs::remove_all(curlFolder, error);
    fs::create_directories(curlFolder);
    const auto start = Clock::now();
    if (!RunCurl(curlPages) || !RunCurl(pictureArgs)) {
      std::fprintf(stderr, "road_bench: curl failed\n");
      status = 1;
    }
    const double seconds = Seconds(start);
    for (const auto& name : names) {
      if (fs::file_size(curlFolder / name, error) != kLatencyPictureBytes) status = 1;
    }
    return seconds;
  };
  std::vector<double> road, parallel, oneByOne;
  for (int round = 0; round < kRounds; ++round) {
    std::error_code error;
    fs::remove_all(batch, error);
    Attached<BenchWindow> window;
    const auto start = Clock::now();
    SharePipeline(window, settings, settings.shortLinkPrefixes[0] + "Lat09");
    WaitForFiles(batch, names);
    road.push_back(Seconds(start));
    for (const auto& name : names) {
      if (fs::file_size(batch / name, error) != kLatencyPictureBytes) status = 1;
    }
    parallel.push_back(timeCurl(curlParallel));
    oneByOne.push_back(timeCurl(curlPictures));
  }
  const double ours = Median(road), theirs = Median(parallel), serial = Median(oneByOne);
  const double ratio = ours / theirs;
  std::printf("%-34s road %8.1f ms   curl %8.1f ms   ratio %.2f (goal <= %.1f) %s\n",
              "9 pictures, 100 ms an answer", ours * 1e3, theirs * 1e3, ratio, kGoal,
              ratio <= kGoal ? "ok" : "OVER");
  std::printf("%-34s road %8.1f ms   curl %8.1f ms   ratio %.2f (curl 6 at a time / this %.2f)\n",
              "  beside curl one at a time", ours * 1e3, serial * 1e3, ours / serial,
              theirs / serial);
  PrintSpread("road", road);
  PrintSpread("curl 6 at a time", parallel);
  PrintSpread("curl one at a time", oneByOne);
  if (ratio > kGoal) status = 1;
  return status;
}

int Main(const std::string& which) {
  if (which == "latency") return LatencyMain();
  test::TempDir site;
  const fs::path root = site.Path();
  for (int i = 0; i < kPictures; ++i) {
    WriteFile(root / "img" / test::PictureName(i), kPictureBytes, static_cast<unsigned>(i + 1));
  }
  WriteFile(root / kVideoKey, kVideoBytes, 99);

  // The pages hold the server's own address, so they are written once it has a port.
  std::string config = "    default_type text/html;\n";
  for (const char* code : {"Pics09", "Vid064"}) {
    config += std::string("    location = /") + code + " { error_page 418 =302 /short/" + code +
              ".html; return 418; }\n";
  }
  test::NginxServer nginx(root, config);
  if (!nginx.Running()) {
    std::fprintf(stderr, "road_bench: nginx did not start\n");
    return 1;
  }
  const std::string host = "127.0.0.1:" + std::to_string(nginx.Port());
  std::vector<std::string> pictureUrls;
  std::string picturesPage = "<html><script>window.__INITIAL_STATE__={\"imageList\":[";
  for (int i = 0; i < kPictures; ++i) {
    const std::string name = test::PictureName(i);
    pictureUrls.push_back("http://" + host + "/img/" + name);
    picturesPage +=
        "{\"urlDefault\":\"http:\\u002F\\u002F" + host + "\\u002Fimg\\u002F" + name + "\"},";
  }
  picturesPage += "]}</script></html>";
  const std::string videoPage =
      "<html><script>window.__INITIAL_STATE__={\"video\":{\"consumer\":{\"originVideoKey\":\"" +
      std::string("pre_post\\u002F1040g2t031benchvideo") + "\"}}}</script></html>";
  fs::create_directories(root / "discovery" / "item");
  std::ofstream(root / "discovery" / "item" / "pics.html") << picturesPage;
  std::ofstream(root / "discovery" / "item" / "video.html") << videoPage;
  fs::create_directories(root / "short");
  for (const char* code : {"Pics09", "Vid064"}) {
    const std::string page = code[0] == 'P' ? "pics.html" : "video.html";
    std::ofstream(root / "short" / (std::string(code) + ".html"))
        << "<a href=\"http://" << host << "/discovery/item/" << page
        << "\">Temporary Redirect</a>.";
  }

  test::TempDir downloads;
  Settings settings;
  settings.shortLinkPrefixes = {nginx.Url("/")};
  settings.videoHostPrefix = nginx.Url("/");
  settings.downloadRoot = downloads.Path() / "root";
  settings.clock = [] { return LocalDateTime{2024, 5, 16, 14, 55, 24}; };
  PrepareDownloads(settings);
  const fs::path batch = downloads.Path() / "root" / "2024年5月16日14时55分24秒";
  const fs::path curlFolder = downloads.Path() / "curl";
  fs::create_directories(curlFolder);

  int status = 0;
  auto compare = [&](const char* name, const std::string& code, auto&& roadEnd,
                     const std::vector<std::string>& curlArgs) {
    std::vector<double> road, curl;
    for (int round = 0; round < kRounds; ++round) {
      std::error_code error;
      fs::remove_all(batch, error);
      Attached<BenchWindow> window;
      const Text shareText = settings.shortLinkPrefixes[0] + code;
      const auto start = Clock::now();
      SharePipeline(window, settings, shareText);
      roadEnd(window);
      road.push_back(std::chrono::duration<double>(Clock::now() - start).count());

      fs::remove_all(curlFolder, error);
      fs::create_directories(curlFolder);
      const auto curlStart = Clock::now();
      if (!RunCurl(curlArgs)) {
        std::fprintf(stderr, "road_bench: curl failed\n");
        status = 1;
      }
      curl.push_back(std::chrono::duration<double>(Clock::now() - curlStart).count());
    }
    const double ours = Median(road), theirs = Median(curl);
    const double ratio = ours / theirs;
    std::printf("%-34s road %8.1f ms   curl %8.1f ms   ratio %.2f (goal <= %.1f) %s\n", name,
                ours * 1e3, theirs * 1e3, ratio, kGoal, ratio <= kGoal ? "ok" : "OVER");
    if (ratio > kGoal) status = 1;
  };

  if (which.empty() || which == "pictures") {
    std::vector<std::string> names;
    for (const auto& url : pictureUrls) names.push_back(Md5Hex(url) + ".webp");
    std::vector<std::string> args = {nginx.Url("/Pics09"),
                                     "-o",
                                     "/dev/null",
                                     "http://" + host + "/discovery/item/pics.html",
                                     "-o",
                                     "/dev/null"};
    for (std::size_t i = 0; i < pictureUrls.size(); ++i) {
      args.insert(args.end(), {pictureUrls[i], "-o", (curlFolder / names[i]).string()});
    }
    compare(
        "9 pictures x 400 KiB", "Pics09", [&](BenchWindow&) { WaitForFiles(batch, names); }, args);
  }
  if (which.empty() || which == "video") {
    compare(
        "video 64 MiB", "Vid064", [](BenchWindow& window) { window.WaitForClears(1); },
        {nginx.Url("/Vid064"), "-o", "/dev/null", "http://" + host + "/discovery/item/video.html",
         "-o", "/dev/null", nginx.Url("/" + kVideoKey), "-o", (curlFolder / "video.mp4").string()});
  }
  if (which.empty() && LatencyMain() != 0) status = 1;
  return status;
}

}  // namespace
}  // namespace xhs::bench

int main(int argc, char** argv) {
  return xhs::bench::Main(argc == 2 ? argv[1] : "");
}
