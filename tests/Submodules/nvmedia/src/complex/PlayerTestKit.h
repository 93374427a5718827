// What the media player's tests share: a scripted handler that hands out timed units of a video
// stream (and an audio stream) and then end-of-stream units and EndOfFile, honouring "keep_media"
// and "pos" as the stream buffer output does; and a fixture that plays such handlers through the
// player's prepare callback on a clock the test drives, recording every switch.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JumpSyncGenerator.h"
#include "NvTraceCapture.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "src/complex/player/media_player_impl.h"
#include "src/complex/player/media_player_source_impl.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::testing {

// Ten million ticks make a second, so one tick is 100 ns and kFrame25, a 25th of that, is one
// frame at 25 frames per second.
inline constexpr int64_t kSec = 10000000;
inline constexpr int64_t kFrame25 = 400000;

// The defaults give five video frames and one end-of-stream unit: six successful reads, then
// EndOfFile.
struct Script {
  int frames = 5;
  // Without a rate the video format states none and the units carry no duration, though they are
  // still spaced at 25 frames per second.
  std::optional<nvutils::Rational> rate = nvutils::Rational{25, 1};
  bool audio = false;
  bool eos = true;                     // one end-of-stream unit per stream before EndOfFile
  std::optional<int> foreign_at;       // this video unit carries a stream uid nobody bound
  bool conversion = true;              // answers IFormatConversion
};

inline Script ScriptOf(int frames, bool audio = false, bool eos = true) {
  Script script;
  script.frames = frames;
  script.audio = audio;
  script.eos = eos;
  return script;
}

// Timed units of the script: video frame i at i frames (from 0), each followed by its audio chunk.
class ScriptedHandler final : public impl::handlers::MediaHandlerBase<ScriptedHandler>, public IFormatConversion {
 public:
  // The stream descriptions come first because every unit is cloned from one of them. Two frames
  // with audio give video 0, audio 0, video 1, audio 1, then the video and audio end-of-stream
  // units, at indices 0 to 5. MediaGet's "pos" arithmetic relies on this strict alternation.
  ScriptedHandler(const Script& script, std::string name)
      : MediaHandlerBase(SpecsOf(), nullptr, name, nullptr, nullptr), script_(script) {
    video_ = StreamOf(NvObjectType::Video);
    if (script.audio) audio_ = StreamOf(NvObjectType::Audio);
    for (int i = 0; i < script.frames; ++i) {
      // An empty foreign_at compares unequal to every index, so by default no unit is foreign.
      units_.push_back(Timed(video_, i, script.foreign_at == i));
      if (audio_) units_.push_back(Timed(audio_, i, false));
    }
    if (script.eos) {
      units_.push_back(video_->Clone({}, nullptr, NvMediaFlags::kEndOfStream));
      if (audio_) units_.push_back(audio_->Clone({}, nullptr, NvMediaFlags::kEndOfStream));
    }
  }
  // Closing here, not in the base's destructor, lets virtual calls still reach this class's
  // overrides while its members exist.
  ~ScriptedHandler() override { CloseForTeardown(); }

