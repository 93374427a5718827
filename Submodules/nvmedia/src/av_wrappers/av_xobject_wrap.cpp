#include <cstring>

#include "nvkit/media/Dumps.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Time.h"
#include "src/av_wrappers/av_xobject_media.h"

namespace nvkit::av_lib {

namespace {

using SharedFrame = std::shared_ptr<AVFrame>;
using SharedPacket = std::shared_ptr<AVPacket>;

// The unit's video frame rate when it has one.
std::optional<AVRational> VideoRate(const IMediaUnit* unit) {
  const NvFormat* format = unit ? unit->FormatGet() : nullptr;
  const NvVideoFormat* video = format ? format->VideoConst() : nullptr;
  if (!video || !video->frame_rate || video->frame_rate->num <= 0 || video->frame_rate->den <= 0) return std::nullopt;
  return AVRational{video->frame_rate->num, video->frame_rate->den};
}

// Items that point into the FFmpeg object get the object as their owner.
template <class Item>
void SideDataOwnerSet(std::vector<Item>& items, const std::any& owner) {
  for (Item& item : items)
    if (item.data.ViewGet()) item.data = DataRefMake(item.data.Size(), item.data.Data(), owner);
}

// The timecodes of the S12M items, decoded at the unit's frame rate; none without a rate.
template <class Item, class Type>
void TimecodesTake(NvTime& time, const IMediaUnit* unit, const std::vector<Item>& items, Type s12m) {
  const std::optional<AVRational> rate = VideoRate(unit);
  if (!rate) return;
  for (const Item& item : items)
    if (item.type == s12m) time.timecode = TimecodesFromSideData(*rate, item.data, time.timecode, false, false);
}

// Whether the reference unit's format still describes the frame: the same sample rate and channel
// count for audio; for video a set field order, the same size and the same hardware-ness.
bool FormatFitsFrame(const NvFormat* format, const AVFrame* frame) {
  if (!format) return true;
  if (const NvAudioFormat* audio = format->AudioConst())
    if (audio->sample_rate != frame->sample_rate || audio->channels != frame->ch_layout.nb_channels) return false;
  const NvVideoFormat* video = format->VideoConst();
  if (!video) return true;
  const bool sameHardware = frame->hw_frames_ctx ? video->hw && video->hw->frames : !video->hw;
  return video->field_order && video->width == frame->width && video->height == frame->height && sameHardware;
}

// A unit of the frame's own format (derived from the reference unit, or new) when the reference
// unit's format no longer fits the frame; empty while it fits.
nvbase::NvResult<std::shared_ptr<IMediaUnit>> FormatUnitFor(const IMediaUnit* source, const AVFrame* frame) {
  if (source && FormatFitsFrame(source->FormatGet(), frame)) return std::shared_ptr<IMediaUnit>();
  const NvFormat format = FormatFromFrame(frame, VideoRate(source));
  const IMediaObjectsFactory* factory = ObjectsFactoryGet();
  auto made = source ? factory->UnitCreateFrom(source, source->UidsGet(), format, std::nullopt, std::nullopt, nullptr,
                                               nullptr, {})
                     : factory->UnitCreate(IMediaObject::Uids{std::nullopt, std::nullopt, NextUid()}, format,
                                           std::nullopt, {}, {}, nullptr);
  if (!made) return made.Error();
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (log.IsFit(6))
    log.Trace(6, __LINE__, "av_wrappers/av_xobject_wrap", "nvkit::av_lib::frame::Wrap",
              "Update Format (incl. INTERLACING):%s", ObjectDump(made.Value(), false).c_str());
  return made;
}

// The caller's props replaced by a copy holding the frame's metadata entries as texts.
void MetadataIntoProps(const AVDictionary* metadata, std::shared_ptr<INode>* props) {
  if (!props || av_dict_count(metadata) <= 0) return;
  INode::Batch batch;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
    batch.emplace_back(NvKey(std::string_view(entry->key)), NvValue::FromCString(entry->value));
  *props = NodeMapWithValues(*props, batch, true);
}

// A picture over the unit's planes; each plane's buffer keeps a copy of the unit's holder (no
// buffers without one).
nvbase::NvResult<AVFramePtr> VideoFrameOverPlanes(const std::vector<NvPlaneV>& planes, const std::any& holder,
                                                  const NvVideoFormat& video) {
  if (planes.size() > AV_NUM_DATA_POINTERS) return make_error_code(NvError::UnwrapFailed);
  AVFramePtr frame = AVFrameAlloc();
  if (!frame) return make_error_code(NvError::OutOfMemory);
  frame->format = VideoFormatPixFmt(&video);
  frame->width = video.width;
  frame->height = video.height;
  for (size_t i = 0; i < planes.size(); ++i) {
    frame->data[i] = const_cast<uint8_t*>(planes[i].data);
    frame->linesize[i] = planes[i].linesize;
    const int64_t size = static_cast<int64_t>(planes[i].linesize) * planes[i].height;
    if (!holder.has_value() || !planes[i].data || size <= 0) continue;
    frame->buf[i] = AVBufferFromDataRefReadOnly(DataRefMake(size, planes[i].data, holder)).release();
    if (!frame->buf[i]) return make_error_code(NvError::OutOfMemory);
  }
  return frame;
}

// Samples over the unit's planes, one channel pointer per plane (more than 8 in the frame's own
// channel array), with a buffer that keeps the unit's holder.
nvbase::NvResult<AVFramePtr> AudioFrameOverPlanes(const std::vector<NvPlaneA>& planes, const std::any& holder,
                                                  const NvAudioFormat& audio) {
  AVFramePtr frame = AllocAudioFrame(&audio, 0);
  if (!frame) return make_error_code(NvError::OutOfMemory);
  const int channels = frame->ch_layout.nb_channels;
  if (channels <= 0) return make_error_code(NvError::InvalidChannelLayout);
  const bool planar = planes.size() > 1;
  if (planar && planes.size() != static_cast<size_t>(channels)) return make_error_code(NvError::UnwrapFailed);
  const int sampleBytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format)) * (planar ? 1 : channels);
  frame->nb_samples = sampleBytes > 0 ? planes[0].size / sampleBytes : 0;
  frame->linesize[0] = planes[0].size;
  for (size_t i = 0; i < planes.size(); ++i) {
    uint8_t* data = const_cast<uint8_t*>(planes[i].data);
    if (i < AV_NUM_DATA_POINTERS) frame->data[i] = data;
    frame->extended_data[i] = data;
  }
  if (!holder.has_value()) return frame;
  frame->buf[0] = AVBufferFromDataRefReadOnly(DataRefMake(planes[0].size, planes[0].data, holder)).release();
  if (!frame->buf[0]) return make_error_code(NvError::OutOfMemory);
  return frame;
}

