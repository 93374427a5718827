/*
 * Converts the parts of FFmpeg frames, packets and subtitles to the framework's records and writes
 * times, side data and timecodes back. The functions share no state, so a caller can use them in
 * whatever order it needs. Audio and video planes point straight into the frame's memory and last
 * only as long as it does, while subtitle bitmaps are copied into a holder of their own. Both
 * side-data readers go through one helper that either refers to FFmpeg's bytes or packs them into
 * a shared copy. Timecodes travel as a 16-byte payload of four words, which one pair of functions
 * writes and another reads.
 */
#include <cstring>

#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/timecode.h>
}

namespace nvkit::av_lib {

namespace {

// 100 ns, the unit assumed for a time record without a usable base.
constexpr AVRational kRefTimeBase{1, 10000000};

bool BothPositive(AVRational r) { return r.num > 0 && r.den > 0; }

// An unusable base such as 0/1 becomes "unset", so later code tests for presence instead of
// dividing by a bad rational.
std::optional<nvutils::Rational> BaseOf(AVRational r) {
  if (r.num < 1 || r.den < 1) return std::nullopt;
  return nvutils::Rational{r.num, r.den};
}

// Two packed decimal digits to a number: 0x23 gives 2 * 10 + 3 = 23. Callers mask off flag bits
// first, since a stray high bit would count as tens.
unsigned Bcd(uint32_t value) { return (value >> 4) * 10 + (value & 0xF); }

// Gives exactly one reference for each non-null item, in order. The callers pair references with
// items by position, so skipping or adding one here would shift the rest.
template <class Item>
std::vector<NvDataRef> SideDataRefs(Item* const* items, int count, bool copy) {
  std::vector<NvDataRef> refs;
  std::shared_ptr<std::vector<uint8_t>> bytes;
  if (copy) {
    size_t total = 0;
    for (int i = 0; i < count; ++i)
      if (items[i]) total += items[i]->size;
    // The total goes in as capacity because the references made below point into this vector; a
    // reallocation during a later insert would leave the earlier ones dangling.
    bytes = MakeSharedBytes(0, nullptr, total);
  }
  for (int i = 0; i < count; ++i) {
    const Item* item = items[i];
    if (!item) continue;
    if (item->size == 0) {
      // An empty item still takes its place, to keep the positions aligned.
      refs.emplace_back();
    } else if (!copy) {
      // No owner is attached: the caller must keep the frame or packet alive while the reference
      // is in use.
      refs.push_back(DataRefMake(item->size, item->data, {}));
    } else {
      const size_t offset = bytes->size();
      bytes->insert(bytes->end(), item->data, item->data + item->size);
      // Each reference shares ownership of the whole vector, so one surviving reference keeps the
      // bytes of all items.
      refs.push_back(DataRefMake(item->size, bytes->data() + offset, std::any(bytes)));
    }
  }
  return refs;
}

bool FrameHasSideData(const AVFrame* frame, int type) {
  return av_frame_get_side_data(frame, static_cast<AVFrameSideDataType>(type)) != nullptr;
}

// The result points into the packet's own array, so it is only good until the side data is
// changed.
const AVPacketSideData* PacketSideDataFind(const AVPacket* packet, int type) {
  for (int i = 0; i < packet->side_data_elems; ++i)
    if (packet->side_data[i].type == type) return &packet->side_data[i];
  return nullptr;
}

// Goes through memcpy because side data bytes need not be aligned for a 32-bit read. The byte
// order is the machine's own.
uint32_t ReadU32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

}  // namespace

// Rescales only when both the frame's base and the target are valid; with an unusable base the raw
// pts is kept and the base stays unset. For example, pts 3003 in 1/90000 becomes 333667 in
// 1/10000000.
NvTime TimeFromFrame(const AVFrame* frame, AVRational timeBase, const NvTime::Segment& segment,
                     std::optional<AVRational> target) {
  NvTime time;
  if (!frame) {
    time.ts = 0;
    return time;
  }
  time.ts = frame->pts;
  const int64_t duration = compat::FrameDuration(frame);
  if (duration > 0) time.dur = duration;
  if (BothPositive(timeBase)) {
    time.base = BaseOf(timeBase);
    if (target && BothPositive(*target)) {
      // A missing pts stays missing: rescaling it would give a real-looking time.
      if (time.ts != AV_NOPTS_VALUE) time.ts = av_rescale_q(time.ts, timeBase, *target);
      if (time.dur) time.dur = av_rescale_q(*time.dur, timeBase, *target);
      time.base = BaseOf(*target);
    }
  }
  time.seg = segment;
  return time;
}

NvTime TimeFromPacket(const AVPacket* packet, AVRational timeBase, const NvTime::Segment& segment) {
  NvTime time;
  if (!packet) {
    time.ts = AV_NOPTS_VALUE;
    return time;
  }
  // The record's main time is the dts, with the pts kept as an offset from it: dts 1000 and pts
  // 3000 give ts 1000 and offset 2000. With only a pts, that becomes the main time and the offset
  // is 0.
  time.ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  NvTime::Packet extras;
  extras.pkt_flags = static_cast<PacketFlags>(packet->flags);
  extras.pkt_pts = packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE ? packet->pts - packet->dts : 0;
  time.details = extras;
  if (packet->duration > 0) time.dur = packet->duration;
  time.base = BaseOf(timeBase);
  time.seg = segment;
  return time;
}

NvTime TimeFromSubtitle(const AVSubtitle* subtitle, AVRational timeBase, const NvTime::Segment& segment) {
  NvTime time;
  time.ts = subtitle ? subtitle->pts : 0;
  time.base = BaseOf(timeBase);
  time.seg = segment;
  return time;
}

// The reverse of TimeFromPacket: ts 1000 with offset 2000 gives dts 1000 and pts 3000. A record
// without packet details leaves the flags alone and the pts missing.
AVRational PacketTimesFromTime(AVPacket* packet, const NvTime& time, std::optional<AVRational> target) {
  const auto* extras = std::get_if<NvTime::Packet>(&time.details);
  if (extras) packet->flags = static_cast<int>(extras->pkt_flags);
  packet->duration = time.dur.value_or(0);
  packet->dts = time.ts;
  // A negative offset is the framework's "unknown".
  const bool known = extras && time.ts != AV_NOPTS_VALUE && extras->pkt_pts >= 0;
  packet->pts = known ? time.ts + extras->pkt_pts : AV_NOPTS_VALUE;
  AVRational source = kRefTimeBase;
  if (time.base && time.base->num > 0 && time.base->den >= 1) source = {time.base->num, time.base->den};
  if (target && BothPositive(*target)) {
    // Converts pts, dts and duration together and leaves missing timestamps missing.
    av_packet_rescale_ts(packet, source, *target);
    return *target;
  }
  return source;
}

std::vector<NvPlaneA> AudioPlanesFromFrame(const AVFrame* frame) {
  std::vector<NvPlaneA> planes;
  if (FrameMediaType(frame) != NvObjectType::Audio) return planes;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int bytes = av_get_bytes_per_sample(format);
  const int channels = frame->ch_layout.nb_channels;
  if (av_sample_fmt_is_planar(format)) {
    // Counted from the samples because linesize may include alignment padding: 1024 planar float
    // samples give 4096 bytes per channel.
    const int32_t size = frame->nb_samples >= 1 ? frame->nb_samples * bytes : frame->linesize[0];
    for (int i = 0; i < channels; ++i) {
      // The data array has only AV_NUM_DATA_POINTERS entries; channels beyond it can be reached
      // through extended_data alone and otherwise get a null pointer.
      const uint8_t* data = frame->extended_data ? frame->extended_data[i]
                                                 : (i < AV_NUM_DATA_POINTERS ? frame->data[i] : nullptr);
      planes.push_back({data, size});
    }
  } else {
    const int32_t size = frame->nb_samples >= 1 ? frame->nb_samples * channels * bytes : frame->linesize[0];
    planes.push_back({frame->data[0], size});
  }
  return planes;
}

std::vector<NvPlaneV> VideoPlanesFromFrame(const AVFrame* frame) {
  std::vector<NvPlaneV> planes;
  if (FrameMediaType(frame) != NvObjectType::Video) return planes;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (!desc) return planes;
  // A hardware surface has no planes to read here, so a single entry with a null pointer carries
  // just the picture size.
  if (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) {
    planes.push_back({nullptr, frame->width, frame->height, 0});
    return planes;
  }
  int previous = -1;
  for (int c = 0; c < desc->nb_components; ++c) {
    const int plane = desc->comp[c].plane;
    // Components that share a plane yield one entry: in NV12 the second and third components are
    // both in plane 1, giving two planes in total.
    if (plane == previous) continue;
    previous = plane;
    const bool chroma = plane == 1 || plane == 2;
    // Rounds up so that odd sizes keep their last chroma column: with 4:2:0 a width of 5 gives 3,
    // and 1920 gives 960.
    const int width = chroma ? AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w) : frame->width;
    const int height = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
    planes.push_back({frame->data[plane], width, height, frame->linesize[plane]});
    if (!(desc->flags & AV_PIX_FMT_FLAG_PLANAR)) break;
  }
  return planes;
}

