#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "notes/settings.hpp"
#include "text/text.hpp"

namespace xhs {

// What a pasted text holds, read without a request: its links and the notes they name.

enum class LinkKind {
  kShortLink,  // the service's short link, answered by a redirect to the note's page
  kNotePage,   // the note's own address, as a browser's address bar shows it
};

// One link of a share text, as it is requested.
struct PastedLink {
  LinkKind kind = LinkKind::kShortLink;
  // A short link without a scheme has "http://" put in front; a note's address is cut
  // before its "#".
  Text address;
  // The note's id, for a note's own address; a short link names none until it is resolved.
  Text noteId;
};

// Only blanks: ASCII white space (tab, line feed, vertical tab, form feed, carriage return,
// space) and the ideographic space of Chinese input methods (A1 A1 in code page 936). A box
// holding nothing else is as good as empty.
bool IsBlankText(std::string_view text);

// The forms a link of a share text starts with, from the settings.
struct LinkForms {
  std::vector<Text> shortLinks;      // with their scheme, as the settings list them
  std::vector<Text> bareShortLinks;  // the same without a scheme, requested as http
  // Scheme and host, and path, of a note's own address.
  std::vector<std::pair<Text, std::string_view>> notePages;
  // The bytes a link of any form can start with, letters in both cases.
  std::array<bool, 256> firstBytes{};

  explicit LinkForms(const Settings& settings);

  // Most bytes of a text start no link: a paste of many pages is gone through at once.
  bool MayStartLink(char byte) const { return firstBytes[static_cast<unsigned char>(byte)]; }

  // The length of the lead of a link with a scheme that starts at text[at], 0 for none; a
  // note's own address before a short link, the longest short-link prefix of those there.
  std::size_t SchemeLinkAt(std::string_view text, std::size_t at, bool& notePage) const;

  // The same for a short link without a scheme, previous being the single-byte character
  // before text[at] (or 0).
  std::size_t BareLinkAt(std::string_view text, std::size_t at, char previous) const;
};

// Every link of text (code page 936), in the order they stand, in the forms the settings
// name: a short link on one of shortLinkPrefixes (exact), or one of them without its scheme
// where no host byte or "://" stands before it; a note's address on one of
// noteAddressHosts, http or https (scheme and host in any case), /explore/<id>,
// /discovery/item/<id>, /search_result/<id> or /user/profile/<user id>/<id>. A link runs on to the
// first byte that cannot stand in one, or to where the next link with a scheme starts; punctuation
// of the sentence right behind it is not part of it.
std::vector<PastedLink> LinksOf(std::string_view text, const Settings& settings);

// The id of the note whose page address is: the letters and digits after the first
// /explore/, /discovery/item/, /search_result/ or /user/profile/<user id>/ of its path
// (before "?" or "#"), or the empty text.
Text NoteIdOf(std::string_view address);

// Whether address starts with http:// or https:// (in any case) and has more after it.
bool IsAbsoluteWebAddress(std::string_view address);

}  // namespace xhs
