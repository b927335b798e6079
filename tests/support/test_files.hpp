#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace xhs::test {

// The whole file, or the empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void MakeFile(const std::filesystem::path& path, std::string_view bytes);
// Reproducible bytes of every value, for bodies that must arrive exactly.
std::string RandomBytes(std::size_t size, unsigned seed);

}  // namespace xhs::test
