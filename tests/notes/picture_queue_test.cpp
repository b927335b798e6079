// The packed picture queue alone: jobs come back in start order with their address and
// folder, packed into blocks of one folder, transfer setting and tally each. The workers are
// download_jobs_concurrency_test's.
#include "notes/picture_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notes/share_window.hpp"

namespace xhs::test {
namespace {

namespace fs = std::filesystem;

struct Started {
  Text address;
  fs::path folder;
};

// Every job the queue holds, taken in order.
std::vector<Started> TakeAll(PictureQueue& queue) {
  std::vector<Started> taken;
  while (queue.HasJob()) {
    const PictureJob job = queue.Take();
    EXPECT_TRUE(job.address.has_value());
    taken.push_back({job.address.value_or(""), *job.folder});
  }
  return taken;
}

void ExpectSame(const std::vector<Started>& taken, const std::vector<Started>& started) {
  ASSERT_EQ(taken.size(), started.size());
  for (std::size_t i = 0; i < started.size(); ++i) {
    EXPECT_EQ(taken[i].address, started[i].address) << i;
    EXPECT_EQ(taken[i].folder, started[i].folder) << i;
  }
}

// An address of length bytes, different from its neighbours, high bytes included.
Text Address(std::size_t length, int seed) {
  Text address(length, 'a');
  for (std::size_t i = 0; i < length; ++i) {
    address[i] =
        static_cast<char>("http:/\xD6\xD0?&%"[(i * 7 + static_cast<std::size_t>(seed)) % 11]);
  }
  return address;
}

// Lengths around each step of the length's encoding, one longer than a block, and none.
TEST(PictureQueue, JobsComeBackInStartOrderWhateverTheirLength) {
  PictureQueue queue;
  std::vector<Started> started;
  int seed = 0;
  for (std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{16383},
        std::size_t{16384}, PictureQueue::kBlockBytes + 5, std::size_t{60}, std::size_t{2097152}}) {
    started.push_back(
        {Address(length, ++seed), fs::path("root") / ("batch" + std::to_string(seed % 2)) / ""});
    queue.Add(started.back().address, started.back().folder);
  }
  ExpectSame(TakeAll(queue), started);
  EXPECT_FALSE(queue.HasJob());
}

// A block holds as many jobs of its folder as fit; the next job starts the next block, and
// a run of blocks for one folder holds that folder once. Taken, the blocks go but for the
// last, which serves the next run whatever its folder.
TEST(PictureQueue, JobsArePackedIntoBlocksOfOneFolder) {
  PictureQueue queue(64);  // three jobs of 20 bytes and their length byte
  const fs::path first = "root/a/";
  const fs::path second = "root/b/";
  std::vector<Started> started;
  for (int i = 0; i < 7; ++i) started.push_back({Address(20, i), first});
  for (int i = 7; i < 9; ++i) started.push_back({Address(20, i), second});
  started.push_back({Address(20, 9), first});
  std::vector<std::size_t> blocks;
  for (const Started& job : started) {
    queue.Add(job.address, job.folder);
    blocks.push_back(queue.Blocks());
  }
  EXPECT_EQ(blocks, (std::vector<std::size_t>{1, 1, 1, 2, 2, 2, 3, 4, 4, 5}));

  const PictureJob head = queue.Take();
  std::vector<const fs::path*> folders;
  for (int i = 1; i < 7; ++i) folders.push_back(queue.Take().folder.get());
  EXPECT_EQ(queue.Blocks(), 2u) << "the emptied blocks of the first folder are gone";
  EXPECT_EQ(folders.front(), head.folder.get());
  EXPECT_EQ(folders.back(), head.folder.get()) << "one folder for the run of blocks";
  std::vector<Started> rest = TakeAll(queue);
  ExpectSame(rest, {started.begin() + 7, started.end()});
  EXPECT_EQ(queue.Blocks(), 1u);

  // The kept block serves the next run, for another folder; a job longer than any block
  // gets one of its own size.
  const std::vector<Started> next = {
      {Address(20, 10), "root/c/"}, {Address(200, 11), "root/c/"}, {Address(5, 12), "root/c/"}};
  for (const Started& job : next) queue.Add(job.address, job.folder);
  EXPECT_EQ(queue.Blocks(), 3u);
  ExpectSame(TakeAll(queue), next);
}

// A job keeps the transfer settings it was started with: another setting for the same
// folder starts a block of its own, and the kept block takes on the next run's setting.
TEST(PictureQueue, EachJobKeepsItsTransferSettings) {
  using namespace std::chrono_literals;
  PictureQueue queue(64);
  const fs::path folder = "root/a/";
  const TransferSettings quick{.timeout = 2s, .stallWindow = 3s};
  queue.Add(Address(20, 0), folder);
  queue.Add(Address(20, 1), folder, quick);
  queue.Add(Address(20, 2), folder, quick);
  EXPECT_EQ(queue.Blocks(), 2u);
  EXPECT_EQ(*queue.Take().transfer, TransferSettings{});
  EXPECT_EQ(*queue.Take().transfer, quick);
  EXPECT_EQ(*queue.Take().transfer, quick);
  queue.Add(Address(20, 3), folder);
  EXPECT_EQ(queue.Blocks(), 1u);
  EXPECT_EQ(*queue.Take().transfer, TransferSettings{});
}

class SilentWindow : public ShareWindow {
 public:
  using ShareWindow::ShareWindow;
  void ShowShareLinkError() override {}
  void SetProgressCaption(const Text&) override {}
  void ClearShareText() override {}
};

// A job keeps the tally it reports to: the runs of two windows interleaved in one folder take
// blocks of their own, and a block emptied serves the next run with that run's tally.
TEST(PictureQueue, EachJobKeepsItsTally) {
  Attached<SilentWindow> first;
  Attached<SilentWindow> second;
  PictureQueue queue(64);
  const fs::path folder = "root/a/";
  queue.Add(Address(20, 0), folder, {}, first.Tally());
  queue.Add(Address(20, 1), folder, {}, second.Tally());
  queue.Add(Address(20, 2), folder, {}, second.Tally());
  queue.Add(Address(20, 3), folder);
  EXPECT_EQ(queue.Blocks(), 3u);
  EXPECT_EQ(queue.Take().tally, first.Tally());
  EXPECT_EQ(queue.Take().tally, second.Tally());
  EXPECT_EQ(queue.Take().tally, second.Tally());
  EXPECT_EQ(queue.Take().tally, nullptr);
  queue.Add(Address(20, 4), folder, {}, first.Tally());
  EXPECT_EQ(queue.Blocks(), 1u);
  EXPECT_EQ(queue.Take().tally, first.Tally());
}

// A live photo's clip comes back with its own job only, its addresses in order; its bytes
// follow its picture's in the block, and the jobs without one take no more room than before.
TEST(PictureQueue, AClipComesBackWithItsJob) {
  PictureQueue queue(64);
  const fs::path folder = "root/a/";
  const VideoStream clip{Address(10, 1), {Address(9, 2), Address(0, 3), Address(8, 4)}};
  const VideoStream lone{Address(12, 5), {}};
  queue.Add(Address(20, 0), folder);
  queue.Add(Address(20, 6), folder, {}, nullptr, &clip);  // 21 + 1 + 11 + 10 + 1 + 9 bytes
  EXPECT_EQ(queue.Blocks(), 2u) << "the clip's addresses count against the block";
  queue.Add(Address(5, 7), folder, {}, nullptr, &lone);
  queue.Add(Address(20, 8), folder);
  queue.Add(Address(20, 9), folder);
  queue.Add(Address(20, 10), folder);
  EXPECT_EQ(queue.Blocks(), 4u);

  const std::vector<std::pair<Text, const VideoStream*>> started = {
      {Address(20, 0), nullptr}, {Address(20, 6), &clip},   {Address(5, 7), &lone},
      {Address(20, 8), nullptr}, {Address(20, 9), nullptr}, {Address(20, 10), nullptr}};
  for (const auto& [address, expected] : started) {
    const PictureJob job = queue.Take();
    EXPECT_EQ(job.address, address);
    EXPECT_EQ(job.hasClip, expected != nullptr) << address;
    ASSERT_EQ(job.clip.has_value(), expected != nullptr) << address;
    if (!expected) continue;
    EXPECT_EQ(job.clip->masterUrl, expected->masterUrl);
    EXPECT_EQ(job.clip->backupUrls, expected->backupUrls);
  }
  EXPECT_FALSE(queue.HasJob());

  // The kept block forgets where its clips were.
  queue.Add(Address(20, 11), folder);
  queue.Add(Address(20, 12), folder, {}, nullptr, &lone);
  EXPECT_EQ(queue.Blocks(), 1u);
  EXPECT_FALSE(queue.Take().hasClip);
  EXPECT_EQ(queue.Take().clip->masterUrl, lone.masterUrl);
}

// Blocks of the size the program uses: a page's worth of addresses in a few of them.
TEST(PictureQueue, AThousandAddressesFillTwoBlocks) {
  PictureQueue queue;
  std::vector<Started> started;
  for (int i = 0; i < 1000; ++i) {
    started.push_back({Address(100, i), "root/2024年5月16日14时55分24秒/"});
    queue.Add(started.back().address, started.back().folder);
  }
  EXPECT_EQ(queue.Blocks(), 2u);  // 648 jobs of 101 bytes in 64 KiB
  ExpectSame(TakeAll(queue), started);
}

}  // namespace
}  // namespace xhs::test
