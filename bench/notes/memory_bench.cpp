// Peak memory of the share pipeline against the size of the note page, and the peak and
// the threads of a page with 200,000 pictures, each run in a child process of its own
// against a loopback nginx. Baselines of the same run: a child that only starts (the
// process itself), and a child that makes the same page request and keeps the page's text
// (one copy of it).
//   memory_bench            every page size and kind, then the 200,000 pictures
//   memory_bench many       only the 200,000 pictures, both forms
//   memory_bench nesting    only states of 1e6 and 1e7 nested brackets (2 and 20 MB pages),
//                           also how long the pipeline's run on each took
// Goal: what a page adds to the pipeline's peak, above the peak for a page of 1 KiB, is at
// most 3 times the page. The peak above the idle child is shown too. The 200,000 pictures
// come twice: as bare entries, and in the note state's own form, whose reading
// (ReadNoteState on the page) is measured against the plain read of the same page.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http/web_request.hpp"
#include "notes/download_jobs.hpp"
#include "notes/note_state.hpp"
#include "notes/share_pipeline.hpp"
#include "support/loopback.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"

namespace xhs::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kGoal = 3.0;
constexpr std::size_t kMiB = std::size_t{1} << 20;

class QuietWindow : public ShareWindow {
 public:
  using ShareWindow::ShareWindow;
  void ShowShareLinkError() override {}
  void SetProgressCaption(const Text&) override {}
  void ClearShareText() override {}
};

long StatusField(const char* name) {
  std::ifstream status("/proc/self/status");
  const std::string lead = std::string(name) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(lead, 0) == 0) return std::stol(line.substr(lead.size()));
  }
  return -1;
}

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Runs this program again as a fresh child in the given mode and answers the numbers it
// prints (-1 for each on failure): a fork would carry the parent's pages into the child's
// peak.
std::vector<long> InChildNumbers(const std::string& mode, const std::string& argument,
                                 std::size_t count) {
  std::vector<long> failed(count, -1);
  std::string command = "'";
  command += fs::read_symlink("/proc/self/exe").string();
  command += "' --child ";
  command += mode;
  command += " '";
  command += argument;
  command += "'";
  FILE* child = popen(command.c_str(), "r");
  if (!child) return failed;
  std::vector<long> values(count, -1);
  std::size_t read = 0;
  while (read < count && std::fscanf(child, "%ld", &values[read]) == 1) ++read;
  return pclose(child) == 0 && read == count ? values : failed;
}

long InChild(const std::string& mode, const std::string& argument = {}) {
  return InChildNumbers(mode, argument, 1)[0];
}
// Note data as pages carry it between the media entries: escapes, Chinese, line breaks.
const std::string kFiller =
    "{\"id\":\"65f1c0a2000000001203b5e1\",\"desc\":\"\xe6\xb5\xb7\xe8\xbe\xb9\\u002F"
    "\xe6\x97\xa5\xe8\x90\xbd #\xe5\x91\xa8\xe6\x9c\xab[\xe8\xaf\x9d\xe9\xa2\x98]#\","
    "\"user\":{\"nickname\":\"\xe5\xb0\x8f\xe6\xa9\x98\xe5\xad\x90\",\"avatar\":\"https:"
    "\\u002F\\u002Fsns-avatar-qc.xhscdn.com\\u002Favatar\\u002F1040g2jo31\"},"
    "\"interactInfo\":{\"likedCount\":\"1024\",\"collectedCount\":\"256\"}},\n";

// A note page of about size bytes. Pictures: one picture entry per block of note data
// (dense: nothing but entries). Video: the key first, then note data.
std::string NotePage(const std::string& kind, std::size_t size, const std::string& mediaHost) {
  std::string page =
      "<html><head><meta charset=\"utf-8\"></head><body><script>window.__INITIAL_STATE__=";
  page.reserve(size + 4096);
  if (kind == "video") {
    page += "{\"video\":{\"consumer\":{\"originVideoKey\":\"pre_post\\u002F1040g2t031vid\"}},";
  }
  for (long i = 0; page.size() < size; ++i) {
    if (kind != "video") {
      page += "{\"width\":1080,\"height\":1440,\"urlDefault\":\"http:\\u002F\\u002F" + mediaHost +
              "\\u002Fimg\\u002Fp" + std::to_string(i) +
              "!nd_dft_wlteh_jpg_3\",\"livePhoto\":false},";
    }
    if (kind != "dense") page += kFiller;
  }
  page += "}</script></body></html>";
  return page;
}

