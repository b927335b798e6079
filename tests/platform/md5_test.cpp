#include "platform/md5.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/codepage_oracle.hpp"
#ifdef _WIN32
#include "support/peers.hpp"
#endif

namespace xhs::test {
namespace {

TEST(Md5Hex, Rfc1321Suite) {
  const std::pair<std::string_view, std::string_view> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : suite) EXPECT_EQ(Md5Hex(input), digest) << input;
}

// md5sum of the same bytes written to a file.
#ifdef _WIN32
// Under Wine md5sum runs on the Linux side, through the peer driver.
std::string Md5sum(const std::string& bytes) {
  static const std::string folder = PeerFolder();
  if (folder.empty()) return {};
  PeerWriteFile(folder + "/in", bytes);
  if (!PeerShell("md5sum < '" + folder + "/in' > '" + folder + "/out'")) return {};
  return PeerReadFile(folder + "/out").substr(0, 32);
}
#else
std::string Md5sum(const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("xhs_md5_" + std::to_string(std::random_device{}()) + ".bin");
  std::ofstream(path, std::ios::binary) << bytes;
  std::string output;
  if (FILE* pipe = popen(("md5sum '" + path.string() + "'").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  std::filesystem::remove(path);
  return output.substr(0, 32);
}
#endif

TEST(Md5Hex, AgreesWithMd5sum) {
  std::string large(3'000'001, '\0');
  std::mt19937 random(7);
  for (char& c : large) c = static_cast<char>(1 + random() % 255);
  const std::string inputs[] = {
      "http://sns-img-bd.xhscdn.com/1040g00830abcdef?imageView2/2/w/1080/format/jpg_3",
      Gbk("小红书下载"),
      std::string(64, 'x'),  // exactly one block
      std::string(55, 'y'),  // the longest single-block message
      large,
  };
  for (const auto& input : inputs) {
    const Text digest = Md5Hex(input);
    EXPECT_EQ(digest, Md5sum(input)) << input.size() << " bytes";
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

}  // namespace
}  // namespace xhs::test
