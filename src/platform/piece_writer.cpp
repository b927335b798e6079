#include "platform/piece_writer.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

namespace xhs {

PieceWriter::~PieceWriter() {
  Stop(true);
}

Status PieceWriter::Append(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (!filling_) {
      if (Status got = NextBuffer(); !got) return got;
    }
    const std::size_t taken = std::min(size, kWritePieceBytes - held_);
    std::memcpy(filling_ + held_, data, taken);
    held_ += taken;
    data += taken;
    size -= taken;
    if (held_ == kWritePieceBytes) HandOver();
  }
  return {};
}

Status PieceWriter::Finish() {
  if (held_ > 0) {
    // A thread would cost more than the one write.
    if (!thread_.joinable()) writesHere_ = true;
    HandOver();
  }
  Stop(false);
  std::lock_guard<std::mutex> hold(mutex_);
  return failure_;
}

void PieceWriter::HandOver() {
  if (!thread_.joinable() && !writesHere_) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::exception&) {
      writesHere_ = true;  // no thread to be had: written here, as it arrives
    }
  }
  if (writesHere_) {
    if (failure_.ok()) {
      if (Status wrote = sink_(reinterpret_cast<const char*>(filling_), held_); !wrote) {
        failure_ = std::move(wrote);
        filling_ = nullptr;  // the next Append tells
      }
    }
    held_ = 0;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    sizes_[handed_ % kWriteBuffers] = held_;
    ++handed_;
  }
  changed_.notify_all();
  filling_ = nullptr;
  held_ = 0;
}

Status PieceWriter::NextBuffer() {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [&] { return handed_ - written_ < kWriteBuffers || !failure_.ok(); });
  if (!failure_.ok()) return failure_;
  // The writer is done with this one, and touches it again only once it is handed over.
  Buffer& buffer = buffers_[handed_ % kWriteBuffers];
  hold.unlock();
  if (!buffer) {
    try {
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kWritePieceBytes);
    } catch (const std::bad_alloc&) {
      hold.lock();
      failure_ = Failure::Of(FailureCause::kOutOfMemory, "no buffer for the file's pieces");
      return failure_;
    }
  }
  filling_ = buffer.get();
  return {};
}

void PieceWriter::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    changed_.wait(hold, [&] { return written_ < handed_ || stopping_; });
    if (written_ == handed_ || dropRest_) return;
    const std::size_t slot = written_ % kWriteBuffers;
    const char* data = reinterpret_cast<const char*>(buffers_[slot].get());
    const std::size_t size = sizes_[slot];
    const bool write = failure_.ok();
    hold.unlock();
    Status wrote = write ? sink_(data, size) : Status();
    hold.lock();
    if (!wrote) failure_ = std::move(wrote);
    ++written_;
    changed_.notify_all();
  }
}

void PieceWriter::Stop(bool dropRest) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    dropRest_ = dropRest;
  }
  changed_.notify_all();
  thread_.join();
}

}  // namespace xhs
