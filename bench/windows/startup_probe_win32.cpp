// Starts each program in turn, many times, and measures the time from CreateProcess to
// its first visible top-level window; prints the medians and the ratio to the first.
//   startup_probe ROUNDS BASELINE.exe PROGRAM.exe
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Search {
  DWORD process;
  bool found;
};

bool HasVisibleWindow(DWORD process) {
  Search search{process, false};
  EnumWindows(
      [](HWND window, LPARAM data) {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == search->process && IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) {
          search->found = true;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Milliseconds to the window shown, or a negative value when it never came.
double TimeToWindow(const std::wstring& program) {
  std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    std::fprintf(stderr, "cannot start %ls: error %lu\n", program.c_str(), GetLastError());
    return -1;
  }
  double elapsed = -1;
  for (;;) {
    QueryPerformanceCounter(&now);
    const double ms = 1000.0 * (now.QuadPart - start.QuadPart) / frequency.QuadPart;
    if (HasVisibleWindow(process.dwProcessId)) {
      elapsed = ms;
      break;
    }
    if (ms > 30000) break;
    Sleep(1);
  }
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return elapsed;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: startup_probe ROUNDS BASELINE.exe PROGRAM.exe\n");
    return 2;
  }
  timeBeginPeriod(1);
  const int rounds = std::max(1, _wtoi(argv[1]));
  std::vector<double> baseline, program;
  // One start of each first, unmeasured: the first start of a program pays for the disk.
  TimeToWindow(argv[2]);
  TimeToWindow(argv[3]);
  for (int round = 0; round < rounds; ++round) {
    const double a = TimeToWindow(argv[2]);
    const double b = TimeToWindow(argv[3]);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a window did not come up (%.0f ms, %.0f ms)\n", a, b);
      return 1;
    }
    baseline.push_back(a);
    program.push_back(b);
  }
  const double a = Median(baseline), b = Median(program);
  std::printf(
      "start-up to the window shown, median of %d: minimal window %.1f ms, "
      "xhs-saver %.1f ms, ratio %.2f (goal <= 1.30)\n",
      rounds, a, b, b / a);
  return b / a <= 1.30 ? 0 : 1;
}
