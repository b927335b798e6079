/*
 * Reads, writes and lists files for tests and makes up names and data. Files are opened in binary
 * mode so that bytes compare exactly, and the made-up values depend only on the arguments, so a
 * failing run can be repeated.
 */
#include "support/test_files.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <system_error>

namespace xhs::test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  std::string bytes(fs::file_size(path, error), '\0');
  if (error) return {};
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void MakeFile(const fs::path& path, std::string_view bytes) {
  // The temporary stream closes at the end of this statement, so the bytes can be read back once
  // the call returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    // UTF-8 on every OS: a plain string() is the ANSI code page on Windows.
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string PictureName(int i) {
  // Appended piece by piece: g++ 12 warns (-Wrestrict) on "p" + a temporary string.
  std::string name(1, 'p');
  name += std::to_string(i);
  name += "!nd_dft_wlteh_jpg_3";
  return name;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    // Takes each word's low byte first, whatever the machine's byte order. The second bound cuts
    // the last word: size 10 uses two bytes of word two.
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) {
      bytes[i + j] = static_cast<char>(word >> (8 * j));
    }
  }
  return bytes;
}

}  // namespace xhs::test
