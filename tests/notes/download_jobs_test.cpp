/*
 * Checks the download jobs against real HTTP servers on the local machine and real files in
 * temporary folders. One fixture shares an nginx instance for ordinary answers and 404s; the other
 * has a small scripted server that counts its connections. A typical test prepares the download
 * root, gets the dated folder, runs a picture or video job into it, then compares the folder's
 * entries, the file contents and the events a recording window collected. The root has to be
 * prepared before the dated folder is asked for, and the jobs take that folder as their target.
 * Scripted servers cover cut, stalled and refused transfers, while private mounts cover read-only
 * and full disks.
 */
#include "notes/download_jobs.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "notes/recording_window.hpp"
#include "platform/failure.hpp"
#include "platform/fetch.hpp"
#include "platform/files.hpp"
#include "platform/piece_writer.hpp"
#include "support/isolated_child.hpp"
#include "support/nginx_server.hpp"
#include "support/process.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

// The digest from OpenSSL, as a check on the program's own.
std::string OpenSslMd5Hex(std::string_view text) {
  // The buffer has room for the longest digest OpenSSL makes; EVP_Digest sets size to the bytes
  // actually written, 16 for MD5, so the result is 32 characters long.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // High half first: a byte 0x3f gives "3f". The bytes are unsigned, so the shift cannot produce
    // a negative index.
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// The date is fixed and only the time varies, so expected folder names can be written out as
// literals.
LocalDateTime At(int hour, int minute, int second) {
  return {2024, 5, 16, hour, minute, second};
}

// The exact events, in order, that a window records when VideoJob is called directly and succeeds.
// No starting caption comes first, because such tests do not call BeginVideo on the tally.
std::vector<std::string> DoneCalls() {
  return {"caption:下载完成", "clear"};
}
std::vector<std::string> FailedCalls() {
  return {"caption:下载失败", "clear"};
}

// One nginx for the suite: pictures, a video, an index page for the bare host, 404s.
class Jobs : public ::testing::Test {
 protected:
  // The files are in place before nginx starts. The picture is 153603 bytes and the video 6291457,
  // neither a multiple of 1024, so a copy that drops or pads a short last block would not compare
  // equal.
  static void SetUpTestSuite() {
    site_ = new TempDir;
    picture_ = new std::string(RandomBytes(150 * 1024 + 3, 7));
    video_ = new std::string(RandomBytes(6 * 1024 * 1024 + 1, 8));
    fs::create_directory(site_->Path() / "p");
    MakeFile(site_->Path() / "p" / "a.webp", *picture_);
    // No copy is kept in memory because no test compares this file's contents. At 2 MiB it is too
    // big for the 1 MiB disk in the FullDisk test.
    MakeFile(site_->Path() / "p" / "big.webp", RandomBytes(2 * 1024 * 1024, 9));
    MakeFile(site_->Path() / "video-key", *video_);
    MakeFile(site_->Path() / "index.html", "index page");
    // The 404 answer carries a body, so a job that ignored the status would have something to save
    // and the tests for missing files would notice.
    nginx_ = new NginxServer(site_->Path(),
                             "    location = /moved-key { return 302 /video-key; }\n"
                             "    error_page 404 /404.html;\n"
                             "    location = /404.html { internal; return 404 'not here'; }\n");
  }
  // The server goes before the folder it serves from.
  static void TearDownTestSuite() {
    delete nginx_;
    delete site_;
    delete picture_;
    delete video_;
  }
  // Runs before each test with a new dir_ and settings_. The root is only named here, not created,
  // so a test can first put a file in its place. The video prefix ends in a slash because a key is
  // joined straight onto it: "video-key" is requested as "/video-key". The fixed clock makes the
  // dated folder 2024年5月16日14时55分24秒.
  void SetUp() override {
    ASSERT_TRUE(nginx_->Running());
    settings_.downloadRoot = dir_.Path() / "root";
    settings_.videoHostPrefix = nginx_->Url("/");
    settings_.clock = [] { return At(14, 55, 24); };
  }

  // Creates the root, then the dated folder inside it. The path comes back with a trailing slash,
  // so its parent_path() is the dated folder itself and a second parent_path() gives the root.
  fs::path Folder() {
    PrepareDownloads(settings_);
    return BatchFolder(settings_);
  }

  // Shared by the whole suite: a test that changes a served file has to put it back, or later
  // tests compare against the wrong bytes.
  static inline TempDir* site_ = nullptr;
  static inline NginxServer* nginx_ = nullptr;
  static inline std::string* picture_ = nullptr;
  static inline std::string* video_ = nullptr;
  // Made anew for each test, unlike the static members, so changes to the settings or this folder
  // do not carry over.
  TempDir dir_;
  Settings settings_;
};

TEST_F(Jobs, DefaultRootIsTheNamedFolderBesideTheProgram) {
  // A temporary folder of the test's own, so that a checkout under /tmp keeps its rule.
  const char* const saved = std::getenv("TMPDIR");
  // Copied because a later setenv may invalidate the pointer getenv returned. The pointer itself
  // is afterwards used only to tell whether the variable was set.
  const std::string savedValue = saved ? saved : "";
  ::setenv("TMPDIR", (dir_.Path() / "tmp").c_str(), 1);
  const Settings builtIn;
  const fs::path onDisk = ResolveDownloadRoot(builtIn);
  // Restored before the checks so that the rest of the process sees its old environment. An absent
  // variable is removed again rather than set to an empty string, which is a different state.
  if (saved) {
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(onDisk, ProgramFolder() / "小红书下载");
  // Compares the folders on disk rather than their spelling, with the running binary's own link as
  // an independent witness.
  EXPECT_TRUE(
      fs::equivalent(onDisk.parent_path(), fs::read_symlink("/proc/self/exe").parent_path()));
}

TEST_F(Jobs, PrepareDownloadsMakesTheRootAndLeavesAnExistingOneAlone) {
  EXPECT_EQ(PrepareDownloads(settings_), dir_.Path() / "root");
  ASSERT_TRUE(fs::is_directory(dir_.Path() / "root"));
  // A file with a finished name has to survive the second call, which clears away only leftovers
  // of interrupted writes.
  MakeFile(dir_.Path() / "root" / "kept.webp", "kept");
  PrepareDownloads(settings_);
  EXPECT_EQ(ReadFile(dir_.Path() / "root" / "kept.webp"), "kept");
}

// The program that is killed: this binary again, downloading what its environment names.
TEST(KilledProgram, DISABLED_Downloads) {
  // The DISABLED_ prefix keeps this out of ordinary runs. If disabled tests are switched on by
  // hand, the missing variables make it skip instead of downloading.
  const char* const url = std::getenv("XHS_KILLED_URL");
  const char* const target = std::getenv("XHS_KILLED_TARGET");
  if (!url || !target) GTEST_SKIP() << "run by PrepareDownloadsRemovesWhatAKilledProgramWasWriting";
  (void)DownloadToFile(url, fs::path(target));
}

TEST_F(Jobs, PrepareDownloadsRemovesWhatAKilledProgramWasWriting) {
  const fs::path folder = Folder();
  // More than a piece, so that bytes reach the disk before the stall.
  const std::size_t sent = kWritePieceBytes + 5000;
  // Announces twice the bytes it sends and then stalls, so the download can neither finish nor
  // fail while the test waits to kill it.
  ScriptedServer stalling([&](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(2 * sent) + "\r\n\r\n" +
                    std::string(sent, 'v'));
    connection.Stall(std::chrono::seconds(20));
  });
  // A finished file beside the interrupted one, to show that the later cleanup tells them apart.
  MakeFile(folder / "earlier.mp4", "earlier");
  // A process of its own rather than a fork of this one, whose other threads may hold
  // locks the child would wait for.
  const pid_t program = Spawn(
      {fs::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=KilledProgram.DISABLED_Downloads", "--gtest_also_run_disabled_tests"},
      {"XHS_KILLED_URL=" + stalling.Url("/v"), "XHS_KILLED_TARGET=" + (folder / "v.mp4").string()},
      {.out = ChildStreams::kNull});
  ASSERT_GT(program, 0);
  // Killed once the video's first bytes are on disk.
  bool writing = false;
  // Looks up to 1000 times, 10 ms apart, so about ten seconds at least before giving up; the
  // server's 20 second stall is longer than those pauses. An empty .part file does not count, as
  // bytes must have reached the disk.
  for (int i = 0; i < 1000 && !writing; ++i) {
    for (const std::string& name : Entries(folder)) {
      if (name.ends_with(".part") && fs::file_size(folder / name) > 0) writing = true;
    }
    if (!writing) ::usleep(10 * 1000);
  }
  ::kill(program, SIGKILL);
  // Death by a signal is reported as 128 plus its number, so 137 here. An ordinary exit would mean
  // the program had ended before the kill.
  EXPECT_EQ(WaitForExit(program, 10), 128 + SIGKILL);
  // Checked only after the kill and the wait, so a failed poll does not leave the child process
  // running.
  ASSERT_TRUE(writing);
  // The earlier file and the unfinished one. Two entries here prove that the cleanup below really
  // has something to remove.
  ASSERT_EQ(Entries(folder).size(), 2u);

  PrepareDownloads(settings_);
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"earlier.mp4"}));
}

