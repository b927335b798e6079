#include "notes/note_state_reader.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "text/codepage.hpp"

namespace xhs::detail {

namespace {

// ---- The text's pieces: strings as written between their quotes, decoded when kept.

// A string's bytes between its quotes, as written; Decode gives its value.
using RawString = std::string_view;

void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::uint32_t HexValue(std::string_view four) {
  std::uint32_t value = 0;
  for (const char c : four) {
    const unsigned digit =
        c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a') + 10;
    value = value * 16 + digit;
  }
  return value;
}

// The value of a string the scanner passed: its escapes are whole. A surrogate without
// its other half, which JavaScript keeps and UTF-8 cannot hold, becomes U+FFFD.
std::string Decode(RawString raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t slash = raw.find('\\', i);
    out.append(raw.substr(i, slash - i));
    if (slash == RawString::npos) break;
    const char kind = raw[slash + 1];
    i = slash + 2;
    switch (kind) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t code = HexValue(raw.substr(i, 4));
        i += 4;
        if (code >= 0xD800 && code < 0xDC00 && i + 6 <= raw.size() && raw[i] == '\\' &&
            raw[i + 1] == 'u') {
          const std::uint32_t low = HexValue(raw.substr(i + 2, 4));
          if (low >= 0xDC00 && low < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        AppendUtf8(out, code >= 0xD800 && code < 0xE000 ? 0xFFFD : code);
        break;
      }
      default:  // '"', '\\', '/'
        out += kind;
        break;
    }
  }
  return out;
}

// Bytes that are no UTF-8 (the page's bytes are the server's) become U+FFFD, so that what
// the note says is text a reader can show.
std::string ValidUtf8(std::string text) {
  auto continuation = [&](std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  auto second = [&](std::size_t at) { return static_cast<unsigned char>(text[at + 1]); };
  std::string out;
  bool replaced = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = continuation(i + 1) ? 2 : 0;
    } else if (lead >= 0xE0 && lead < 0xF0 && continuation(i + 1) && continuation(i + 2)) {
      const bool overlong = lead == 0xE0 && second(i) < 0xA0;
      const bool surrogate = lead == 0xED && second(i) >= 0xA0;
      length = overlong || surrogate ? 0 : 3;
    } else if (lead >= 0xF0 && lead < 0xF5 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3)) {
      const bool overlong = lead == 0xF0 && second(i) < 0x90;
      const bool beyond = lead == 0xF4 && second(i) >= 0x90;
      length = overlong || beyond ? 0 : 4;
    }
    if (length == 0) {
      if (!replaced) out.assign(text, 0, i);
      replaced = true;
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (replaced) out.append(text, i, length);
    i += length;
  }
  return replaced ? out : text;
}

// ---- What the reader keeps.

// What a container of the state is to us, told by its key and its parent's role.
enum class Role : std::uint8_t {
  kOther,
  kRoot,
  kStateNote,   // state.note
  kDetailMap,   // state.note.noteDetailMap
  kDetailItem,  // one entry of it, holding the note
  kNoteIds,     // state.note.noteIds
  kVideo,       // an object's "video"
  kConsumer,    // video.consumer
  kMedia,       // video.media
  kStream,      // media.stream, or a picture's stream
  kStreamList,  // stream.h264 and the like
  kStreamEntry,
  kBackupUrls,
  kImageList,  // an object's "imageList"
  kImage,
  kUser,     // an object's "user"
  kTagList,  // an object's "tagList"
  kTag,
};

// At equal size the older codec is taken first: it plays everywhere.
constexpr std::string_view kCodecs[] = {"h264", "h265", "h266", "av1"};

// The key the service writes for a note it has not got.
constexpr std::string_view kNoNoteKey = "undefined";

// A stream entry that has a master address; its strings as written.
struct Candidate {
  std::uint64_t area = 0;
  int codec = 0;
  RawString masterUrl;
  std::vector<RawString> backupUrls;
};

VideoStream ToVideoStream(const Candidate& candidate) {
  VideoStream stream;
  stream.masterUrl = Utf8ToCp936(Decode(candidate.masterUrl));
  for (const RawString url : candidate.backupUrls)
    stream.backupUrls.push_back(Utf8ToCp936(Decode(url)));
  return stream;
}