// The state as the service writes it, with `undefined` values and \u002F escapes: the
// note in state.note.noteDetailMap, every picture entry with its preview, its size and an
// empty stream, one in every thousand a live photo with a clip of its own.
constexpr int kStatePictures = 200000;
constexpr int kLiveEvery = 1000;
std::string StateFormPage(const std::string& mediaHost) {
  const std::string host = "http:\\u002F\\u002F" + mediaHost + "\\u002F";
  std::string page =
      "<html><head><meta charset=\"utf-8\"></head><body><script>window.__INITIAL_STATE__="
      "{\"global\":{\"serverTime\":undefined},\"user\":{\"userInfo\":undefined},\"note\":"
      "{\"firstNoteId\":\"66a8f2c7000000002701d3b9\",\"noteDetailMap\":"
      "{\"66a8f2c7000000002701d3b9\":{\"comments\":{\"list\":[]},\"note\":{\"title\":"
      "\"\xe4\xbc\x9a\xe5\x8a\xa8\xe7\x9a\x84\xe7\x85\xa7\xe7\x89\x87\",\"ipLocation\":undefined,"
      "\"imageList\":[";
  for (int i = 0; i < kStatePictures; ++i) {
    std::string name = "p";
    name += std::to_string(i);
    if (i > 0) page += ',';
    page += "{\"width\":1080,\"height\":1440,\"urlPre\":\"" + host + "pre\\u002F" + name +
            "!nd_prv_wlteh_webp_3\",\"urlDefault\":\"" + host + "img\\u002F" + name +
            "!nd_dft_wlteh_jpg_3\",";
    if (i % kLiveEvery == kLiveEvery - 1) {
      page += "\"livePhoto\":true,\"stream\":{\"h264\":[{\"masterUrl\":\"" + host +
              "stream\\u002F1\\u002F10\\u002F19\\u002F" + name +
              "_19.mp4\",\"backupUrls\":[],\"width\":1080,\"height\":1440,\"format\":\"mp4\"}],"
              "\"h265\":[],\"av1\":[]}}";
    } else {
      page += "\"livePhoto\":false,\"stream\":{\"h264\":[],\"h265\":[],\"av1\":[]}}";
    }
  }
  page += "],\"video\":undefined}}}}};</script></body></html>";
  return page;
}

// What a child is told: the short link host's prefix and the closed media host.
Settings SettingsFor(const std::string& shortLinkPrefix, const std::string& closedHost,
                     const fs::path& downloads) {
  Settings settings;
  settings.shortLinkPrefixes = {shortLinkPrefix};
  // Pictures and the video go to a port nothing listens on: only the page is measured.
  settings.videoHostPrefix = "http://" + closedHost + "/";
  settings.downloadRoot = downloads;
  settings.clock = [] { return LocalDateTime{2024, 5, 16, 14, 55, 24}; };
  return settings;
}

