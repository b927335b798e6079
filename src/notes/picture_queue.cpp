#include "notes/picture_queue.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace xhs {

namespace {

// Each job is the address's length, 7 bits a byte with the high bit on all but the last,
// then the address. A clip follows as the number of its addresses, then each of them the
// same way, the master first.
std::size_t LengthBytes(std::size_t length) {
  std::size_t count = 1;
  for (; length >= 0x80; length >>= 7) ++count;
  return count;
}

std::size_t PackedBytes(std::string_view text) {
  return LengthBytes(text.size()) + text.size();
}

std::size_t PackedBytes(const VideoStream& clip) {
  std::size_t bytes = LengthBytes(1 + clip.backupUrls.size()) + PackedBytes(clip.masterUrl);
  for (const Text& backup : clip.backupUrls) bytes += PackedBytes(backup);
  return bytes;
}

char* PackLength(char* out, std::size_t length) {
  for (; length >= 0x80; length >>= 7) *out++ = static_cast<char>(0x80 | (length & 0x7F));
  *out++ = static_cast<char>(length);
  return out;
}

char* Pack(char* out, std::string_view text) {
  return std::copy(text.begin(), text.end(), PackLength(out, text.size()));
}

std::size_t UnpackLength(const char*& in) {
  std::size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*in++);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return length;
  }
}

std::string_view Unpack(const char*& in) {
  const std::size_t length = UnpackLength(in);
  const std::string_view text(in, length);
  in += length;
  return text;
}

}  // namespace

void PictureQueue::Add(std::string_view address, const std::filesystem::path& folder,
                       const TransferSettings& transfer,
                       const std::shared_ptr<DownloadTally>& tally, const VideoStream* clip) {
  const std::size_t bytes = PackedBytes(address) + (clip ? PackedBytes(*clip) : 0);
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
    if (clip) block->clipsAt.push_back(0);
  } else if (!sameRun || block->capacity - block->used < bytes) {
    Block fresh;
    fresh.folder = sameRun ? block->folder : std::make_shared<const std::filesystem::path>(folder);
    fresh.transfer = sameRun ? block->transfer : std::make_shared<const TransferSettings>(transfer);
    fresh.tally = tally;
    fresh.capacity = std::max(blockBytes_, bytes);
    fresh.bytes = std::make_unique_for_overwrite<char[]>(fresh.capacity);
    if (clip) fresh.clipsAt.push_back(0);
    if (block && block->used == 0) {
      // Only a last block can be empty, and nothing reads it.
      *block = std::move(fresh);
    } else {
      block = &blocks_.emplace_back(std::move(fresh));
    }
  } else if (clip) {
    block->clipsAt.push_back(block->used);
  }
  // Nothing below throws: the job is held whole or not at all.
  char* out = Pack(block->bytes.get() + block->used, address);
  if (clip) {
    out = PackLength(out, 1 + clip->backupUrls.size());
    out = Pack(out, clip->masterUrl);
    for (const Text& backup : clip->backupUrls) out = Pack(out, backup);
  }
  block->used = static_cast<std::size_t>(out - block->bytes.get());
}

PictureJob PictureQueue::Take() {
  Block& block = blocks_.front();
  PictureJob job;
  job.folder = block.folder;
  job.transfer = block.transfer;
  job.tally = block.tally;
  job.hasClip =
      block.nextClip < block.clipsAt.size() && block.clipsAt[block.nextClip] == block.read;
  const char* in = block.bytes.get() + block.read;
  const std::string_view address = Unpack(in);
  const char* clipAt = in;
  if (job.hasClip) {
    ++block.nextClip;
    for (std::size_t count = UnpackLength(in); count > 0; --count) Unpack(in);
  }
  block.read = static_cast<std::size_t>(in - block.bytes.get());
  // Taken off the queue before the copies, so a job that cannot be held is dropped.
  try {
    job.address.emplace(address);
  } catch (const std::bad_alloc&) {
  }
  if (job.hasClip) {
    try {
      VideoStream clip;
      const std::size_t count = UnpackLength(clipAt);
      clip.masterUrl = Unpack(clipAt);
      clip.backupUrls.reserve(count - 1);
      for (std::size_t i = 1; i < count; ++i) clip.backupUrls.emplace_back(Unpack(clipAt));
      job.clip = std::move(clip);
    } catch (const std::bad_alloc&) {
    }
  }
  if (block.read == block.used) {
    if (blocks_.size() > 1) {
      blocks_.pop_front();
    } else {
      block.used = block.read = 0;
      block.clipsAt.clear();
      block.nextClip = 0;
    }
  }
  return job;
}

}  // namespace xhs