// A new reference to the FFmpeg frame the unit wraps, else a frame over the unit's planes (audio
// first); null when the format lacks the planes' part or the unit has no planes.
nvbase::NvResult<AVFramePtr> FrameOfUnit(const IMediaFrame& unit, const NvFormat& format) {
  std::any videoHolder, audioHolder;
  const std::vector<NvPlaneV> video = unit.VideoPlanesGet(&videoHolder);
  const std::vector<NvPlaneA> audio = unit.AudioPlanesGet(&audioHolder);
  const std::any& holder = videoHolder.has_value() ? videoHolder : audioHolder;
  if (const auto* wrapped = std::any_cast<SharedFrame>(&holder); wrapped && *wrapped) {
    AVFramePtr clone = AVFrameClone(wrapped->get());
    if (!clone) return make_error_code(NvError::OutOfMemory);
    return clone;
  }
  if (!audio.empty()) {
    if (!format.AudioConst()) return AVFramePtr();
    return AudioFrameOverPlanes(audio, holder, *format.AudioConst());
  }
  if (video.empty() || !format.VideoConst()) return AVFramePtr();
  return VideoFrameOverPlanes(video, holder, *format.VideoConst());
}

bool ValidBase(AVRational base) { return base.num > 0 && base.den > 0; }

// The frame's pts and duration from the time record, or the override (100 ns) with the record's
// duration in 100 ns; then in the target time base when one is given. The time base they are in:
// 0/0 when neither a record nor an override gives times (the frame's own are kept).
AVRational FrameTimesFromTime(AVFrame* frame, const NvTime* time, std::optional<int64_t> override,
                              std::optional<AVRational> target) {
  constexpr AVRational kHundredNs{1, 10000000};
  AVRational base{0, 0};
  if (override) {
    const std::optional<int64_t> dur = time ? time->dur : std::nullopt;
    const bool based = dur && time->base;
    frame->pts = *override;
    compat::FrameDurationSet(frame, based ? av_rescale_q(*dur, NvRational::OrTimeBase(time->base), kHundredNs)
                                          : dur.value_or(0));
    base = kHundredNs;
  } else if (time) {
    frame->pts = time->ts;
    if (time->dur) compat::FrameDurationSet(frame, *time->dur);
    base = NvRational::OrTimeBase(time->base);
  }
  if (ValidBase(base) && target && ValidBase(*target)) {
    // A missing pts stays missing: rescaling it would give a real-looking time.
    if (frame->pts != AV_NOPTS_VALUE) frame->pts = av_rescale_q(frame->pts, base, *target);
    compat::FrameDurationSet(frame, av_rescale_q(compat::FrameDuration(frame), base, *target));
    base = *target;
  }
  frame->time_base = base;
  return base;
}

