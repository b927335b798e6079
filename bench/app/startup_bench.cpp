// Process start to the window first mapped on the X server, for xhs-saver and for a
// minimal Qt window program, in one run (goal: at most 1.5 times the minimal one).
// Beside them, for reading the gap: the minimal window with a Chinese label (what any window
// with such text pays for its fonts), and with libcurl's libraries loaded (what linking
// them costs). Further programs given are measured in the same rounds, say an older build
// of xhs-saver, for a before and after in one run.
//   startup_bench [ROUNDS [PROGRAM...]]
// Uses $DISPLAY when set, else starts its own Xvfb.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

struct Start {
  double seconds = -1;  // from the spawn to the first map of a managed window
  double cpu = -1;      // user and system time of all its threads until it was ended there
};

Start TimeToFirstMap(xcb_connection_t* connection, const std::vector<std::string>& program,
                     const std::vector<std::string>& env) {
  const auto start = Clock::now();
  const pid_t pid = Spawn(program, env);
  if (pid < 0) return {};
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
  rusage usage{};
  wait4(pid, nullptr, 0, &usage);
  const auto toSeconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  // Let the unmap and destroy events of this round pass before the next one.
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) free(event);
  return {seconds, toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime)};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Main(int rounds, const std::vector<std::string>& extraPrograms) {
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
  struct Entry {
    std::string name;
    std::vector<std::string> command;
    std::vector<Start> starts;
  };
  std::vector<Entry> entries;
  auto copy = [&](const std::string& name, const fs::path& program) {
    const fs::path copied = folder.Path() / std::to_string(entries.size()) / "xhs-saver";
    fs::create_directories(copied.parent_path());
    fs::copy_file(program, copied);
    entries.push_back({name, {copied.string()}, {}});
  };
  entries.push_back({"minimal Qt window", {XHS_MINIMAL_WINDOW_PATH}, {}});
  copy("xhs-saver", XHS_SAVER_PATH);
  entries.push_back({"  minimal + Chinese label", {XHS_MINIMAL_WINDOW_PATH, "分享链接："}, {}});
  entries.push_back({"  minimal + libcurl linked", {XHS_MINIMAL_WINDOW_CURL_PATH}, {}});
  for (const auto& program : extraPrograms) copy(program, program);
  fs::create_directories(folder.Path() / "tmp");
  fs::create_directories(folder.Path() / "runtime");
  fs::permissions(folder.Path() / "runtime", fs::perms::owner_all);
  const std::vector<std::string> env = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8",
                                        "TMPDIR=" + (folder.Path() / "tmp").string(),
                                        "XDG_RUNTIME_DIR=" + (folder.Path() / "runtime").string()};

  for (int round = 0; round < rounds; ++round) {
    for (auto& entry : entries)
      entry.starts.push_back(TimeToFirstMap(connection, entry.command, env));
  }
  xcb_disconnect(connection);
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  for (const auto& entry : entries) {
    for (const Start& start : entry.starts) {
      if (start.seconds < 0) {
        std::fprintf(stderr, "startup_bench: a window of %s never came up\n", entry.name.c_str());
        return 1;
      }
    }
  }
  // Each round's ratio to the minimal window of the same round: the machine's load moves
  // both. The CPU time is the steadier figure on a busy machine; the goal is on the clock.
  const auto figures = [&](const Entry& entry, double Start::*member) {
    std::vector<double> values, ratios;
    for (int round = 0; round < rounds; ++round) {
      values.push_back(entry.starts[round].*member);
      ratios.push_back(entry.starts[round].*member / entries[0].starts[round].*member);
    }
    std::sort(ratios.begin(), ratios.end());
    return std::pair{Median(values), ratios};
  };
  std::printf("%d rounds; ratios to the minimal window of the same round, min/median/max\n",
              rounds);
  int status = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto [wall, wallRatios] = figures(entries[i], &Start::seconds);
    const auto [cpu, cpuRatios] = figures(entries[i], &Start::cpu);
    std::printf("%-30s to map %6.1f ms", entries[i].name.c_str(), wall * 1e3);
    if (i > 0) {
      std::printf(" %.2f/%.2f/%.2f", wallRatios.front(), Median(wallRatios), wallRatios.back());
    } else {
      std::printf(" %14s", "");
    }
    std::printf("   CPU %6.1f ms", cpu * 1e3);
    if (i > 0) {
      std::printf(" %.2f/%.2f/%.2f", cpuRatios.front(), Median(cpuRatios), cpuRatios.back());
    }
    if (i == 1) {
      const bool ok = Median(wallRatios) <= kGoal;
      std::printf("   (goal <= %.1f on the clock) %s", kGoal, ok ? "ok" : "OVER");
      if (!ok) status = 1;
    }
    std::printf("\n");
  }
  return status;
}

}  // namespace
}  // namespace xhs::bench

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  return xhs::bench::Main(rounds, std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
}
