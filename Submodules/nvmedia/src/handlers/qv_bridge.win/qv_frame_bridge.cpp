/*
 * Turns frame-level frames into media frames and media frames into new frame-level frames. On the
 * way in, a system-memory frame is obtained first, its records are read, the format is derived
 * from them, and the objects factory gets raw plane pointers together with the CPU frame that owns
 * their memory. On the way out, one QvFrameRecord gathers pointers to video and audio, the frame
 * factory builds from it, and colours, times and side data are written afterwards. No state stays
 * here between calls: a stream continues only through the template frame the caller passes in.
 */
#include "src/handlers/qv_bridge.win/qv_frame_bridge.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "nvkit/base/NvError.h"
#include "nvkit/com/ComCalls.h"
#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/runtime/Time.h"
#include "src/handlers/qv_bridge.win/com_helpers.h"
#include "src/handlers/qv_bridge.win/qv_formats.h"
#include "src/handlers/qv_bridge.win/qv_frame_times.h"

namespace nvkit {

namespace {

using FrameResult = nvbase::NvResult<std::shared_ptr<IMediaFrame>>;

// The order is a contract: range, primaries, transfer, matrix. VideoDescriptionRead indexes it by
// number and ColoursWrite pairs it by position with its own list of texts, so a change of order
// must be made in all three places.
constexpr std::array<const char16_t*, 4> kColourIds = {u"v_color_range", u"v_colors", u"v_transfer", u"v_matrix"};

std::error_code Error(NvError error) { return make_error_code(error); }

// What the bridge reads of a frame-level frame: its record and its plane record, through the
// factory frames' own interface, or through IQvFrame for a frame without it.
struct FrameRead {
  QV_FRAME_INFO info{};
  QV_VID_PTR planes{};
};

// Both records start zeroed and the results of the getters are not looked at, so callers test the
// codes, sizes and pointers they depend on. The addresses in the records belong to the frame,
// which must stay referenced while they are used.
FrameRead FrameReadGet(IQvFrame* frame) {
  FrameRead read;
  if (CComQIPtr<IQvFrameEx> ex(frame); ex) {
    ex->FrameInfoGet(&read.info);
    ex->VideoPtrGet(&read.planes);
  } else {
    frame->QvAllGet(&read.info);
    frame->QvVideoGetBytesEx(&read.planes);
  }
  return read;
}

// A failed read gives the empty text, which QvVideoDescription takes as "not given".
std::string ColourText(IQvSideData* side, const char16_t* id) {
  CComBSTR text;
  if (FAILED(side->QvStrGet(CComBSTR(id), &text))) return {};
  return BstrToUtf8(text);
}

QvVideoDescription VideoDescriptionRead(IQvFrame* frame, const VX_VID_PROPS& props) {
  QvVideoDescription description;
  description.props = props;
  // A frame without the side-data interface keeps four empty texts, and its format then rests on
  // the record alone.
  if (CComQIPtr<IQvSideData> side(frame); side) {
    description.color_range = ColourText(side, kColourIds[0]);
    description.colors = ColourText(side, kColourIds[1]);
    description.transfer = ColourText(side, kColourIds[2]);
    description.matrix = ColourText(side, kColourIds[3]);
  }
  return description;
}

// The stream description of the new frame: the template itself while its part is the same, else
// one derived from it with the new format, else a new stream.
template <class Part>
nvbase::NvResult<std::shared_ptr<const IMediaUnit>> DescriptionGet(const std::shared_ptr<IMediaFrame>& templ,
                                                                   const NvFormat& format, const Part* (*partOf)(const NvFormat&)) {
  if (templ) {
    const NvFormat* own = templ->FormatGet();
    // An equal format lets the template serve as the source, so a steady stream makes no new
    // description for each frame.
    if (own && partOf(*own) && Part::Compare(partOf(*own), partOf(format)) == 0)
      return std::shared_ptr<const IMediaUnit>(templ);
    // The derived unit is made with the template's uids, so a change of format, say from 1280x720
    // to 1920x1080, does not ask for a new stream uid.
    auto derived = ObjectsFactoryGet()->UnitCreateFrom(templ.get(), templ->UidsGet(), format, std::nullopt, std::nullopt,
                                                       nullptr, nullptr, {});
    if (!derived) return derived.template ErrorPass<std::shared_ptr<const IMediaUnit>>();
    return {std::shared_ptr<const IMediaUnit>(std::move(derived).Value())};
  }
  // Without a template the frame opens a stream with a fresh uid. A caller has to pass each result
  // back as the next `templ`, or every frame would get a stream of its own.
  IMediaObject::Uids uids;
  uids.stm_uid = NextUid();
  auto made = ObjectsFactoryGet()->UnitCreate(uids, format, std::nullopt, {}, {}, nullptr);
  if (!made) return made.template ErrorPass<std::shared_ptr<const IMediaUnit>>();
  return {std::shared_ptr<const IMediaUnit>(std::move(made).Value())};
}

const NvVideoFormat* VideoPart(const NvFormat& format) { return format.VideoConst(); }
const NvAudioFormat* AudioPart(const NvFormat& format) { return format.AudioConst(); }

// The framework's planes Y, U, V from the frame-level record (V before U for the swapped codes).
nvbase::NvResult<std::vector<NvPlaneV>> VideoPlanesRead(const QV_VID_PTR& record, int64_t count, bool swapUv) {
  std::vector<NvPlaneV> planes;
  for (int64_t i = 0; i < count; ++i) {
    // With swapped codes i = 1 reads record plane 3 - 1 = 2 and i = 2 reads plane 1; plane 0 and a
    // fourth plane keep their places.
    const int64_t at = swapUv && (i == 1 || i == 2) ? 3 - i : i;
    // One missing plane fails the whole frame, so a caller never gets a list shorter than `count`.
    if (!record.lpVideoPlanes[at]) return Error(NvError::Unexpected);
    // Only the address is taken here, so the planes are valid just as long as the frame behind the
    // record.
    planes.push_back({reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(record.lpVideoPlanes[at])),
                      record.szVideoPlanes[at].cx, record.szVideoPlanes[at].cy, record.cbVideoRowBytes[at]});
  }
  return planes;
}

// The parts every extracted frame shares: side data of the frame as given, the CPU frame as owner,
// the times after the template's.
struct FrameParts {
  QvSideDataRead side;
  // Holds a counted reference to the CPU frame; the plane pointers of the finished media frame
  // depend on it.
  std::any owner;
  NvTime time;
};

FrameParts FramePartsGet(IUnknown* given, const CComPtr<IQvFrame>& cpu, const VX_TIME& time,
                         const std::shared_ptr<IMediaFrame>& templ, int32_t flags,
                         const std::optional<NvTime::Segment>& segment) {
  FrameParts parts;
  if (flags & kQvExtractSideData) {
    // The frame as given is asked, not the CPU frame, so the side data does not depend on what a
    // clone carries over.
    CComQIPtr<IQvSideData> side(given);
    parts.side = SideDataFromQv(side);
  }
  parts.owner = cpu;
  // Without a template the continue flag has no effect, and the frame's own start time is used.
  parts.time = TimeFromQv(time, templ ? templ->TimeGet() : nullptr, segment ? &*segment : nullptr,
                          (flags & kQvExtractContinueTimes) != 0);
  return parts;
}

// Uses up `parts`: owner, side data and props are moved out. `source` may be null, as ExtractAudio
// passes it when no description could be made.
FrameResult FrameMake(const IMediaUnit* source, FrameParts&& parts, const std::vector<NvPlaneA>& audio,
                      const std::vector<NvPlaneV>& video) {
  return ObjectsFactoryGet()->FrameCreateEx(source, parts.time, audio, video, std::move(parts.owner), std::nullopt,
                                            std::move(parts.side.side_data), std::move(parts.side.props));
}

// ---- the way out ----

struct QvFrameRecord {
  VX_AV_PROPS props{};
  QV_VID_PTR planes{};
  QvVideoDescription colours;
  LONG samples = 0;
  // Owns the bytes `audio` points to when several planes had to be joined, so the record must
  // outlive the factory call that reads them.
  NvSampleBuffer interleaved;
  const uint8_t* audio = nullptr;
};

// A frame without video planes is no error: the record keeps its zeroed video part and the sound
// can still go out. A format with no frame-level counterpart is an error.
std::error_code VideoRecordFill(const IMediaFrame& frame, const NvVideoFormat& format, QvFrameRecord& record) {
  const std::vector<NvPlaneV> planes = frame.VideoPlanesGet();
  if (planes.empty()) return {};
  const QvVideoResult qv = VideoFormatToQv(&format);
  if (!qv.valid) return Error(NvError::WrongFormat);
  record.props.vidProps = qv.description.props;
  record.colours = qv.description;
  std::vector<size_t> order;
  // Takes the smaller of the planes present and the planes the format has: 4 given for a 3-plane
  // format yields 0, 1, 2.
  for (size_t k = 0; k < std::min<size_t>(planes.size(), static_cast<size_t>(qv.planes)); ++k) order.push_back(k);
  if (order.size() >= 3) {
    // Three planes go out with V ahead of U: order 0, 1, 2 becomes 0, 2, 1. The code has to change
    // in the same step (I420 to YV12, otherwise to YV16), or a reader would take one chroma plane
    // for the other.
    std::swap(order[1], order[2]);
    record.props.vidProps.fccType = record.props.vidProps.fccType == eQvCC_I420 ? eQvCC_YV12 : eQvCC_YV16;
  }
  for (size_t i = 0; i < order.size(); ++i) {
    // `i` is the place in the frame-level record, order[i] the place in the media frame.
    const NvPlaneV& plane = planes[order[i]];
    record.planes.lpVideoPlanes[i] = static_cast<LONGLONG>(reinterpret_cast<intptr_t>(plane.data));
    record.planes.szVideoPlanes[i] = {plane.width, plane.height};
    record.planes.cbVideoRowBytes[i] = plane.linesize;
  }
  return {};
}

// The sample type is picked by the planar name, since samples must be moved as whole units: two
// "s16p" planes L0 L1 and R0 R1 become L0 R0 L1 R1. An unlisted name gives an empty buffer, which
// AudioRecordFill turns into a frame without sound.
NvSampleBuffer PlanesInterleaved(const std::vector<NvPlaneA>& planes, std::string_view sampleFormat) {
  if (sampleFormat == "s16p") return AudioPlanesInterleave<int16_t>(planes);
  if (sampleFormat == "s32p") return AudioPlanesInterleave<int32_t>(planes);
  if (sampleFormat == "fltp") return AudioPlanesInterleave<float>(planes);
  if (sampleFormat == "dblp") return AudioPlanesInterleave<double>(planes);
  return {};
}

// Leaves the record silent when there are no planes. The sample count is taken from the bytes of
// plane 0 alone, also when the sound comes from the joined buffer.
void AudioRecordFill(const IMediaFrame& frame, const NvAudioFormat& format, QvFrameRecord& record) {
  const std::vector<NvPlaneA> planes = frame.AudioPlanesGet();
  if (planes.empty()) return;
  record.props.audProps = AudioFormatToQv(&format).props;
  // A single plane needs no joining, whatever its format is called, and is passed on by address.
  if (planes.size() == 1) {
    record.audio = planes[0].data;
  } else {
    record.interleaved = PlanesInterleaved(planes, format.sample_format);
    record.audio = record.interleaved.empty() ? nullptr : record.interleaved.data();
  }
  // Without bytes (planes of a format that is not interleaved here) the frame gets no sound.
  if (record.audio) record.samples = static_cast<LONG>(NvAudioFormat::SamplesFromBytes(planes[0].size, &format, true));
}

// Null only when none was given and creation failed; CreateQvFrame reports that as NotRegistered.
CComPtr<IQvFactory> FactoryGet(IQvFactory* given) {
  CComPtr<IQvFactory> factory(given);
  if (!factory) com_helpers::CreateInstanceMT(&factory.p, CLSID_QvFactory);
  return factory;
}

void ColoursWrite(IQvFrame* frame, const QvFrameRecord& record) {
  // The width is still zero when VideoRecordFill wrote nothing, so a frame with sound only gets no
  // colour texts.
  if (record.props.vidProps.nWidth <= 0) return;
  CComQIPtr<IQvSideData> side(frame);
  if (!side) return;
  const std::string* texts[] = {&record.colours.color_range, &record.colours.colors, &record.colours.transfer,
                                &record.colours.matrix};
  for (size_t i = 0; i < kColourIds.size(); ++i) {
    // An empty text means "not given" and is left unwritten rather than stored as an empty value.
    if (texts[i]->empty()) continue;
    CComBSTR text;
    Utf8ToBstr(text.m_str, texts[i]->data(), texts[i]->size());
    side->QvStrSet(CComBSTR(kColourIds[i]), text);
  }
}

}  // namespace

