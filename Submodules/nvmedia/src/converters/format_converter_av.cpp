/*
 * Converts audio or video frames to a target format with one engine at a time, either a direct
 * scaler or a filter graph. ConvertFrame checks the frame, lets InitConversion_ create or replace
 * the engine, feeds it through PutFrame_ and collects what is ready in GetConvertedFrames_.
 * last_input_ supplies the segment and the format to compare with, while output_reference_ is the
 * model on which outputs are wrapped. Draining needs both, so it has to come before they are
 * reset. The public operations on this state take lock_, and the methods with a trailing
 * underscore expect it to be held where they touch that state.
 */
#include "src/converters/format_converter_av.h"

#include <cmath>
#include <mutex>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "src/av_filters/av_filtergraph_processors.h"
#include "src/av_video/av_scaler_impl.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/handlers/av/handler_av_common.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::impl {
namespace {

using handlers::av::LogFit;
using handlers::av::OrUnexpected;

constexpr handlers::av::SourceLog Log{"converters/format_converter_av"};
constexpr const char* kConvert = "nvkit::impl::FormatConverterAV::ConvertFrame";
constexpr const char* kInit = "nvkit::impl::FormatConverterAV::InitConversion_";
constexpr const char* kGet = "nvkit::impl::FormatConverterAV::GetConvertedFrames_";
constexpr const char* kSettingsName = "media_converter_av";
// Stands in for a missing segment end, so that the comparison in OutsideSegment_ needs no special
// case.
constexpr int64_t kNoSegmentEnd = 0x3FFFFFFFFFFFFFFF;
// One frame at 60 fps in 100-ns units, 10000000 / 60 rounded up; it serves as the duration when
// the video rate is unknown.
constexpr int64_t kSixtyFpsPeriod = 166667;
constexpr AVRational kHundredNs{1, 10000000};
// In frames per second: 30000/1001 and 29.97 count as the same rate, while 29.97 and 30 do not.
constexpr double kRateTolerance = 0.001;

std::error_code Error(NvError code) { return make_error_code(code); }

// The end can come as FFmpeg's own end-of-file code or as the library's end-of-stream code, and
// both finish the reading loop.
bool IsEngineEnd(const std::error_code& error) {
  return error == av_lib::AVErrorCode(AVERROR_EOF) || error == av_lib::AVErrorCode(av_lib::kAVErrorEndOfStream);
}

// A frame without planes modelled on the frame (its uids, store and times) with the given format.
nvbase::NvResult<std::shared_ptr<const IMediaFrame>> ModelledFrame(const std::shared_ptr<const IMediaFrame>& frame,
                                                                   const NvFormat& format) {
  const IMediaObjectsFactory* factory = ObjectsFactoryGet();
  auto unit = factory->UnitCreateFrom(frame.get(), frame->UidsGet(), format, std::nullopt, std::nullopt, nullptr,
                                      nullptr, {});
  if (!unit) return OrUnexpected(unit.Error());
  const NvTime* time = frame->TimeGet();
  // A source frame without a time gets a default one, so the model has a time in either case.
  auto made = factory->FrameCreate(unit.Value().get(), time ? *time : NvTime{}, nullptr, {}, {}, {});
  if (!made) return OrUnexpected(made.Error());
  return std::shared_ptr<const IMediaFrame>(std::move(made).Value());
}

const NvTime::Segment* SegmentOf(const std::shared_ptr<const IMediaFrame>& frame) {
  const NvTime* time = frame ? frame->TimeGet() : nullptr;
  // The pointer leads into the frame's own time and is valid only as long as the frame is.
  return time ? &time->seg : nullptr;
}

std::string FormatText(const std::shared_ptr<const IMediaFrame>& frame) {
  return NvFormat::ToText(frame ? frame->FormatGet() : nullptr);
}

}  // namespace

// ---- creation and conversion settings ----

std::unique_ptr<IFormatConverter> FormatConverterAV::Create(const NvFormat& target,
                                                            const std::shared_ptr<const INode>& settings,
                                                            const std::shared_ptr<INode>& info) {
  std::unique_ptr<FormatConverterAV> made(new FormatConverterAV(info));
  made->ConversionSet_(target, settings);
  return made;
}

