// What a pasted text holds, read without a request: where each link ends, its kind, its
// address as it is requested and the note it names.
#include "notes/share_links.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/codepage.hpp"

namespace xhs::test {
namespace {

using ::testing::ElementsAreArray;

const std::string kShareLead =
    "52 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活指南】 ?? kQ7xWbN2pLmZr4T ?? ";

struct Link {
  LinkKind kind;
  std::string address;  // UTF-8
  std::string noteId;

  bool operator==(const Link&) const = default;
};

void PrintTo(const Link& link, std::ostream* out) {
  *out << (link.kind == LinkKind::kNotePage ? "note page " : "short link ") << link.address
       << (link.noteId.empty() ? "" : " id " + link.noteId);
}

std::vector<Link> Links(const std::string& utf8, const Settings& settings = {}) {
  std::vector<Link> links;
  for (const PastedLink& link : LinksOf(Utf8ToCp936(utf8), settings)) {
    links.push_back({link.kind, Cp936ToUtf8(link.address), link.noteId});
  }
  return links;
}

Link Short(const std::string& address) {
  return {LinkKind::kShortLink, address, ""};
}
Link Page(const std::string& address, const std::string& id) {
  return {LinkKind::kNotePage, address, id};
}

// The link ends at the first byte that cannot stand in an address; punctuation of the
// sentence right behind it is not part of it.
TEST(LinksOf, WhereTheLinkEnds) {
  const struct {
    std::string afterPrefix;  // UTF-8
    std::string code;         // what the short link's address holds after its prefix
  } cases[] = {
      {"Ab1", "Ab1"},
      {"Ab1，复制本条信息", "Ab1"},
      {"Ab1。", "Ab1"},
      {"Ab1 words", "Ab1"},
      {"Ab1\twords", "Ab1"},
      {"Ab1\rwords", "Ab1"},
      {"Ab1\"quoted", "Ab1"},
      {"Ab1'quoted", "Ab1"},
      {"Ab1<b>", "Ab1"},
      {"Ab1>", "Ab1"},
      {"Ab1.", "Ab1"},
      {"Ab1!", "Ab1"},
      {"Ab1?", "Ab1"},
      {"Ab1;", "Ab1"},
      {"Ab1),", "Ab1"},
      {"Ab1, next", "Ab1"},
      {"Ab1!，复制", "Ab1"},
      {"a/b.c/d?x=1&y=2", "a/b.c/d?x=1&y=2"},
      {"Ab1.x", "Ab1.x"},
      {"(Ab1)", "(Ab1"},
      {"", ""},
      {"，复制本条信息", ""},
      {". ", ""},
  };
  const std::string prefix(kShortLinkPrefix);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.afterPrefix);
    EXPECT_THAT(Links(kShareLead + prefix + c.afterPrefix),
                ElementsAreArray({Short(prefix + c.code)}));
  }
}

