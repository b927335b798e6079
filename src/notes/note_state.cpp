#include "notes/note_state.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "text/codepage.hpp"
#include "text/cp936_tables.hpp"
#include "text/text_search.hpp"

namespace xhs {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kStateStart = "window.__INITIAL_STATE__=";
constexpr std::string_view kStateEnd = "</script>";

// The state's text as the script holds it, or nullopt when the page has none.
std::optional<std::string_view> StateText(std::string_view page) {
  const Position start = FindText(page, kStateStart);
  if (start == kNotFound) return std::nullopt;
  const Position from = start + static_cast<Position>(kStateStart.size());
  const Position end = FindText(page, kStateEnd, from);
  if (end == kNotFound) return std::nullopt;
  std::string_view state =
      page.substr(static_cast<std::size_t>(from) - 1, static_cast<std::size_t>(end - from));
  // The statement's ';' and blanks: bytes no pair holds, so the end is a character's.
  while (!state.empty() && (state.back() == ';' || state.back() == ' ' || state.back() == '\t' ||
                            state.back() == '\r' || state.back() == '\n')) {
    state.remove_suffix(1);
  }
  return state;
}

// The state's characters as UTF-16 units for the parser, widened a piece at a time, with
// each bare `undefined` (outside strings) read as `null`. The page is held once: only a
// piece is ever widened.
class StateUnitSource {
 public:
  explicit StateUnitSource(std::string_view state) : rest_(state) { Fill(); }

  bool Done() const { return next_ == units_.size(); }
  char16_t Current() const { return units_[next_]; }
  void Advance() {
    if (++next_ == units_.size()) Fill();
  }

 private:
  static constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

  void Fill() {
    next_ = 0;
    units_.clear();
    if (rest_.empty()) return;
    // A piece ends behind a byte below 0x40, which no pair holds: it ends between
    // characters, and a word such as `undefined` never spans two pieces.
    std::size_t end = std::min(kPieceBytes, rest_.size());
    while (end < rest_.size() && static_cast<unsigned char>(rest_[end - 1]) >= 0x40) ++end;
    const std::string_view piece = rest_.substr(0, end);
    rest_.remove_prefix(end);
    units_.resize(piece.size());
    units_.resize(WidenCp936(piece, units_.data()));
    ReadUndefinedAsNull();
  }

  void ReadUndefinedAsNull() {
    static constexpr std::u16string_view kUndefined = u"undefined";
    static constexpr std::u16string_view kNull = u"null";
    const std::size_t n = units_.size();
    std::size_t out = 0;
    for (std::size_t in = 0; in < n;) {
      const char16_t unit = units_[in];
      if (inString_) {
        if (escaped_) {
          escaped_ = false;
        } else if (unit == u'\\') {
          escaped_ = true;
        } else if (unit == u'"') {
          inString_ = false;
        }
      } else if (unit == u'"') {
        inString_ = true;
      } else if (unit == u'u' &&
                 std::u16string_view(units_).substr(in, kUndefined.size()) == kUndefined) {
        // Outside a string any other word is an error anyway, so no word boundary is
        // looked for.
        std::copy(kNull.begin(), kNull.end(), units_.begin() + static_cast<std::ptrdiff_t>(out));
        out += kNull.size();
        in += kUndefined.size();
        continue;
      }
      units_[out++] = units_[in++];
    }
    units_.resize(out);
  }

  std::string_view rest_;
  std::u16string units_;
  std::size_t next_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
};

// The input iterator nlohmann reads through; its UTF-16 units it turns into UTF-8 itself.
class StateUnits {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char16_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const char16_t*;
  using reference = char16_t;

  StateUnits() = default;
  explicit StateUnits(StateUnitSource& source) : source_(&source) {}

  char16_t operator*() const { return source_->Current(); }
  StateUnits& operator++() {
    source_->Advance();
    return *this;
  }
  bool operator==(const StateUnits& other) const { return AtEnd() == other.AtEnd(); }

 private:
  bool AtEnd() const { return source_ == nullptr || source_->Done(); }

