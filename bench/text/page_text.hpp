#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace xhs::bench {

// A text shaped like a note page in code page 936: markup and script, mostly ASCII, with
// runs of two-byte characters, lines of some 80 bytes, and escaped slashes in addresses.
inline std::string PageText(std::size_t size, unsigned seed = 936) {
  static const char* const kPieces[] = {
      "<div class=\"note-content\">",
      "</div>\n",
      "\"imageList\":[{\"width\":1080,",
      "\"url\":\"http:\\u002F\\u002Fsns-img-bd.xhscdn.com\\u002F1040g008\",",
      "<span>",
      "</span>",
      "window.__INITIAL_STATE__=",
      "{\"note\":{\"title\":\"",
      "\"},",
      "\n",
      " ",
      "var a=1;",
      "<a href=\"/explore\">",
  };
  // 小红书 笔记 分享 的 图片 下载
  static const char* const kWords[] = {"\xD0\xA1\xBA\xEC\xCA\xE9", "\xB1\xCA\xBC\xC7",
                                       "\xB7\xD6\xCF\xED",         "\xB5\xC4",
                                       "\xCD\xBC\xC6\xAC",         "\xCF\xC2\xD4\xD8"};
  std::mt19937 random(seed);
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    if (random() % 8 == 0) {
      for (unsigned k = random() % 6 + 1; k > 0; --k) text += kWords[random() % 6];
    } else {
      text += kPieces[random() % (sizeof kPieces / sizeof *kPieces)];
    }
  }
  // Cut back to a character start at or below the size.
  std::size_t end = 0;
  for (std::size_t i = 0; i < size;) {
    const std::size_t step = static_cast<unsigned char>(text[i]) >= 0x80 ? 2 : 1;
    if (i + step > size) break;
    i += step;
    end = i;
  }
  text.resize(end);
  return text;
}

}  // namespace xhs::bench