CComPtr<IQvFrame> CpuFrameGet(IUnknown* frame) {
  CComQIPtr<IQvFrame> qv(frame);
  if (!qv) return {};
  VX_AV_PROPS props{};
  qv->QvAVPropsGet(&props, nullptr);
  // No GPU flags means the memory can be read directly. The result is then the given frame under
  // one more reference, not a copy, so writing to it would change the caller's frame.
  if (props.vidProps.eGPUFlags == 0) return qv;
  CComPtr<IQvFrame> clone;
  if (FAILED(qv->QvClone(eQvC_Full_ForceCPU, eQvCC_Default, &clone))) return {};
  return clone;
}

FrameResult ExtractVideo(IUnknown* frame, const std::shared_ptr<IMediaFrame>& templ, int32_t flags,
                         const std::optional<NvTime::Segment>& segment) {
  const CComPtr<IQvFrame> cpu = CpuFrameGet(frame);
  if (!cpu) return Error(NvError::NullPointer);
  const FrameRead read = FrameReadGet(cpu);
  const VX_VID_PROPS& props = read.info.avProps.vidProps;
  // A negative height passes this test and reaches the format mapping unchanged.
  if (props.fccType == 0 || props.nWidth < 0 || props.nHeight == 0 || !read.info.lpVideo)
    return Error(NvError::WrongMediatype);
  const QvVideoFormat video = VideoFormatFromQv(VideoDescriptionRead(cpu, props));
  if (video.format.pixel_format.empty()) return Error(NvError::WrongFormat);
  const NvFormat format = NvFormat::FromVideo(&video.format);
  auto description = DescriptionGet<NvVideoFormat>(templ, format, &VideoPart);
  // Video stops without a stream description, whereas ExtractAudio goes on with a null source.
  if (!description) return Error(NvError::Unexpected);
  auto planes = VideoPlanesRead(read.planes, video.planes, video.swap_uv);
  if (!planes) return planes.ErrorPass<std::shared_ptr<IMediaFrame>>();
  // `cpu` becomes the owner of the planes read above; when a clone was made, that reference is
  // what keeps its memory alive after this function returns.
  return FrameMake(description.Value().get(), FramePartsGet(frame, cpu, read.info.mTime, templ, flags, segment), {},
                   planes.Value());
}