FormatConverterAV::FormatConverterAV(const std::shared_ptr<INode>& info)
    : settings_(NodeFactoryCreate(1, kSettingsName)),
      info_(info && info->NodeKind() == 1 ? info : NodeFactoryCreate(1)) {}

FormatConverterAV::~FormatConverterAV() { ConverterClose(); }

std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> FormatConverterAV::ConversionGet() const {
  std::shared_lock lock(lock_);
  // The target is returned by value, the settings as the converter's own node, so the two differ
  // in what a caller shares with the converter.
  return {target_, settings_};
}

nvbase::NvResult<bool> FormatConverterAV::ConversionSet(std::optional<NvFormat> target,
                                                        std::shared_ptr<INode> settings) {
  // No target means an empty format, with which ConvertFrame hands audio and video frames back
  // unconverted.
  return ConversionSet_(target.value_or(NvFormat()), settings);
}

nvbase::NvResult<bool> FormatConverterAV::ConversionSet_(const NvFormat& target,
                                                         const std::shared_ptr<const INode>& settings) {
  // One converter serves one kind of media, so a target with both audio and video is refused
  // before anything is changed.
  if (target.audio && target.video) return Error(NvError::UnsupportedMediatype);
  std::unique_lock lock(lock_);
  // The result tells whether something changed: false leaves a running engine and the frames it
  // holds alone.
  if (NvFormat::Compare(&target, &target_) == 0 && (!settings || NodeCompare(settings, settings_) == 0)) return false;
  // The engine is dropped without draining, so frames it still held are not delivered after a
  // change of target or settings.
  EnginesDrop_();
  target_.audio = target.audio;
  target_.video = target.video;
  target_.subtitle = target.subtitle;
  if (settings) NodePatch(settings_, settings);
  if (last_input_) {
    // The last input stands for the stream, so the new engine is built at once and a target that
    // cannot be served is reported here, not at the next frame. Before the first input the engine
    // has to wait for ConvertFrame or ConverterInit.
    auto init = InitConversion_(last_input_, nullptr, false);
    if (init.KindGet() == decltype(init)::Kind::kError) return init.Error();
  }
  return true;
}

// ---- the operations ----

nvbase::NvResult<std::shared_ptr<const IMediaFrame>> FormatConverterAV::ConverterInit(
    const std::shared_ptr<const IMediaFrame>& frame) {
  if (!frame) return Error(NvError::InvalidArgument);
  std::unique_lock lock(lock_);
  // A forced start replaces an engine even when the format is unchanged. The result is the output
  // reference: a frame without planes in the engine's output format, or the given frame itself
  // when its format is too incomplete to build an engine.
  auto init = InitConversion_(frame, nullptr, true);
  if (init.KindGet() == decltype(init)::Kind::kError) {
    const std::error_code error = OrUnexpected(init.Error());
    Log(2, __LINE__, "nvkit::impl::FormatConverterAV::ConverterInit", "(%s) InitProcessor_(%s) FAILED err=%s", Name_(),
        ObjectDump(frame, false), ErrorText(error));
    return error;
  }
  return output_reference_;
}

std::shared_ptr<const IMediaFrame> FormatConverterAV::InputFrameGet() const {
  std::shared_lock lock(lock_);
  return last_input_;
}

std::shared_ptr<const IMediaFrame> FormatConverterAV::OutputFrameGet() const {
  std::shared_lock lock(lock_);
  return output_reference_;
}

std::shared_ptr<INode> FormatConverterAV::ConverterInfoGet(NvKeyPath path) const {
  return handlers::NodeBelow(info_, std::move(path));
}