std::vector<NvFrameSideData> FrameSideDataFromFrame(const AVFrame* frame, bool copy) {
  std::vector<NvFrameSideData> items;
  if (!frame || frame->nb_side_data <= 0) return items;
  std::vector<NvDataRef> refs = SideDataRefs(frame->side_data, frame->nb_side_data, copy);
  // Advances only for non-null items, in step with the references SideDataRefs returned; indexing
  // by i would go wrong after a null entry.
  size_t next = 0;
  for (int i = 0; i < frame->nb_side_data; ++i) {
    const AVFrameSideData* item = frame->side_data[i];
    if (!item) continue;
    items.push_back({static_cast<FrameSideDataType>(item->type), std::move(refs[next++]),
                     NodeFromDictionary(item->metadata)});
  }
  return items;
}

std::vector<NvSideData> SideDataFromPacket(const AVPacket* packet, bool copy) {
  std::vector<NvSideData> items;
  if (!packet || packet->side_data_elems <= 0) return items;
  // A packet stores its entries in one array of structs, while the shared helper takes an array of
  // pointers as frames have.
  std::vector<const AVPacketSideData*> pointers;
  for (int i = 0; i < packet->side_data_elems; ++i) pointers.push_back(&packet->side_data[i]);
  std::vector<NvDataRef> refs = SideDataRefs(pointers.data(), static_cast<int>(pointers.size()), copy);
  for (size_t i = 0; i < pointers.size(); ++i)
    items.push_back({static_cast<SideDataType>(pointers[i]->type), std::move(refs[i])});
  return items;
}

