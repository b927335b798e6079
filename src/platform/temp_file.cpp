#include "platform/temp_file.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files.hpp"

namespace xhs {

namespace fs = std::filesystem;

namespace detail {

fs::path TempFileName(const fs::path& targetName, unsigned long writer, unsigned serial) {
  using String = fs::path::string_type;
  // Appended piece by piece: g++ 12 warns (-Wrestrict) on "." + a temporary string.
  std::string marks(1, '.');
  marks += std::to_string(writer);
  marks += '-';
  marks += std::to_string(serial);
  marks += ".part";
  String name(1, '.');
  name += targetName.native();
  name.append(marks.begin(), marks.end());
  return fs::path(std::move(name));
}

unsigned long TempFileWriter(const std::filesystem::path& fileName) {
  using Char = std::filesystem::path::value_type;
  using View = std::basic_string_view<Char>;
  const View name = fileName.native();
  constexpr Char kSuffix[] = {'.', 'p', 'a', 'r', 't', 0};
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(kSuffix)) return 0;
  const View stem = name.substr(0, name.size() - View(kSuffix).size());
  const std::size_t dot = stem.rfind('.');
  const std::size_t dash = stem.rfind('-');
  if (dot == View::npos || dot == 0 || dash == View::npos || dash < dot + 2 ||
      dash + 1 == stem.size()) {
    return 0;
  }
  const auto digits = [](View run) {
    for (const Char c : run) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  const View pid = stem.substr(dot + 1, dash - dot - 1);
  if (!digits(pid) || !digits(stem.substr(dash + 1)) || pid.size() > 9) return 0;
  unsigned long value = 0;
  for (const Char c : pid) value = value * 10 + static_cast<unsigned long>(c - '0');
  return value;
}

}  // namespace detail

Status TempFile::Open(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  if (target.filename().empty()) {
    return Failure::Of(FailureCause::kDisk, PathText(target) + ": no file name");
  }
  // A name left by a writer of the same id (a process that ended) is passed over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = target;
    candidate.replace_filename(
        detail::TempFileName(target.filename(), detail::CurrentProcessId(), counter.fetch_add(1)));
    std::optional<Result<int>> made = detail::CreateNewFile(candidate);
    if (!made) continue;
    if (!*made) return made->failure();
    fd_ = **made;
    path_ = std::move(candidate);
    target_ = target;
    return {};
  }
  return Failure::Of(FailureCause::kDisk, PathText(target) + ": no free temporary name");
}

Status WriteWholeFile(const fs::path& path, std::string_view bytes) {
  TempFile file;
  if (Status opened = file.Open(path); !opened) return opened;
  if (Status written = file.Write(bytes.data(), bytes.size()); !written) return written;
  return file.Commit();
}

}  // namespace xhs