  std::any Query(uint64_t iid) override {
    // std::any gives its value back only for the exact stored type, so the pointer is converted to
    // the interface before it is returned. shared_from_this needs the handler to be owned by a
    // shared_ptr, so create it with make_shared, as the fixture does.
    if (iid == InterfaceId<IFormatConversion> && script_.conversion)
      return std::shared_ptr<IFormatConversion>(std::static_pointer_cast<ScriptedHandler>(shared_from_this()));
    return MediaHandlerBase::Query(iid);
  }
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source, const std::shared_ptr<INode>&,
                                     const StreamUnits&) override {
    return StreamUnits{};
  }
  // The requested uids are ignored: the answer is every stream, video first.
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override {
    StreamUnits streams{video_};
    if (audio_) streams.push_back(audio_);
    return streams;
  }
  // The last unit handed out of the stream, else its description.
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t uid) const override {
    // MediaGet writes last_ under the same mutex, possibly on another thread.
    std::lock_guard guard(mutex_);
    if (auto last = last_.find(uid); last != last_.end()) return last->second;
    if (video_->UidsGet().stm_uid == uid) return video_;
    return audio_ && audio_->UidsGet().stm_uid == uid ? audio_ : nullptr;
  }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>& hints) override {
    // The hook runs before the lock is taken, so it may block or call OutputStreamGet on this
    // handler; mutex_ is not recursive, and under the lock such a call would deadlock.
    if (during_get) during_get();
    std::lock_guard guard(mutex_);
    ++gets_;
    if (hints) {
      // The position in seconds is rounded to the nearest frame at 25 per second, then doubled
      // with audio, as each frame fills two slots. For 0.08, 2.5 truncates to frame 2, which is
      // index 2 without audio and 4 with it.
      if (const auto pos = hints->ValueGetConst(NvKey("pos")).value.GetDouble())
        next_ = static_cast<size_t>(*pos * 25 + 0.5) * (audio_ ? 2 : 1);
    }
    // The check follows the position, so a "pos" hint can bring a finished handler back. Until
    // then each read answers EndOfFile again and still adds to gets_.
    if (next_ >= units_.size()) return make_error_code(NvError::EndOfFile);
    const bool keep = hints && hints->ValueGetConst(NvKey("keep_media")).value.ToBool(false);
    // A kept read returns the unit without advancing, so the next read without "pos" returns the
    // same one. It still becomes the stream's last unit below.
    auto unit = units_[keep ? next_ : next_++];
    last_[unit->UidsGet().stm_uid.value_or(0)] = unit;
    return unit;
  }
  int64_t Close() override {
    ++closes_;
    return MediaHandlerBase::Close();
  }
  std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const override { return {}; }
  // Every request is accepted whatever the format; a test sees it through Conversions().
  nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat>, std::shared_ptr<INode> settings) override {
    ++conversions_;
    last_conversion_props_ = settings;
    return true;
  }

  uint64_t VideoUid() const { return *video_->UidsGet().stm_uid; }
  uint64_t AudioUid() const { return audio_ ? *audio_->UidsGet().stm_uid : 0; }
  int Gets() const { return gets_.load(); }
  int Closes() const { return closes_.load(); }
  int Conversions() const { return conversions_.load(); }
  // Not guarded by mutex_, so set it before another thread starts reading.
  std::function<void()> during_get;

 private:
  // The base class is constructed before any member, so the specs come from a static function that
  // needs no finished object.
  static const IMediaHandler::Specs& SpecsOf() {
    static const IMediaHandler::Specs specs = [] {
      IMediaHandler::Specs made;
      made.category = HandlerCategory::kDemultiplexer;
      made.type_name = "test_scripted_media";
      return made;
    }();
    return specs;
  }
  // Each call draws a new uid, so two handlers made from the same script do not share stream uids.
  std::shared_ptr<const IMediaUnit> StreamOf(NvObjectType type) const {
    NvFormat format;
    if (type == NvObjectType::Video) {
      auto& video = format.video.emplace();
      video.pixel_format = "yuv420p";
      video.width = 64;
      video.height = 32;
      video.frame_rate = script_.rate;
    } else {
      auto& audio = format.audio.emplace();
      audio.sample_format = "s16";
      audio.channels = 2;
      audio.sample_rate = 48000;
    }
    IMediaObject::Uids uids;
    uids.stm_uid = NextUid();
    return ObjectsFactoryGet()->UnitCreate(uids, format, std::nullopt, nullptr, {}, nullptr).Value();
  }
  std::shared_ptr<const IMediaUnit> Timed(const std::shared_ptr<const IMediaUnit>& stream, int index,
                                          bool foreign) const {
    NvTime time;
    time.ts = RateIndexToTime(index, script_.rate.value_or(nvutils::Rational{25, 1}));
    time.base = nvutils::Rational{1, static_cast<int32_t>(kSec)};
    // The duration is the distance to the next frame's start, so units meet without gaps even when
    // a frame is not a whole number of ticks. At 25 frames per second, frame 2 starts at 800000
    // and lasts 1200000 - 800000 = 400000.
    time.dur = RateIndexToTime(index + 1, script_.rate.value_or(nvutils::Rational{25, 1})) - time.ts;
    if (!script_.rate) time.dur.reset();
    IMediaObject::Uids uids;
    // Left empty, the uids keep the stream's own; only a foreign unit gets a new one.
    if (foreign) uids.stm_uid = NextUid();
    return stream->Clone(uids, &time, NvMediaFlags::kRegular);
  }

  const Script script_;
  std::shared_ptr<const IMediaUnit> video_;
  std::shared_ptr<const IMediaUnit> audio_;
  std::vector<std::shared_ptr<const IMediaUnit>> units_;
  // Guards next_ and last_. units_ needs no lock for reading, as it does not change after
  // construction.
  mutable std::mutex mutex_;
  // An index into units_, not a frame number: with audio, frame i is at 2 * i.
  size_t next_ = 0;
  std::map<uint64_t, std::shared_ptr<const IMediaUnit>> last_;
  std::atomic<int> gets_{0};
  std::atomic<int> closes_{0};
  std::atomic<int> conversions_{0};
  std::shared_ptr<INode> last_conversion_props_;
};

using PlayerControl = IMediaPlayerControl;
using SwitchType = IMediaPlayerControl::SwitchType;

// Holds copies of the URLs and start time, so a record stays valid after the callback's pointers
// are gone. A missing side is recorded as "null".
struct SwitchCall {
  std::string from;
  std::string to;
  SwitchType type;
  std::optional<int64_t> to_start;
};

inline Media MediaOf(const std::string& url, uint64_t uid = 0) {
  Media media;
  media.url = url;
  media.reserved = uid;
  return media;
}

inline PlayerControl::PlayProps StartAt(std::optional<int64_t> start) {
  PlayerControl::PlayProps props;
  props.start_time = start;
  return props;
}

// A player over a clock of the test's generator whose items are scripted handlers (by URL; the
// default script otherwise), prepared synchronously unless a test says otherwise.
template <class Generator>
class PlayerFixtureOf : public ::testing::Test {
 protected:
  void SetUp() override { MakePlayer(false); }

