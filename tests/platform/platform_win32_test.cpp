#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/async_request_winhttp.hpp"
#include "platform/fetch.hpp"
#include "platform/files.hpp"
#include "platform/temp_file.hpp"
#include "platform/user_folders.hpp"
#include "support/peers.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"
#include "text/user_texts.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 小红书下载 in code page 936 and in UTF-16.
constexpr std::string_view kFolderCp936 = texts::kDownloadFolderName.cp936;
constexpr std::wstring_view kFolderWide = L"\u5C0F\u7EA2\u4E66\u4E0B\u8F7D";

std::string Utf8Of(const fs::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

bool Hidden(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

TEST(OsPath, CodePage936NamesBecomeUtf16) {
  TempDir dir;
  EXPECT_EQ(ToOsPath(kFolderCp936), fs::path(std::wstring(kFolderWide)));
  ASSERT_TRUE(CreateFolder(dir.Path() / ToOsPath(kFolderCp936)));
  EXPECT_TRUE(fs::is_directory(dir.Path() / std::wstring(kFolderWide)));
}

TEST(ProgramFolder, HoldsTheRunningExecutable) {
  const fs::path folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  std::error_code error;
  EXPECT_TRUE(fs::equivalent(folder, fs::path(XHS_TEST_BINARY_DIR), error)) << folder;
  EXPECT_TRUE(IsExistingFile(folder / "platform_win32_test.exe"));
}

TEST(Entries, ASearchPatternNamesNoEntry) {
  TempDir dir;
  MakeFile(dir.Path() / "file.webp", "x");
  // A search pattern would find file.webp; no entry has that name.
  for (const char* pattern : {"*.webp", "file.web?", "*"}) {
    EXPECT_FALSE(IsExistingFile(dir.Path() / pattern)) << pattern;
    EXPECT_FALSE(EntryExists(dir.Path() / pattern)) << pattern;
  }
}

TEST(WriteWholeFile, TheFileIsHiddenUnderATemporaryNameUntilComplete) {
  TempDir dir;
  const fs::path target = dir.Path() / "video.mp4";
  TempFile file;
  ASSERT_TRUE(file.Open(target));
  ASSERT_TRUE(file.Write("part", 4));
  const std::vector<std::string> during = Entries(dir.Path());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_NE(during[0], "video.mp4");
  EXPECT_EQ(during[0].rfind(".video.mp4.", 0), 0u) << during[0];
  EXPECT_TRUE(Hidden(dir.Path() / during[0]));
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"video.mp4"});
  EXPECT_FALSE(Hidden(target));
  EXPECT_EQ(ReadFile(target), "part");
  ASSERT_TRUE(WriteWholeFile(target, "whole"));
  EXPECT_FALSE(Hidden(target));
}

// A file another program holds open without sharing it cannot be replaced; it stays.
TEST(WriteWholeFile, AFileHeldOpenWithoutSharingIsKept) {
  TempDir dir;
  const fs::path held = dir.Path() / "held.webp";
  MakeFile(held, "old");
  const HANDLE handle =
      CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteWholeFile(held, "new"));
  CloseHandle(handle);
  EXPECT_EQ(ReadFile(held), "old");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"held.webp"});
}

std::string PartName(const std::string& target, DWORD pid, int counter) {
  return "." + target + "." + std::to_string(pid) + "-" + std::to_string(counter) + ".part";
}

// The id of a process that has ended.
DWORD EndedProcess() {
  wchar_t command[] = L"cmd.exe /c exit";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup, &process)) {
    return 0;
  }
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);  // its id is free for reuse only from here
  return process.dwProcessId;
}