TEST_F(Jobs, BatchFolderIsNamedByTheSecond) {
  PrepareDownloads(settings_);
  // The clock captures this variable by reference, so each later assignment moves the time that
  // BatchFolder sees.
  LocalDateTime now = At(14, 55, 24);
  settings_.clock = [&] { return now; };
  const fs::path first = BatchFolder(settings_);
  // Compared as strings so that the trailing slash is part of what is checked.
  EXPECT_EQ(first.native(), (dir_.Path() / "root" / "2024年5月16日14时55分24秒").native() + "/");
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "root" / "2024年5月16日14时55分24秒"));
  EXPECT_EQ(BatchFolder(settings_), first) << "the same second shares the folder";
  now = At(14, 55, 25);
  const fs::path second = BatchFolder(settings_);
  EXPECT_NE(second, first);
  // At exactly midnight the name carries no time part: the folder is 2024年5月16日 alone.
  now = At(0, 0, 0);
  BatchFolder(settings_);
  // Four calls made three folders, since two of them fell in the same second.
  EXPECT_EQ(Entries(dir_.Path() / "root"),
            (std::vector<std::string>{"2024年5月16日", "2024年5月16日14时55分24秒",
                                      "2024年5月16日14时55分25秒"}));

  // Jobs on either side of the boundary write into their own folders.
  (void)ImageJob(nginx_->Url("/p/a.webp"), first);
  (void)ImageJob(nginx_->Url("/p/a.webp?again"), second);
  EXPECT_EQ(Entries(first).size(), 1u);
  EXPECT_EQ(Entries(second).size(), 1u);
}

