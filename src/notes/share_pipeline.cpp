#include "notes/share_pipeline.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/web_request.hpp"
#include "notes/batch_folders.hpp"
#include "notes/download_jobs.hpp"
#include "notes/note_state.hpp"
#include "notes/picture_matches.hpp"
#include "platform/clock.hpp"
#include "regex/regex_object.hpp"
#include "text/ascii.hpp"
#include "text/escape.hpp"
#include "text/text_extract.hpp"
#include "text/text_search.hpp"
#include "text/user_texts.hpp"

namespace xhs {

namespace {

void RunPipeline(ShareWindow& window, const Settings& settings, const Text& shareText);

constexpr std::string_view kNoteAddressLeft = "<a href=\"";
constexpr std::string_view kNoteAddressRight = "\">Temporary ";
// The note page is served in full only to a desktop browser.
constexpr std::string_view kNotePageUserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/94.0.4606.71 Safari/537.36 Core/1.94.241.400 QQBrowser/12.5.5636.400";
constexpr std::string_view kVideoNoteMarker = "originVideoKey";
constexpr std::string_view kVideoKeyArea = "originVideo";
constexpr std::string_view kVideoKeyLeft = "Key\":\"";
constexpr std::string_view kVideoKeyRight = "\"";
constexpr std::string_view kPictureLead = "urlDefault\":\"";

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

// Only blanks: ASCII white space (tab, line feed, vertical tab, form feed, carriage return,
// space) and the ideographic space of Chinese input methods (A1 A1 in code page 936). A box
// holding nothing else is as good as empty.
bool IsBlank(std::string_view text) {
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

constexpr std::string_view kNotePaths[] = {"/explore/", "/discovery/item/"};
constexpr std::string_view kWebSchemes[] = {"https://", "http://"};

// The letters and digits of a note's id at the start of text.
Text IdAtStart(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && IsAsciiLetterOrDigit(text[end])) ++end;
  return Text(text.substr(0, end));
}

// The id of the note whose page address is, from its path, or the empty text.
Text NoteIdOf(std::string_view address) {
  const Position scheme = FindText(address, "://");
  if (scheme == kNotFound) return {};
  const std::string_view path = address.substr(0, address.find_first_of("?#"));
  Position first = kNotFound;
  std::size_t lead = 0;
  for (std::string_view notePath : kNotePaths) {
    const Position at = FindText(path, notePath, scheme);
    if (at != kNotFound && (first == kNotFound || at < first)) {
      first = at;
      lead = notePath.size();
    }
  }
  if (first == kNotFound) return {};
  return IdAtStart(path.substr(static_cast<std::size_t>(first) - 1 + lead));
}

// One link of a share text, as it is requested.
struct PastedLink {
  bool notePage = false;  // a note's own address, else a short link
  Text address;
  Text noteId;  // of a note's own address
};

// The forms a link of a share text starts with, from the settings.
struct LinkForms {
  std::vector<Text> shortLinks;      // with their scheme, as the settings list them
  std::vector<Text> bareShortLinks;  // the same without a scheme, requested as http
  // Scheme and host, and path, of a note's own address.
  std::vector<std::pair<Text, std::string_view>> notePages;
  // The bytes a link of any form can start with, letters in both cases.
  std::array<bool, 256> firstBytes{};

