// The note state's reading (ReadNoteState on a 1 MiB note page's bytes) against simdjson
// parsing the same state's bytes into its DOM, in turns, in one run. simdjson gets its
// best case: its parser kept from round to round and the bytes padded before the clock
// starts.
//   state_bench
// Goal: the median reading takes at most 4 times simdjson's median.
#include <simdjson.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "notes/note_state.hpp"

namespace xhs::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoal = 4.0;
constexpr int kRounds = 301;
constexpr std::size_t kPageBytes = std::size_t{1} << 20;

// A note page as the service serves it, of about 1 MiB: the note with its text (Chinese,
// emoji, escapes, line breaks), its pictures with their sizes, previews and streams, some
// of them live, and its comments. Plain JSON, so that simdjson reads all of it.
std::string NotePage() {
  const std::string host = "http:\\u002F\\u002Fsns-webpic-qc.xhscdn.com\\u002F202407\\u002F";
  std::string state =
      R"({"global":{"appSettings":{"notificationInterval":30,"prefersColorScheme":"auto"},)"
      R"("serverTime":1720000000000},"user":{"loggedIn":false,"userInfo":{}},"note":)"
      R"({"firstNoteId":"66a8f2c7000000002701d3b9","noteDetailMap":{"66a8f2c7000000002701d3b9":)"
      R"({"comments":{"list":[],"cursor":"","hasMore":true},"note":{"noteId":)"
      R"("66a8f2c7000000002701d3b9","type":"normal","title":"周末的海边 🌅 日落时分",)"
      R"("desc":"海边\u002F日落 \ud83c\udf05 第一次来，风很大\n#周末[话题]# #旅行[话题]#",)"
      R"("time":1719999999000,"lastUpdateTime":1720000000000,"ipLocation":"上海",)"
      R"("user":{"userId":"5f1e2d3c4b5a69780011aabb","nickname":"小橘子🍊","avatar":")" +
      host +
      R"(avatar.jpg"},"tagList":[{"id":"5be1","name":"周末","type":"topic"},)"
      R"({"id":"5be2","name":"旅行","type":"topic"}],"interactInfo":{"liked":false,)"
      R"("likedCount":"1024","collected":false,"collectedCount":"256","commentCount":"64"},)"
      R"("imageList":[)";
  for (int i = 0; state.size() < kPageBytes - 4096; ++i) {
    const std::string name = "1040g2sg31abcdef" + std::to_string(100000 + i);
    if (i > 0) state += ',';
    state += R"({"fileId":"","height":1440,"width":1080,"traceId":"","urlPre":")" + host + name +
             R"(!nd_prv_wlteh_webp_3","urlDefault":")" + host + name +
             R"(!nd_dft_wlteh_jpg_3","url":"","infoList":[{"imageScene":"WB_PRV","url":")" + host +
             name + R"(!nd_prv_wlteh_webp_3"},{"imageScene":"WB_DFT","url":")" + host + name +
             R"(!nd_dft_wlteh_jpg_3"}],)";
    if (i % 10 == 9) {
      state +=
          R"("livePhoto":true,"stream":{"h264":[{"masterUrl":"http:\u002F\u002Fsns-video-bd.xhscdn.com\u002Fstream\u002F1\u002F10\u002F19\u002F)" +
          name +
          R"(_19.mp4","backupUrls":["http:\u002F\u002Fsns-bak-v1.xhscdn.com\u002Fstream\u002F1\u002F10\u002F19\u002F)" +
          name + R"(_19.mp4"],"width":1080,"height":1440,"format":"mp4"}],"h265":[],"av1":[]}})";
    } else {
      state += R"("livePhoto":false,"stream":{"h264":[],"h265":[],"h266":[],"av1":[]}})";
    }
  }
  state += R"(],"video":null}}}}})";
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>小红书</title></head><body>"
         "<div id=\"app\"></div><script>window.__INITIAL_STATE__=" +
         state + "</script><script src=\"/vendor.js\"></script></body></html>";
}

struct Spread {
  double min, median, max;
};
Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

int Main() {
  const std::string page = NotePage();
  const std::string_view marker = "window.__INITIAL_STATE__=";
  const std::size_t from = page.find(marker) + marker.size();
  const simdjson::padded_string state(page.substr(from, page.find("</script>", from) - from));

  simdjson::dom::parser parser;
  std::vector<double> ours, theirs;
  std::size_t clips = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    const NoteState read = ReadNoteState(page);
    ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!read.read || !read.says || read.clips.empty()) {
      std::fprintf(stderr, "state_bench: the state was not read\n");
      return 1;
    }
    clips = read.clips.size();

    start = Clock::now();
    const auto document = parser.parse(state);
    theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (document.error()) {
      std::fprintf(stderr, "state_bench: simdjson: %s\n",
                   simdjson::error_message(document.error()));
      return 1;
    }
  }
  const Spread a = SpreadOf(ours), b = SpreadOf(theirs);
  const double ratio = a.median / b.median;
  std::printf("note page %.2f MiB (state %.2f MiB, %zu clips), %d rounds each\n",
              page.size() / 1048576.0, state.size() / 1048576.0, clips, kRounds);
  std::printf("  ReadNoteState  min %.3f  median %.3f  max %.3f ms\n", a.min, a.median, a.max);
  std::printf("  simdjson DOM   min %.3f  median %.3f  max %.3f ms\n", b.min, b.median, b.max);
  std::printf("  ratio of medians %.2f (goal <= %.1f) %s\n", ratio, kGoal,
              ratio <= kGoal ? "ok" : "OVER");
  return ratio <= kGoal ? 0 : 1;
}

}  // namespace
}  // namespace xhs::bench

int main() {
  return xhs::bench::Main();
}
