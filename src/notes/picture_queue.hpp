#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "notes/download_tally.hpp"
#include "notes/video_stream.hpp"
#include "platform/transfer_policy.hpp"
#include "text/text.hpp"

namespace xhs {

// One picture job as the queue hands it out.
struct PictureJob {
  std::shared_ptr<const std::filesystem::path> folder;
  std::shared_ptr<const TransferSettings> transfer;
  // Where the job reports that it is done; empty for a job nobody counts.
  std::shared_ptr<DownloadTally> tally;
  // Empty when there was no memory for the copy: the job is lost, not tried again for ever.
  std::optional<Text> address;
  // A live photo's job carries its clip; the clip alone is empty when its copy found no
  // memory, and then fails.
  bool hasClip = false;
  std::optional<VideoStream> clip;
};

// The picture jobs not yet done, in the order they were started. A record of its own per
// job cost about as much as the page of many thousand pictures, so the addresses are packed
// into blocks, each a run of jobs for one folder, one transfer setting and one tally. A
// clip's addresses follow its picture's in the block, and only the block's list of where
// such jobs start says so: a job without a clip costs nothing more. Not locked: its owner
// locks it.
class PictureQueue {
 public:
  // Big enough that few blocks hold a page, small enough that copying never happens.
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;

  explicit PictureQueue(std::size_t blockBytes = kBlockBytes) : blockBytes_(blockBytes) {}

  // Throws std::bad_alloc when the job cannot be held; the queue is then as it was.
  void Add(std::string_view address, const std::filesystem::path& folder,
           const TransferSettings& transfer = {},
           const std::shared_ptr<DownloadTally>& tally = nullptr,
           const VideoStream* clip = nullptr);
  bool HasJob() const { return !blocks_.empty() && blocks_.front().read < blocks_.front().used; }
  // Takes the oldest job off the queue; only while HasJob.
  PictureJob Take();
  // The blocks held, a last one kept for the next jobs when the queue ran empty included.
  std::size_t Blocks() const { return blocks_.size(); }

 private:
  struct Block {
    std::shared_ptr<const std::filesystem::path> folder;
    std::shared_ptr<const TransferSettings> transfer;
    std::shared_ptr<DownloadTally> tally;
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::size_t read = 0;
    // Where the jobs with a clip start, in order, and the next of them to be taken.
    std::vector<std::size_t> clipsAt;
    std::size_t nextClip = 0;
  };

  std::size_t blockBytes_;
  // Every block holds a job not yet taken, but for a last one emptied by Take.
  std::deque<Block> blocks_;
};

}  // namespace xhs