nvbase::NvResult<MediaFrames> FormatConverterAV::ConvertFrame(const std::shared_ptr<const IMediaFrame>& frame,
                                                              const std::shared_ptr<const INode>& hints,
                                                              MediaFrames& collected) {
  // On success the frames are moved out of collected into the result. When reading fails after
  // some frames were made, those stay in collected, so the caller can still use them.
  std::unique_lock lock(lock_);
  if (frame && last_input_ && frame->UidsGet().stm_uid != last_input_->UidsGet().stm_uid)
    return Error(NvError::WrongStream);
  // A null frame and an end-of-stream frame both drain the engine and append an end-of-stream
  // frame; the incoming frame itself is not converted.
  if (!frame || handlers::av::Flagged(*frame, NvMediaFlags::kEndOfStream)) return Drain_(true);
  const NvFormat* format = frame->FormatGet();
  if (!format) return Error(NvError::MissedFormat);
  if (format->MediaTypes() != target_.MediaTypes()) {
    // With an empty target, or when asked to bypass other types, the frame goes back unchanged and
    // neither the engine nor last_input_ is touched.
    if (target_.MediaTypes() == NvObjectType::None || OptionGet_(hints, "bypass_other_types").ToBool(false))
      return MediaFrames{frame};
    return Error(NvError::WrongMediatype);
  }
  // A new segment forces a new engine even in the same format, so that frames of the old segment
  // are drained while last_input_ still carries that segment for trimming and stamping.
  const bool forced = last_input_ && IsNewSegment(frame->TimeGet(), last_input_->TimeGet());
  auto leftovers = InitConversion_(frame, hints, forced);
  if (leftovers.KindGet() == decltype(leftovers)::Kind::kError) {
    const std::error_code error = OrUnexpected(leftovers.Error());
    Log(2, __LINE__, kConvert, "(%s) InitProcessor_(%s) FAILED err=%s", Name_(), ObjectDump(frame, false),
        ErrorText(error));
    return error;
  }
  // Frames from the replaced engine go in first and keep their place before those made from the
  // new input.
  if (leftovers) collected.insert(collected.end(), leftovers.Value().begin(), leftovers.Value().end());
  // A frame with an incomplete format passes InitConversion_ without an engine being built, and
  // cannot be converted.
  if (!processor_ && !scaler_) return Error(NvError::Unexpected);
  if (LogFit(6))
    Log(6, __LINE__, kConvert, "(%s,%s) IN:%s", NvFormat::ToText(&target_), NodeDump(settings_, 0),
        ObjectDump(frame, false));
  if (const std::error_code error = PutFrame_(frame)) return error;
  // This follows a successful put and precedes the reading, which takes the segment and, for the
  // scaler, the time base from last_input_.
  last_input_ = frame;
  const uint32_t audioBlock = OptionGet_(hints, "audio_samples_per_frame").ToUint32(0, 0);
  return GetConvertedFrames_(false, audioBlock, collected);
}

std::shared_ptr<const IMediaFrame> FormatConverterAV::ConverterFlush() {
  std::unique_lock lock(lock_);
  // Unlike a drain through ConvertFrame, this one adds no end-of-stream frame.
  MediaFrames frames = Drain_(false);
  return frames.empty() ? nullptr : frames.front();
}

void FormatConverterAV::ConverterClose() {
  std::unique_lock lock(lock_);
  // Target and settings are kept, so a later frame can build a new engine after a close.
  EnginesDrop_();
  last_input_.reset();
  pending_props_.reset();
  media_kind_ = NvObjectType::None;
}

// ---- engines ----

nvbase::NvResult<MediaFrames> FormatConverterAV::InitConversion_(const std::shared_ptr<const IMediaFrame>& frame,
                                                                 const std::shared_ptr<const INode>& hints,
                                                                 bool forced) {
  // The returned frames are what a replaced engine still held; the list is empty when nothing was
  // replaced. A change of format counts only against a valid former format, so a first complete
  // format after an incomplete one just creates the engine.
  const NvFormat* format = frame->FormatGet();
  const NvObjectType types = format ? format->MediaTypes() : NvObjectType::None;
  if (types == NvObjectType::None || types == NvObjectType::Subtitle) return Error(NvError::UnsupportedMediatype);
  MediaFrames leftovers;
  const NvFormat* last = last_input_ ? last_input_->FormatGet() : nullptr;
  const bool changed = last && NvFormat::IsValid(last) && NvFormat::Compare(last, format) != 0;
  if (forced || changed)
    if (const std::error_code error = ReplaceEngine_(frame, forced, hints, leftovers)) return error;
  if (!processor_ && !scaler_ && NvFormat::IsValid(format)) {
    if (const std::error_code error = CreateEngine_(frame)) return error;
    last_input_ = frame;
  } else if (!last_input_ && !output_reference_) {
    // The format is still incomplete: the frame serves as last input and output reference until
    // one with a valid format arrives and the engine can be made.
    last_input_ = frame;
    output_reference_ = frame;
  }
  return leftovers;
}

