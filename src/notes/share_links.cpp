#include "notes/share_links.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "text/ascii.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {

// Bytes that cannot stand in a link: where a link ends in the share text.
bool EndsLink(char byte) {
  return static_cast<unsigned char>(byte) >= 0x80 || byte == ' ' || byte == '\t' || byte == '\r' ||
         byte == '\n' || byte == '"' || byte == '\'' || byte == '<' || byte == '>';
}

// Punctuation of the sentence around the link rather than of the link.
bool IsTrailingPunctuation(char byte) {
  return byte == ',' || byte == '.' || byte == '!' || byte == '?' || byte == ';' || byte == ')';
}

bool IsAsciiLetterOrDigit(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
         (byte >= 'A' && byte <= 'Z');
}

bool IsHostByte(char byte) {
  return IsAsciiLetterOrDigit(byte) || byte == '.' || byte == '-';
}

// The bytes of the character that starts at text[at].
std::size_t CharacterBytes(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) >= 0x80 && at + 1 < text.size() ? 2 : 1;
}

// The paths of a note's page; a note opened from a profile carries the user's id first.
constexpr std::string_view kProfilePath = "/user/profile/";
constexpr std::string_view kNotePaths[] = {"/explore/", "/discovery/item/", "/search_result/",
                                           kProfilePath};
constexpr std::string_view kWebSchemes[] = {"https://", "http://"};

std::size_t LettersAndDigitsAtStart(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && IsAsciiLetterOrDigit(text[end])) ++end;
  return end;
}

// The letters and digits of a note's id at the start of text.
Text IdAtStart(std::string_view text) {
  return Text(text.substr(0, LettersAndDigitsAtStart(text)));
}

// Where the note's id starts in path, which starts with notePath: right after it, or after
// the user's id and its "/" on a profile's path; 0 when the user's id or its "/" is missing.
std::size_t NoteIdStart(std::string_view path, std::string_view notePath) {
  if (notePath != kProfilePath) return notePath.size();
  const std::size_t user = LettersAndDigitsAtStart(path.substr(notePath.size()));
  const std::size_t slash = notePath.size() + user;
  return user > 0 && slash < path.size() && path[slash] == '/' ? slash + 1 : 0;
}

}  // namespace

LinkForms::LinkForms(const Settings& settings) {
  for (const Text& prefix : settings.shortLinkPrefixes) {
    if (prefix.empty()) continue;
    shortLinks.push_back(prefix);
    const Position scheme = FindText(prefix, "://");
    if (scheme == kNotFound) continue;
    Text bare = prefix.substr(static_cast<std::size_t>(scheme) + 2);
    if (!bare.empty() &&
        std::find(bareShortLinks.begin(), bareShortLinks.end(), bare) == bareShortLinks.end()) {
      bareShortLinks.push_back(std::move(bare));
    }
  }
  for (const Text& host : settings.noteAddressHosts) {
    if (host.empty()) continue;
    for (std::string_view scheme : kWebSchemes) {
      for (std::string_view path : kNotePaths) notePages.emplace_back(Text(scheme) + host, path);
    }
  }
  auto mayStart = [this](char byte) {
    firstBytes[static_cast<unsigned char>(LowerAscii(byte))] = true;
    firstBytes[static_cast<unsigned char>(UpperAscii(byte))] = true;
  };
  for (const Text& prefix : shortLinks) mayStart(prefix[0]);
  for (const Text& bare : bareShortLinks) mayStart(bare[0]);
  for (const auto& lead : notePages) mayStart(lead.first[0]);
}