// The digest covers the full address, with scheme, host and port, and not just the path.
// Recomputing it with OpenSSL keeps the expected name independent of the code under test.
TEST_F(Jobs, ImageJobWritesTheBodyUnderTheAddressDigest) {
  const fs::path folder = Folder();
  const std::string address = nginx_->Url("/p/a.webp");
  EXPECT_TRUE(ImageJob(address, folder));
  const fs::path file = folder / (OpenSslMd5Hex(address) + ".webp");
  EXPECT_EQ(ReadFile(file), *picture_);
  EXPECT_EQ(Entries(folder).size(), 1u);

  // The same address again replaces the file with what the server now says.
  MakeFile(site_->Path() / "p" / "a.webp", "changed");
  (void)ImageJob(address, folder);
  // The shared picture is put back before the checks, so later tests find the original bytes
  // whatever the outcome here.
  MakeFile(site_->Path() / "p" / "a.webp", *picture_);
  EXPECT_EQ(ReadFile(file), "changed");
  EXPECT_EQ(Entries(folder).size(), 1u);
}

TEST_F(Jobs, ImageJobWritesOnlyWholeSuccessfulAnswers) {
  const fs::path folder = Folder();
  // The answer promises 100000 bytes and delivers 14. For /reset the pause gives those bytes time
  // to arrive before the connection is reset; other paths just end when the handler returns.
  ScriptedServer cut([](ScriptedConnection& connection) {
    const std::string request = connection.ReadRequest();
    connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\nhalf a picture");
    if (request.find("GET /reset") == 0) {
      connection.Stall(std::chrono::milliseconds(200));
      connection.Reset();
    }
  });
  // The scripted server picks a port and is destroyed at the end of the block, which leaves a port
  // number where connections are refused.
  int closedPort;
  {
    ScriptedServer gone([](ScriptedConnection&) {});
    closedPort = gone.Port();
  }
  const std::string failing[] = {
      nginx_->Url("/p/missing.webp"),  // an error page
      cut.Url("/closed.webp"),         // cut short by the server closing
      cut.Url("/reset.webp"),          // cut short by a reset
      "http://127.0.0.1:" + std::to_string(closedPort) + "/x.webp",
      "",                    // no address, no request
      "file:///etc/passwd",  // never a local file
  };
  for (const std::string& address : failing) {
    EXPECT_FALSE(ImageJob(address, folder)) << address;
    // Checked after each address, so a leftover is blamed on the one that caused it. This also
    // rules out temporary files, not just wrongly finished ones.
    EXPECT_TRUE(Entries(folder).empty()) << address;
  }
  // An earlier picture under the same name stays as it was.
  const fs::path earlier = folder / (OpenSslMd5Hex(failing[1]) + ".webp");
  // Sits under the very name the cut-off address maps to, so a job that wrote straight to its
  // target would damage it.
  MakeFile(earlier, "an earlier picture");
  (void)ImageJob(failing[1], folder);
  EXPECT_EQ(ReadFile(earlier), "an earlier picture");
  EXPECT_EQ(Entries(folder).size(), 1u);

  // A whole empty answer is no picture either.
  MakeFile(site_->Path() / "p" / "empty.webp", "");
  // The transfer itself succeeds with status 200, so this failure has to come from a check on the
  // body's length, and the cause shows that it did.
  EXPECT_EQ(CauseOf(ImageJob(nginx_->Url("/p/empty.webp"), folder)), "empty answer");
  const fs::path empty = folder / (OpenSslMd5Hex(nginx_->Url("/p/empty.webp")) + ".webp");
  EXPECT_FALSE(fs::exists(empty));
  // The one entry is the earlier picture from the step above.
  EXPECT_EQ(Entries(folder).size(), 1u);
}