struct Frame {
  Role role = Role::kOther;
  bool array = false;
  // Objects: the key whose value comes next, as written, or decoded when it had escapes.
  std::string_view rawKey;
  std::string decodedKey;
  bool keyDecoded = false;
  std::string_view Key() const { return keyDecoded ? std::string_view(decodedKey) : rawKey; }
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
  RawString masterUrl;
  std::vector<RawString> backupUrls;  // also kBackupUrls
  // kImage.
  RawString urlDefault;
  bool livePhoto = false;
  // What an object says, should it be the note; kUser and kTag keep their name here.
  RawString title;
  RawString desc;
  RawString name;
  std::optional<std::int64_t> timeMs;
  // Where its tags start in the reader's list of tag names.
  std::size_t tagsBegin = 0;
  // kNoteIds: its entries, and how many of them are "undefined".
  std::size_t ids = 0;
  std::size_t undefinedIds = 0;
  // Any object: it holds a "video" object or an "imageList" list.
  std::unique_ptr<NoteFacts> facts;
};

// Missing, negative or not a number: 0. Large values are capped so that an area fits.
constexpr std::uint64_t kMaxSide = std::uint64_t{1} << 31;
std::uint64_t Side(double value) {
  if (!(value > 0)) return 0;
  return value >= static_cast<double>(kMaxSide) ? kMaxSide : static_cast<std::uint64_t>(value);
}

// A number as written: its value as a double, or as a whole number of milliseconds.
double NumberValue(std::string_view number) {
  double value = 0;
  std::from_chars(number.data(), number.data() + number.size(), value);
  return value;
}
std::optional<std::int64_t> WholeNumber(std::string_view number) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc() && end == number.data() + number.size()) return value;
  const double real = NumberValue(number);
  if (std::isfinite(real) && real == std::floor(real) && std::fabs(real) < 9.2e18)
    return static_cast<std::int64_t>(real);
  return std::nullopt;
}

// Reads a state in one pass over its bytes, keeping only what the note's facts need: no
// value of the state is built, so the memory it takes is that of its nesting (bounded) and
// of what is kept. The grammar is JSON's, with JavaScript's four words for null.
class StateReader {
 public:
  StateReader(std::string_view text, Role rootRole)
      : at_(text.data()), end_(text.data() + text.size()), rootRole_(rootRole) {}

  // True when the text is one whole value, nested no deeper than kMaxStateDepth.
  bool Read();

  // Which note: state.note.noteDetailMap[state.note.firstNoteId], or its first entry when
  // that id is not there, and its "note". A page without that path gives the first object
  // (in document order, at any depth) holding a "video" object or an "imageList" list, such
  // as state.note.note. None when the state names no note.
  std::optional<NoteFacts> TakeNote() {
    if (!detailNotes_.empty()) {
      for (auto& [id, facts] : detailNotes_) {
        if (firstNoteId_ && id == *firstNoteId_) return std::move(facts);
      }
      return std::move(detailNotes_.front().second);
    }
    if (NoNote()) return std::nullopt;
    return std::move(fallback_);
  }
  bool NoNote() const {
    return detailNotes_.empty() && (detailMapSeen_ || (ids_ > 0 && undefinedIds_ == ids_));
  }
  std::optional<Candidate> TakeRootStream() { return std::move(rootStream_); }

 private:
  // ---- The scanner.