// The old engine goes; what it still held comes out first unless the settings discard it.
std::error_code FormatConverterAV::ReplaceEngine_(const std::shared_ptr<const IMediaFrame>& frame, bool forced,
                                                  const std::shared_ptr<const INode>& hints, MediaFrames& leftovers) {
  if (LogFit(6))
    Log(6, __LINE__, kInit, "Init/Reinit %sFormat:%s->%s", forced ? "FORCE " : "", FormatText(last_input_),
        FormatText(frame));
  // The refusal comes before draining, so the running engine, its frames and last_input_ survive
  // it. A forced replacement is not subject to this option.
  if (!forced && OptionGet_(hints, "no_format_changes").ToBool(false)) return Error(NvError::NotSupportChanges);
  // Draining has to precede the two resets below, because it reads the old output reference and
  // the old input's segment.
  if (!OptionGet_(hints, "discard_for_format_changes").ToBool(false)) leftovers = Drain_(false);
  EnginesDrop_();
  last_input_.reset();
  return {};
}

// The direct scaler when it may serve, else a conversion graph; the output reference describes
// what the engine gives.
std::error_code FormatConverterAV::CreateEngine_(const std::shared_ptr<const IMediaFrame>& frame) {
  NvFormat output;
  if (CreateDirectScaler_(frame)) {
    NvVideoFormat video;
    // The scaler is created without formats and is not asked for one, so its output format is
    // merged here from the input's and the target's. A graph reports its formats itself, and the
    // first one is taken.
    NvVideoFormat::Merge(&video, frame->FormatGet()->VideoConst(), target_.VideoConst());
    output.VideoSet(&video);
  } else {
    if (const std::error_code error = CreateProcessor_(frame)) return OrUnexpected(error);
    auto formats = processor_->OutputFormats_Get();
    if (!formats || formats.Value().empty()) {
      processor_.reset();
      return Error(NvError::Unexpected);
    }
    output = formats.Value().front();
  }
  auto reference = ModelledFrame(frame, output);
  if (!reference) {
    // An engine is not kept without its reference, since GetConvertedFrames_ refuses to work when
    // either is missing.
    EnginesDrop_();
    return reference.Error();
  }
  output_reference_ = std::move(reference).Value();
  return {};
}

bool FormatConverterAV::CreateDirectScaler_(const std::shared_ptr<const IMediaFrame>& frame) {
  if (!CanUseDirectScaler_(frame->FormatGet()->VideoConst(), target_.VideoConst())) return false;
  scaler_ = av_lib::impl::AVImageScalerSWS::Create(settings_, {});
  media_kind_ = NvObjectType::Video;
  return true;
}

// The scaler has to be asked for by name in the settings. It handles picture by picture, so a
// change of frame rate, such as 50 to 25, or of the field order of an interlaced source goes to
// the graph instead. A progressive source may have any target order, and a rate or order missing
// on either side is no obstacle.
bool FormatConverterAV::CanUseDirectScaler_(const NvVideoFormat* source, const NvVideoFormat* target) const {
  if (!source || !target) return false;
  if (OptionGet_(nullptr, "av_scaler_name").GetString() != "sws_direct") return false;
  if (RateIsValid(source->frame_rate) && RateIsValid(target->frame_rate) &&
      std::abs(NvRational::ToDouble(source->frame_rate, 0, false) - NvRational::ToDouble(target->frame_rate, 0, false)) >
          kRateTolerance)
    return false;
  if (source->field_order && target->field_order && *source->field_order != *target->field_order &&
      *source->field_order != eNvFieldsOrder::Progressive)
    return false;
  return true;
}

