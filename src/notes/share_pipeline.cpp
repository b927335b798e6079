#include "notes/share_pipeline.hpp"

#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "http/web_request.hpp"
#include "notes/batch_folders.hpp"
#include "notes/download_jobs.hpp"
#include "notes/note_page.hpp"
#include "notes/note_read_failure.hpp"
#include "notes/note_read_failures.hpp"
#include "notes/note_text_file.hpp"
#include "notes/share_links.hpp"
#include "regex/regex_object.hpp"
#include "text/codepage.hpp"
#include "text/text_extract.hpp"

namespace xhs {

namespace {

void RunPipeline(ShareWindow& window, const Settings& settings, const Text& shareText);

constexpr std::string_view kNoteAddressLeft = "<a href=\"";
constexpr std::string_view kNoteAddressRight = "\">Temporary ";
// The note page is served in full only to a desktop browser.
constexpr std::string_view kNotePageUserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/94.0.4606.71 Safari/537.36 Core/1.94.241.400 QQBrowser/12.5.5636.400";

// The note page's address from the short link's answer: from its body's redirect page,
// else from its Location when that is a whole address.
Text NoteAddress(const WebResponse& answer) {
  Text address = TextBetween(answer.text, kNoteAddressLeft, kNoteAddressRight);
  if (address.empty() && answer.location && IsAbsoluteWebAddress(*answer.location)) {
    address = *answer.location;
  }
  return address;
}

// Why a note whose page holds nothing to save was not read, as far as its answers tell: the
// page's own sign first, then the short link's, and kUnknown (nullopt) where neither has one;
// the state's word that the note is gone comes after both.
std::optional<NoteReadFailure> WhyNotRead(std::optional<NoteReadFailure> shortLink,
                                          std::optional<NoteReadFailure> page) {
  if (page && *page != NoteReadFailure::kUnknown) return page;
  return shortLink ? shortLink : page;
}

// What the note says, beside its files before they start: the media are saved whether or
// not it can be written, and it is no file of the count.
void KeepWhatTheNoteSays(const NotePage& note, const Text& pageAddress,
                         const std::filesystem::path& folder) {
  if (!note.Says()) return;
  try {
    NoteText says = *note.Says();
    says.link = Cp936ToUtf8(pageAddress);
    // Where none of the note's files is saved, it goes with the folder.
    if (Result<std::filesystem::path> written = WriteNoteText(says, folder);
        written && !written->empty()) {
      KeepWithBatchFolder(folder, *written);
    }
  } catch (const std::bad_alloc&) {
    // No memory for the text: the media go on all the same.
  }
}

// Counts the note's pictures and their clips, then starts a job for each picture, all in the
// note's one folder. A page with nothing to save is a note not read, for why.
void SavePictures(const NotePage& note, const Text& pageAddress, ShareWindow& window,
                  const Settings& settings, NoteReadFailure why) {
  const std::size_t count = note.PictureCount();
  DownloadTally& tally = *window.Tally();
  // Counted before the first job starts, so no job can give the verdict before the last one
  // of this run is done.
  tally.BeginPictures(static_cast<std::uint64_t>(count + note.ClipCount()));
  if (count == 0) {
    tally.NoteNotRead(why);
    return;
  }
  std::optional<NoteFolder> folder;
  try {
    folder.emplace(settings);
  } catch (const std::bad_alloc&) {
    // No folder, no picture: they all failed, and their clips.
    for (std::size_t i = 0; i < count + note.ClipCount(); ++i) {
      tally.FileDone(Failure::Of(FailureCause::kOutOfMemory));
    }
    return;
  }
  KeepWhatTheNoteSays(note, pageAddress, folder->Path());
  for (std::size_t i = 0; i < count; ++i) {
    const VideoStream* clip = note.ClipOf(i);
    try {
      const Text pictureAddress = note.PictureAddress(i);
      StartImageJob(pictureAddress, folder->Path(), settings.transfer, window.Tally(), clip);
    } catch (const std::bad_alloc&) {
      // The picture is counted, and its clip: they failed.
      tally.FileDone(Failure::Of(FailureCause::kOutOfMemory));
      if (clip) tally.FileDone(Failure::Of(FailureCause::kOutOfMemory));
    }
  }
}

// Counts the note's video and starts its job, which clears the box when it ends.
template <typename StartJob>
void SaveVideo(const NotePage& note, const Text& pageAddress, ShareWindow& window,
               const Settings& settings, StartJob startJob) {
  window.Tally()->BeginVideo();
  try {
    const NoteFolder folder(settings);
    KeepWhatTheNoteSays(note, pageAddress, folder.Path());
    startJob(folder.Path());
  } catch (const std::bad_alloc&) {
    window.Tally()->FileDone(Failure::Of(FailureCause::kOutOfMemory));
    window.ClearShareText();
  }
}

// Starts the jobs of the note on page, fetched from pageAddress; why: the reason its answers
// give for a page that holds nothing. True when the box is the run's to clear: a video job
// clears it itself when it ends.
bool SaveNote(RegexObject& regex, const Text& page, Bytes pageBytes, const Text& pageAddress,
              ShareWindow& window, const Settings& settings, std::optional<NoteReadFailure> why) {
  // The bytes serve the state's reading alone, and go once it is read.
  const NotePage note(regex, page, AsView(pageBytes));
  Bytes().swap(pageBytes);
  switch (note.Holds()) {
    case NotePage::Kind::kStreamVideo:
      SaveVideo(note, pageAddress, window, settings, [&](const std::filesystem::path& folder) {
        StartStreamVideoJob(note.Stream(), folder, settings, window.Tally());
      });
      return false;
    case NotePage::Kind::kKeyVideo:
      SaveVideo(note, pageAddress, window, settings, [&](const std::filesystem::path& folder) {
        StartVideoJob(note.VideoKey(), folder, settings, window.Tally());
      });
      return false;
    case NotePage::Kind::kPictures:
    case NotePage::Kind::kNothing:
      break;
  }
  // The answers' sign first: a check page may hold a state that names no note.
  const NoteReadFailure notRead =
      why.value_or(note.NoteGone() ? NoteReadFailure::kNoteGone : NoteReadFailure::kUnknown);
  SavePictures(note, pageAddress, window, settings, notRead);
  return true;
}

}  // namespace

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

