#include "notes/share_pipeline.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "http/web_request.hpp"
#include "notes/batch_folders.hpp"
#include "notes/download_jobs.hpp"
#include "notes/note_page.hpp"
#include "notes/share_links.hpp"
#include "regex/regex_object.hpp"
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

// Counts the note's pictures and their clips, then starts a job for each picture. A page
// with nothing to save is counted as no file: the start says nothing will be saved.
void SavePictures(const NotePage& note, ShareWindow& window, const Settings& settings,
                  PasteFolders& folders) {
  const std::size_t count = note.PictureCount();
  DownloadTally& tally = *window.Tally();
  // Counted before the first job starts, so no job can give the verdict before the last one
  // of this run is done.
  tally.BeginPictures(static_cast<std::uint64_t>(count + note.ClipCount()));
  for (std::size_t i = 0; i < count; ++i) {
    const VideoStream* clip = note.ClipOf(i);
    try {
      const Text pictureAddress = note.PictureAddress(i);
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
bool SaveNote(RegexObject& regex, const Text& page, Bytes pageBytes, ShareWindow& window,
              const Settings& settings, PasteFolders& folders) {
  // The bytes serve the state's reading alone, and go once it is read.
  const NotePage note(regex, page, AsView(pageBytes));
  Bytes().swap(pageBytes);
  switch (note.Holds()) {
    case NotePage::Kind::kStreamVideo:
      SaveVideo(window, settings, folders, [&](const std::filesystem::path& folder) {
        StartStreamVideoJob(note.Stream(), folder, settings, window.Tally());
      });
      return false;
    case NotePage::Kind::kKeyVideo:
      SaveVideo(window, settings, folders, [&](const std::filesystem::path& folder) {
        StartVideoJob(note.VideoKey(), folder, settings, window.Tally());
      });
      return false;
    case NotePage::Kind::kPictures:
    case NotePage::Kind::kNothing:
      break;
  }
  SavePictures(note, window, settings, folders);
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
  std::vector<Text> linksSeen;
  std::vector<Text> notesSeen;
  auto seen = [](const std::vector<Text>& list, const Text& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  PasteFolders folders;
  bool clearBox = false;
  for (const PastedLink& link : links) {
    const bool notePage = link.kind == LinkKind::kNotePage;
    if (seen(linksSeen, link.address) || (notePage && seen(notesSeen, link.noteId))) continue;
    linksSeen.push_back(link.address);

    WebRequestParams pageRequest;
    if (notePage) {
      pageRequest.url = link.address;
    } else {
      WebRequestParams shortLinkRequest;
      shortLinkRequest.url = link.address;
      shortLinkRequest.noRedirect = true;
      const WebResponse shortLinkAnswer = WebRequest(shortLinkRequest);
      pageRequest.url = NoteAddress(shortLinkAnswer);
    }
    const Text noteId = notePage ? link.noteId : NoteIdOf(pageRequest.url);
    if (!noteId.empty()) {
      if (seen(notesSeen, noteId)) continue;
      notesSeen.push_back(noteId);
    }
    pageRequest.extraHeaders = Text(kNotePageUserAgent);
    // The text for the page's patterns, the bytes (UTF-8) for its state.
    WebResponse pageAnswer = WebRequest(pageRequest);
    Text page = std::move(pageAnswer.text);
    Bytes pageBytes = std::move(pageAnswer.responseBytes).value_or(Bytes());

    clearBox = SaveNote(regex, page, std::move(pageBytes), window, settings, folders);
    folders.NoteDone();
  }
  // Once the last note's pictures are started, as for a paste of one note.
  if (clearBox) window.ClearShareText();
}

}  // namespace

}  // namespace xhs