// Why a file failed reaches its window's tally, for a picture and a video alike: the
// answer's status, a port nobody listens on, or a dated folder that takes no files.
TEST_F(Jobs, WhyAFileFailedReachesTheTally) {
  int closedPort;
  {
    ScriptedServer gone([](ScriptedConnection&) {});
    closedPort = gone.Port();
  }
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort);
  // A copy whose root is a regular file, so no dated folder can be made beneath it. The shared
  // settings_ stay usable for the other cases.
  Settings fileAsRoot = settings_;
  fileAsRoot.downloadRoot = dir_.Path() / "file";
  MakeFile(fileAsRoot.downloadRoot, "a file");
  // The status is 0 wherever the failure was not an HTTP status. The settings member is a
  // reference, so both Settings objects have to outlive the table.
  const struct {
    const char* what;
    bool video;
    std::string address;
    const Settings& settings;
    FailureCause cause;
    int status;
  } cases[] = {
      {"missing picture", false, nginx_->Url("/p/missing.webp"), settings_,
       FailureCause::kHttpStatus, 404},
      {"missing video", true, nginx_->Url("/missing-key"), settings_, FailureCause::kHttpStatus,
       404},
      {"refused picture", false, refused + "/x.webp", settings_, FailureCause::kRefused, 0},
      {"refused video", true, refused + "/v", settings_, FailureCause::kRefused, 0},
      {"picture, root a file", false, nginx_->Url("/p/a.webp"), fileAsRoot, FailureCause::kFolder,
       0},
      {"video, root a file", true, nginx_->Url("/video-key"), fileAsRoot, FailureCause::kFolder, 0},
  };
  for (const auto& c : cases) {
    // A new window for each case, so its tally starts empty and must end with exactly one failure
    // under one cause.
    RecordingWindow& window = RecordingWindow::Leaked();
    PrepareDownloads(c.settings);
    const fs::path folder = BatchFolder(c.settings);
    if (c.video) {
      // The tally is told what to expect before the job starts, since the job reports its result
      // into it.
      window.Tally()->BeginVideo();
      StartStreamVideoJob(VideoStream{c.address, {}}, folder, c.settings, window.Tally());
    } else {
      window.Tally()->BeginPictures(1);
      StartImageJob(c.address, folder, c.settings.transfer, window.Tally());
    }
    // Started jobs finish on their own time, so the failures are read only after the closing
    // caption has appeared.
    ASSERT_TRUE(window.WaitForEvent("caption:下载失败")) << c.what;
    const FileFailures failures = window.Tally()->Failures();
    // Fatal on purpose, because the lines below dereference this value.
    ASSERT_TRUE(failures.last) << c.what;
    EXPECT_EQ(failures.last->cause, c.cause)
        << c.what << ": " << FailureCauseName(failures.last->cause) << ", "
        << failures.last->detail;
    EXPECT_EQ(failures.last->httpStatus, c.status) << c.what;
    EXPECT_EQ(failures.byCause, (std::map<FailureCause, std::uint64_t>{{c.cause, 1}})) << c.what;
  }
}

