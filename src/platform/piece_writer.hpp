#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/failure.hpp"

namespace xhs {

// A download is written in pieces of kWritePieceBytes (the last one shorter), of which at
// most kWriteBuffers are held at once: 1 MiB per download, whatever its length. A piece
// stays within a core's cache on its way from the socket to the file; more buffers let
// receiving go on while a write waits for the disk.
inline constexpr std::size_t kWritePieceBytes = std::size_t{256} << 10;
inline constexpr std::size_t kWriteBuffers = 4;

// Where the pieces go, one call each, in order (TempFile::Write).
using PieceSink = std::function<Status(const char* data, std::size_t size)>;

// Gathers a stream's bytes into pieces and hands them to its sink on a thread of its own, so
// that the next piece arrives while one is written. The thread starts with the first full
// piece: a stream shorter than a piece is written by Finish, on the caller's thread.
class PieceWriter {
 public:
  explicit PieceWriter(PieceSink sink) : sink_(std::move(sink)) {}
  // Ends the writer's thread after the write under way; what was not written is dropped.
  ~PieceWriter();
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // Takes a copy of the bytes, waiting only while every buffer is with the writer. Once a
  // write failed, fails with its cause.
  Status Append(const std::uint8_t* data, std::size_t size);
  // Writes what is held and waits for every piece: whether each was written whole.
  Status Finish();

 private:
  using Buffer = std::unique_ptr<std::uint8_t[]>;

  // The piece being filled goes to the writer.
  void HandOver();
  // Waits for a buffer the writer is done with, the next one in turn.
  Status NextBuffer();
  void Run();
  void Stop(bool dropRest);

  PieceSink sink_;
  std::uint8_t* filling_ = nullptr;  // buffers_[handed_ % kWriteBuffers] while it fills
  std::size_t held_ = 0;
  bool writesHere_ = false;  // no writer thread: a stream shorter than a piece, or none started

  // The buffers go round in turn: the caller fills piece n in buffers_[n % kWriteBuffers]
  // while the writer writes the pieces before it, in order.
  std::array<Buffer, kWriteBuffers> buffers_;
  std::array<std::size_t, kWriteBuffers> sizes_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t handed_ = 0;   // pieces handed to the writer
  std::size_t written_ = 0;  // pieces the writer is done with
  Status failure_;           // the first write that failed; later pieces are not written
  bool stopping_ = false;
  bool dropRest_ = false;
  std::thread thread_;
};

}  // namespace xhs
