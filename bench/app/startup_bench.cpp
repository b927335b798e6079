// Process start to the window first mapped on the X server, for xhs-saver and for a
// minimal Qt window program, in one run (goal: at most 1.5 times the minimal one).
// Uses $DISPLAY when set, else starts its own Xvfb.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace xhs::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 9;
constexpr double kGoal = 1.5;

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0) envStore.push_back(entry);
  }
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Seconds from spawning program to the first map of a managed window, or -1.
double TimeToFirstMap(xcb_connection_t* connection, const std::vector<std::string>& program,
                      const std::vector<std::string>& env) {
  const auto start = Clock::now();
  const pid_t pid = Spawn(program, env);
  if (pid < 0) return -1;
  double seconds = -1;
  pollfd watch{xcb_get_file_descriptor(connection), POLLIN, 0};
  while (seconds < 0 && std::chrono::duration<double>(Clock::now() - start).count() < 20) {
    xcb_generic_event_t* event = xcb_poll_for_event(connection);
    if (!event) {
      poll(&watch, 1, 100);
      continue;
    }
    if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
        !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    free(event);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // Let the unmap and destroy events of this round pass before the next one.
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) free(event);
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Main() {
  pid_t xvfb = -1;
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  if (display.empty()) {
    int ready[2];
    if (pipe(ready) != 0) return 1;
    xvfb = Spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1280x800x24",
                  "-nolisten", "tcp"},
                 {});
    close(ready[1]);
    char c;
    std::string number;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) {
      std::fprintf(stderr, "startup_bench: no DISPLAY and Xvfb did not start\n");
      return 1;
    }
    display = ":" + number;
  }
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "startup_bench: cannot open display %s\n", display.c_str());
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);

  // The program makes its download folder beside itself: run a copy in a temp folder, with
  // a temporary folder of its own beside it so that the copy still counts as saving there.
  test::TempDir folder;
  const fs::path saver = folder.Path() / "xhs-saver";
  fs::copy_file(XHS_SAVER_PATH, saver);
  fs::create_directories(folder.Path() / "tmp");
  const std::vector<std::string> env = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8",
                                        "TMPDIR=" + (folder.Path() / "tmp").string()};

  std::vector<double> ours, minimal, labelled;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(TimeToFirstMap(connection, {saver.string()}, env));
    minimal.push_back(TimeToFirstMap(connection, {XHS_MINIMAL_WINDOW_PATH}, env));
    labelled.push_back(TimeToFirstMap(connection, {XHS_MINIMAL_WINDOW_PATH, "分享链接："}, env));
  }
  xcb_disconnect(connection);
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  if (*std::min_element(ours.begin(), ours.end()) < 0 ||
      *std::min_element(minimal.begin(), minimal.end()) < 0 ||
      *std::min_element(labelled.begin(), labelled.end()) < 0) {
    std::fprintf(stderr, "startup_bench: a window never came up\n");
    return 1;
  }
  const double ratio = Median(ours) / Median(minimal);
  std::printf("%-34s xhs-saver %6.1f ms   minimal Qt %6.1f ms   ratio %.2f (goal <= %.1f) %s\n",
              "start-up to first window", Median(ours) * 1e3, Median(minimal) * 1e3, ratio, kGoal,
              ratio <= kGoal ? "ok" : "OVER");
  // For reading the figure: how much of the gap any window with text pays.
  std::printf("%-34s xhs-saver %6.1f ms   Qt + label %6.1f ms   ratio %.2f (for reference)\n",
              "start-up, baseline with a label", Median(ours) * 1e3, Median(labelled) * 1e3,
              Median(ours) / Median(labelled));
  return ratio <= kGoal ? 0 : 1;
}

}  // namespace
}  // namespace xhs::bench

int main() {
  return xhs::bench::Main();
}