TEST_F(Jobs, VideoJobDownloadsThenReportsDone) {
  const fs::path folder = Folder();
  RecordingWindow& window = RecordingWindow::Leaked();
  // Occupies the name the video will take, so the next check also shows that an existing file is
  // replaced.
  MakeFile(folder / (OpenSslMd5Hex("video-key") + ".mp4"), "an older download");
  VideoJob("video-key", folder, settings_, window.Tally());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 6 MiB.
  EXPECT_TRUE(ReadFile(folder / (OpenSslMd5Hex("video-key") + ".mp4")) == *video_);
  EXPECT_EQ(window.Events(), DoneCalls());

  // An empty key asks for the bare prefix, here nginx's index page.
  VideoJob("", folder, settings_, window.Tally());
  EXPECT_EQ(ReadFile(folder / "d41d8cd98f00b204e9800998ecf8427e.mp4"), "index page");
  EXPECT_EQ(Entries(folder).size(), 2u);
}

TEST_F(Jobs, FailedVideoLeavesNoFileAndReportsTheFailure) {
  const fs::path folder = Folder();
  RecordingWindow& window = RecordingWindow::Leaked();
  VideoJob("missing-key", folder, settings_, window.Tally());
  EXPECT_TRUE(Entries(folder).empty());
  EXPECT_EQ(window.Events(), FailedCalls());

  // A folder where the video belongs is refused without a request.
  RecordingWindow& refused = RecordingWindow::Leaked();
  // A folder cannot be replaced by a file, so it serves as a target that has to be refused and
  // left in place.
  fs::create_directory(folder / (OpenSslMd5Hex("video-key") + ".mp4"));
  VideoJob("video-key", folder, settings_, refused.Tally());
  EXPECT_EQ(refused.Events(), FailedCalls());
  EXPECT_TRUE(fs::is_directory(folder / (OpenSslMd5Hex("video-key") + ".mp4")));
  // Removed so that the name is free and the count of one entry at the end holds only the file
  // made below.
  fs::remove(folder / (OpenSslMd5Hex("video-key") + ".mp4"));

  // A connection cut halfway keeps an earlier copy as it was.
  ScriptedServer cut([](ScriptedConnection& connection) {
    connection.ReadRequest();
    connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nhalf");
  });
  settings_.videoHostPrefix = cut.Url("/");
  MakeFile(folder / (OpenSslMd5Hex("k") + ".mp4"), "complete");
  VideoJob("k", folder, settings_, window.Tally());
  EXPECT_EQ(ReadFile(folder / (OpenSslMd5Hex("k") + ".mp4")), "complete");
  EXPECT_EQ(Entries(folder).size(), 1u);
  // The window from the first failure is used again for the cut connection, so its record holds
  // both runs one after the other.
  const std::vector<std::string> twice = {FailedCalls()[0], "clear", FailedCalls()[0], "clear"};
  EXPECT_EQ(window.Events(), twice);
}

// The program's folder as the OS names it, with characters code page 936 lacks.
TEST_F(Jobs, ProgramFolderOutsideCodePage936SavesFiles) {
  const fs::path programFolder = dir_.Path() / "björn" / "工具";
  fs::create_directories(programFolder);
  settings_.downloadRoot = programFolder / ToOsPath(kDownloadFolderName);
  const fs::path folder = Folder();
  // The first parent_path() only drops the trailing slash and the second drops the dated name,
  // which leaves the root.
  EXPECT_EQ(folder.parent_path().parent_path(), programFolder / "小红书下载");
  (void)ImageJob(nginx_->Url("/p/a.webp"), folder);
  RecordingWindow& window = RecordingWindow::Leaked();
  VideoJob("video-key", folder, settings_, window.Tally());
  EXPECT_EQ(window.Events(), DoneCalls());
  // Built from literals rather than from the returned folder, so the files are shown to be where
  // the names say.
  const fs::path batch = programFolder / "小红书下载" / "2024年5月16日14时55分24秒";
  EXPECT_EQ(ReadFile(batch / (OpenSslMd5Hex(nginx_->Url("/p/a.webp")) + ".webp")), *picture_);
  EXPECT_EQ(ReadFile(batch / (OpenSslMd5Hex("video-key") + ".mp4")), *video_);
}

