#include "http/body_decoding.hpp"

#include <gtest/gtest.h>

#include "support/iconv_tool.hpp"
#ifdef _WIN32
#include "support/peers.hpp"
#endif
#include "platform/pending_events.hpp"
#include "regex/regex_object.hpp"
#include "text/charsets.hpp"

namespace xhs {
namespace {

using test::IconvCli;

const std::string kChinese = "中文页面：€ 测试";  // UTF-8

std::string Page(std::string_view head, std::string_view bodyUtf8) {
  return std::string(head) + "<body>" + std::string(bodyUtf8) + "</body>";
}

TEST(DecodeBody, DeclaredUtf8IsConvertedToCodePage936) {
  std::string page = Page("<meta charset=\"utf-8\">", kChinese);
  Text expected = IconvCli(page, "UTF-8", "CP936");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(DecodeBody(ToBytes(page)), expected);
}

TEST(DecodeBody, WithoutDeclarationTheBytesStay) {
  // A charset given only in the HTTP header is not looked at: UTF-8 stays UTF-8.
  std::string page = Page("<html>", kChinese);
  EXPECT_EQ(DecodeBody(ToBytes(page)), page);
}

TEST(DecodeBody, NativeNamesInAnySpellingAreLeftAlone) {
  // 丂 exists only in GBK, 0xFF starts no character and a lone lead byte ends the page: a
  // converter would change each of them.
  const std::string tail = "\x81\x40|\xff|\xd6\xd0|\x81";
  for (const char* name : {"gbk", "gb2312", "cp936", "GBK", "GB2312", "CP936", "Gb2312", "cP936"}) {
    for (const std::string& meta :
         {"<meta charset=" + std::string(name) + ">",
          "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + std::string(name) +
              "\">"}) {
      const std::string page = meta + tail;
      EXPECT_EQ(DecodeBody(ToBytes(page)), page) << page;
    }
  }
  // A name that only starts like one is another charset: GB18030 goes through the converter.
  const std::string other = "<meta charset=GB18030>\xff";
#ifdef _WIN32
  if (test::UnderWine()) {
    // Wine 8 has no code page 54936: a charset no converter knows leaves the page alone.
    EXPECT_EQ(DecodeBody(ToBytes(other)), other);
    return;
  }
#endif
  EXPECT_EQ(DecodeBody(ToBytes(other)), "<meta charset=GB18030>?");
}

TEST(DecodeBody, CharsetCaptureStopsAtTheFirstOtherCharacter) {
  std::string page = Page("<META content='text/html;charset=\"UTF-8\"'>", kChinese);
  EXPECT_EQ(DecodeBody(ToBytes(page)), IconvCli(page, "UTF-8", "CP936"));
  std::string spaced = Page("<meta charset= utf-8>", kChinese);
  EXPECT_EQ(DecodeBody(ToBytes(spaced)), IconvCli(spaced, "UTF-8", "CP936"));
  // Two characters between "=" and the name are one too many.
  std::string quoted = Page("<meta charset=\"\"utf-8\">", kChinese);
  EXPECT_EQ(DecodeBody(ToBytes(quoted)), quoted);
}

TEST(DecodeBody, OnlyTheFirst1024BytesOfTheTextCount) {
  std::string late = std::string(1024 - 10, ' ') + "<meta charset=utf-8>" + kChinese;
  EXPECT_EQ(DecodeBody(ToBytes(late)), late);
  // A declaration that just fits is found.
  std::string fits = std::string(1024 - 20, ' ') + "<meta charset=utf-8>" + kChinese;
  EXPECT_EQ(DecodeBody(ToBytes(fits)), IconvCli(fits, "UTF-8", "CP936"));
  // The head is taken from the text, which ends at the first zero byte.
  std::string afterZero = std::string("x\0<meta charset=utf-8>", 22) + kChinese;
  EXPECT_EQ(DecodeBody(ToBytes(afterZero)), "x");
}

TEST(DecodeBody, MetaAndCharsetOnDifferentLinesHaveNoEffect) {
  std::string page = "<meta\ncharset=utf-8>" + kChinese;
  EXPECT_EQ(DecodeBody(ToBytes(page)), page);
}

TEST(DecodeBody, DecodingCoversTheWholeBodyAndEndsAtAZeroCharacter) {
  // UTF-16LE: the declaration is read in the ASCII prefix, the rest decoded as a whole.
  std::string prefix = "<meta charset=unicode>";
  std::string utf16 = IconvCli(prefix + kChinese, "UTF-8", "UTF-16LE");
  ASSERT_FALSE(utf16.empty());
  std::string page = prefix + utf16.substr(prefix.size() * 2);
  // As UTF-16 the ASCII prefix pairs up into other characters; the rest is the text.
  Text decoded = DecodeBody(ToBytes(page));
  Text chinese = IconvCli(kChinese, "UTF-8", "CP936");
  ASSERT_GT(decoded.size(), chinese.size());
  EXPECT_EQ(decoded.substr(decoded.size() - chinese.size()), chinese);

  // A body whose zero byte comes after the head still decodes past it, up to the decoded
  // zero character.
  std::string withZero = "<meta charset=utf-8>" + kChinese + std::string(1, '\0') + "tail";
  EXPECT_EQ(DecodeBody(ToBytes(withZero)),
            IconvCli("<meta charset=utf-8>" + kChinese, "UTF-8", "CP936"));
}

TEST(DecodeBody, UnknownCharsetLeavesTheTextUnchanged) {
  std::string page = Page("<meta charset=x-no-such-set>", kChinese);
  EXPECT_EQ(DecodeBody(ToBytes(page)), page);
}

TEST(DecodeBody, WhatCodePage936LacksBecomesAQuestionMark) {
  // Japanese kana exist in code page 936; a Korean syllable and an emoji do not.
  std::string page = "<meta charset=utf-8>\xea\xb0\x80|\xf0\x9f\x98\x80|\xe3\x81\x82";
  EXPECT_EQ(DecodeBody(ToBytes(page)),
            "<meta charset=utf-8>?|?|" + IconvCli("\xe3\x81\x82", "UTF-8", "CP936"));
  // Bytes that are no UTF-8: one "?" per byte that starts no character, one for a cut end.
  std::string broken =
      "<meta charset=utf-8>a\xff"
      "b\xe4\xb8";
  EXPECT_EQ(DecodeBody(ToBytes(broken)), "<meta charset=utf-8>a?b?");
}

TEST(DecodeBody, OtherCharsetsByName) {
  const std::pair<const char*, const char*> sets[] = {
      {"iso-8859-1", "ISO-8859-1"}, {"Big5", "BIG5"},       {"shift_jis", "SHIFT_JIS"},
      {"windows-1252", "CP1252"},   {"GB18030", "GB18030"}, {"euc-kr", "EUC-KR"},
  };
  for (const auto& [declared, iconvName] : sets) {
    std::string text = std::string("<meta charset=") + declared + ">";
    std::string sample =
        std::string(declared) == "iso-8859-1" || std::string(declared) == "windows-1252"
            ? "caf\xc3\xa9 \xc3\xa0"
            : "\xe4\xb8\xad\xe6\x96\x87";
    std::string encoded = IconvCli(sample, "UTF-8", iconvName);
    ASSERT_FALSE(encoded.empty()) << declared;
    std::string page = text + encoded;
    Text expected = IconvCli(text + sample, "UTF-8", "CP936");
    EXPECT_EQ(DecodeBody(ToBytes(page)), expected) << declared;
  }
}

TEST(DecodeBody, ByteOrderMarkIsDropped) {
  std::string page = "\xef\xbb\xbf<meta charset=utf-8>ok";
  EXPECT_EQ(DecodeBody(ToBytes(page)), "<meta charset=utf-8>ok");
}

// Heads made of near misses and hits: DecodeBody decodes exactly when the regular
// expression itself finds a charset, whatever shortcut it takes.
TEST(DecodeBody, DecodesExactlyWhenThePatternFindsACharset) {
  const std::vector<std::string> junk = {"",     "x",        "<",        "=", "\n",
                                         "\x81", "\xd6\xd0", "\xa1\xa1", " "};
  const std::vector<std::string> metas = {"<meta",     "<META ",    "<Meta x", "<me", "meta",
                                          "<\x81meta", "\x81<meta", "<meta\n", ""};
  const std::vector<std::string> charsets = {"charset=",
                                             " CHARSET=",
                                             "charset=\"",
                                             "charset=\"\"",
                                             "charset",
                                             "charset =",
                                             "content='text/html;charset="};
  const std::vector<std::string> names = {"utf-8", "UTF-8", "gbk",     "gb2312",    "GBK",
                                          "",      "-",     "utf-8\"", "x-unknown", "Cp936"};
  const std::string tail = "\xe4\xb8\xad";  // UTF-8 for one character: changes when decoded
  unsigned seed = 7;
  auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
    seed = seed * 1103515245 + 12345;
    return from[(seed >> 16) % from.size()];
  };
  int decodedCount = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string page = pick(junk) + pick(metas) + pick(junk) + pick(charsets) + pick(junk) +
                       pick(names) + pick(junk) + tail;
    RegexObject regex;
    ASSERT_TRUE(regex.Search("<meta.+?charset=[^\\w]?([-\\w]+)", page));
    Text charset = regex.SubMatchText(1, 1);
    bool expectDecoded = !charset.empty() && !IsNativeCharset(charset) &&
                         DecodeCharset(ToBytes(page), charset).has_value();
    bool decoded = DecodeBody(ToBytes(page)) != page;
    EXPECT_EQ(decoded, expectDecoded) << page;
    decodedCount += decoded;
  }
  EXPECT_GT(decodedCount, 100);
}

TEST(DecodeBody, RunsThePendingEventsAfterTheSearch) {
  int events = 0;
  SetPendingEventsHook([&] { ++events; });
  DecodeBody(ToBytes("plain"));
  EXPECT_EQ(events, 1);
  DecodeBody(ToBytes("<meta charset=utf-8>x"));
  EXPECT_EQ(events, 2);
  SetPendingEventsHook({});
}

}  // namespace
}  // namespace xhs
