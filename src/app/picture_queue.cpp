#include "app/picture_queue.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace xhs {

namespace {

// Each job is the address's length, 7 bits a byte with the high bit on all but the last,
// then the address.
std::size_t LengthBytes(std::size_t length) {
  std::size_t count = 1;
  for (; length >= 0x80; length >>= 7) ++count;
  return count;
}

}  // namespace

void PictureQueue::Add(std::string_view address, const std::filesystem::path& folder,
                       const TransferSettings& transfer,
                       const std::shared_ptr<DownloadTally>& tally) {
  const std::size_t bytes = LengthBytes(address.size()) + address.size();
  Block* block = blocks_.empty() ? nullptr : &blocks_.back();
  const bool sameRun =
      block && *block->folder == folder && *block->transfer == transfer && block->tally == tally;
  if (block && block->used == 0 && block->capacity >= bytes) {
    // Take emptied it: the block serves the next run too.
    if (*block->folder != folder) {
      block->folder = std::make_shared<const std::filesystem::path>(folder);
    }
    if (*block->transfer != transfer) {
      block->transfer = std::make_shared<const TransferSettings>(transfer);
    }
    block->tally = tally;
  } else if (!sameRun || block->capacity - block->used < bytes) {
    Block fresh;
    fresh.folder = sameRun ? block->folder : std::make_shared<const std::filesystem::path>(folder);
    fresh.transfer = sameRun ? block->transfer : std::make_shared<const TransferSettings>(transfer);
    fresh.tally = tally;
    fresh.capacity = std::max(blockBytes_, bytes);
    fresh.bytes = std::make_unique_for_overwrite<char[]>(fresh.capacity);
    if (block && block->used == 0) {
      // Only a last block can be empty, and nothing reads it.
      *block = std::move(fresh);
    } else {
      block = &blocks_.emplace_back(std::move(fresh));
    }
  }
  char* out = block->bytes.get() + block->used;
  std::size_t length = address.size();
  for (; length >= 0x80; length >>= 7) *out++ = static_cast<char>(0x80 | (length & 0x7F));
  *out++ = static_cast<char>(length);
  std::copy(address.begin(), address.end(), out);
  block->used = static_cast<std::size_t>(out - block->bytes.get()) + address.size();
}

PictureJob PictureQueue::Take() {
  Block& block = blocks_.front();
  PictureJob job;
  job.folder = block.folder;
  job.transfer = block.transfer;
  job.tally = block.tally;
  const char* in = block.bytes.get() + block.read;
  std::size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) break;
  }
  block.read = static_cast<std::size_t>(in - block.bytes.get()) + length;
  // Taken off the queue before the copy, so a job that cannot be held is dropped.
  try {
    job.address.emplace(in, length);
  } catch (const std::bad_alloc&) {
  }
  if (block.read == block.used) {
    if (blocks_.size() > 1) {
      blocks_.pop_front();
    } else {
      block.used = block.read = 0;
    }
  }
  return job;
}

}  // namespace xhs
