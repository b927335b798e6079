// The built program, unchanged, against the fake service. The program has no setting
// to point it elsewhere, so the test gives it a private network and mount namespace in
// which the service's real host names resolve to loopback and a real nginx answers on
// ports 80 and 443 for all of them. The share text arrives as a user's paste under Xvfb
// and openbox: a click into the box, the clipboard set by xclip, Ctrl+V typed by xdotool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "notes/fake_service.hpp"
#include "support/process.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInnerFlag = "XHS_WHOLE_PROGRAM_INNER";
const char* const kPictureNames[] = {"1040g2sg31a!nd_dft_wlteh_jpg_3",
                                     "1040g2sg31b!nd_dft_wlteh_jpg_3"};
const std::string kVideoKey = "pre_post/1040g2t031wholevid";
const std::string kSlowVideoKey = "pre_post/1040g2t031slowvid";

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= paths.size()) {
    size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    if (access((paths.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return ok;
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(WholeProgramTest, PastedShareTextsSaveFilesBesideTheProgram) {
  for (const char* tool : {"unshare", "Xvfb", "openbox", "xdotool", "xclip", "xprop", "xwininfo",
                           "openssl", "nginx"}) {
    if (!OnPath(tool) && !(std::string(tool) == "nginx" && access("/usr/sbin/nginx", X_OK) == 0))
      GTEST_SKIP() << tool << " is not installed (scripts/deps installs it)";
  }
  // Root needs no user namespace; without one nginx keeps its usual user handling.
  const std::string flags = geteuid() == 0 ? "-nm" : "-rnm";
  if (!RunTool({"unshare", flags, "true"}).Ok()) {
    GTEST_SKIP() << "this system allows no private network namespace";
  }
  // The rest runs in the namespace, as the disabled test below.
  const pid_t inner = Spawn({"unshare", flags, fs::read_symlink("/proc/self/exe").string(),
                             "--gtest_filter=WholeProgramTest.DISABLED_InsideNamespace",
                             "--gtest_also_run_disabled_tests"},
                            {std::string(kInnerFlag) + "=1"});
  ASSERT_GT(inner, 0);
  EXPECT_EQ(WaitForExit(inner, 240), 0);
}

// The program's window under Xvfb, with openbox as window manager so that it has a
// real title bar with a close button.
struct Desktop {
  pid_t xvfb = -1, windowManager = -1;
  std::vector<std::string> env;
  ~Desktop() {
    Stop(windowManager);
    Stop(xvfb);
  }
};

bool StartDesktopOnce(Desktop& desktop, const fs::path& config) {
  const XServer xvfb = StartXvfb("1280x800x24");
  desktop.xvfb = xvfb.pid;
  if (xvfb.display.empty()) return false;
  desktop.env = {"DISPLAY=" + xvfb.display, "QT_QPA_PLATFORM=xcb"};
  // Its defaults, with nothing of the account's configuration, cache or session.
  desktop.windowManager =
      Spawn({"openbox", "--sm-disable"},
            {desktop.env[0], "XDG_CONFIG_HOME=" + config.string(),
             "XDG_CACHE_HOME=" + config.string(), "XDG_DATA_HOME=" + config.string()});
  // openbox announces itself on the root window once it manages windows. A server that
  // stops answering (seen once on two loaded cores) costs this try, not the whole test.
  return desktop.windowManager > 0 &&
         WaitUntil(
             [&] {
               const auto check = RunTool(
                   {"timeout", "5", "xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, desktop.env);
               return check.Ok() && check.out.find("window id") != std::string::npos;
             },
             10);
}

// Once, in a loaded run, openbox could not open the display that Xvfb had just announced:
// the desktop gets another try with a fresh server before the test gives up.
bool StartDesktop(Desktop& desktop, const fs::path& config) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartDesktopOnce(desktop, config)) return true;
    Stop(desktop.windowManager);
    Stop(desktop.xvfb);
    desktop.windowManager = desktop.xvfb = -1;
  }
  return false;
}

// The program started from its folder with temp as its temporary folder; answers its pid
// and its window's id.
std::pair<pid_t, std::string> StartProgram(const fs::path& program, const fs::path& temp,
                                           const Desktop& desktop) {
  std::vector<std::string> env = desktop.env;
  env.push_back("TMPDIR=" + temp.string());
  const pid_t pid = Spawn({program.string()}, env);
  if (pid <= 0) return {pid, ""};
  const auto found =
      RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Tovrin"}, desktop.env);
  if (!found.Ok() || found.out.empty()) return {pid, ""};
  return {pid, found.out.substr(0, found.out.find('\n'))};
}

// The share texts the service's app hands out today, around a link (UTF-8, emoji and all).
std::string TodaysText(int form, const std::string& link) {
  const std::string tail = "，复制本条信息，打开【小红书】App查看精彩内容！";
  if (form == 1)
    return "48 某某发布了一篇小红书笔记，快来看吧！ 😆 FrIaI2M8JntUjM9 😆 " + link + tail;
  return "【周末去的咖啡店 - 小王 | 小红书 - 你的生活指南】 😆 AbCdEf123 😆 " + link + tail;
}

TEST(WholeProgramTest, DISABLED_InsideNamespace) {
  if (!std::getenv(kInnerFlag)) GTEST_SKIP() << "runs only inside the namespace";
  ASSERT_TRUE(LoopbackUp());

  TempDir work;
  {
    std::ofstream hosts(work.Path() / "hosts");
    hosts << "127.0.0.1 localhost\n";
    for (const char* host : {"xhslink.com", "xhslink.cn", "www.xiaohongshu.com", "www.rednote.com",
                             "sns-img-bd.xhscdn.com", "sns-video-bd.xhscdn.com"}) {
      hosts << "127.0.0.1 " << host << "\n";
    }
  }
  ASSERT_EQ(mount((work.Path() / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  // The short-link and note hosts answer over https too, with a certificate trusted in here
  // alone.
  ASSERT_TRUE(MakeCertificate(
      work.Path(), {"xhslink.com", "xhslink.cn", "www.xiaohongshu.com", "www.rednote.com"}));
  ASSERT_TRUE(TrustOnly(work.Path() / "cert.pem")) << std::strerror(errno);

  // A note host that takes the request and then keeps silent.
  ScriptedServer silentNoteHost([](ScriptedConnection& connection) {
    if (connection.ReadRequest().empty()) return;
    connection.Stall(std::chrono::seconds(60));
  });

  // The service's pages and files; nginx answers the short links with the service's 302.
  const fs::path site = work.Path() / "site";
  std::vector<std::string> pictures;
  std::string page = ReadFixture("note_pictures.html");
  for (int i = 0; i < 2; ++i) {
    pictures.push_back(PictureBytes(40 + i, 50000 + 333 * i));
    fs::create_directories(site / "img");
    std::ofstream(site / "img" / kPictureNames[i], std::ios::binary) << pictures[i];
  }
  const std::string video = PictureBytes(77, 1 << 20);
  fs::create_directories(site / "pre_post");
  std::ofstream(site / kVideoKey, std::ios::binary) << video;
  // Two of the fixture's three pictures stand on the picture host; the third is missing.
  auto replaceAll = [](std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  page = replaceAll(page, "{MEDIA}", "sns-img-bd.xhscdn.com");
  page = replaceAll(page, "p1!nd_dft_wlteh_jpg_3", kPictureNames[0]);
  page = replaceAll(page, "p2!nd_dft_wlteh_jpg_3", kPictureNames[1]);
  fs::create_directories(site / "discovery" / "item");
  std::ofstream(site / "discovery" / "item" / "pics.html") << page;
  std::string videoPage = ReadFixture("note_video.html");
  videoPage = replaceAll(videoPage, "1040g2t031vid0e5k7", "1040g2t031wholevid");
  std::ofstream(site / "discovery" / "item" / "video.html") << videoPage;
  // A video the host sends slowly, still running when the window is closed.
  std::ofstream(site / kSlowVideoKey, std::ios::binary) << PictureBytes(78, 4 << 20);
  std::ofstream(site / "discovery" / "item" / "slow.html")
      << replaceAll(ReadFixture("note_video.html"), "1040g2t031vid0e5k7", "1040g2t031slowvid");
  // Today's notes: a video only in its streams, a note of live and still pictures reached by
  // its address on rednote.com, and two notes of one picture each, pasted together.
  const std::string streamPath = "stream/79/110/259/01e650e3b1a2c4d501037003f8b1c2d3e4_259.mp4";
  const std::string streamVideo = PictureBytes(79, 300000);
  fs::create_directories((site / streamPath).parent_path());
  std::ofstream(site / streamPath, std::ios::binary) << streamVideo;
  std::ofstream(site / "discovery" / "item" / "stream.html")
      << replaceAll(ReadFixture("note_stream_video.html"), "{MEDIA}", "sns-video-bd.xhscdn.com");
  std::vector<std::pair<std::string, std::string>> liveFiles;  // name, bytes
  for (int i = 1; i <= 4; ++i) {
    const std::string path = "img/l" + std::to_string(i) + "!nd_dft_wlteh_jpg_3";
    const std::string bytes = PictureBytes(80 + i, 20000 + 11 * i);
    std::ofstream(site / path, std::ios::binary) << bytes;
    liveFiles.emplace_back(Md5OfText("http://sns-img-bd.xhscdn.com/" + path) + ".webp", bytes);
  }
  const std::pair<int, std::string> clips[] = {
      {2, "stream/1/10/19/01e6a8f2c71d3b9a01007002f1e2d3c4b5_19.mp4"},
      {4, "stream/1/10/19/01e6a8f2c71d3b9a01007002f6a7b8c9d0_19.mp4"}};
  for (const auto& [picture, path] : clips) {
    const std::string bytes = PictureBytes(90 + picture, 30000 + picture);
    fs::create_directories((site / path).parent_path());
    std::ofstream(site / path, std::ios::binary) << bytes;
    liveFiles.emplace_back(Md5OfText("http://sns-img-bd.xhscdn.com/img/l" +
                                     std::to_string(picture) + "!nd_dft_wlteh_jpg_3") +
                               ".mp4",
                           bytes);
  }
  std::ofstream(site / "discovery" / "item" / "live.html")
      << replaceAll(ReadFixture("note_live.html"), "{MEDIA}", "sns-img-bd.xhscdn.com");
  std::vector<std::pair<std::string, std::string>> twoFiles;  // one per note: name, bytes
  for (const char* note : {"two1", "two2"}) {
    const std::string path = std::string("img/") + note + "!nd_dft_wlteh_jpg_3";
    const std::string bytes = PictureBytes(note[3], 25000 + note[3]);
    std::ofstream(site / path, std::ios::binary) << bytes;
    twoFiles.emplace_back(Md5OfText("http://sns-img-bd.xhscdn.com/" + path) + ".webp", bytes);
    std::ofstream(site / "discovery" / "item" / (std::string(note) + ".html"))
        << "<script>window.__INITIAL_STATE__={\"note\":{\"noteDetailMap\":{\"" << note
        << "\":{\"note\":{\"imageList\":[{\"urlDefault\":\"http:\\u002F\\u002Fsns-img-bd."
           "xhscdn.com\\u002F"
        << replaceAll(path, "/", "\\u002F") << "\"}]}}}}}</script>";
  }
  fs::create_directories(site / "short");
  std::string config =
      "    listen 127.0.0.1:80;\n    listen 127.0.0.1:443 ssl;\n"
      "    ssl_certificate " +
      (work.Path() / "cert.pem").string() + ";\n    ssl_certificate_key " +
      (work.Path() / "key.pem").string() +
      ";\n    default_type text/html;\n"
      "    location = /pre_post/1040g2t031slowvid { limit_rate 256k; }\n"
      "    location = /explore/66a8f2c7000000002701d3b9 {\n"
      "      rewrite ^ /discovery/item/live.html break;\n    }\n";
  const std::string silentNote = silentNoteHost.Url("/discovery/item/silent?xsec_token=AB");
  const std::pair<const char*, std::string> shortLinks[] = {
      {"a/Pic123", "http://www.xiaohongshu.com/discovery/item/pics.html?xsec_token=AB"},
      {"m/Vid456", "http://www.xiaohongshu.com/discovery/item/video.html?xsec_token=AB"},
      {"Slo789", "http://www.xiaohongshu.com/discovery/item/slow.html?xsec_token=AB"},
      {"a/Stl001", silentNote},
      {"a/Str001", "http://www.xiaohongshu.com/discovery/item/stream.html?xsec_token=AB"},
      {"m/Two001", "http://www.xiaohongshu.com/discovery/item/two1.html?xsec_token=AB"},
      {"o/Two002", "http://www.xiaohongshu.com/discovery/item/two2.html?xsec_token=AB"},
  };
  for (const auto& [code, note] : shortLinks) {
    const std::string file = replaceAll(code, "/", "_") + ".html";
    std::ofstream(site / "short" / file) << "<a href=\"" << note << "\">Temporary Redirect</a>.";
    config += std::string("    location = /") + code + " { error_page 418 =302 /short/" + file +
              "; return 418; }\n    location = /short/" + file +
              " { internal; add_header Location \"" + note + "\" always; }\n";
  }
  NginxServer nginx(site, config);
  ASSERT_TRUE(nginx.Running());

  // The program in a folder whose name code page 936 cannot spell; the files land
  // beside it.
  const fs::path programFolder = work.Path() / "björn" / "工具";
  fs::create_directories(programFolder);
  fs::copy_file(XHS_SAVER_PATH, programFolder / "xhs-saver");
  fs::permissions(programFolder / "xhs-saver", fs::perms::owner_exec, fs::perm_options::add);
  // The work folder may well be in /tmp: the program's temporary folder is one beside it,
  // so the files stay beside the program wherever the test runs.
  const fs::path programTemp = work.Path() / "tmp";
  fs::create_directories(programTemp);

  const fs::path windowManagerConfig = work.Path() / "openbox";
  fs::create_directories(windowManagerConfig);
  Desktop desktop;
  ASSERT_TRUE(StartDesktop(desktop, windowManagerConfig));
  const std::vector<std::string>& displayEnv = desktop.env;
  // Not a structured binding: clang 14 cannot capture one in the lambdas below.
  const std::pair<pid_t, std::string> started =
      StartProgram(programFolder / "xhs-saver", programTemp, desktop);
  const pid_t program = started.first;
  const std::string& windowId = started.second;
  ASSERT_GT(program, 0);
  if (windowId.empty()) {
    Stop(program);
    FAIL() << "the window did not come up";
  }
  EXPECT_TRUE(fs::is_directory(programFolder / "小红书下载"));

  // The clipboard's owner: xclip in the foreground (-quiet, so that the process we stop is
  // the one that owns it), serving the text until the next paste, so the program can read it
  // whenever its Ctrl+V comes through, however loaded the machine is.
  struct ClipboardOwner {
    pid_t pid = -1;
    ~ClipboardOwner() { Stop(pid); }
  } clipboardOwner;
  auto paste = [&](const std::string& window, const std::string& text) {
    // The previous paste was taken (its effect was seen): its owner may go, and the check
    // below cannot read its text for this one's.
    Stop(clipboardOwner.pid);
    clipboardOwner.pid = -1;
    // A click into the box empties it; the paste is then the one text change.
    EXPECT_TRUE(RunTool({"xdotool", "windowactivate", "--sync", window}, displayEnv).Ok());
    EXPECT_TRUE(
        RunTool({"xdotool", "mousemove", "--window", window, "60", "50", "click", "1"}, displayEnv)
            .Ok());
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ChildStreams fromPipe;
    fromPipe.in = in[0];
    // Its count of requests served is no help in a failure's output.
    fromPipe.out = ChildStreams::kNull;
    clipboardOwner.pid =
        Spawn({"xclip", "-quiet", "-selection", "clipboard"}, displayEnv, fromPipe);
    close(in[0]);
    ASSERT_EQ(write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(in[1]);
    // xclip owns the clipboard only once it has read the whole text: Ctrl+V waits for that.
    ASSERT_TRUE(WaitUntil(
        [&] {
          const ToolRun clipboard = RunTool({"xclip", "-selection", "clipboard", "-o"}, displayEnv);
          return clipboard.Ok() && clipboard.out == text;
        },
        10))
        << "xclip did not come to own the clipboard";
    EXPECT_TRUE(RunTool({"xdotool", "key", "--clearmodifiers", "ctrl+v"}, displayEnv).Ok());
  };
  auto caption = [&](const std::string& window) {
    return RunTool({"xdotool", "getwindowname", window}, displayEnv).out;
  };
  // What the download root holds, for a failure's message.
  auto listing = [](const fs::path& folder) {
    std::string text;
    for (const auto& batch : Entries(folder)) {
      text += "\n  " + batch + ":";
      for (const auto& file : Entries(folder / batch)) text += " " + file;
    }
    return text;
  };

  // Today's share text, the link amid the app's words.
  const fs::path root = programFolder / "小红书下载";
  paste(windowId, TodaysText(1, "http://xhslink.com/a/Pic123"));
  std::set<std::string> names;
  for (const char* name : kPictureNames) {
    names.insert(Md5OfText(std::string("http://sns-img-bd.xhscdn.com/img/") + name) + ".webp");
  }
  // What the note says, beside its pictures.
  names.insert("笔记.txt");
  // The third address answers 404: an error page is no picture, it leaves no file, and the
  // caption tells that one of three is missing. The note's pictures land in the one folder
  // its first picture chose, whenever the second turns between them.
  std::map<std::string, fs::path> savedIn;
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::multiset<std::string> saved;
        savedIn.clear();
        for (const auto& folder : Entries(root)) {
          for (const auto& file : Entries(root / folder)) {
            saved.insert(file);
            savedIn[file] = root / folder;
          }
        }
        return saved == std::multiset<std::string>(names.begin(), names.end());
      },
      30))
      << listing(root);
  EXPECT_TRUE(WaitUntil([&] { return caption(windowId) == "部分下载失败：2/3\n"; }, 10))
      << caption(windowId);
  EXPECT_EQ(Entries(root).size(), 1u) << listing(root);
  for (int i = 0; i < 2; ++i) {
    const std::string name =
        Md5OfText(std::string("http://sns-img-bd.xhscdn.com/img/") + kPictureNames[i]) + ".webp";
    ASSERT_TRUE(savedIn.count(name)) << name << listing(root);
    EXPECT_EQ(savedIn[name], root / *Entries(root).begin()) << name;
    EXPECT_EQ(ReadFile(savedIn[name] / name), pictures[i]) << name;
  }
  // UTF-8 with LF, no mark: the title, the author, the page's address, then the text.
  const std::string noteText = ReadFile(root / *Entries(root).begin() / "笔记.txt");
  EXPECT_TRUE(noteText.starts_with("标题：周末去海边看日落\n作者：小橘子\n链接：http")) << noteText;
  EXPECT_TRUE(noteText.ends_with("\n\n三张图\n")) << noteText;

  // An https link of the second host; the video comes from the built-in video host.
  paste(windowId, TodaysText(2, "https://xhslink.cn/m/Vid456"));
  const std::string videoName = Md5OfText(kVideoKey) + ".mp4";
  fs::path videoFile;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const auto& folder : Entries(root)) {
          if (Entries(root / folder).count(videoName) && caption(windowId) == "下载完成\n") {
            videoFile = root / folder / videoName;
            return true;
          }
        }
        return false;
      },
      30));
  if (!videoFile.empty()) {
    EXPECT_EQ(ReadFile(videoFile), video);
  }

  // The folder below the root that holds these files with these bytes, once one does. A
  // paste within the same second as the one before has a folder of its own.
  auto folderWith = [&](const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path found;
    WaitUntil(
        [&] {
          for (const auto& folder : Entries(root)) {
            bool whole = true;
            for (const auto& [name, bytes] : files) {
              std::error_code error;
              whole = whole && fs::is_regular_file(root / folder / name, error) &&
                      ReadFile(root / folder / name) == bytes;
            }
            if (whole) {
              found = root / folder;
              return true;
            }
          }
          return false;
        },
        30);
    return found;
  };

  // A video of today's notes, in its streams only: the best one, under its master's digest.
  paste(windowId, TodaysText(1, "http://xhslink.com/a/Str001"));
  EXPECT_FALSE(folderWith({{Md5OfText("http://sns-video-bd.xhscdn.com/" + streamPath) + ".mp4",
                            streamVideo}})
                   .empty())
      << "the stream video did not land beside the program";
  EXPECT_TRUE(WaitUntil([&] { return caption(windowId) == "下载完成\n"; }, 10))
      << caption(windowId);

  // A live-photo note by its address in a browser on rednote.com: each clip beside its picture.
  paste(windowId,
        "https://www.rednote.com/explore/66a8f2c7000000002701d3b9?xsec_token=AB&"
        "xsec_source=pc_feed");
  EXPECT_FALSE(folderWith(liveFiles).empty()) << "the live photos did not land beside the program";
  EXPECT_TRUE(WaitUntil([&] { return caption(windowId) == "下载完成\n"; }, 10))
      << caption(windowId);

  // Two share texts pasted at once, one link without a scheme: both notes, in folders of
  // their own.
  paste(windowId, TodaysText(1, "xhslink.com/m/Two001") + "\n" +
                      TodaysText(2, "https://xhslink.cn/o/Two002"));
  const fs::path first = folderWith({twoFiles[0]});
  const fs::path second = folderWith({twoFiles[1]});
  EXPECT_FALSE(first.empty()) << "the first of two notes did not land beside the program";
  EXPECT_FALSE(second.empty()) << "the second of two notes did not land beside the program";
  EXPECT_NE(first, second) << "two notes of one paste share a folder";
  EXPECT_TRUE(WaitUntil([&] { return caption(windowId) == "下载完成\n"; }, 10))
      << caption(windowId);

  // Esc ends the program at once, also while a video is still coming in; the video's
  // final name never holds a part of it. The text is in the form with the link last.
  const std::string lead =
      "52 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活指南】 ?? kQ7xWbN2pLmZr4T ?? ";
  paste(windowId, lead + "http://xhslink.com/Slo789");
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string shown = caption(windowId);
        return shown == "开始下载视频\n" || shown.starts_with("正在下载视频：");
      },
      10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(RunTool({"xdotool", "windowactivate", "--sync", windowId}, displayEnv).Ok());
  auto pressed = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunTool({"xdotool", "key", "Escape"}, displayEnv).Ok());
  const int code = WaitForExit(program, 10);
  EXPECT_EQ(code, 0);
  if (code < 0) Stop(program);
  // Well before the transfer could have ended (16 s at this rate).
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(8));
  for (const auto& folder : Entries(root)) {
    EXPECT_FALSE(fs::exists(root / folder / (Md5OfText(kSlowVideoKey) + ".mp4"))) << folder;
  }

  // While the window's thread waits for a silent note host, Esc and the window manager's
  // close button still end the program at once.
  const std::string closeWays[] = {"Escape", "close button"};
  for (const std::string& way : closeWays) {
    SCOPED_TRACE(way);
    const std::size_t asked = silentNoteHost.Requests().size();
    auto [waiting, window] = StartProgram(programFolder / "xhs-saver", programTemp, desktop);
    ASSERT_GT(waiting, 0);
    if (window.empty()) {
      Stop(waiting);
      FAIL() << "the window did not come up";
    }
    paste(window, TodaysText(1, "https://xhslink.com/a/Stl001"));
    EXPECT_TRUE(WaitUntil([&] { return silentNoteHost.Requests().size() == asked + 1; }, 10));
    EXPECT_EQ(caption(window), "by：Tovrin\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (way == "Escape") {
      EXPECT_TRUE(RunTool({"xdotool", "windowactivate", "--sync", window}, displayEnv).Ok());
      pressed = std::chrono::steady_clock::now();
      EXPECT_TRUE(RunTool({"xdotool", "key", "Escape"}, displayEnv).Ok());
    } else {
      // The close button is the last one at the right end of openbox's title bar.
      const auto info = RunTool({"xwininfo", "-id", window}, displayEnv).out;
      auto number = [&](const std::string& label) {
        const auto at = info.find(label);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
      };
      const auto extents = RunTool({"xprop", "-id", window, "_NET_FRAME_EXTENTS"}, displayEnv).out;
      int left = 0, right = 0, top = 0, bottom = 0;
      ASSERT_EQ(std::sscanf(extents.c_str() + extents.find('=') + 1, " %d, %d, %d, %d", &left,
                            &right, &top, &bottom),
                4)
          << extents;
      const int x = number("Absolute upper-left X:") + number("Width:") + right - 1 - top / 2;
      const int y = number("Absolute upper-left Y:") - top / 2;
      pressed = std::chrono::steady_clock::now();
      EXPECT_TRUE(
          RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                  displayEnv)
              .Ok());
    }
    const int code = WaitForExit(waiting, 5);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
    EXPECT_EQ(code, 0);
    if (code < 0) Stop(waiting);
  }
}

}  // namespace
}  // namespace xhs::test