  if (shareText.empty() || IsBlankText(shareText)) return;

  const std::vector<PastedLink> links = LinksOf(shareText, settings);
  if (links.empty()) {
    window.ShowShareLinkError();
    return;
  }
  // Each note once, whichever of its links comes again.
  std::unordered_set<Text> linksSeen;
  std::unordered_set<Text> notesSeen;
  bool clearBox = false;
  {
    // No verdict until the last note of this run is counted.
    const DownloadTally::Reading reading(*window.Tally());
    for (const PastedLink& link : links) {
      const bool notePage = link.kind == LinkKind::kNotePage;
      if (linksSeen.contains(link.address) || (notePage && notesSeen.contains(link.noteId)))
        continue;
      linksSeen.insert(link.address);

      WebRequestParams pageRequest;
      std::optional<NoteReadFailure> shortLinkWhy;
      if (notePage) {
        pageRequest.url = link.address;
      } else {
        WebRequestParams shortLinkRequest;
        shortLinkRequest.url = link.address;
        shortLinkRequest.noRedirect = true;
        const WebResponse shortLinkAnswer = WebRequest(shortLinkRequest);
        pageRequest.url = NoteAddress(shortLinkAnswer);
        shortLinkWhy = ShortLinkFailureOf(shortLinkAnswer, pageRequest.url);
      }
      const Text noteId = notePage ? link.noteId : NoteIdOf(pageRequest.url);
      if (!noteId.empty() && !notesSeen.insert(noteId).second) continue;
      pageRequest.extraHeaders = Text(kNotePageUserAgent);
      // The text for the page's patterns, the bytes (UTF-8) for its state.
      WebResponse pageAnswer = WebRequest(pageRequest);
      const std::optional<NoteReadFailure> why =
          WhyNotRead(shortLinkWhy, NotePageFailureOf(pageAnswer));
      const Text page = std::move(pageAnswer.text);
      Bytes pageBytes = std::move(pageAnswer.responseBytes).value_or(Bytes());
      pageAnswer = {};

      clearBox =
          SaveNote(regex, page, std::move(pageBytes), pageRequest.url, window, settings, why);
    }
  }
  // Once the last note's pictures are started, as for a paste of one note.
  if (clearBox) window.ClearShareText();
}

}  // namespace

}  // namespace xhs