  explicit LinkForms(const Settings& settings) {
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

  // Most bytes of a text start no link: a paste of many pages is gone through at once.
  bool MayStartLink(char byte) const { return firstBytes[static_cast<unsigned char>(byte)]; }

  // The length of the lead of a link with a scheme that starts at text[at], 0 for none; a
  // note's own address before a short link, the longest short-link prefix of those there.
  std::size_t SchemeLinkAt(std::string_view text, std::size_t at, bool& notePage) const {
    notePage = false;
    if (!MayStartLink(text[at])) return 0;
    const std::string_view rest = text.substr(at);
    for (const auto& [schemeAndHost, path] : notePages) {
      // Scheme and host are named in any case; the note's id must follow the path.
      const std::size_t lead = schemeAndHost.size() + path.size();
      if (rest.size() > lead && StartsWithIgnoringCase(rest, schemeAndHost) &&
          rest.substr(schemeAndHost.size()).starts_with(path) && IsAsciiLetterOrDigit(rest[lead])) {
        notePage = true;
        return lead;
      }
    }
    std::size_t longest = 0;
    for (const Text& prefix : shortLinks) {
      // The short link's prefix is exact, as it always was.
      if (prefix.size() > longest && rest.starts_with(prefix)) longest = prefix.size();
    }
    return longest;
  }

  // The same for a short link without a scheme, previous being the single-byte character
  // before text[at] (or 0).
  std::size_t BareLinkAt(std::string_view text, std::size_t at, char previous) const {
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
};

// Every link of the share text, in the order they stand. A link runs on to the first byte
// that cannot stand in one, or to where the next link with a scheme starts; punctuation of
// the sentence right behind it is not part of it.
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
    link.notePage = notePage;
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

bool IsAbsoluteWebAddress(std::string_view address) {
  for (std::string_view scheme : kWebSchemes) {
    if (address.size() > scheme.size() && StartsWithIgnoringCase(address, scheme)) return true;
  }
  return false;
}

// The note page's address from the short link's answer: from its body, as the service
// has always sent it, else from its Location when that is a whole address.
Text NoteAddress(const WebResponse& answer) {
  Text address = TextBetween(answer.text, kNoteAddressLeft, kNoteAddressRight);
  if (address.empty() && answer.location && IsAbsoluteWebAddress(*answer.location)) {
    address = *answer.location;
  }
  return address;
}

// The dated folders of the notes of one paste. Two notes resolved within one second would
// share one; a later note takes a numbered variant of a name an earlier note of the paste
// used. The first note's folders are those a single note gets.
class PasteFolders {
 public:
  std::filesystem::path Next(const Settings& settings) {
    std::filesystem::path folder;
    if (earlier_.empty()) {
      folder = BatchFolder(settings);
    } else {
      const Text name = DateTimeText(settings.Now());
      folder = BatchFolderPath(settings, name);
      for (int variant = 2; Taken(folder); ++variant) {
        folder = BatchFolderPath(settings, name + "(" + std::to_string(variant) + ")");
      }
      CreateBatchFolder(folder);
    }
    if (current_.empty() || current_.back() != folder) current_.push_back(folder);
    return folder;
  }

  // The note is started; the next one keeps out of its folders.
  void NoteDone() {
    earlier_.insert(earlier_.end(), current_.begin(), current_.end());
    current_.clear();
  }

 private:
  bool Taken(const std::filesystem::path& folder) const {
    return std::find(earlier_.begin(), earlier_.end(), folder) != earlier_.end();
  }

  std::vector<std::filesystem::path> earlier_;
  std::vector<std::filesystem::path> current_;
};

Text PictureAddressOf(const Text& match) {
  return UnescapeUnicode(ReplaceText(match, kPictureLead));
}

void SavePictures(RegexObject& regex, const Text& page, const NoteState& state, ShareWindow& window,
                  const Settings& settings, PasteFolders& folders) {
  const PictureMatches matches(regex, page);
  const std::size_t count = matches.Count();
  DownloadTally& tally = *window.Tally();
  // A live picture's clip is a file of its own, counted with the pictures. Only a clip
  // counted here goes with its job.
  std::vector<const VideoStream*> clipOf;
  std::size_t clips = 0;
  if (!state.clips.empty()) {
    clipOf.assign(count, nullptr);
    for (std::size_t i = 0; i < count; ++i) {
      try {
        clipOf[i] = state.ClipOf(PictureAddressOf(matches.MatchText(i)));
        if (clipOf[i]) ++clips;
      } catch (const std::bad_alloc&) {
        // Its clip goes unsaved; the picture still gets its try.
      }
    }
  }
  // Counted before the first job starts, so no job can give the verdict before the last one
  // of this run is done. Without a single job nothing will be saved, and the start says so.
  tally.BeginPictures(static_cast<std::uint64_t>(count + clips));
  for (std::size_t i = 0; i < count; ++i) {
    const VideoStream* clip = clipOf.empty() ? nullptr : clipOf[i];
    try {
      const Text pictureAddress = PictureAddressOf(matches.MatchText(i));
      const std::filesystem::path folder = folders.Next(settings);
      StartImageJob(pictureAddress, folder, settings.transfer, window.Tally(), clip);
    } catch (const std::bad_alloc&) {
      // The picture is counted, and its clip: they failed.
      tally.FileDone(Failure::Of(FailureCause::kOutOfMemory));
      if (clip) tally.FileDone(Failure::Of(FailureCause::kOutOfMemory));
    }
  }
}

// Counts the note's video and starts its job, which clears the box when it ends.
template <typename StartJob>
void SaveVideo(ShareWindow& window, const Settings& settings, PasteFolders& folders,
               StartJob startJob) {
  window.Tally()->BeginVideo();
  try {
    startJob(folders.Next(settings));
  } catch (const std::bad_alloc&) {
    window.Tally()->FileDone(Failure::Of(FailureCause::kOutOfMemory));
    window.ClearShareText();
  }
}

// Starts the jobs of the note on page. True when the box is the run's to clear: a video job
// clears it itself when it ends.
bool SaveNote(RegexObject& regex, const Text& page, ShareWindow& window, const Settings& settings,
              PasteFolders& folders) {
  NoteState state;
  try {
    state = ReadNoteState(page);
  } catch (const std::bad_alloc&) {
    // No memory to read it: the page goes the way pages always went.
  }
  if (state.read && !state.hasVideoKey && state.video) {
    SaveVideo(window, settings, folders, [&](const std::filesystem::path& folder) {
      StartStreamVideoJob(*state.video, folder, settings, window.Tally());
    });
    return false;
  }
  // A page that names a key, or one whose state cannot be read, goes the way it always went;
  // so does a video note whose state names neither a key nor a stream.
  if (FindText(page, kVideoNoteMarker) != kNotFound) {
    // The video by its key, as video notes have always been saved.
    const Text videoKey = detail::VideoKeyOfPage(page);
    SaveVideo(window, settings, folders, [&](const std::filesystem::path& folder) {
      StartVideoJob(videoKey, folder, settings, window.Tally());
    });
    return false;
  }
  SavePictures(regex, page, state, window, settings, folders);
  return true;
}

}  // namespace

namespace detail {

Text VideoKeyOfPage(std::string_view page, std::size_t pieceBytes) {
  const Position n = static_cast<Position>(page.size());
  const Position area = FindTextBackward(page, kVideoKeyArea, n + 1);
  if (area == kNotFound) return {};
  const std::string_view rest =
      page.substr(static_cast<std::size_t>(area) - 1 + kVideoKeyArea.size());
  // The decoded pieces since the last one that can hold no start of the left marker, while
  // it is sought; then the key so far, while the right marker is sought. Pieces begin at
  // character starts, so searching them alone finds what a search of the whole would.
  std::deque<Text> recent;
  std::size_t recentBytes = 0;
  std::optional<Text> key;
  bool found = false;
  UnescapeUnicodeInPieces(rest, pieceBytes, [&](std::string_view piece) {
    if (key) {
      const Position end = FindText(piece, kVideoKeyRight);
      found = end != kNotFound;
      key->append(piece.substr(0, found ? static_cast<std::size_t>(end) - 1 : piece.size()));
      return !found;
    }
    recent.emplace_back(piece);
    recentBytes += piece.size();
    Text window;
    for (const Text& part : recent) window += part;
    const Position left = FindText(window, kVideoKeyLeft);
    if (left == kNotFound) {
      while (recentBytes - recent.front().size() >= kVideoKeyLeft.size()) {
        recentBytes -= recent.front().size();
        recent.pop_front();
      }
      return true;
    }
    const std::string_view after =
        std::string_view(window).substr(static_cast<std::size_t>(left) - 1 + kVideoKeyLeft.size());
    const Position end = FindText(after, kVideoKeyRight);
    found = end != kNotFound;
    key = Text(after.substr(0, found ? static_cast<std::size_t>(end) - 1 : after.size()));
    return !found;
  });
  return found ? std::move(*key) : Text();
}

}  // namespace detail

void SharePipeline(ShareWindow& window, const Settings& settings, const Text& shareText) {
  try {
    RunPipeline(window, settings, shareText);
  } catch (const std::bad_alloc&) {
    // Out of memory on the window's thread: this run ends, the program does not.
  }
}

namespace {

void RunPipeline(ShareWindow& window, const Settings& settings, const Text& shareText) {
  // Everything below is local to this run: a text change handled while a request waits
  // starts another run on the same thread, and this one resumes with its own values.
  RegexObject regex;

  if (shareText.empty() || IsBlank(shareText)) return;

  const std::vector<PastedLink> links = LinksOf(shareText, settings);
  if (links.empty()) {
    window.ShowShareLinkError();
    return;
  }
  // Each note once, whichever of its links comes again.
  std::vector<Text> linksSeen;
  std::vector<Text> notesSeen;
  auto seen = [](const std::vector<Text>& list, const Text& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  PasteFolders folders;
  bool clearBox = false;
  for (const PastedLink& link : links) {
    if (seen(linksSeen, link.address) || (link.notePage && seen(notesSeen, link.noteId))) continue;
    linksSeen.push_back(link.address);

    WebRequestParams pageRequest;
    if (link.notePage) {
      pageRequest.url = link.address;
    } else {
      WebRequestParams shortLinkRequest;
      shortLinkRequest.url = link.address;
      shortLinkRequest.noRedirect = true;
      const WebResponse shortLinkAnswer = WebRequest(shortLinkRequest);
      pageRequest.url = NoteAddress(shortLinkAnswer);
    }
    const Text noteId = link.notePage ? link.noteId : NoteIdOf(pageRequest.url);
    if (!noteId.empty()) {
      if (seen(notesSeen, noteId)) continue;
      notesSeen.push_back(noteId);
    }
    pageRequest.extraHeaders = Text(kNotePageUserAgent);
    // Only the text is kept: the response's bytes go with it at once.
    Text page = std::move(WebRequest(pageRequest).text);

    clearBox = SaveNote(regex, page, window, settings, folders);
    folders.NoteDone();
  }
  // Once the last note's pictures are started, as for a paste of one note.
  if (clearBox) window.ClearShareText();
}

}  // namespace

}  // namespace xhs
