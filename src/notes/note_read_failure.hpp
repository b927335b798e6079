#pragma once

namespace xhs {

// Why a note could not be read, as far as the run can tell: what the user can do about it
// differs (retry, pass the check in a browser, ask for a fresh link, give up).
enum class NoteReadFailure {
  kUnknown,       // the page came, but held nothing to save
  kNetwork,       // the short link's or the page's request could not be made or broke off
  kBadLink,       // the short link leads to no note
  kNoteGone,      // the note is deleted, private, or the service's 404 page
  kVerification,  // the service asks for a check before it shows the note
};

}  // namespace xhs