std::error_code FormatConverterAV::CreateProcessor_(const std::shared_ptr<const IMediaFrame>& frame) {
  const NvFormat* format = frame->FormatGet();
  nvbase::NvResult<av_lib::AVFramesProcessorPtr> made;
  if (const NvVideoFormat* video = format->VideoConst()) {
    made = av_lib::AVFilterGraph_Video::CreateProcessor(video, target_.VideoConst(), settings_);
    media_kind_ = NvObjectType::Video;
  } else if (const NvAudioFormat* audio = format->AudioConst()) {
    made = av_lib::AVFilterGraph_Audio::CreateProcessor(audio, target_.AudioConst(), settings_);
    // Audio already in the target format still passes a graph ("anull"), so that it is cut into
    // the frames asked for and flows through the same path.
    if (!made.Error() && (!made || !made.Value())) {
      // The flag is set on a copy, so that the settings which ConversionGet returns and
      // ConversionSet_ compares do not gain an entry the caller never gave.
      const std::shared_ptr<INode> forced = NodeCopy(NvValue::FromConstObject(settings_), true, {});
      forced->ValueSet(NvKey("force"), NvValue(true));
      made = av_lib::AVFilterGraph_Audio::CreateProcessor(audio, target_.AudioConst(), forced);
    }
    media_kind_ = NvObjectType::Audio;
  } else {
    return Error(NvError::WrongFormat);
  }
  // A failure with a code is passed on, while an empty result without a code becomes Unexpected.
  // processor_ is assigned only after both checks.
  if (made.Error()) return made.Error();
  if (!made || !made.Value()) return Error(NvError::Unexpected);
  processor_ = std::move(made).Value();
  return {};
}

// last_input_ is left alone on purpose of the callers: ConversionSet_ rebuilds the engine from it,
// and the others reset it themselves.
void FormatConverterAV::EnginesDrop_() {
  scaler_.reset();
  processor_.reset();
  output_reference_.reset();
}

// ---- frames in and out ----

std::error_code FormatConverterAV::PutFrame_(const std::shared_ptr<const IMediaFrame>& frame) {
  // The graph expects times in its own input time base, so the frame is unwrapped into that; for
  // the scaler it keeps its own.
  auto unwrapped = processor_ ? av_lib::frame::Unwrap(frame, std::nullopt, processor_->InputTimeBase_Get(0))
                              : av_lib::frame::Unwrap(frame);
  if (!unwrapped || !unwrapped.Value().frame) {
    Log(2, __LINE__, kConvert, "(%s) frame::Unwrap(%s) FAILED", Name_(), ObjectDump(frame, false));
    return Error(NvError::UnwrapFailed);
  }
  // The properties are set aside before the engine gets the frame and replace those of the former
  // input. An output that the graph delays therefore carries the properties of the latest input.
  pending_props_ = frame->PrivatePropsGetConst();
  const av_lib::AVFramePtr input = std::move(unwrapped.Value().frame);
  std::error_code error;
  if (scaler_ && target_.VideoConst())
    error = scaler_->PutImage(input.get(), {}, *target_.VideoConst(), 0);
  else if (processor_)
    error = processor_->Frame_Put(0, input.get(), 0);
  else
    error = Error(NvError::Unexpected);
  if (error)
    Log(2, __LINE__, kConvert, "(%s) Frame_Put(%s) FAILED err:%s", Name_(), ObjectDump(frame, false), ErrorText(error));
  return error;
}