  StateUnitSource* source_ = nullptr;
};

// What a container of the state is to us, told by its key and its parent's role.
enum class Role {
  kOther,
  kRoot,
  kStateNote,   // state.note
  kDetailMap,   // state.note.noteDetailMap
  kDetailItem,  // one entry of it, holding the note
  kVideo,       // an object's "video"
  kConsumer,    // video.consumer
  kMedia,       // video.media
  kStream,      // media.stream, or a picture's stream
  kStreamList,  // stream.h264 and the like
  kStreamEntry,
  kBackupUrls,
  kImageList,  // an object's "imageList"
  kImage,
};

// At equal size the older codec is taken first: it plays everywhere.
constexpr std::string_view kCodecs[] = {"h264", "h265", "h266", "av1"};

// A stream entry that has a master address; strings in UTF-8 until one is kept.
struct Candidate {
  std::uint64_t area = 0;
  int codec = 0;
  std::string masterUrl;
  std::vector<std::string> backupUrls;
};

VideoStream ToVideoStream(const Candidate& candidate) {
  VideoStream stream;
  stream.masterUrl = Utf8ToCp936(candidate.masterUrl);
  for (const std::string& url : candidate.backupUrls) stream.backupUrls.push_back(Utf8ToCp936(url));
  return stream;
}

// What an object holding "video" or "imageList" says, as a note would.
struct NoteFacts {
  bool hasVideoKey = false;
  std::optional<VideoStream> video;
  std::vector<std::pair<Text, VideoStream>> clips;
};

struct Frame {
  Role role = Role::kOther;
  bool array = false;
  // Objects: the key whose value comes next.
  std::string key;
  // Objects, in the order they open: document order for the fallback note.
  std::size_t ordinal = 0;
  int codec = 0;  // kStreamList
  // Detail items: their id; the note object of one: that id, and that it is one.
  std::string id;
  bool detailNote = false;
  // kVideo and kConsumer.
  bool videoKey = false;
  // kStream collects its best entry; kMedia and kImage take it from their stream.
  std::optional<Candidate> best;
  // kStreamEntry.
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::string masterUrl;
  std::vector<std::string> backupUrls;
  // kImage.
  std::string urlDefault;
  bool livePhoto = false;
  // Any object: it holds a "video" object or an "imageList" list.
  std::optional<NoteFacts> facts;
};

// Missing, negative or not a number: 0. Large values are capped so that an area fits.
constexpr std::uint64_t kMaxSide = std::uint64_t{1} << 31;
std::uint64_t Side(double value) {
  if (!(value > 0)) return 0;
  return value >= static_cast<double>(kMaxSide) ? kMaxSide : static_cast<std::uint64_t>(value);
}

// Reads the state's events, keeping only what the note's facts need: no value of the state
// is built, so the memory it takes is that of its deepest nesting and of what is kept.
class StateReader : public nlohmann::json_sax<Json> {
 public:
  explicit StateReader(Role rootRole) : rootRole_(rootRole) {}

  // Which note: state.note.noteDetailMap[state.note.firstNoteId], or its first entry when
  // that id is not there, and its "note". A page without that path gives the first object
  // (in document order, at any depth) holding a "video" object or an "imageList" list, as
  // older pages wrote state.note.note.
  std::optional<NoteFacts> TakeNote() {
    if (!detailNotes_.empty()) {
      for (auto& [id, facts] : detailNotes_) {
        if (firstNoteId_ && id == *firstNoteId_) return std::move(facts);
      }
      return std::move(detailNotes_.front().second);
    }
    return std::move(fallback_);
  }
  std::optional<Candidate> TakeRootStream() { return std::move(rootStream_); }