// DownloadToFile's address rule and collision modes, against a server that counts.
class Collisions : public ::testing::Test {
 protected:
  // Answers any request with the three bytes "new", which tests tell apart from the "old" they put
  // on disk. A connection that sends no request gets no answer.
  Collisions()
      : server_([](ScriptedConnection& connection) {
          if (connection.ReadRequest().empty()) return;
          connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nnew");
        }) {}
  fs::path Target() const { return dir_.Path() / "video.mp4"; }
  std::string Url() const { return server_.Url("/v.mp4"); }

  TempDir dir_;
  ScriptedServer server_;
};

TEST_F(Collisions, AddressWithoutSchemeIsFetchedOverHttp) {
  const std::string bare = "127.0.0.1:" + std::to_string(server_.Port()) + "/v.mp4";
  ASSERT_TRUE(DownloadToFile(bare, Target()));
  EXPECT_EQ(ReadFile(Target()), "new");
  ASSERT_EQ(server_.Requests().size(), 1u);
  // The 20 characters run up to and including the carriage return, so the path and the protocol
  // version are both matched to their end.
  EXPECT_EQ(server_.Requests()[0].substr(0, 20), "GET /v.mp4 HTTP/1.1\r");
}

TEST_F(Collisions, KeepExistingRequestsNothing) {
  MakeFile(Target(), "old");
  // Success here means the target exists, not that something was fetched: the result is true
  // although no connection is made.
  EXPECT_TRUE(DownloadToFile(Url(), Target(), CollisionMode::KeepExisting));
  EXPECT_TRUE(DownloadToFile(Url(), Target(), static_cast<CollisionMode>(7)))
      << "any other mode keeps the file too";
  EXPECT_EQ(ReadFile(Target()), "old");
  EXPECT_EQ(server_.ConnectionCount(), 0);
  // With no file at the target, the same mode downloads as usual.
  EXPECT_TRUE(DownloadToFile(Url(), dir_.Path() / "fresh.mp4", CollisionMode::KeepExisting));
  EXPECT_EQ(ReadFile(dir_.Path() / "fresh.mp4"), "new");
}

// The number goes before the extension. With video.mp4 and video(1).mp4 taken, the download lands
// in video(2).mp4 and both older files keep their contents.
TEST_F(Collisions, NumberedNameTakesTheFirstFreeNumber) {
  MakeFile(Target(), "old");
  MakeFile(dir_.Path() / "video(1).mp4", "one");
  ASSERT_TRUE(DownloadToFile(Url(), Target(), CollisionMode::NumberedName));
  EXPECT_EQ(ReadFile(dir_.Path() / "video(2).mp4"), "new");
  EXPECT_EQ(ReadFile(Target()), "old");
  EXPECT_EQ(ReadFile(dir_.Path() / "video(1).mp4"), "one");

  // A name outside code page 936 cannot be numbered by its rules: nothing is touched.
  MakeFile(dir_.Path() / "björn.mp4", "old");
  EXPECT_FALSE(DownloadToFile(Url(), dir_.Path() / "björn.mp4", CollisionMode::NumberedName));
  EXPECT_EQ(ReadFile(dir_.Path() / "björn.mp4"), "old");
  // The single connection belongs to the numbered download above, so the name that could not be
  // numbered was turned down before any request.
  EXPECT_EQ(server_.ConnectionCount(), 1);
}

TEST_F(Collisions, NumberedNameWithAllNumbersTakenWritesNothing) {
  MakeFile(Target(), "old");
  // Fills video(1).mp4 to video(99).mp4, the whole range of numbers tried. With the plain name
  // that makes the 100 entries counted below.
  for (int i = 1; i <= 99; ++i)
    MakeFile(dir_.Path() / ("video(" + std::to_string(i) + ").mp4"), "taken");
  EXPECT_FALSE(DownloadToFile(Url(), Target(), CollisionMode::NumberedName));
  EXPECT_EQ(server_.ConnectionCount(), 0);
  EXPECT_EQ(Entries(dir_.Path()).size(), 100u);
  for (const std::string& name : Entries(dir_.Path()))
    EXPECT_NE(ReadFile(dir_.Path() / name), "new") << name;
}