// Each form of link, where it stands among words and other links, and what it is taken for.
TEST(LinksOf, FormsAndOrder) {
  const std::string id = "65f1c0a2000000001203b5e1";
  const struct {
    const char* what;
    std::string text;
    std::vector<Link> links;
  } cases[] = {
      {"every short-link form",
       "http://xhslink.com/a/1 https://xhslink.com/m/2 http://xhslink.cn/n/3 "
       "https://xhslink.cn/o/4",
       {Short("http://xhslink.com/a/1"), Short("https://xhslink.com/m/2"),
        Short("http://xhslink.cn/n/3"), Short("https://xhslink.cn/o/4")}},
      {"without a scheme, asked for as http",
       "看 xhslink.com/m/1gJ5tOG6M1b，复制",
       {Short("http://xhslink.com/m/1gJ5tOG6M1b")}},
      {"the next link with a scheme ends the one before",
       "http://xhslink.com/Old999http://xhslink.cn/AbC123",
       {Short("http://xhslink.com/Old999"), Short("http://xhslink.cn/AbC123")}},
      {"a line break between two",
       "http://xhslink.cn/Old999\nhttp://xhslink.com/AbC123",
       {Short("http://xhslink.cn/Old999"), Short("http://xhslink.com/AbC123")}},
      {"a browser's /explore/ address with its query",
       "http://www.xiaohongshu.com/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed",
       {Page("http://www.xiaohongshu.com/explore/" + id + "?xsec_token=AB&xsec_source=pc_feed",
             id)}},
      {"/discovery/item/ on rednote over https, amid words, without its fragment",
       "看看这个 https://rednote.com/discovery/item/" + id + "?xsec_token=CD#comment，好看",
       {Page("https://rednote.com/discovery/item/" + id + "?xsec_token=CD", id)}},
      {"scheme and host in capitals",
       "HTTP://WWW.REDNOTE.COM/explore/" + id,
       {Page("HTTP://WWW.REDNOTE.COM/explore/" + id, id)}},
      {"a note's address and a short link, in the order they stand",
       "https://xiaohongshu.com/explore/Ab1 then http://xhslink.com/a/2",
       {Page("https://xiaohongshu.com/explore/Ab1", "Ab1"), Short("http://xhslink.com/a/2")}},
      {"the same link twice is there twice",
       "http://xhslink.com/a/1 http://xhslink.com/a/1",
       {Short("http://xhslink.com/a/1"), Short("http://xhslink.com/a/1")}},
      // Texts that hold no link.
      {"no link at all", "复制这段话打开小红书", {}},
      {"the prefix in capitals", "HTTP://XHSLINK.COM/AbC123", {}},
      {"the prefix not yet whole", "http://xhslink.com", {}},
      {"another scheme before the bare form", "ftp://xhslink.com/AbC123", {}},
      {"a longer host", "xxhslink.com/AbC123", {}},
      {"a note's address without its id", "http://www.xiaohongshu.com/explore/?xsec_token=AB", {}},
      {"a note's address on another path", "http://www.xiaohongshu.com/user/profile/1", {}},
      // A note opened from a profile or from a search: its id is the last segment.
      {"a note from a profile, with its query",
       "https://www.xiaohongshu.com/user/profile/5f1a2b3c0000000001010e7d/" + id +
           "?xsec_token=AB&xsec_source=pc_user",
       {Page("https://www.xiaohongshu.com/user/profile/5f1a2b3c0000000001010e7d/" + id +
                 "?xsec_token=AB&xsec_source=pc_user",
             id)}},
      {"a note from a search on rednote over http, without its fragment",
       "看 http://rednote.com/search_result/" + id + "?xsec_token=CD#comment，好看",
       {Page("http://rednote.com/search_result/" + id + "?xsec_token=CD", id)}},
      {"both in capitals and on the other hosts",
       "HTTPS://XIAOHONGSHU.COM/user/profile/U1/Ab1 https://www.rednote.com/search_result/Cd2",
       {Page("HTTPS://XIAOHONGSHU.COM/user/profile/U1/Ab1", "Ab1"),
        Page("https://www.rednote.com/search_result/Cd2", "Cd2")}},
      {"a profile without a note",
       "https://www.xiaohongshu.com/user/profile/5f1a/?xsec_token=AB",
       {}},
      {"a profile's note without the user", "https://www.xiaohongshu.com/user/profile//Ab1", {}},
      {"a search without a note", "https://www.xiaohongshu.com/search_result?keyword=猫", {}},
      {"a search's note path without its id", "https://www.xiaohongshu.com/search_result/?k=1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(Links(c.text), ElementsAreArray(c.links));
  }
}

// Share texts as they are pasted today, with the emoji the service puts in them: code page
// 936 lacks 😆, and the box hands the run one "?" for each, on either system.
TEST(LinksOf, ShareTextsOfTheWebPageAndOfTheTraditionalChineseApp) {
  const std::string id = "66b0c1d2000000000503a7f4";
  EXPECT_EQ(Utf8ToCp936("😆 😆"), "? ?");
  const struct {
    const char* what;
    std::string text;
    std::vector<Link> links;
  } cases[] = {
      {"the web page's share text",
       "6 【周末去海边看日落 - 小橘子 | 小红书 - 你的生活兴趣社区】 😆 kQ7xWbN2pLmZr4T 😆 "
       "https://www.xiaohongshu.com/discovery/item/" +
           id + "?source=webshare&xhsshare=pc_web&xsec_token=ABq3-_Zx9=&xsec_source=pc_share",
       {Page("https://www.xiaohongshu.com/discovery/item/" + id +
                 "?source=webshare&xhsshare=pc_web&xsec_token=ABq3-_Zx9=&xsec_source=pc_share",
             id)}},
      {"the traditional-Chinese app's share text",
       "29 小橘子發佈了一篇小紅書筆記，快來看吧！ 😆 kQ7xWbN2pLmZr4T 😆 "
       "http://xhslink.cn/o/5Ab1Cd2EfG\n複製後開啟小紅書查看筆記",
       {Short("http://xhslink.cn/o/5Ab1Cd2EfG")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every character but the emoji reaches the run as itself.
    std::string asHanded = c.text;
    for (std::size_t at; (at = asHanded.find("😆")) != std::string::npos;) {
      asHanded.replace(at, std::string("😆").size(), "?");
    }
    EXPECT_EQ(Cp936ToUtf8(Utf8ToCp936(c.text)), asHanded);
    EXPECT_THAT(Links(c.text), ElementsAreArray(c.links));
  }
}

TEST(LinksOf, FormsComeFromTheSettings) {
  Settings settings;
  settings.shortLinkPrefixes = {"http://127.0.0.1:8080/", "", "https://localhost:8443/"};
  settings.noteAddressHosts = {"localhost:8080"};
  EXPECT_THAT(
      Links("http://127.0.0.1:8080/a 127.0.0.1:8080/b localhost:8443/c "
            "http://localhost:8080/explore/Id9 http://xhslink.com/d "
            "http://localhost:8080/user/profile/U1/Id8 http://localhost:8080/search_result/Id7",
            settings),
      ElementsAreArray({Short("http://127.0.0.1:8080/a"), Short("http://127.0.0.1:8080/b"),
                        Short("http://localhost:8443/c"),
                        Page("http://localhost:8080/explore/Id9", "Id9"),
                        Page("http://localhost:8080/user/profile/U1/Id8", "Id8"),
                        Page("http://localhost:8080/search_result/Id7", "Id7")}));
}

// Bytes of Chinese text are never read as the start of a link, nor a lone first byte as a
// character that swallows the link's first byte.
TEST(LinksOf, ChineseAroundTheLink) {
  EXPECT_THAT(Links("\xA1"), ElementsAreArray(std::vector<Link>{}));
  const PastedLink expected{LinkKind::kShortLink, "http://xhslink.com/Ab1", ""};
  for (const Text& text : {Text("\xA1\xA2http://xhslink.com/Ab1"), Text("\xD6\xD0xhslink.com/Ab1"),
                           Text("http://xhslink.com/Ab1\xA1\xA3")}) {
    SCOPED_TRACE(text);
    const auto links = LinksOf(text, Settings{});
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].address, expected.address);
    EXPECT_EQ(links[0].kind, expected.kind);
  }
}

TEST(NoteIdOf, TheIdAfterTheFirstNotePath) {
  const struct {
    std::string address, id;
  } cases[] = {
      {"https://www.xiaohongshu.com/discovery/item/Ab12?xsec_source=app_share", "Ab12"},
      {"http://127.0.0.1:80/explore/Cd34#x", "Cd34"},
      {"http://h/explore/Ab1/discovery/item/Cd2", "Ab1"},
      {"http://h/discovery/item/Cd2/explore/Ab1", "Cd2"},
      {"http://h/explore/Ab-1", "Ab"},
      {"https://www.xiaohongshu.com/user/profile/5f1a/Ab12?xsec_source=pc_user", "Ab12"},
      {"http://h/search_result/Cd34?xsec_token=AB#x", "Cd34"},
      {"http://h/user/profile/5f1a?next=/Ab1", ""},
      {"http://h/user/profile//Ab1", ""},
      {"http://h/search_result?keyword=a", ""},
      {"http://h/user/profile/5f1a/Ab1/explore/Cd2", "Ab1"},
      {"http://h/explore/", ""},
      {"http://h/other?next=/explore/Ab1", ""},  // in the query, not the path
      {"/explore/Ab1", ""},                      // no scheme
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoteIdOf(c.address), c.id) << c.address;
  }
}

TEST(IsBlankText, OnlyWhiteSpaceAndTheIdeographicSpace) {
  for (const Text& text :
       {Text(), Text(" \t\n\r\x0B\x0C"), Text("\xA1\xA1"), Text(" \xA1\xA1\r\n\xA1\xA1")}) {
    EXPECT_TRUE(IsBlankText(text)) << ::testing::PrintToString(text);
  }
  for (const Text& text : {Text("a"), Text(" \xA1"), Text("\xA1\xA2"), Text("\x01"), Text(" .")}) {
    EXPECT_FALSE(IsBlankText(text)) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace xhs::test