// Returns how many items had their bytes copied; empty items, failed allocations and types skipped
// by kKeep are not counted.
int FrameSideDataToFrame(AVFrame* frame, const std::vector<NvFrameSideData>& items, SideDataMode mode) {
  if (!frame) return 0;
  int written = 0;
  for (const NvFrameSideData& item : items) {
    const auto type = static_cast<AVFrameSideDataType>(item.type);
    if (mode == SideDataMode::kReplace) av_frame_remove_side_data(frame, type);
    if (mode == SideDataMode::kKeep && FrameHasSideData(frame, type)) continue;
    const size_t size = item.data.Size();
    AVFrameSideData* added = av_frame_new_side_data(frame, type, size);
    if (!added || size == 0 || added->size < size) continue;
    std::memcpy(added->data, item.data.Data(), size);
    ++written;
  }
  return written;
}

int SideDataToPacket(AVPacket* packet, const std::vector<NvSideData>& items, SideDataMode mode) {
  if (!packet) return 0;
  int written = 0;
  for (const NvSideData& item : items) {
    const auto type = static_cast<AVPacketSideDataType>(item.type);
    const AVPacketSideData* existing = PacketSideDataFind(packet, type);
    if (mode == SideDataMode::kKeep && existing) continue;
    const size_t size = item.data.Size();
    // Reuses the existing entry when it is large enough: 16 new bytes over a 32-byte entry are
    // copied in and the entry is shrunk to 16. The shrink is needed so that no old bytes remain
    // visible at the end.
    if (mode == SideDataMode::kReplace && size > 0 && existing && existing->size >= size) {
      std::memcpy(existing->data, item.data.Data(), size);
      av_packet_shrink_side_data(packet, type, size);
      ++written;
      continue;
    }
    uint8_t* added = av_packet_new_side_data(packet, type, size);
    if (!added || size == 0) continue;
    std::memcpy(added, item.data.Data(), size);
    ++written;
  }
  return written;
}

