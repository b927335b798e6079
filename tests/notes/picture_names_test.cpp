// A picture's extension from its first bytes, the signatures of each kind with their near
// misses; the rest, and WebP itself, keep the old name.
#include "notes/picture_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace xhs::test {
namespace {

using namespace std::string_literals;

// An ISO-BMFF "ftyp" box of the given brands, the major one first, minor version 0.
std::string Ftyp(const std::string& major, const std::string& compatible = "") {
  const std::size_t size = 16 + compatible.size();
  std::string box = {'\0', '\0', '\0', static_cast<char>(size)};
  return box + "ftyp" + major + "\0\0\0\0"s + compatible;
}

TEST(PictureNames, ExtensionFollowsTheFirstBytes) {
  const struct {
    const char* what;
    std::string bytes;
    std::string_view extension;
  } cases[] = {
      {"JPEG (JFIF)", "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s, ".jpg"},
      {"JPEG (Exif)",
       "\xFF\xD8\xFF\xE1\x12\x34"
       "Exif"s,
       ".jpg"},
      {"JPEG, its marker alone", "\xFF\xD8\xFF", ".jpg"},
      {"two bytes of a JPEG", "\xFF\xD8", ".webp"},
      {"PNG", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, ".png"},
      {"PNG with a line end changed", "\x89PNG\r\n\x1A\r\0\0\0\rIHDR"s, ".webp"},
      {"GIF 87a", "GIF87a\x01\0", ".gif"},
      {"GIF 89a", "GIF89a\x01\0", ".gif"},
      {"GIF of no known version", "GIF88a\x01\0", ".webp"},
      {"WebP", "RIFF\x24\0\0\0WEBPVP8 "s, ".webp"},
      {"RIFF of another kind", "RIFF\x24\0\0\0AVI LIST"s, ".webp"},
      {"HEIC", Ftyp("heic", "mif1heic"), ".heic"},
      {"HEIC sequence", Ftyp("hevc", "msf1hevc"), ".heic"},
      {"HEIF by its compatible brand", Ftyp("mif1", "heic"), ".heic"},
      {"HEIF of no codec brand", Ftyp("mif1"), ".heic"},
      {"AVIF", Ftyp("avif", "avifmif1miafMA1B"), ".avif"},
      {"AVIF sequence", Ftyp("avis", "avismsf1"), ".avif"},
      {"AVIF by its compatible brand, after mif1", Ftyp("mif1", "mif1miafavif"), ".avif"},
      {"the major brand before a compatible one", Ftyp("heic", "mif1avif"), ".heic"},
      {"a brand past the box's end", Ftyp("mif1").substr(0, 12) + "\0\0\0\0avif"s, ".heic"},
      {"an MP4 video", Ftyp("isom", "isomiso2avc1mp41"), ".webp"},
      {"ftyp one byte off", "\0"s + Ftyp("heic"), ".webp"},
      {"ftyp cut before its brand", Ftyp("heic").substr(0, 10), ".webp"},
      {"text", "<html>", ".webp"},
      {"nothing", "", ".webp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PictureExtensionOf(c.bytes), c.extension) << c.what;
  }
}

}  // namespace
}  // namespace xhs::test
