// The built program, unchanged, against the fake service. The program has no setting
// to point it elsewhere, so the test gives it a private network and mount namespace in
// which the service's real host names resolve to loopback and a real nginx answers on
// port 80 for all of them. The share text arrives as a user's paste under Xvfb: a click
// into the box, the clipboard set by xclip, Ctrl+V typed by xdotool.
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
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "app/fake_service.hpp"

extern char** environ;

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

// Starts a program with extra environment entries; answers its pid or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
            int stdinFd = -1, int stdoutFd = -1) {
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& entry : extraEnv) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(envStore, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    envStore.push_back(entry);
  }
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs a program to its end; answers its stdout, or nullopt when it failed.
std::optional<std::string> RunTool(const std::vector<std::string>& args,
                                   const std::vector<std::string>& extraEnv = {}) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = Spawn(args, extraEnv, -1, out[1]);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

// Waits for a child to end within the time; answers its exit code, or -1.
int WaitForExit(pid_t pid, int seconds) {
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitForExit(pid, 5) < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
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

// Xvfb on a free display; answers its pid and the display name.
std::pair<pid_t, std::string> StartXvfb() {
  int ready[2];
  // Xvfb alone inherits this pipe: it writes the display number into it.
  if (pipe(ready) != 0) return {-1, ""};
  const pid_t pid = Spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                           "1280x800x24", "-nolisten", "tcp"});
  close(ready[1]);
  std::string number;
  char c;
  while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (pid < 0 || number.empty()) return {pid, ""};
  return {pid, ":" + number};
}