// From the lowest byte up, the word holds hours, minutes, seconds and frames in packed decimal,
// with flags in the spare bits. 0x12345601 reads as 01:56:34, frame 12 at 30 fps and frame 24 at
// 60 fps.
NvTimecode TimecodeFromSmpte(AVRational rate, uint32_t word, bool preventDrop, bool skipField) {
  NvTimecode timecode;
  timecode.hours = static_cast<uint16_t>(Bcd(word & 0x3F));
  timecode.minutes = static_cast<uint16_t>(Bcd(word >> 8 & 0x7F));
  timecode.seconds = static_cast<uint16_t>(Bcd(word >> 16 & 0x7F));
  unsigned frames = Bcd(word >> 24 & 0x3F);
  timecode.drop_frame = (word & (1u << 30)) && !preventDrop;
  // Two decimal digits with a tens limit of 3 cannot count high rates, so above 30 fps the field
  // numbers pairs of frames and a flag bit picks the second: 12 with the bit set is frame 25. That
  // flag is bit 7 at exactly 50 fps and bit 23 at other rates.
  if (av_cmp_q(rate, AVRational{30, 1}) == 1) {
    frames <<= 1;
    if (!skipField) {
      const uint32_t fieldBit = av_cmp_q(rate, AVRational{50, 1}) == 0 ? 1u << 7 : 1u << 23;
      frames += (word & fieldBit) ? 1 : 0;
    }
  }
  timecode.frames = static_cast<uint16_t>(frames);
  return timecode;
}

std::vector<NvTimecode> TimecodesFromSideData(AVRational rate, const NvDataRef& bytes, std::vector<NvTimecode>& list,
                                              bool preventDrop, bool skipField) {
  if (bytes.Size() < 16) return {};
  const uint8_t* data = bytes.Data();
  // The first word is the count. Capping it at 3 keeps the last read at bytes 12 to 15, inside the
  // 16 checked above, whatever the data claims.
  const uint32_t count = std::min<uint32_t>(ReadU32(data), 3);
  for (uint32_t i = 0; i < count; ++i)
    list.push_back(TimecodeFromSmpte(rate, ReadU32(data + 4 * (i + 1)), preventDrop, skipField));
  // The explicit move is needed because `list` is a reference, which a plain return would copy.
  return std::move(list);
}

// The payload is 16 bytes even for an empty list, with unused words left at zero, so it passes the
// size check in TimecodesFromSideData. Timecodes after the third are dropped.
NvDataRef S12mPayloadFromTimecodes(AVRational rate, const std::vector<NvTimecode>& timecodes) {
  uint32_t words[4] = {};
  words[0] = static_cast<uint32_t>(std::min<size_t>(timecodes.size(), 3));
  for (uint32_t i = 0; i < words[0]; ++i) {
    const NvTimecode& t = timecodes[i];
    // Above 30 fps FFmpeg halves the frame number and sets the field bit, which TimecodeFromSmpte
    // undoes.
    words[i + 1] = av_timecode_get_smpte(rate, t.drop_frame, t.hours, t.minutes, t.seconds, t.frames);
  }
  return DataRefMakeShared(sizeof(words), reinterpret_cast<const uint8_t*>(words));
}