  void SkipBlanks() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  bool Word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0)
      return false;
    at_ += word.size();
    return true;
  }
  // The string starting after its opening quote; at_ ends behind its closing quote.
  bool ScanString(RawString& raw, bool& escaped);
  bool ScanNumber(std::string_view& number);
  // A member's key and its colon, with the blanks after each.
  bool ReadKey();

  // ---- What each piece means to the note.

  Frame* Top() { return stack_.empty() ? nullptr : &stack_.back(); }
  void OnString(RawString value);
  void OnNumber(std::string_view number);
  void OnBoolean(bool value);
  void OnKey(RawString raw, bool escaped) {
    Frame& frame = stack_.back();
    frame.keyDecoded = escaped;
    if (escaped) {
      frame.decodedKey = Decode(raw);
    } else {
      frame.rawKey = raw;
    }
  }
  void StartObject();
  void EndObject();
  void StartArray();
  void EndArray();

  static Role ObjectRole(const Frame& parent) {
    const std::string_view key = parent.Key();
    if (key == "video") return Role::kVideo;
    if (key == "user") return Role::kUser;
    switch (parent.role) {
      case Role::kRoot:
        return key == "note" ? Role::kStateNote : Role::kOther;
      case Role::kStateNote:
        return key == "noteDetailMap" ? Role::kDetailMap : Role::kOther;
      case Role::kDetailMap:
        return key == kNoNoteKey ? Role::kOther : Role::kDetailItem;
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
    if (!holder.facts) holder.facts = std::make_unique<NoteFacts>();
    return *holder.facts;
  }

  // The largest width × height; at equal size the codec listed first in kCodecs, then the
  // entry met first.
  static void Offer(Frame& stream, Frame& entry, int codec) {
    const std::uint64_t area = entry.width * entry.height;
    if (stream.best &&
        (area < stream.best->area || (area == stream.best->area && codec >= stream.best->codec)))
      return;
    stream.best = Candidate{area, codec, entry.masterUrl, std::move(entry.backupUrls)};
  }

  // What the object of frame says, should it be the note.
  NoteText SaysOf(const Frame& frame) const {
    NoteText says;
    says.title = ValidUtf8(Decode(frame.title));
    says.author = ValidUtf8(Decode(frame.name));
    says.timeMs = frame.timeMs;
    for (std::size_t i = frame.tagsBegin; i < tagNames_.size(); ++i) {
      std::string tag = ValidUtf8(Decode(tagNames_[i]));
      if (!tag.empty()) says.tags.push_back(std::move(tag));
    }
    says.text = ValidUtf8(Decode(frame.desc));
    return says;
  }

  const char* at_;
  const char* end_;
  Role rootRole_;
  std::vector<Frame> stack_;
  std::size_t objects_ = 0;
  std::optional<std::string> firstNoteId_;
  std::vector<std::pair<std::string, NoteFacts>> detailNotes_;
  bool detailMapSeen_ = false;
  std::size_t ids_ = 0;
  std::size_t undefinedIds_ = 0;
  std::optional<NoteFacts> fallback_;
  std::size_t fallbackOrdinal_ = 0;
  std::optional<Candidate> rootStream_;
  // The tagList names of the objects still open, as written.
  std::vector<RawString> tagNames_;
};

bool StateReader::ScanString(RawString& raw, bool& escaped) {
  const char* const start = at_;
  escaped = false;
  for (;;) {
    // Eight bytes at a time up to the first quote, backslash or control byte.
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kOnes = 0x0101010101010101u;
      constexpr std::uint64_t kHighs = 0x8080808080808080u;
      while (end_ - at_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at_, 8);
        const std::uint64_t quote = word ^ (kOnes * '"');
        const std::uint64_t slash = word ^ (kOnes * '\\');
        const std::uint64_t stops = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) |
                                    ((word - kOnes * 0x20) & ~word);
        const std::uint64_t found = stops & kHighs;
        if (found != 0) {
          at_ += std::countr_zero(found) / 8;
          break;
        }
        at_ += 8;
      }
    }
    while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20)
      ++at_;
    if (at_ == end_) return false;
    const char c = *at_;
    if (c == '"') {
      raw = RawString(start, static_cast<std::size_t>(at_ - start));
      ++at_;
      return true;
    }
    if (c != '\\' || end_ - at_ < 2) return false;
    escaped = true;
    switch (at_[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        at_ += 2;
        break;
      case 'u':
        if (end_ - at_ < 6 || !std::all_of(at_ + 2, at_ + 6, [](char h) {
              return std::isxdigit(static_cast<unsigned char>(h));
            }))
          return false;
        at_ += 6;
        break;
      default:
        return false;
    }
  }
}

bool StateReader::ScanNumber(std::string_view& number) {
  const char* const start = at_;
  auto digits = [&] {
    const char* const from = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != from;
  };
  if (at_ != end_ && *at_ == '-') ++at_;
  if (at_ != end_ && *at_ == '0') {
    ++at_;
  } else if (!digits()) {
    return false;
  }
  if (at_ != end_ && *at_ == '.') {
    ++at_;
    if (!digits()) return false;
  }
  if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
    ++at_;
    if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    if (!digits()) return false;
  }
  number = std::string_view(start, static_cast<std::size_t>(at_ - start));
  return true;
}