FrameResult ExtractAudio(IUnknown* frame, const std::shared_ptr<IMediaFrame>& templ, int32_t flags,
                         const std::optional<NvTime::Segment>& segment) {
  const CComPtr<IQvFrame> cpu = CpuFrameGet(frame);
  if (!cpu) return Error(NvError::NullPointer);
  const FrameRead read = FrameReadGet(cpu);
  const VX_AUD_PROPS& props = read.info.avProps.audProps;
  // Bit counts are signed, -32 standing for float, so only 0 is refused here; IsValid below judges
  // the derived format.
  if (props.nChannels <= 0 || props.nBitsPerSample == 0 || props.nSamplesPerSec <= 0 || !read.info.lpAudio ||
      read.info.cbAudio == 0)
    return Error(NvError::WrongMediatype);
  const NvAudioFormat audio = AudioFormatFromQv(props);
  if (!NvAudioFormat::IsValid(&audio)) return Error(NvError::WrongFormat);
  const NvFormat format = NvFormat::FromAudio(&audio);
  auto description = DescriptionGet<NvAudioFormat>(templ, format, &AudioPart);
  const IMediaUnit* source = description ? description.Value().get() : nullptr;
  // Frame-level sound is interleaved, so one plane covers all channels.
  const std::vector<NvPlaneA> planes = {
      {reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(read.info.lpAudio)), static_cast<int32_t>(read.info.cbAudio)}};
  return FrameMake(source, FramePartsGet(frame, cpu, read.info.mTime, templ, flags, segment), planes, {});
}