// Reads the engine until it has nothing ready, reaches its end or fails; one input can give no
// output, one or several. The end-of-stream frame is made only when endOfStream is set.
nvbase::NvResult<MediaFrames> FormatConverterAV::GetConvertedFrames_(bool endOfStream, uint32_t audioBlock,
                                                                     MediaFrames& collected) {
  if (!output_reference_ || (!processor_ && !scaler_)) return Error(NvError::InBlankState);
  const NvTime* lastTime = last_input_ ? last_input_->TimeGet() : nullptr;
  const NvTime::Segment segment = lastTime ? lastTime->seg : NvTime::Segment{};
  // The graph's outputs count in its output time base, while a scaled picture keeps the input's.
  // The base stays 0/0 when the last input has none.
  AVRational timeBase{0, 0};
  if (processor_)
    timeBase = processor_->OutputTimeBase_Get(0);
  else if (lastTime && lastTime->base)
    timeBase = AVRational{lastTime->base->num, lastTime->base->den};
  for (;;) {
    auto got = processor_ ? processor_->Frame_Get(0, static_cast<int>(audioBlock), 0) : scaler_->GetImage(0);
    std::error_code error = got.Error();
    // A scaler not fed yet (made by ConverterInit) has nothing, like one whose picture was taken.
    if (!processor_ && error == Error(NvError::NotReady)) error = {};
    // The scaler has no end signal of its own. When the stream is to end, an empty answer is
    // turned into one, so that both engines reach the same branch below.
    if (!processor_ && !error && (!got || !got.Value()) && endOfStream)
      error = av_lib::AVErrorCode(av_lib::kAVErrorEndOfStream);
    if (IsEngineEnd(error)) {
      std::shared_ptr<const IMediaFrame> eos;
      if (endOfStream) {
        auto made = EndOfStreamUnit_();
        if (!made) return made.Error();
        eos = std::move(made).Value();
        collected.push_back(eos);
      }
      if (LogFit(6))
        Log(6, __LINE__, kGet, "(%s) Frame_Get(aud_block:%zd) MakeEOS:%s", Name_(), static_cast<size_t>(audioBlock),
            eos ? ObjectDump(eos, false) : std::string("NO-EOS"));
      break;
    }
    if (error) {
      Log(2, __LINE__, kGet, "(%s) Frame_Get(aud_block:%zd, %s) FAILED err:%s", Name_(),
          static_cast<size_t>(audioBlock), ObjectDump(output_reference_, false), ErrorText(error));
      return error;
    }
    if (!got || !got.Value()) break;
    av_lib::AVFramePtr frame = std::move(got).Value();
    // Trimming applies to graph output only, and continuing the loop lets later frames inside the
    // segment still come out.
    if (processor_ && OutsideSegment_(frame.get(), audioBlock)) continue;
    std::shared_ptr<INode> props = OutputProps_();
    auto wrapped =
        av_lib::frame::Wrap(std::move(frame), output_reference_.get(), timeBase, segment, props ? &props : nullptr);
    if (!wrapped) {
      if (wrapped.Error()) return wrapped.Error();
      break;
    }
    std::shared_ptr<const IMediaFrame> out = std::move(wrapped).Value();
    if (LogFit(6))
      Log(6, __LINE__, kGet, "(%s,%s) OUT:%s", NvFormat::ToText(&target_), NodeDump(settings_, 0),
          ObjectDump(out, false));
    collected.push_back(out);
    // The newest output becomes the model for the next one, and an end-of-stream frame then
    // carries the time of the last frame delivered.
    output_reference_ = std::move(out);
  }
  return MediaFrames(std::exchange(collected, {}));
}

// Whether a frame of the graph lies at or after the segment end or ends before its start. A frame
// without a time is kept: nothing places it.
bool FormatConverterAV::OutsideSegment_(const AVFrame* frame, uint32_t audioBlock) const {
  if (frame->pts == AV_NOPTS_VALUE) return false;
  const NvTime::Segment* segment = SegmentOf(last_input_);
  const std::optional<int64_t> start = segment ? segment->start : std::nullopt;
  const std::optional<int64_t> end = segment ? segment->end : std::nullopt;
  // Times are compared in 100-ns units: a pts of 90000 at a time base of 1/90000 becomes 10000000,
  // one second.
  const int64_t pts = av_rescale_q(frame->pts, processor_->OutputTimeBase_Get(0), kHundredNs);
  const int64_t limit = end.value_or(kNoSegmentEnd);
  if (pts >= limit) {
    Log(3, __LINE__, kGet, "(%s) SKIP Frame_Get(aud_block:%zd) pts:%.3f sec AFTER segment_end:%.3f", Name_(),
        static_cast<size_t>(audioBlock), NvTimeToSeconds(pts), NvTimeToSeconds(limit));
    return true;
  }
  const int64_t frameEnd = pts + FrameDuration_(frame);
  // With a segment from 10000000 and frames of 400000, a frame at 9500000 ends at 9900000 and is
  // skipped, while one at 9600000 ends exactly at the start and is kept. A missing start counts as
  // 0.
  if (frameEnd < start.value_or(0)) {
    Log(3, __LINE__, kGet, "(%s) SKIP Frame_Get(aud_block:%zd) pts:%.3f-%.3f sec BEFORE segment_start:%.3f", Name_(),
        static_cast<size_t>(audioBlock), NvTimeToSeconds(pts), NvTimeToSeconds(frameEnd),
        NvTimeToSeconds(start.value_or(0)));
    return true;
  }
  return false;
}

