#include "notes/note_state_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "notes/note_state_units.hpp"
#include "text/codepage.hpp"

namespace xhs::detail {

namespace {

using Json = nlohmann::json;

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
  // (in document order, at any depth) holding a "video" object or an "imageList" list, such
  // as state.note.note.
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

}  // namespace

std::optional<StateFacts> ReadStateFacts(std::string_view state, StateRoot root) {
  StateReader reader(root == StateRoot::kPageState ? Role::kRoot : Role::kStream);
  StateUnitSource source(state);
  bool whole = false;
  try {
    whole = Json::sax_parse(StateUnits(source), StateUnits(), &reader);
  } catch (const Json::exception&) {
    whole = false;
  }
  if (!whole) return std::nullopt;
  StateFacts facts;
  if (root == StateRoot::kPageState) {
    facts.note = reader.TakeNote();
  } else if (const std::optional<Candidate> best = reader.TakeRootStream()) {
    facts.stream = ToVideoStream(*best);
  }
  return facts;
}

}  // namespace xhs::detail