bool StateReader::Read() {
  SkipBlanks();
  // A value is due, then what may follow it, until the outermost container closes.
  for (;;) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
      case '[': {
        if (stack_.size() == kMaxStateDepth) return false;
        const bool object = *at_ == '{';
        ++at_;
        object ? StartObject() : StartArray();
        SkipBlanks();
        if (at_ != end_ && *at_ == (object ? '}' : ']')) {
          ++at_;
          object ? EndObject() : EndArray();
          break;
        }
        if (!object) continue;
        if (!ReadKey()) return false;
        continue;
      }
      case '"': {
        ++at_;
        RawString value;
        bool escaped = false;
        if (!ScanString(value, escaped)) return false;
        OnString(value);
        break;
      }
      case 't':
        if (!Word("true")) return false;
        OnBoolean(true);
        break;
      case 'f':
        if (!Word("false")) return false;
        OnBoolean(false);
        break;
      // null, and JavaScript's words that a state may hold where a value stands.
      case 'n':
        if (!Word("null")) return false;
        break;
      case 'u':
        if (!Word("undefined")) return false;
        break;
      case 'N':
        if (!Word("NaN")) return false;
        break;
      case 'I':
        if (!Word("Infinity")) return false;
        break;
      default: {
        if (Word("-Infinity")) break;
        std::string_view number;
        if (!ScanNumber(number)) return false;
        OnNumber(number);
        break;
      }
    }
    // After a value: the container goes on or closes.
    for (;;) {
      SkipBlanks();
      if (stack_.empty()) return at_ == end_;
      if (at_ == end_) return false;
      const bool array = stack_.back().array;
      if (*at_ == (array ? ']' : '}')) {
        ++at_;
        array ? EndArray() : EndObject();
        continue;
      }
      if (*at_ != ',') return false;
      ++at_;
      SkipBlanks();
      if (!array && !ReadKey()) return false;
      break;
    }
  }
}

bool StateReader::ReadKey() {
  if (at_ == end_ || *at_ != '"') return false;
  ++at_;
  RawString key;
  bool escaped = false;
  if (!ScanString(key, escaped)) return false;
  OnKey(key, escaped);
  SkipBlanks();
  if (at_ == end_ || *at_ != ':') return false;
  ++at_;
  SkipBlanks();
  return true;
}

void StateReader::OnBoolean(bool value) {
  Frame* frame = Top();
  if (frame && !frame->array && frame->role == Role::kImage && frame->Key() == "livePhoto")
    frame->livePhoto = value;
}

void StateReader::OnNumber(std::string_view number) {
  Frame* frame = Top();
  if (!frame || frame->array) return;
  if (frame->role == Role::kStreamEntry) {
    if (frame->Key() == "width") frame->width = Side(NumberValue(number));
    if (frame->Key() == "height") frame->height = Side(NumberValue(number));
  } else if (frame->Key() == "time") {
    frame->timeMs = WholeNumber(number);
  }
}

void StateReader::OnString(RawString value) {
  Frame* frame = Top();
  if (!frame) return;
  if (frame->array) {
    if (frame->role == Role::kBackupUrls && !value.empty()) {
      frame->backupUrls.push_back(value);
    } else if (frame->role == Role::kNoteIds) {
      ++frame->ids;
      if (value == kNoNoteKey) ++frame->undefinedIds;
    }
    return;
  }
  const std::string_view key = frame->Key();
  switch (frame->role) {
    case Role::kStateNote:
      if (key == "firstNoteId") firstNoteId_ = Decode(value);
      break;
    case Role::kVideo:
    case Role::kConsumer:
      if (key == "originVideoKey" && !value.empty()) frame->videoKey = true;
      break;
    case Role::kStreamEntry:
      if (key == "masterUrl") frame->masterUrl = value;
      break;
    case Role::kImage:
      if (key == "urlDefault") frame->urlDefault = value;
      break;
    case Role::kUser:
      if (key == "nickname") frame->name = value;
      break;
    case Role::kTag:
      if (key == "name") frame->name = value;
      break;
    default:
      break;
  }
  // Any object may turn out to be the note.
  if (key == "title") {
    frame->title = value;
  } else if (key == "desc") {
    frame->desc = value;
  }
}