TEST(WholeProgramTest, PastedShareTextsSaveFilesBesideTheProgram) {
  for (const char* tool : {"unshare", "Xvfb", "xdotool", "xclip", "nginx"}) {
    if (!OnPath(tool) && !(std::string(tool) == "nginx" && access("/usr/sbin/nginx", X_OK) == 0))
      GTEST_SKIP() << tool << " is not installed (scripts/deps installs it)";
  }
  // Root needs no user namespace; without one nginx keeps its usual user handling.
  const std::string flags = geteuid() == 0 ? "-nm" : "-rnm";
  if (!RunTool({"unshare", flags, "true"})) {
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

TEST(WholeProgramTest, DISABLED_InsideNamespace) {
  if (!std::getenv(kInnerFlag)) GTEST_SKIP() << "runs only inside the namespace";
  ASSERT_TRUE(LoopbackUp());

  TempDir work;
  {
    std::ofstream hosts(work.Path() / "hosts");
    hosts << "127.0.0.1 localhost\n";
    for (const char* host : {"xhslink.com", "www.xiaohongshu.com", "sns-img-bd.xhscdn.com",
                             "sns-video-bd.xhscdn.com"}) {
      hosts << "127.0.0.1 " << host << "\n";
    }
  }
  ASSERT_EQ(mount((work.Path() / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);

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
  fs::create_directories(site / "short");
  std::string config =
      "    listen 127.0.0.1:80;\n    default_type text/html;\n"
      "    location = /pre_post/1040g2t031slowvid { limit_rate 256k; }\n";
  for (const char* code : {"Pic123", "Vid456", "Slo789"}) {
    const char* page = code[0] == 'P' ? "pics.html" : code[0] == 'V' ? "video.html" : "slow.html";
    const std::string note =
        std::string("http://www.xiaohongshu.com/discovery/item/") + page + "?xsec_token=AB";
    std::ofstream(site / "short" / (std::string(code) + ".html"))
        << "<a href=\"" << note << "\">Temporary Redirect</a>.";
    config += std::string("    location = /") + code + " { error_page 418 =302 /short/" + code +
              ".html; return 418; }\n    location = /short/" + code +
              ".html { internal; add_header Location \"" + note + "\" always; }\n";
  }
  NginxServer nginx(site, config);
  ASSERT_TRUE(nginx.Running());

  // The program beside which the files land.
  const fs::path programFolder = work.Path() / "program";
  fs::create_directories(programFolder);
  fs::copy_file(XHS_SAVER_PATH, programFolder / "xhs-saver");
  fs::permissions(programFolder / "xhs-saver", fs::perms::owner_exec, fs::perm_options::add);

  auto [xvfb, display] = StartXvfb();
  ASSERT_FALSE(display.empty());
  const std::vector<std::string> displayEnv = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"};
  const pid_t program = Spawn({(programFolder / "xhs-saver").string()}, displayEnv);
  ASSERT_GT(program, 0);

  auto stopAll = [&] {
    Stop(program);
    Stop(xvfb);
  };
  const auto found =
      RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Tovrin"}, displayEnv);
  if (!found || found->empty()) {
    stopAll();
    FAIL() << "the window did not come up";
  }
  const std::string windowId = found->substr(0, found->find('\n'));
  EXPECT_TRUE(fs::is_directory(programFolder / "小红书下载"));

  auto paste = [&](const std::string& text) {
    // A click into the box empties it; the paste is then the one text change.
    EXPECT_TRUE(RunTool({"xdotool", "windowfocus", "--sync", windowId}, displayEnv));
    EXPECT_TRUE(RunTool({"xdotool", "mousemove", "--window", windowId, "60", "50", "click", "1"},
                        displayEnv));
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const pid_t clip = Spawn({"xclip", "-selection", "clipboard"}, displayEnv, in[0]);
    close(in[0]);
    ASSERT_EQ(write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(in[1]);
    // xclip owns the clipboard only once it has read the whole text.
    EXPECT_TRUE(WaitUntil(
        [&] {
          return RunTool({"xclip", "-selection", "clipboard", "-o"}, displayEnv) == text;
        },
        10));
    EXPECT_TRUE(RunTool({"xdotool", "key", "--clearmodifiers", "ctrl+v"}, displayEnv));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Stop(clip);
  };
  auto caption = [&] {
    return RunTool({"xdotool", "getwindowname", windowId}, displayEnv).value_or("");
  };
  const std::string lead =
      "52 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活指南】 ?? kQ7xWbN2pLmZr4T ?? ";

  const fs::path root = programFolder / "小红书下载";
  paste(lead + "http://xhslink.com/Pic123");
  std::set<std::string> names;
  for (const char* name : kPictureNames) {
    names.insert(Md5OfText(std::string("http://sns-img-bd.xhscdn.com/img/") + name) + ".webp");
  }
  // The third address answers 404: an error page is no picture, it leaves no file.
  fs::path batch;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const auto& folder : Entries(root)) {
          if (Entries(root / folder) == names) {
            batch = root / folder;
            return true;
          }
        }
        return false;
      },
      30));
  EXPECT_EQ(caption(), "下载完成\n");
  if (!batch.empty()) {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ReadFile(batch / (Md5OfText(std::string("http://sns-img-bd.xhscdn.com/img/") +
                                            kPictureNames[i]) +
                                  ".webp")),
                pictures[i]);
    }
  }

  // The video comes from the built-in video host.
  paste(lead + "http://xhslink.com/Vid456");
  const std::string videoName = Md5OfText(kVideoKey) + ".mp4";
  fs::path videoFile;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const auto& folder : Entries(root)) {
          if (Entries(root / folder).count(videoName) && caption() == "下载完成\n") {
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

  // Esc ends the program at once, also while a video is still coming in; the video's
  // final name never holds a part of it.
  paste(lead + "http://xhslink.com/Slo789");
  EXPECT_TRUE(WaitUntil([&] { return caption() == "开始下载视频\n"; }, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(RunTool({"xdotool", "windowfocus", "--sync", windowId}, displayEnv));
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_TRUE(RunTool({"xdotool", "key", "Escape"}, displayEnv));
  EXPECT_EQ(WaitForExit(program, 10), 0);
  // Well before the transfer could have ended (16 s at this rate).
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(8));
  for (const auto& folder : Entries(root)) {
    EXPECT_FALSE(fs::exists(root / folder / (Md5OfText(kSlowVideoKey) + ".mp4"))) << folder;
  }
  stopAll();
}

}  // namespace
}  // namespace xhs::test