// The input's properties for the next output: a copy each time, or with "duplicate_metadata" off
// only for the first output after the input.
std::shared_ptr<INode> FormatConverterAV::OutputProps_() {
  if (!pending_props_) return nullptr;
  const bool duplicate = OptionGet_(nullptr, "duplicate_metadata").ToBool(true);
  // With duplication off, the exchange empties pending_props_, so further outputs get none until
  // the next input. The copy keeps outputs from sharing one node.
  const std::shared_ptr<const INode> source = duplicate ? pending_props_ : std::exchange(pending_props_, nullptr);
  return NodeCopy(NvValue::FromConstObject(source), true, {});
}

// The end of the stream as a frame of the output reference's stream and time, without planes.
nvbase::NvResult<std::shared_ptr<const IMediaFrame>> FormatConverterAV::EndOfStreamUnit_() const {
  // The caller must have an output reference, which GetConvertedFrames_ checks at its start. A
  // reference without a format gives an empty one.
  auto bare = ModelledFrame(output_reference_, output_reference_->FormatGet() ? *output_reference_->FormatGet()
                                                                              : NvFormat());
  if (!bare) return bare.Error();
  return std::shared_ptr<const IMediaFrame>(bare.Value()->Clone(nullptr, {}, nullptr, NvMediaFlags::kEndOfStream));
}

MediaFrames FormatConverterAV::Drain_(bool endOfStream) {
  if (!output_reference_) return {};
  if (processor_)
    processor_->Frame_Put(0, nullptr, 0);
  else if (!scaler_)
    return {};
  MediaFrames collected;
  auto drained = GetConvertedFrames_(endOfStream, 0, collected);
  // An error while draining becomes an empty list, so that replacing an engine is not stopped by a
  // failure of the old one.
  return drained ? std::move(drained).Value() : MediaFrames{};
}

// The result is in 100-ns units: 1024 samples at 48000 Hz last 213333, a picture at 50 fps lasts
// 200000. Audio without a sample rate counts as 0, so the segment check then rests on the start
// time of the frame alone.
int64_t FormatConverterAV::FrameDuration_(const AVFrame* frame) const {
  if (media_kind_ == NvObjectType::Audio)
    return frame->sample_rate > 0 ? av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, kHundredNs) : 0;
  if (media_kind_ != NvObjectType::Video) return 0;
  const NvFormat* format = output_reference_ ? output_reference_->FormatGet() : nullptr;
  const NvVideoFormat* video = format ? format->VideoConst() : nullptr;
  if (!video || !RateIsValid(video->frame_rate)) return kSixtyFpsPeriod;
  return RateIndexToTime(1, video->frame_rate);
}

// A value in the hints wins for this call and leaves the settings as they are. When neither has
// the key the value is empty, and the default given to ToBool or ToUint32 applies.
NvValue FormatConverterAV::OptionGet_(const std::shared_ptr<const INode>& hints, const char* key) const {
  if (hints) {
    NvKeyPath path = NvKeyPath::FromText(key);
    NvValue value = NodeValueGetAtPathConst(hints, path).value;
    if (value.HasValue()) return value;
  }
  NvKeyPath path = NvKeyPath::FromText(key);
  return NodeValueGetAtPath(settings_, path).value;
}

std::string FormatConverterAV::Name_() const { return info_->NameGet(); }

}  // namespace nvkit::impl