TEST_F(Collisions, ReplaceExistingSwapsOnlyAfterACompleteDownload) {
  MakeFile(Target(), "old");
  ASSERT_TRUE(DownloadToFile(Url(), Target(), CollisionMode::ReplaceExisting));
  EXPECT_EQ(ReadFile(Target()), "new");
  // The target is the only entry, so the swap left no temporary file behind.
  EXPECT_EQ(Entries(dir_.Path()), std::vector<std::string>{"video.mp4"});

  MakeFile(Target(), "old");
  int closedPort;
  {
    ScriptedServer gone([](ScriptedConnection&) {});
    closedPort = gone.Port();
  }
  // Called without a mode. The connection is refused, so the old file has to be there unchanged
  // afterwards.
  EXPECT_FALSE(DownloadToFile("http://127.0.0.1:" + std::to_string(closedPort) + "/v", Target()));
  EXPECT_EQ(ReadFile(Target()), "old");
}

TEST_F(Collisions, ReplaceExistingRefusesAFolder) {
  fs::create_directory(Target());
  EXPECT_FALSE(DownloadToFile(Url(), Target(), CollisionMode::ReplaceExisting));
  EXPECT_TRUE(fs::is_directory(Target()));
  // The refusal comes from looking at the target first, before any connection.
  EXPECT_EQ(server_.ConnectionCount(), 0);
}

// What the user's disk can do to the jobs: nothing may crash, nothing partial may appear.
TEST_F(Jobs, RegularFileWhereTheRootBelongs) {
  MakeFile(dir_.Path() / "root", "not a folder");
  // Preparing cannot succeed here, yet neither this call nor BatchFolder may throw: the failure
  // should surface in the jobs.
  PrepareDownloads(settings_);
  const fs::path folder = BatchFolder(settings_);
  (void)ImageJob(nginx_->Url("/p/a.webp"), folder);
  RecordingWindow& window = RecordingWindow::Leaked();
  VideoJob("video-key", folder, settings_, window.Tally());
  EXPECT_EQ(window.Events(), FailedCalls());
  EXPECT_EQ(ReadFile(dir_.Path() / "root"), "not a folder");
  // Nothing was created next to the file as a substitute root.
  EXPECT_EQ(Entries(dir_.Path()), std::vector<std::string>{"root"});
}