nvbase::NvResult<CComPtr<IQvFrame>> CreateQvFrame(const std::shared_ptr<const IMediaFrame>& frame, IQvFactory* given,
                                                  bool carrySideData) {
  // A null frame and a frame without a format take the same way out, InvalidArgument.
  const NvFormat* format = frame ? frame->FormatGet() : nullptr;
  if (!format) return Error(NvError::InvalidArgument);
  if (!format->VideoConst() && !format->AudioConst()) return Error(NvError::WrongMediatype);
  const CComPtr<IQvFactory> factory = FactoryGet(given);
  if (!factory) return Error(NvError::NotRegistered);
  // Lives to the end of the function because it holds the joined audio bytes and the addresses
  // given to the factory.
  QvFrameRecord record;
  // A video format that cannot be mapped ends the call, while sound that cannot be joined is
  // merely left out.
  if (format->VideoConst())
    if (const std::error_code error = VideoRecordFill(*frame, *format->VideoConst(), record)) return error;
  if (format->AudioConst()) AudioRecordFill(*frame, *format->AudioConst(), record);
  CComPtr<IUnknown> made;
  // For a frame without sound the audio address is null and the sample count 0.
  const HRESULT hr = factory->QvFrameCreateFromMemEx(&record.props, &record.planes, record.samples,
                                                     static_cast<LONGLONG>(reinterpret_cast<intptr_t>(record.audio)),
                                                     &made, CComBSTR(u"convert_planar=false"));
  // Querying a null pointer gives null, so the test below also catches a call that succeeded
  // without giving a frame.
  CComQIPtr<IQvFrame> qv(made);
  if (FAILED(hr) || !qv) return Error(NvError::Unexpected);
  ColoursWrite(qv, record);
  // A media frame without times leaves the new frame with whatever the factory set.
  if (const NvTime* times = frame->TimeGet()) {
    VX_TIME time = TimeToQv(*times);
    qv->QvTimeSet(&time);
  }
  if (carrySideData) {
    CComQIPtr<IQvSideData> side(qv);
    SideDataToQv(*frame, side);
  }
  return CComPtr<IQvFrame>(qv);
}

}  // namespace nvkit