// The time record's timecodes as the frame's one S12M item, made at the unit's frame rate.
void TimecodesToFrame(AVFrame* frame, const IMediaFrame& unit) {
  const NvTime* time = unit.TimeGet();
  if (!time || time->timecode.empty()) return;
  const NvFrameSideData item = FrameTimecodeSideData(VideoRate(&unit).value_or(AVRational{0, 1}), time->timecode);
  FrameSideDataToFrame(frame, {item}, SideDataMode::kReplace);
}

// The format's field order (it only sets the interlace flags) and the colour fields it sets.
void VideoFieldsToFrame(AVFrame* frame, const NvVideoFormat& video) {
  if (video.field_order && *video.field_order != eNvFieldsOrder::Progressive) {
    const bool topFirst =
        *video.field_order == eNvFieldsOrder::TopFirst || *video.field_order == eNvFieldsOrder::BottomCoded_TopDisplay;
    compat::FrameInterlaceSet(frame, true, topFirst || compat::FrameTopFieldFirst(frame));
  }
  if (video.color_range) frame->color_range = static_cast<AVColorRange>(*video.color_range);
  if (video.color_primaries) frame->color_primaries = static_cast<AVColorPrimaries>(*video.color_primaries);
  if (video.color_trc) frame->color_trc = static_cast<AVColorTransferCharacteristic>(*video.color_trc);
  if (video.color_space) frame->colorspace = static_cast<AVColorSpace>(*video.color_space);
  if (video.chroma_location) frame->chroma_location = static_cast<AVChromaLocation>(*video.chroma_location);
}

}  // namespace

namespace frame {

nvbase::NvResult<std::shared_ptr<IMediaFrame>> Wrap(AVFramePtr frame, const IMediaUnit* source, AVRational timeBase,
                                                    const NvTime::Segment& segment, std::shared_ptr<INode>* props) {
  if (!frame) return make_error_code(NvError::InvalidArgument);
  NvTime time = TimeFromFrame(frame.get(), timeBase, segment);
  const std::vector<NvPlaneA> audioPlanes = AudioPlanesFromFrame(frame.get());
  const std::vector<NvPlaneV> videoPlanes = VideoPlanesFromFrame(frame.get());
  std::vector<NvFrameSideData> sideData = FrameSideDataFromFrame(frame.get(), false);
  auto formatUnit = FormatUnitFor(source, frame.get());
  if (!formatUnit) return formatUnit.Error();
  const IMediaUnit* unit = formatUnit.Value() ? formatUnit.Value().get() : source;
  TimecodesTake(time, unit, sideData, FrameSideDataType(AV_FRAME_DATA_S12M_TIMECODE));
  MetadataIntoProps(frame->metadata, props);
  const std::any owner(SharedFrame(frame.release(), BaseAV<AVFrame, FreeFrame>::Deleter()));
  SideDataOwnerSet(sideData, owner);
  std::any holder = owner;
  std::shared_ptr<INode> privateProps = props ? *props : nullptr;
  // The factory's check of the format: a frame without a valid format (a data frame) is WrongFormat.
  return ObjectsFactoryGet()->FrameCreateEx(unit, time, audioPlanes, videoPlanes, std::move(holder), std::nullopt,
                                            std::move(sideData), std::move(privateProps));
}

nvbase::NvResult<UnwrappedFrame> Unwrap(const std::shared_ptr<const IMediaFrame>& unit, std::optional<int64_t> time,
                                        std::optional<AVRational> target) {
  const NvFormat* format = unit ? unit->FormatGet() : nullptr;
  if (!format || IsEndOfStream(unit, false)) return UnwrappedFrame{};
  auto made = FrameOfUnit(*unit, *format);
  if (!made) return made.ErrorPass<UnwrappedFrame>();
  if (!made.Value()) return UnwrappedFrame{};
  AVFrame* frame = made.Value().get();
  const AVRational base = FrameTimesFromTime(frame, unit->TimeGet(), time, target);
  const NvVideoFormat* video = format->VideoConst();
  if (video) TimecodesToFrame(frame, *unit);
  FrameSideDataToFrame(frame, unit->SideDataGet(), SideDataMode::kReplace);
  if (video) VideoFieldsToFrame(frame, *video);
  return UnwrappedFrame{std::move(made).Value(), base};
}

}  // namespace frame

