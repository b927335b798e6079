#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

#include <array>

#include "platform/md5.hpp"

namespace xhs {

namespace {

constexpr ULONG kDigestBytes = 16;

// The provider is opened once; BCrypt lets any number of threads hash through it.
BCRYPT_ALG_HANDLE Md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0);
    return status == 0 ? handle : nullptr;
  }();
  return provider;
}

bool Digest(std::string_view text, std::array<unsigned char, kDigestBytes>& digest) {
  BCRYPT_ALG_HANDLE provider = Md5Provider();
  if (provider == nullptr) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) != 0) return false;
  bool ok = true;
  // Fed in pieces: BCryptHashData takes a ULONG length.
  constexpr std::size_t kPiece = 1u << 30;
  for (std::size_t at = 0; ok && at < text.size(); at += kPiece) {
    const std::size_t size = std::min(kPiece, text.size() - at);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(text.data() + at));
    ok = BCryptHashData(hash, data, static_cast<ULONG>(size), 0) == 0;
  }
  ok = ok && BCryptFinishHash(hash, digest.data(), kDigestBytes, 0) == 0;
  BCryptDestroyHash(hash);
  return ok;
}

}  // namespace

Text Md5Hex(std::string_view text) {
  std::array<unsigned char, kDigestBytes> digest{};
  if (!Digest(text, digest)) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  Text hex;
  hex.reserve(2 * digest.size());
  for (unsigned char byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

}  // namespace xhs