NvFrameSideData FrameTimecodeSideData(AVRational rate, const std::vector<NvTimecode>& timecodes) {
  return {FrameSideDataType(AV_FRAME_DATA_S12M_TIMECODE), S12mPayloadFromTimecodes(rate, timecodes), {}};
}

NvSideData PacketTimecodeSideData(AVRational rate, const std::vector<NvTimecode>& timecodes) {
  return {SideDataType(AV_PKT_DATA_S12M_TIMECODE), S12mPayloadFromTimecodes(rate, timecodes)};
}

std::optional<NvSubtitle::Rect> SubtitleRectFromAVSubtitleRect(const AVSubtitleRect* rect,
                                                                std::pair<int, int> referenceSize) {
  if (!rect || rect->type != SUBTITLE_BITMAP) return std::nullopt;
  NvSubtitle::Rect out;
  const auto [width, height] = referenceSize;
  // With a 1920-wide reference, x 192 and width 384 give left 0.1 and right 0.3. Without a usable
  // reference the divisor is 1 and the edges stay in pixels.
  const bool relative = width >= 1 && height >= 1;
  const double w = relative ? width : 1.0;
  const double h = relative ? height : 1.0;
  out.left = rect->x / w;
  out.top = rect->y / h;
  out.right = (rect->x + rect->w) / w;
  out.bottom = (rect->y + rect->h) / h;
  out.colors = rect->nb_colors;
  size_t total = 0;
  // The first pass records FFmpeg's pointers and sums the sizes, so the buffer's capacity is known
  // before the second pass copies and repoints each plane.
  for (int i = 0; i < 4 && rect->data[i] && rect->linesize[i] != 0; ++i) {
    out.planes.push_back({rect->data[i], rect->w, rect->h, rect->linesize[i]});
    total += static_cast<size_t>(rect->linesize[i]) * rect->h;
  }
  auto bytes = MakeSharedBytes(0, nullptr, total);
  for (NvPlaneV& plane : out.planes) {
    const size_t offset = bytes->size();
    const size_t size = static_cast<size_t>(plane.linesize) * plane.height;
    bytes->insert(bytes->end(), plane.data, plane.data + size);
    // From here the plane refers to the copy, which `holder` keeps alive after FFmpeg's subtitle
    // is freed.
    plane.data = bytes->data() + offset;
  }
  out.holder = std::move(bytes);
  return out;
}

// Bitmap rectangles accumulate, but a later rectangle's text or ASS line replaces an earlier one,
// and one forced rectangle marks the whole subtitle as forced.
NvSubtitle SubtitleFromAVSubtitle(const AVSubtitle* subtitle, std::pair<int, int> referenceSize) {
  NvSubtitle out;
  if (!subtitle) return out;
  for (unsigned i = 0; i < subtitle->num_rects; ++i) {
    const AVSubtitleRect* rect = subtitle->rects[i];
    if (!rect) continue;
    if (auto bitmap = SubtitleRectFromAVSubtitleRect(rect, referenceSize)) out.rects.push_back(std::move(*bitmap));
    if (rect->text) out.text = rect->text;
    if (rect->type == SUBTITLE_ASS && rect->ass) out.ass = rect->ass;
    if (rect->flags & AV_SUBTITLE_FLAG_FORCED) out.forced = 1;
  }
  // Both times are unsigned, so the order is checked before subtracting to avoid wrapping. Start
  // 500 and end 2500 give 2000 ms; equal or reversed times fall back to 1000 ms.
  const bool ordered = subtitle->start_display_time < subtitle->end_display_time;
  out.duration_ms = ordered ? static_cast<int32_t>(subtitle->end_display_time - subtitle->start_display_time) : 1000;
  if (subtitle->start_display_time != 0) out.start_ms = static_cast<int32_t>(subtitle->start_display_time);
  return out;
}

}  // namespace nvkit::av_lib