namespace packet {

nvbase::NvResult<std::shared_ptr<IMediaPacket>> Wrap(AVPacketPtr&& packet, const IMediaUnit* source,
                                                     AVRational timeBase, const NvTime::Segment& segment,
                                                     std::shared_ptr<INode>* props) {
  if (!source) return make_error_code(NvError::NullPointer);
  if (!packet) return make_error_code(NvError::InvalidArgument);
  AVPacketPtr taken = std::move(packet);
  NvTime time = TimeFromPacket(taken.get(), timeBase, segment);
  std::vector<NvSideData> sideData = SideDataFromPacket(taken.get(), false);
  const uint64_t size = taken->size > 0 ? static_cast<uint64_t>(taken->size) : 0;
  const uint8_t* data = taken->data;
  TimecodesTake(time, source, sideData, SideDataType::S12M_TIMECODE);
  const std::any owner(SharedPacket(taken.release(), BaseAV<AVPacket, FreePacket>::Deleter()));
  SideDataOwnerSet(sideData, owner);
  std::any holder = owner;
  std::shared_ptr<INode> privateProps = props ? *props : nullptr;
  return ObjectsFactoryGet()->PacketCreate(source, time, size, data, std::move(holder), std::move(sideData),
                                           std::move(privateProps));
}

nvbase::NvResult<UnwrappedPacket> Unwrap(const std::shared_ptr<const IMediaPacket>& unit,
                                         std::optional<AVRational> target) {
  if (!unit || IsEndOfStream(unit, false)) return UnwrappedPacket{};
  std::any holder;
  const nvbase::BlobTypedC<uint8_t> payload = unit->PacketDataGet(&holder);
  if (!payload.data || payload.size == 0) return UnwrappedPacket{};
  AVPacketPtr packet(av_packet_alloc());
  if (!packet) return make_error_code(NvError::OutOfMemory);
  const auto* wrapped = std::any_cast<SharedPacket>(&holder);
  if (wrapped && *wrapped && (*wrapped)->data == payload.data && (*wrapped)->buf) {
    // The demultiplexer's own packet: its padded buffer is shared, nothing is copied.
    if (const int res = av_packet_ref(packet.get(), wrapped->get()); res < 0) return AVErrorCode(res);
    av_packet_free_side_data(packet.get());
  } else {
    // Decoders read past the end of a packet: other payloads get a padded copy.
    if (const int res = av_new_packet(packet.get(), static_cast<int>(payload.size)); res < 0) return AVErrorCode(res);
    std::memcpy(packet->data, payload.data, payload.size);
  }
  const NvTime* time = unit->TimeGet();
  const AVRational base = PacketTimesFromTime(packet.get(), time ? *time : NvTime{}, target);
  packet->time_base = base;
  if (time && !time->timecode.empty()) {
    const AVRational rate = VideoRate(unit.get()).value_or(AVRational{0, 1});
    SideDataToPacket(packet.get(), {PacketTimecodeSideData(rate, time->timecode)}, SideDataMode::kReplace);
  }
  SideDataToPacket(packet.get(), unit->SideDataGet(), SideDataMode::kReplace);
  return UnwrappedPacket{std::move(packet), base};
}

}  // namespace packet

namespace subtitle {

nvbase::NvResult<std::shared_ptr<IMediaFrame>> Wrap(const AVSubtitle& subtitle, const IMediaUnit* source,
                                                    AVRational timeBase, std::pair<int, int> referenceSize,
                                                    const NvTime::Segment& segment, std::shared_ptr<INode>* props) {
  if (!source) return make_error_code(NvError::NullPointer);
  const NvTime time = TimeFromSubtitle(&subtitle, timeBase, segment);
  IMediaObjectsFactory::FrameContent content = SubtitleFromAVSubtitle(&subtitle, referenceSize);
  std::shared_ptr<INode> privateProps = props ? *props : nullptr;
  return ObjectsFactoryGet()->FrameCreate(source, time, &content, {}, {}, std::move(privateProps));
}

}  // namespace subtitle

}  // namespace nvkit::av_lib