std::size_t LinkForms::SchemeLinkAt(std::string_view text, std::size_t at, bool& notePage) const {
  notePage = false;
  if (!MayStartLink(text[at])) return 0;
  const std::string_view rest = text.substr(at);
  for (const auto& [schemeAndHost, path] : notePages) {
    // Scheme and host are named in any case; the note's id must follow the path.
    if (rest.size() <= schemeAndHost.size() + path.size() ||
        !StartsWithIgnoringCase(rest, schemeAndHost) ||
        !rest.substr(schemeAndHost.size()).starts_with(path)) {
      continue;
    }
    const std::size_t idStart = NoteIdStart(rest.substr(schemeAndHost.size()), path);
    const std::size_t lead = schemeAndHost.size() + idStart;
    if (idStart > 0 && lead < rest.size() && IsAsciiLetterOrDigit(rest[lead])) {
      notePage = true;
      return lead;
    }
  }
  std::size_t longest = 0;
  for (const Text& prefix : shortLinks) {
    // The short link's prefix is exact: in capitals it is no link.
    if (prefix.size() > longest && rest.starts_with(prefix)) longest = prefix.size();
  }
  return longest;
}

std::size_t LinkForms::BareLinkAt(std::string_view text, std::size_t at, char previous) const {
  if (!MayStartLink(text[at]) || IsHostByte(previous) ||
      (at >= 3 && text.substr(at - 3, 3) == "://")) {
    return 0;
  }
  std::size_t longest = 0;
  for (const Text& bare : bareShortLinks) {
    if (bare.size() > longest && text.substr(at).starts_with(bare)) longest = bare.size();
  }
  return longest;
}

bool IsBlankText(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const char byte = text[at];
    if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
      ++at;
    } else if (text.substr(at, 2) == "\xA1\xA1") {
      at += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::vector<PastedLink> LinksOf(std::string_view text, const Settings& settings) {
  const LinkForms forms(settings);
  std::vector<PastedLink> links;
  char previous = 0;
  for (std::size_t at = 0; at < text.size();) {
    bool notePage = false;
    std::size_t lead = forms.SchemeLinkAt(text, at, notePage);
    bool bare = false;
    if (lead == 0) {
      lead = forms.BareLinkAt(text, at, previous);
      bare = lead > 0;
    }
    if (lead == 0) {
      const std::size_t bytes = CharacterBytes(text, at);
      previous = bytes == 1 ? text[at] : 0;
      at += bytes;
      continue;
    }
    std::size_t end = at + lead;
    bool unused = false;
    while (end < text.size() && !EndsLink(text[end]) && forms.SchemeLinkAt(text, end, unused) == 0)
      ++end;
    while (end > at + lead && IsTrailingPunctuation(text[end - 1])) --end;
    PastedLink link;
    link.kind = notePage ? LinkKind::kNotePage : LinkKind::kShortLink;
    link.address =
        bare ? "http://" + Text(text.substr(at, end - at)) : Text(text.substr(at, end - at));
    if (notePage) {
      // A browser never sends what follows "#".
      link.address = link.address.substr(0, link.address.find('#'));
      link.noteId = IdAtStart(std::string_view(link.address).substr(lead));
    }
    links.push_back(std::move(link));
    previous = 0;
    at = end;
  }
  return links;
}

Text NoteIdOf(std::string_view address) {
  const Position scheme = FindText(address, "://");
  if (scheme == kNotFound) return {};
  const std::string_view path = address.substr(0, address.find_first_of("?#"));
  Position first = kNotFound;
  std::string_view firstPath;
  for (std::string_view notePath : kNotePaths) {
    const Position at = FindText(path, notePath, scheme);
    if (at != kNotFound && (first == kNotFound || at < first)) {
      first = at;
      firstPath = notePath;
    }
  }
  if (first == kNotFound) return {};
  const std::string_view notePath = path.substr(static_cast<std::size_t>(first) - 1);
  const std::size_t idStart = NoteIdStart(notePath, firstPath);
  return idStart == 0 ? Text() : IdAtStart(notePath.substr(idStart));
}

bool IsAbsoluteWebAddress(std::string_view address) {
  for (std::string_view scheme : kWebSchemes) {
    if (address.size() > scheme.size() && StartsWithIgnoringCase(address, scheme)) return true;
  }
  return false;
}

}  // namespace xhs