// Started as the pipeline starts them, jobs whose folder takes no files fail at once: no
// request, every file counted as failed, the note's verdict 下载失败, nothing made anywhere.
TEST_F(Jobs, StartedJobsInAFolderThatTakesNoFilesMakeNoRequest) {
  // Each entry puts a different obstacle into an empty folder of its own. The dangling link
  // matters because following it would create the folder "gone".
  const struct {
    const char* what;
    std::function<void(const fs::path& dir)> make;
  } cases[] = {
      {"the root a regular file", [](const fs::path& dir) { MakeFile(dir / "root", "a file"); }},
      {"the root a dangling link",
       [](const fs::path& dir) { fs::create_symlink(dir / "gone", dir / "root"); }},
      {"the dated name a file",
       [](const fs::path& dir) {
         fs::create_directory(dir / "root");
         MakeFile(dir / "root" / "2024年5月16日14时55分24秒", "a file");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Would answer with a usable picture, so a failure cannot be blamed on the server and a single
    // connection would show up in the count.
    ScriptedServer server([](ScriptedConnection& connection) {
      connection.ReadRequest();
      connection.Send("HTTP/1.0 200 OK\r\n\r\npicture");
    });
    TempDir dir;
    c.make(dir.Path());
    Settings settings = settings_;
    settings.downloadRoot = dir.Path() / "root";
    settings.videoHostPrefix = server.Url("/");
    PrepareDownloads(settings);
    // Taken after preparing and before the jobs, so the comparison at the end shows what the jobs
    // themselves added. A folder made through the dangling link would appear here as a new name.
    const std::vector<std::string> before = Entries(dir.Path());

    RecordingWindow& pictures = RecordingWindow::Leaked();
    pictures.Tally()->BeginPictures(3);
    for (int i = 0; i < 3; ++i) {
      StartImageJob(server.Url("/p/" + std::to_string(i)), BatchFolder(settings), {},
                    pictures.Tally());
    }
    RecordingWindow& video = RecordingWindow::Leaked();
    video.Tally()->BeginVideo();
    StartVideoJob("v", BatchFolder(settings), settings, video.Tally());

    ASSERT_TRUE(pictures.WaitForEvent("caption:下载失败"));
    // Failed files advance the count too: three failures run from 0/3 to 3/3, and only then comes
    // the verdict.
    EXPECT_EQ(pictures.Captions(),
              (std::vector<std::string>{"开始下载图片：0/3", "正在下载：1/3", "正在下载：2/3",
                                        "正在下载：3/3", "下载失败"}));
    // Waits for "clear" because it is the last event expected; waiting for the caption alone could
    // read the list one event short.
    ASSERT_TRUE(video.WaitForEvent("clear"));
    EXPECT_EQ(video.Events(),
              (std::vector<std::string>{"caption:开始下载视频", "caption:下载失败", "clear"}));
    EXPECT_EQ(server.ConnectionCount(), 0);
    EXPECT_EQ(Entries(dir.Path()), before);
  }
}

TEST_F(Jobs, BatchFolderThatCannotBeMade) {
  PrepareDownloads(settings_);
  // Takes exactly the name the fixed clock produces, so the root is fine and only the dated folder
  // fails.
  MakeFile(dir_.Path() / "root" / "2024年5月16日14时55分24秒", "a file takes the name");
  const fs::path folder = BatchFolder(settings_);
  (void)ImageJob(nginx_->Url("/p/a.webp"), folder);
  RecordingWindow& window = RecordingWindow::Leaked();
  VideoJob("video-key", folder, settings_, window.Tally());
  EXPECT_EQ(window.Events(), FailedCalls());
  EXPECT_EQ(Entries(dir_.Path() / "root"), std::vector<std::string>{"2024年5月16日14时55分24秒"});
}

TEST_F(Jobs, ReadOnlyFolder) {
  // The folder is made while writing is still allowed, so the failure below comes from writing the
  // files and not from creating the folder.
  const fs::path folder = Folder();
  if (::geteuid() != 0) {
    // Without root the permission bits are enough.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    (void)ImageJob(nginx_->Url("/p/a.webp"), folder);
    RecordingWindow& window = RecordingWindow::Leaked();
    VideoJob("video-key", folder, settings_, window.Tally());
    EXPECT_EQ(window.Events(), FailedCalls());
    EXPECT_TRUE(Entries(folder).empty());
    return;
  }
  // Root writes through permission bits: a read-only mount it is.
  const ChildOutcome outcome =
      RunOnPrivateTmpfs(folder, "size=4m", [&](const auto& makeReadOnly) -> std::string {
        // The body reports through its returned text, where empty means success, and the test
        // reads it afterwards as the outcome's message. Failing to remount gets its own text, so
        // it is not mistaken for a fault in the jobs.
        if (!makeReadOnly()) return "could not remount read-only";
        (void)ImageJob(nginx_->Url("/p/a.webp"), folder);
        RecordingWindow& window = RecordingWindow::Leaked();
        VideoJob("video-key", folder, settings_, window.Tally());
        if (window.Events() != FailedCalls()) return "the video job did not report the failure";
        if (!Entries(folder).empty()) return "something was written";
        return {};
      });
  // Where the private mount is not available the test is skipped with the reason given, rather
  // than counted as passed.
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

TEST_F(Jobs, FullDisk) {
  const fs::path folder = Folder();
  const ChildOutcome outcome =
      RunOnPrivateTmpfs(folder, "size=1m", [&](const auto&) -> std::string {
        // The disk holds 1 MiB. The video of 6 MiB and a byte and the 2 MiB picture cannot fit,
        // while the picture of 153603 bytes can.
        RecordingWindow& window = RecordingWindow::Leaked();
        VideoJob("video-key", folder, settings_, window.Tally());
        if (window.Events() != FailedCalls()) return "the video job did not report the failure";
        (void)ImageJob(nginx_->Url("/p/big.webp"), folder);
        // Both oversized downloads must have cleaned up after themselves. This also matters for
        // the next step, which needs the space they had filled.
        if (!Entries(folder).empty()) return "a partial file was left: " + Entries(folder)[0];
        // The disk works again once there is room.
        (void)ImageJob(nginx_->Url("/p/a.webp"), folder);
        if (ReadFile(folder / (OpenSslMd5Hex(nginx_->Url("/p/a.webp")) + ".webp")) != *picture_)
          return "a picture that fits was not written";
        return {};
      });
  if (outcome.skipped) GTEST_SKIP() << outcome.message;
  EXPECT_EQ(outcome.message, "");
}

}  // namespace
}  // namespace xhs::test