void SetAge(const fs::path& path, std::chrono::hours age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(AbandonedTempFiles, GoWhenTheirWriterEndedOrWroteNothingForADay) {
  TempDir dir;
  const fs::path root = dir.Path() / "root";
  const fs::path batch = root / L"2024\u5E745\u670816\u65E5";
  const fs::path deeper = batch / "deeper";
  fs::create_directories(deeper);

  // This process writes one file now.
  TempFile live;
  ASSERT_TRUE(live.Open(root / "live.webp"));
  ASSERT_TRUE(live.Write("live", 4));

  const DWORD ended = EndedProcess();
  ASSERT_NE(ended, 0u);
  const DWORD self = GetCurrentProcessId();
  MakeFile(batch / PartName("a.webp", ended, 0), "half");
  MakeFile(root / PartName("b.webp", ended, 3), "x");
  MakeFile(root / PartName("old.webp", self, 100), "x");
  SetAge(root / PartName("old.webp", self, 100), std::chrono::hours(49));
  MakeFile(root / PartName("recent.webp", self, 101), "x");
  SetAge(root / PartName("recent.webp", self, 101), std::chrono::hours(23));
  // Not the temporary files of a writer: kept whatever their age.
  const std::vector<std::string> kept = {
      "picture.webp",
      ".hidden.part",
      "b.webp." + std::to_string(ended) + "-0.part",    // not hidden
      ".b.webp." + std::to_string(ended) + ".part",     // no counter
      ".b.webp.x" + std::to_string(ended) + "-0.part",  // no pid
  };
  for (const std::string& name : kept) {
    MakeFile(root / name, "keep");
    SetAge(root / name, std::chrono::hours(72));
  }
  fs::create_directory(root / PartName("folder", ended, 0));
  MakeFile(deeper / PartName("c.webp", ended, 0), "x");

  RemoveAbandonedTempFiles(root);

  EXPECT_EQ(Entries(batch), (std::vector<std::string>{"deeper"}));
  EXPECT_EQ(Entries(deeper), (std::vector<std::string>{PartName("c.webp", ended, 0)}))
      << "only the root and its batch folders are swept";
  std::vector<std::string> expected = kept;
  expected.push_back(PartName("folder", ended, 0));
  expected.push_back(PartName("recent.webp", self, 101));
  expected.push_back(Utf8Of(batch.filename()));
  std::vector<std::string> left;
  for (const std::string& name : Entries(root)) {
    // The live file's counter is this process's own: it must simply be there.
    if (name.rfind(".live.webp." + std::to_string(self) + "-", 0) == 0) continue;
    left.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(Entries(root).size(), expected.size() + 1) << "the live writer's file stays";

  ASSERT_TRUE(live.Commit());
  EXPECT_EQ(ReadFile(root / "live.webp"), "live");
  RemoveAbandonedTempFiles(dir.Path() / "missing");
}

TEST(UserFolders, TheDownloadsKnownFolderExists) {
  const fs::path folder = UserDownloadFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::is_directory(folder)) << folder;
  EXPECT_TRUE(folder.is_absolute()) << folder;
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!LinuxPeersAvailable()) GTEST_SKIP() << LinuxPeersProblem();
  }
};