// The child's part: "idle", "plain <page url>", "state <page url>" (the plain read, then
// the page's state read: prints the peak, the clips found and the milliseconds the reading
// took), "pipeline <short link prefix>|<closed host>" (prints the peak), "many <short link
// prefix>|<closed host>" (prints the most threads and the peak after a while of the picture
// jobs).
int Child(const std::string& mode, const std::string& argument) {
  if (mode == "idle") {
    std::printf("%ld\n", StatusField("VmHWM"));
    return 0;
  }
  if (mode == "state") {
    WebRequestParams request;
    request.url = argument;
    // As the pipeline holds the page: its text, and its bytes for the state.
    WebResponse answer = WebRequest(request);
    const Text text = std::move(answer.text);
    const Bytes bytes = std::move(answer.responseBytes).value_or(Bytes());
    const auto start = std::chrono::steady_clock::now();
    const NoteState state = ReadNoteState(AsView(bytes));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const bool read = !text.empty() && state.read;
    std::printf("%ld %ld %ld\n", read ? StatusField("VmHWM") : -1,
                static_cast<long>(state.clips.size()), static_cast<long>(took.count()));
    return 0;
  }
  if (mode == "plain") {
    WebRequestParams request;
    request.url = argument;
    const Text text = std::move(WebRequest(request).text);
    std::printf("%ld\n", text.empty() ? -1 : StatusField("VmHWM"));
    return 0;
  }
  const std::size_t bar = argument.find('|');
  test::TempDir downloads;
  const Settings settings =
      SettingsFor(argument.substr(0, bar), argument.substr(bar + 1), downloads.Path() / "root");
  std::atomic<bool> stop{false};
  std::atomic<int> peak{0};
  std::thread sampler;
  if (mode == "many") {
    sampler = std::thread([&] {
      while (!stop) {
        peak = std::max(peak.load(), ThreadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  PrepareDownloads(settings);
  Attached<QuietWindow> window;
  const auto start = std::chrono::steady_clock::now();
  SharePipeline(window, settings, settings.shortLinkPrefixes[0] + "code");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (mode == "timed") {
    std::printf("%ld %ld\n", StatusField("VmHWM"), static_cast<long>(took.count()));
  } else if (mode == "many") {
    // A while of the worker's fetches (every one refused at once).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    sampler.join();
    // Without the sampler; the peak taken once the jobs had their while.
    std::printf("%d %ld\n", peak.load() - 1, StatusField("VmHWM"));
  } else {
    std::printf("%ld\n", StatusField("VmHWM"));
  }
  std::fflush(stdout);
  // The picture worker may still be fetching: end without waiting for it.
  _exit(0);
}

void WritePage(const fs::path& root, const std::string& page, const std::string& pageUrl) {
  std::ofstream(root / "note.html", std::ios::binary) << page;
  std::ofstream(root / "s" / "code", std::ios::binary)
      << "<a href=\"" << pageUrl << "\">Temporary Redirect</a>.";
}

// States nested n brackets deep, through the pipeline: the peak against the page, and the
// time the run took (what Esc would wait for, were it to wait).
int Nesting(const fs::path& root, const std::string& pageUrl, const std::string& pipelineArgument,
            long idle, long tiny) {
  int status = 0;
  for (const std::size_t depth : {std::size_t{1000000}, std::size_t{10000000}}) {
    std::size_t size = 0;
    {
      std::string page = "<html><script>window.__INITIAL_STATE__=";
      page.append(depth, '[');
      page.append(depth, ']');
      page += "</script></html>";
      size = page.size();
      WritePage(root, page, pageUrl);
    }
    const long plain = InChild("plain", pageUrl);
    const std::vector<long> timed = InChildNumbers("timed", pipelineArgument, 2);
    const long peak = timed[0];
    const double marginal = (peak - tiny) * 1024.0 / static_cast<double>(size);
    const bool ok = plain > 0 && peak > 0 && marginal <= kGoal;
    std::printf(
        "nesting %8zu: page %.1f MiB, plain read %.1f MiB, pipeline %.1f MiB (peak-idle)/page %.2f "
        "(peak-1KiB)/page %.2f, the run %ld ms %s\n",
        depth, size / double(kMiB), plain / 1024.0, peak / 1024.0,
        (peak - idle) * 1024.0 / static_cast<double>(size), marginal, timed[1], ok ? "ok" : "OVER");
    if (!ok) status = 1;
  }
  return status;
}

int Main(bool onlyMany, bool onlyNesting) {
  test::TempDir root;
  fs::create_directories(root.Path() / "s");
  test::NginxServer nginx(root.Path(), "    default_type text/html;\n");
  if (!nginx.Running()) {
    std::fprintf(stderr, "memory_bench: nginx did not start\n");
    return 1;
  }
  const std::string closedHost = "127.0.0.1:" + std::to_string(test::FreeLoopbackPort());
  const std::string pageUrl = nginx.Url("/note.html");
  const std::string pipelineArgument = nginx.Url("/s/") + "|" + closedHost;

  const long idle = InChild("idle");
  // What any page costs: libcurl, TLS, the converters and tables, the search's own buffers.
  WritePage(root.Path(), NotePage("pictures", 1024, closedHost), pageUrl);
  const long tiny = InChild("pipeline", pipelineArgument);
  std::printf("idle child: peak %.1f MiB; pipeline on a 1 KiB page: peak %.1f MiB\n", idle / 1024.0,
              tiny / 1024.0);
  if (onlyNesting) return Nesting(root.Path(), pageUrl, pipelineArgument, idle, tiny);
  std::printf("%-9s %8s %13s %13s %17s %17s\n", "page", "MiB", "plain read", "pipeline",
              "(peak-idle)/page", "(peak-1KiB)/page");
  int status = 0;
  for (const std::string kind : {"pictures", "video", "dense"}) {
    if (onlyMany) break;
    for (std::size_t mib : {1, 64, 200}) {
      std::size_t size = 0;
      {
        const std::string page = NotePage(kind, mib * kMiB, closedHost);
        size = page.size();
        WritePage(root.Path(), page, pageUrl);
      }
      const long plain = InChild("plain", pageUrl);
      const long peak = InChild("pipeline", pipelineArgument);
      const double ratio = (peak - idle) * 1024.0 / static_cast<double>(size);
      const double plainRatio = (plain - idle) * 1024.0 / static_cast<double>(size);
      const double marginal = (peak - tiny) * 1024.0 / static_cast<double>(size);
      const bool ok = plain > 0 && peak > 0 && marginal <= kGoal;
      std::printf("%-9s %8.1f %9.1f MiB %9.1f MiB %8.2f (plain %.2f) %17.2f %s\n", kind.c_str(),
                  size / double(kMiB), plain / 1024.0, peak / 1024.0, ratio, plainRatio, marginal,
                  ok ? "ok" : "OVER");
      if (!ok) status = 1;
    }
  }

  // Threads and peak while a page of 200,000 pictures is queued and worked off.
  std::size_t size = 0;
  {
    std::string page = "<html><script>window.__INITIAL_STATE__={\"imageList\":[";
    for (int i = 0; i < 200000; ++i) {
      page += "{\"urlDefault\":\"http:\\u002F\\u002F" + closedHost + "\\u002Fimg\\u002Fp" +
              std::to_string(i) + "!nd_dft_wlteh_jpg_3\"},";
    }
    page += "]}</script></html>";
    size = page.size();
    WritePage(root.Path(), page, pageUrl);
  }
  const long plain = InChild("plain", pageUrl);
  const std::vector<long> many = InChildNumbers("many", pipelineArgument, 2);
  const long most = many[0], peak = many[1];
  const double marginal = (peak - tiny) * 1024.0 / static_cast<double>(size);
  const bool ok = plain > 0 && peak > 0 && marginal <= kGoal;
  std::printf("%-9s %8.1f %9.1f MiB %9.1f MiB %8.2f (plain %.2f) %17.2f %s   (200,000 pictures)\n",
              "many", size / double(kMiB), plain / 1024.0, peak / 1024.0,
              (peak - idle) * 1024.0 / static_cast<double>(size),
              (plain - idle) * 1024.0 / static_cast<double>(size), marginal, ok ? "ok" : "OVER");
  if (!ok) status = 1;
  std::printf("200,000 pictures: %ld threads at most (a thread per picture: 200,001)\n", most);

  // The same count of pictures in the state's own form: the pipeline, and the state's
  // reading beside the plain read of the page.
  {
    const std::string page = StateFormPage(closedHost);
    size = page.size();
    WritePage(root.Path(), page, pageUrl);
  }
  const long statePlain = InChild("plain", pageUrl);
  const std::vector<long> state = InChildNumbers("state", pageUrl, 3);
  const std::vector<long> stateMany = InChildNumbers("many", pipelineArgument, 2);
  const long statePipeline = stateMany[1];
  const double pipelineMarginal = (statePipeline - tiny) * 1024.0 / static_cast<double>(size);
  const bool pipelineOk = statePlain > 0 && statePipeline > 0 && pipelineMarginal <= kGoal;
  std::printf("%-9s %8.1f %9.1f MiB %9.1f MiB %8.2f (plain %.2f) %17.2f %s   (state form)\n",
              "state", size / double(kMiB), statePlain / 1024.0, statePipeline / 1024.0,
              (statePipeline - idle) * 1024.0 / static_cast<double>(size),
              (statePlain - idle) * 1024.0 / static_cast<double>(size), pipelineMarginal,
              pipelineOk ? "ok" : "OVER");
  if (!pipelineOk) status = 1;
  const long stateRead = state[0];
  const long expectedClips = kStatePictures / kLiveEvery;
  const double readMarginal = (stateRead - tiny) * 1024.0 / static_cast<double>(size);
  const bool readOk =
      statePlain > 0 && stateRead > 0 && state[1] == expectedClips && readMarginal <= kGoal;
  std::printf(
      "state form, read: peak %.1f MiB, %.1f MiB above the plain read (%.2f of the page), "
      "(peak-1KiB)/page %.2f, %ld of %ld clips, %ld ms %s\n",
      stateRead / 1024.0, (stateRead - statePlain) / 1024.0,
      (stateRead - statePlain) * 1024.0 / static_cast<double>(size), readMarginal, state[1],
      expectedClips, state[2], readOk ? "ok" : "OVER");
  if (!readOk) status = 1;
  if (Nesting(root.Path(), pageUrl, pipelineArgument, idle, tiny) != 0) status = 1;
  return status;
}

}  // namespace
}  // namespace xhs::bench

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return xhs::bench::Child(argv[2], argv[3]);
  const std::string only = argc == 2 ? argv[1] : "";
  return xhs::bench::Main(only == "many", only == "nesting");
}