  bool null() override { return true; }
  bool boolean(bool value) override {
    Frame* frame = Top();
    if (frame && !frame->array && frame->role == Role::kImage && frame->key == "livePhoto")
      frame->livePhoto = value;
    return true;
  }
  bool number_integer(number_integer_t value) override {
    return Number(static_cast<double>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Number(static_cast<double>(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return Number(value); }
  bool string(string_t& value) override {
    Frame* frame = Top();
    if (!frame) return true;
    if (frame->array) {
      if (frame->role == Role::kBackupUrls && !value.empty())
        frame->backupUrls.push_back(std::move(value));
      return true;
    }
    switch (frame->role) {
      case Role::kStateNote:
        if (frame->key == "firstNoteId") firstNoteId_ = std::move(value);
        break;
      case Role::kVideo:
      case Role::kConsumer:
        if (frame->key == "originVideoKey" && !value.empty()) frame->videoKey = true;
        break;
      case Role::kStreamEntry:
        if (frame->key == "masterUrl") frame->masterUrl = std::move(value);
        break;
      case Role::kImage:
        if (frame->key == "urlDefault") frame->urlDefault = std::move(value);
        break;
      default:
        break;
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override {
    Frame frame;
    frame.ordinal = objects_++;
    const Frame* parent = Top();
    if (!parent) {
      frame.role = rootRole_;
    } else if (parent->array) {
      if (parent->role == Role::kStreamList) frame.role = Role::kStreamEntry;
      if (parent->role == Role::kImageList) frame.role = Role::kImage;
    } else {
      frame.role = ObjectRole(*parent);
      if (parent->role == Role::kDetailItem && parent->key == "note") {
        frame.detailNote = true;
        frame.id = parent->id;
      }
      if (frame.role == Role::kDetailItem) frame.id = parent->key;
    }
    stack_.push_back(std::move(frame));
    return true;
  }
  bool key(string_t& value) override {
    stack_.back().key = std::move(value);
    return true;
  }
  bool end_object() override {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Frame* parent = Top();
    switch (frame.role) {
      case Role::kStreamEntry:
        // Its list's stream: the frame below the list.
        if (!frame.masterUrl.empty() && stack_.size() >= 2) {
          Frame& stream = stack_[stack_.size() - 2];
          if (stream.role == Role::kStream) Offer(stream, frame, parent->codec);
        }
        break;
      case Role::kStream:
        if (!parent) {
          rootStream_ = std::move(frame.best);
        } else if (frame.best && (parent->role == Role::kMedia || parent->role == Role::kImage)) {
          parent->best = std::move(frame.best);
        }
        break;
      case Role::kMedia:
        if (frame.best && parent && parent->role == Role::kVideo)
          parent->best = std::move(frame.best);
        break;
      case Role::kConsumer:
        if (frame.videoKey && parent && parent->role == Role::kVideo) parent->videoKey = true;
        break;
      case Role::kVideo: {
        NoteFacts& facts = FactsOf(*parent);
        facts.hasVideoKey = facts.hasVideoKey || frame.videoKey;
        if (frame.best) facts.video = ToVideoStream(*frame.best);
        break;
      }
      case Role::kImage:
        // The list's owner: the frame below the list.
        if (frame.livePhoto && frame.best && !frame.urlDefault.empty() && stack_.size() >= 2) {
          FactsOf(stack_[stack_.size() - 2])
              .clips.emplace_back(Utf8ToCp936(frame.urlDefault), ToVideoStream(*frame.best));
        }
        break;
      default:
        break;
    }
    if (frame.detailNote) {
      detailNotes_.emplace_back(std::move(frame.id),
                                frame.facts ? std::move(*frame.facts) : NoteFacts{});
    } else if (frame.facts && (!fallback_ || frame.ordinal < fallbackOrdinal_)) {
      // An object ending after the one kept and opened before it holds it.
      fallback_ = std::move(frame.facts);
      fallbackOrdinal_ = frame.ordinal;
    }
    return true;
  }

  bool start_array(std::size_t) override {
    Frame frame;
    frame.array = true;
    const Frame* parent = Top();
    if (parent && !parent->array) {
      if (parent->key == "imageList") {
        frame.role = Role::kImageList;
      } else if (parent->role == Role::kStream) {
        const auto codec = std::find(std::begin(kCodecs), std::end(kCodecs), parent->key);
        if (codec != std::end(kCodecs)) {
          frame.role = Role::kStreamList;
          frame.codec = static_cast<int>(codec - std::begin(kCodecs));
        }
      } else if (parent->role == Role::kStreamEntry && parent->key == "backupUrls") {
        frame.role = Role::kBackupUrls;
      }
    }
    stack_.push_back(std::move(frame));
    return true;
  }
  bool end_array() override {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    Frame* parent = Top();
    if (frame.role == Role::kBackupUrls) {
      parent->backupUrls = std::move(frame.backupUrls);
    } else if (frame.role == Role::kImageList) {
      FactsOf(*parent);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  Frame* Top() { return stack_.empty() ? nullptr : &stack_.back(); }

  static Role ObjectRole(const Frame& parent) {
    const std::string& key = parent.key;
    if (key == "video") return Role::kVideo;
    switch (parent.role) {
      case Role::kRoot:
        return key == "note" ? Role::kStateNote : Role::kOther;
      case Role::kStateNote:
        return key == "noteDetailMap" ? Role::kDetailMap : Role::kOther;
      case Role::kDetailMap:
        return Role::kDetailItem;
      case Role::kVideo:
        if (key == "consumer") return Role::kConsumer;
        return key == "media" ? Role::kMedia : Role::kOther;
      case Role::kMedia:
      case Role::kImage:
        return key == "stream" ? Role::kStream : Role::kOther;
      default:
        return Role::kOther;
    }
  }

  static NoteFacts& FactsOf(Frame& holder) {
    if (!holder.facts) holder.facts.emplace();
    return *holder.facts;
  }

  // The largest width × height; at equal size the codec listed first in kCodecs, then the
  // entry met first.
  static void Offer(Frame& stream, Frame& entry, int codec) {
    const std::uint64_t area = entry.width * entry.height;
    if (stream.best &&
        (area < stream.best->area || (area == stream.best->area && codec >= stream.best->codec)))
      return;
    stream.best = Candidate{area, codec, std::move(entry.masterUrl), std::move(entry.backupUrls)};
  }

  bool Number(double value) {
    Frame* frame = Top();
    if (frame && !frame->array && frame->role == Role::kStreamEntry) {
      if (frame->key == "width") frame->width = Side(value);
      if (frame->key == "height") frame->height = Side(value);
    }
    return true;
  }

  Role rootRole_;
  std::vector<Frame> stack_;
  std::size_t objects_ = 0;
  std::optional<std::string> firstNoteId_;
  std::vector<std::pair<std::string, NoteFacts>> detailNotes_;
  std::optional<NoteFacts> fallback_;
  std::size_t fallbackOrdinal_ = 0;
  std::optional<Candidate> rootStream_;
};

// Runs the reader over a state's text; false when the text is not a whole JSON value
// (with `undefined` for null).
bool ReadState(std::string_view state, StateReader& reader) {
  StateUnitSource source(state);
  try {
    return Json::sax_parse(StateUnits(source), StateUnits(), &reader);
  } catch (const Json::exception&) {
    return false;
  }
}

}  // namespace

const VideoStream* NoteState::ClipOf(std::string_view pictureAddress) const {
  const auto clip =
      std::lower_bound(clips.begin(), clips.end(), pictureAddress,
                       [](const std::pair<Text, VideoStream>& entry, std::string_view address) {
                         return std::string_view(entry.first) < address;
                       });
  return clip != clips.end() && clip->first == pictureAddress ? &clip->second : nullptr;
}

NoteState ReadNoteState(std::string_view page) {
  NoteState state;
  const std::optional<std::string_view> text = StateText(page);
  if (!text) return state;
  StateReader reader(Role::kRoot);
  if (!ReadState(*text, reader)) return state;
  state.read = true;
  if (std::optional<NoteFacts> note = reader.TakeNote()) {
    state.hasVideoKey = note->hasVideoKey;
    state.video = std::move(note->video);
    state.clips = std::move(note->clips);
    std::stable_sort(state.clips.begin(), state.clips.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return state;
}

namespace detail {

std::optional<VideoStream> BestStream(std::string_view streamObject) {
  StateReader reader(Role::kStream);
  if (!ReadState(streamObject, reader)) return std::nullopt;
  const std::optional<Candidate> best = reader.TakeRootStream();
  if (!best) return std::nullopt;
  return ToVideoStream(*best);
}

}  // namespace detail

}  // namespace xhs