TEST_F(Fetch, SendsAPlainHttp10GetWithExactlyTheseHeaders) {
  ScriptedPeer server(Script::Answer("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  EXPECT_EQ(AsString(FetchUrlBytes(server.Url("/a/b.jpg?x=1&y=%20"))), "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  // WinHttp puts its lines where it likes, and adds a Connection line of its own.
  const std::string request = server.Requests()[0];
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /a/b.jpg?x=1&y=%20 HTTP/1.0");
  std::vector<std::string> lines;
  for (std::size_t at = request.find("\r\n") + 2; at < request.size();) {
    const std::size_t end = request.find("\r\n", at);
    if (end == at || end == std::string::npos) break;
    lines.push_back(request.substr(at, end - at));
    at = end + 2;
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Accept: */*", "Connection: Keep-Alive",
                       "Host: 127.0.0.1:" + std::to_string(server.Port()),
                       "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)"}))
      << request;
}

TEST_F(Fetch, CredentialsInTheAddressGoAsBasicAuthorizationToItsOriginOnly) {
  ScriptedPeer elsewhere(Script::Answer("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nthere"));
  ScriptedPeer server(
      Script()
          .Rule("GET /away", "HTTP/1.0 302 Found\r\nLocation: " + elsewhere.Url("/p") + "\r\n\r\n")
          .Rule("", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
          .Serve());
  const std::string address = "http://user:pa%3Ass@127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(AsString(FetchUrlBytes(address + "/p")), "ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  // base64("user:pa:ss")
  EXPECT_NE(server.Requests()[0].find("\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n"),
            std::string::npos);
  // Another port is another origin.
  EXPECT_EQ(AsString(FetchUrlBytes(address + "/away")), "there");
  ASSERT_EQ(elsewhere.Requests().size(), 1u);
  EXPECT_EQ(elsewhere.Requests()[0].find("Authorization"), std::string::npos)
      << elsewhere.Requests()[0];
}

TEST_F(Fetch, NeverReadsLocalFilesNorOtherProtocols) {
  ScriptedPeer server(Script()
                          .Rule("GET /ftp",
                                "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/etc/passwd\r\n"
                                "Content-Length: 5\r\n\r\nmoved")
                          .Rule("",
                                "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                                "Content-Length: 5\r\n\r\nmoved")
                          .Serve());
  TempDir dir;
  const fs::path target = dir.Path() / "copy";
  for (const std::string& url :
       {std::string("file:///etc/passwd"), server.Url("/file"), server.Url("/ftp")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(AsString(FetchUrlBytes(url)).find("root:"), std::string::npos);
    EXPECT_FALSE(DownloadUrlToFile(url, target));
    EXPECT_TRUE(Entries(dir.Path()).empty());
  }
}

TEST_F(Fetch, ABodyCutShortIsWhatArrivedButNoPictureAndNoVideo) {
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'p');
  ScriptedPeer closed(Script().Read().Send(head));
  ScriptedPeer reset(Script().Read().Send(head).Stall(300ms).Reset());
  for (const ScriptedPeer* server : {&closed, &reset}) {
    EXPECT_EQ(AsString(FetchUrlBytes(server->Url("/p"))), std::string(300, 'p'));
    EXPECT_FALSE(FetchCompleteBody(server->Url("/p")));
    TempDir dir;
    const fs::path target = dir.Path() / "video.mp4";
    MakeFile(target, "old");
    EXPECT_FALSE(DownloadUrlToFile(server->Url("/v"), target));
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"video.mp4"});
  }
}

TEST_F(Fetch, StalledServersAreDroppedAfterTheTimeOut) {
  const TransferSettings settings{.timeout = 1s};
  ScriptedPeer silent(Script().Read().Stall(20s));
  ScriptedPeer midBody(
      Script().Read().Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\nv").Stall(20s));
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(FetchUrlBytes(silent.Url("/silent"), settings).empty());
  EXPECT_EQ(AsString(FetchUrlBytes(midBody.Url("/mid-body"), settings)), "v");
  EXPECT_FALSE(DownloadUrlToFile(silent.Url("/silent"), dir.Path() / "a.mp4", settings));
  EXPECT_FALSE(DownloadUrlToFile(midBody.Url("/mid-body"), dir.Path() / "b.mp4", settings));
  // Four transfers, each dropped about a second after its last byte; without the
  // time-out each would wait out the server's 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST_F(Fetch, SlowButSteadyTransfersAreNotCutButTheStallFloorHolds) {
  const std::string body(40, 's');
  ScriptedPeer steady(Script()
                          .Read()
                          .Send("HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n")
                          .SendSlowly(body, 4, 250ms));  // never a second without a byte
  TempDir dir;
  ASSERT_TRUE(DownloadUrlToFile(steady.Url("/v"), dir.Path() / "v.mp4", {.timeout = 1s}));
  EXPECT_EQ(ReadFile(dir.Path() / "v.mp4"), body);

  // Under 1 KiB in the floor's window (shortened here from 60 s) ends it all the same.
  ScriptedPeer trickle(Script()
                           .Read()
                           .Send("HTTP/1.0 200 OK\r\nContent-Length: 4000\r\n\r\n")
                           .SendSlowly(std::string(4000, 't'), 10, 100ms));
  EXPECT_FALSE(DownloadUrlToFile(trickle.Url("/v"), dir.Path() / "t.mp4",
                                 {.timeout = 1s, .stallWindow = 1500ms}));
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"v.mp4"});
}

}  // namespace
}  // namespace xhs::test
