#include "notes/picture_names.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace xhs {

namespace {

constexpr std::string_view kJpeg = ".jpg";
constexpr std::string_view kPng = ".png";
constexpr std::string_view kGif = ".gif";
constexpr std::string_view kHeic = ".heic";
constexpr std::string_view kAvif = ".avif";
constexpr std::string_view kWebp = ".webp";

bool StartsWith(std::string_view bytes, std::string_view lead) {
  return bytes.substr(0, lead.size()) == lead;
}

bool IsOneOf(std::string_view brand, std::initializer_list<std::string_view> brands) {
  return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

// The brands of an ISO-BMFF file's leading "ftyp" box, major brand first: AVIF and HEIC
// both are HEIF files ("mif1"), so the codec's own brand decides, the major one before the
// compatible ones, and a HEIF of no brand known here is taken for HEIC, as cameras write it.
std::string_view HeifExtensionOf(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return {};
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[i]);
  // Major brand, minor version, then the compatible brands to the end of the box.
  const std::size_t end = size >= 16 ? std::min<std::size_t>(size, bytes.size()) : 12;
  const std::initializer_list<std::string_view> avif = {"avif", "avis"};
  const std::initializer_list<std::string_view> heic = {"heic", "heix", "heim",
                                                        "heis", "hevc", "hevx"};
  const std::initializer_list<std::string_view> heif = {"mif1", "msf1"};
  const std::string_view major = bytes.substr(8, 4);
  if (IsOneOf(major, avif)) return kAvif;
  if (IsOneOf(major, heic)) return kHeic;
  bool isHeif = IsOneOf(major, heif);
  for (std::size_t at = 16; at + 4 <= end; at += 4) {
    const std::string_view brand = bytes.substr(at, 4);
    if (IsOneOf(brand, avif)) return kAvif;
    isHeif = isHeif || IsOneOf(brand, heic) || IsOneOf(brand, heif);
  }
  return isHeif ? kHeic : std::string_view{};
}

}  // namespace

std::string_view PictureExtensionOf(std::string_view firstBytes) {
  if (StartsWith(firstBytes, "\xFF\xD8\xFF")) return kJpeg;
  if (StartsWith(firstBytes, std::string_view("\x89PNG\r\n\x1A\n", 8))) return kPng;
  if (StartsWith(firstBytes, "GIF87a") || StartsWith(firstBytes, "GIF89a")) return kGif;
  if (const std::string_view heif = HeifExtensionOf(firstBytes); !heif.empty()) return heif;
  // WebP ("RIFF", its size, "WEBP") is the name anyway, as is anything not known.
  return kWebp;
}

}  // namespace xhs