  // A test wanting asynchronous preparation calls this again with true. That replaces the player
  // but leaves scripts_, switches_ and handlers_ as they were.
  void MakePlayer(bool asyncPreload) {
    INode::Batch values{{NvKey("async_preload"), NvValue(asyncPreload)}};
    player_ = CreateMediaPlayer(nullptr, NodeCreateMap(values), &clock_);
    player_->CallbacksSet(
        [this](const PlayerControl::PlayerMedia* from, const PlayerControl::PlayerMedia* to, SwitchType type) {
          // The switch is recorded before the answer is given, so one refused through
          // switch_answer_ is listed too.
          std::lock_guard guard(mutex_);
          switches_.push_back({from ? from->media.url : "null", to ? to->media.url : "null", type,
                               to ? to->props.start_time : std::nullopt});
          return switch_answer_;
        },
        [this](const Media& media, const PlayerControl::PlayProps& props, const std::optional<NvFormat>&,
               const std::shared_ptr<const INode>&, std::optional<size_t> loop)
            -> nvbase::NvResult<PlayerControl::Prepared> {
          // A set prepare_error_ fails the item before a handler exists, so HandlerOf finds
          // nothing for that attempt.
          if (prepare_error_) return prepare_error_;
          const auto script = scripts_.find(media.url);
          auto handler = std::make_shared<ScriptedHandler>(script == scripts_.end() ? Script{} : script->second,
                                                           "scripted_" + media.url);
          {
            // The lock covers only the list, so on_handler_ below may call HandlerOf or Switches,
            // which take the same mutex.
            std::lock_guard guard(mutex_);
            handlers_[media.url].push_back(handler);
          }
          if (on_handler_) on_handler_(media.url, *handler);
          PlayerControl::PlayerMedia record;
          record.media = media;
          record.props = props;
          record.loop_counter = loop;
          return PlayerControl::Prepared{std::move(record), handler};
        });
  }

  // The next unit; NotReady answers are retried (a loop pass still preparing on the pool).
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> Get() {
    // Up to 200 tries 5 ms apart, about a second in all. NotReady is returned at once when the
    // player reports no current media uid, since waiting is meant only for an item still being
    // prepared.
    for (int i = 0; i < 200; ++i) {
      auto got = player_->MediaGet(std::nullopt, nullptr);
      if (got.Error() != make_error_code(NvError::NotReady) || !player_->MediaUidsGet().first) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return make_error_code(NvError::NotReady);
  }
  // The index counts preparations of the URL: 0 is the first handler, 1 the one made when the URL
  // was prepared again. An unknown URL or too large an index gives null.
  std::shared_ptr<ScriptedHandler> HandlerOf(const std::string& url, size_t index = 0) {
    std::lock_guard guard(mutex_);
    auto& list = handlers_[url];
    return index < list.size() ? list[index] : nullptr;
  }
  std::vector<SwitchCall> Switches() {
    std::lock_guard guard(mutex_);
    return switches_;
  }
  nvbase::NvResult<PlayerControl::MediaPtr> Play(const std::string& url, std::optional<int64_t> start = {},
                                                 uint32_t flags = 0) {
    return player_->PlayMedia(MediaOf(url), StartAt(start), flags);
  }

  // Members are destroyed in reverse order, so the generator and the clock, declared before
  // player_, outlive the player that was given the clock's address.
  Generator generator_;
  ClockBasic clock_{generator_, int64_t{0}, nullptr};
  std::shared_ptr<IMediaPlayer> player_;
  std::map<std::string, Script> scripts_;
  std::error_code switch_answer_;
  std::error_code prepare_error_;
  std::function<void(const std::string&, ScriptedHandler&)> on_handler_;
  std::mutex mutex_;
  std::vector<SwitchCall> switches_;
  std::map<std::string, std::vector<std::shared_ptr<ScriptedHandler>>> handlers_;
};

// Zero stands for a null unit or one without a uid, matching what AudioUid() gives when there is
// no audio.
inline uint64_t StreamOf(const std::shared_ptr<const IMediaUnit>& unit) {
  return unit ? unit->UidsGet().stm_uid.value_or(0) : 0;
}

inline bool IsVideo(const std::shared_ptr<const IMediaUnit>& unit) {
  // The type is tested as a bit mask, so a unit whose type has further bits set still counts as
  // video.
  return unit && (static_cast<uint32_t>(unit->ObjectTypeGet()) & static_cast<uint32_t>(NvObjectType::Video));
}

inline int64_t TimeOf(const std::shared_ptr<const IMediaUnit>& unit) {
  return unit ? UnitTimeGet(unit->TimeGet(), false).value_or(kNoTime) : kNoTime;
}

// Looks for the text within single trace lines, so a text spanning two lines is not found.
// Characters are converted one by one without an encoding step, so search for plain ASCII.
inline bool TraceHas(const std::string& text) {
  for (const auto& line : TraceCapture::Lines()) {
    const std::string narrow(line.text.begin(), line.text.end());
    if (narrow.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace nvkit::testing