void StateReader::StartObject() {
  Frame& frame = stack_.emplace_back();
  frame.ordinal = objects_++;
  frame.tagsBegin = tagNames_.size();
  const Frame* parent = stack_.size() >= 2 ? &stack_[stack_.size() - 2] : nullptr;
  if (!parent) {
    frame.role = rootRole_;
  } else if (parent->array) {
    if (parent->role == Role::kStreamList) frame.role = Role::kStreamEntry;
    if (parent->role == Role::kImageList) frame.role = Role::kImage;
    if (parent->role == Role::kTagList) frame.role = Role::kTag;
  } else {
    frame.role = ObjectRole(*parent);
    if (parent->role == Role::kDetailItem && parent->Key() == "note") {
      frame.detailNote = true;
      frame.id = parent->id;
    }
    if (frame.role == Role::kDetailItem) frame.id = parent->Key();
    if (frame.role == Role::kDetailMap) detailMapSeen_ = true;
  }
}

void StateReader::EndObject() {
  Frame& frame = stack_.back();
  Frame* parent = stack_.size() >= 2 ? &stack_[stack_.size() - 2] : nullptr;
  switch (frame.role) {
    case Role::kStreamEntry:
      // Its list's stream: the frame below the list.
      if (!frame.masterUrl.empty() && stack_.size() >= 3) {
        Frame& stream = stack_[stack_.size() - 3];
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
      if (frame.livePhoto && frame.best && !frame.urlDefault.empty() && stack_.size() >= 3) {
        FactsOf(stack_[stack_.size() - 3])
            .clips.emplace_back(Utf8ToCp936(Decode(frame.urlDefault)), ToVideoStream(*frame.best));
      }
      break;
    case Role::kUser:
      if (parent) parent->name = frame.name;
      break;
    default:
      break;
  }
  const bool keep =
      frame.detailNote || (frame.facts && (!fallback_ || frame.ordinal < fallbackOrdinal_));
  if (keep) {
    NoteFacts facts = frame.facts ? std::move(*frame.facts) : NoteFacts{};
    facts.says = SaysOf(frame);
    if (frame.detailNote) {
      detailNotes_.emplace_back(std::move(frame.id), std::move(facts));
    } else {
      // An object ending after the one kept and opened before it holds it.
      fallback_ = std::move(facts);
      fallbackOrdinal_ = frame.ordinal;
    }
  }
  // Its own tags and those of what it held are no other object's.
  tagNames_.resize(frame.tagsBegin);
  if (frame.role == Role::kTag && !frame.name.empty()) tagNames_.push_back(frame.name);
  stack_.pop_back();
}

void StateReader::StartArray() {
  Frame& frame = stack_.emplace_back();
  frame.array = true;
  const Frame* parent = stack_.size() >= 2 ? &stack_[stack_.size() - 2] : nullptr;
  if (parent && !parent->array) {
    if (parent->Key() == "imageList") {
      frame.role = Role::kImageList;
    } else if (parent->Key() == "tagList") {
      frame.role = Role::kTagList;
    } else if (parent->role == Role::kStream) {
      const auto codec = std::find(std::begin(kCodecs), std::end(kCodecs), parent->Key());
      if (codec != std::end(kCodecs)) {
        frame.role = Role::kStreamList;
        frame.codec = static_cast<int>(codec - std::begin(kCodecs));
      }
    } else if (parent->role == Role::kStreamEntry && parent->Key() == "backupUrls") {
      frame.role = Role::kBackupUrls;
    } else if (parent->role == Role::kStateNote && parent->Key() == "noteIds") {
      frame.role = Role::kNoteIds;
    }
  }
}

void StateReader::EndArray() {
  Frame& frame = stack_.back();
  Frame* parent = stack_.size() >= 2 ? &stack_[stack_.size() - 2] : nullptr;
  if (frame.role == Role::kBackupUrls) {
    parent->backupUrls = std::move(frame.backupUrls);
  } else if (frame.role == Role::kImageList) {
    FactsOf(*parent);
  } else if (frame.role == Role::kNoteIds) {
    ids_ = frame.ids;
    undefinedIds_ = frame.undefinedIds;
  }
  stack_.pop_back();
}

}  // namespace

std::optional<StateFacts> ReadStateFacts(std::string_view state, StateRoot root) {
  StateReader reader(state, root == StateRoot::kPageState ? Role::kRoot : Role::kStream);
  if (!reader.Read()) return std::nullopt;
  StateFacts facts;
  if (root == StateRoot::kPageState) {
    facts.noNote = reader.NoNote();
    facts.note = reader.TakeNote();
  } else if (const std::optional<Candidate> best = reader.TakeRootStream()) {
    facts.stream = ToVideoStream(*best);
  }
  return facts;
}

}  // namespace xhs::detail
