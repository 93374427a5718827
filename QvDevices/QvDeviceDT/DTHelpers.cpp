/*
 * Turns the kit's channel scan into named channels, maps video formats to kit standards and back,
 * and moves picture and sound between system frames and matrix frames. For output pictures,
 * OutputLayoutOf decides whether the picture fits, and both the copying and the lending path act
 * only on its answer. Input sound is interleaved from the card's services into one block, while
 * output sound passes through the caller's VxAudioBuffer2, which holds samples from one call to
 * the next. The only changing state kept here is a scratch area per thread.
 */
#include "DTHelpers.h"

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"

using namespace DtKit;

namespace DTHelpers {
namespace {

constexpr const char* kSource = "QvDevices\\QvDeviceDT\\DTHelpers";

// Both tables are searched from the top and the first match wins. The input table may therefore
// name a format several times, once per kit code, while in the output table a second row for a
// format would never be reached.
struct FormatCode {
  eVxVideoFormat format;
  int code;
};
// The output direction: one standard per format.
constexpr FormatCode kOutput[] = {
    {eVxVF_NTSC, DT_VIDSTD_525I59_94},          {eVxVF_PAL, DT_VIDSTD_625I50},
    {eVxVF_HD720_50p, DT_VIDSTD_720P50},        {eVxVF_HD720_5994p, DT_VIDSTD_720P59_94},
    {eVxVF_HD720_60p, DT_VIDSTD_720P60},        {eVxVF_HD1080_2398p, DT_VIDSTD_1080P23_98},
    {eVxVF_HD1080_24p, DT_VIDSTD_1080P24},      {eVxVF_HD1080_25p, DT_VIDSTD_1080P25},
    {eVxVF_HD1080_2997p, DT_VIDSTD_1080P29_97}, {eVxVF_HD1080_30p, DT_VIDSTD_1080P30},
    {eVxVF_HD1080_50i, DT_VIDSTD_1080I50},      {eVxVF_HD1080_5994i, DT_VIDSTD_1080I59_94},
    {eVxVF_HD1080_60i, DT_VIDSTD_1080I60},      {eVxVF_HD1080_50p, DT_VIDSTD_1080P50},
    {eVxVF_HD1080_5994p, DT_VIDSTD_1080P59_94}, {eVxVF_HD1080_60p, DT_VIDSTD_1080P60},
};
// The input direction: every code the cards report (level B and segmented frames included).
constexpr FormatCode kInput[] = {
    {eVxVF_HD1080_50p, DT_VIDSTD_1080P50},       {eVxVF_HD1080_50p, DT_VIDSTD_1080P50B},
    {eVxVF_HD1080_5994p, DT_VIDSTD_1080P59_94},  {eVxVF_HD1080_5994p, DT_VIDSTD_1080P59_94B},
    {eVxVF_HD1080_60p, DT_VIDSTD_1080P60},       {eVxVF_HD1080_60p, DT_VIDSTD_1080P60B},
    {eVxVF_HD1080_50i, DT_VIDSTD_1080I50},       {eVxVF_HD1080_5994i, DT_VIDSTD_1080I59_94},
    {eVxVF_HD1080_60i, DT_VIDSTD_1080I60},       {eVxVF_HD1080_2398p, DT_VIDSTD_1080P23_98},
    {eVxVF_HD1080_24p, DT_VIDSTD_1080P24},       {eVxVF_HD1080_25p, DT_VIDSTD_1080P25},
    {eVxVF_HD1080_25p, DT_VIDSTD_1080PSF25},     {eVxVF_HD1080_2997p, DT_VIDSTD_1080P29_97},
    {eVxVF_HD1080_2997p, DT_VIDSTD_1080PSF29_97}, {eVxVF_HD1080_30p, DT_VIDSTD_1080P30},
    {eVxVF_HD1080_30p, DT_VIDSTD_1080PSF30},     {eVxVF_HD720_50p, DT_VIDSTD_720P50},
    {eVxVF_HD720_5994p, DT_VIDSTD_720P59_94},    {eVxVF_HD720_60p, DT_VIDSTD_720P60},
    {eVxVF_NTSC, DT_VIDSTD_525I59_94},           {eVxVF_PAL, DT_VIDSTD_625I50},
};

const char16_t* CategoryPrefix(int category) {
  switch (category) {
    case DTAPI_CAT_PCI: return u"DTA";
    case DTAPI_CAT_USB: return u"DTU";
    case DTAPI_CAT_NW: return u"DTE";
    default: return u"???";
  }
}

// Cards of the same kind before `index`: distinct serial numbers other than this channel's own.
int EarlierCardsOfKind(const DtHwFuncDesc* descs, int index) {
  const DtHwFuncDesc& d = descs[index];
  // A set, because a card with several channels appears once per channel in the scan. With serials
  // 100, 100, 200, 200 of one type, indexes 2 and 3 both give 1, so the channels of one card share
  // their number.
  std::set<long long> serials;
  for (int i = 0; i < index; ++i)
    if (descs[i].m_Category == d.m_Category && descs[i].m_TypeNumber == d.m_TypeNumber && descs[i].m_Serial != d.m_Serial)
      serials.insert(descs[i].m_Serial);
  return static_cast<int>(serials.size());
}

// ---- video

// Whether the picture travels as two fields.
bool FieldMode(const VX_VID_PROPS& props) {
  // These two formats count as fields whatever eInterlace says; the others follow eInterlace, or
  // the format's own mode when it is left at the default.
  if (props.eVideoFormat == eVxVF_NTSC || props.eVideoFormat == eVxVF_PAL) return true;
  LONG interlace = props.eInterlace;
  if (interlace == eVxI_Default) interlace = VideoFormatInterlace(props.eVideoFormat);
  return interlace == eVxI_Field1First || interlace == eVxI_Field2First;
}

LONG Abs(LONG v) { return v < 0 ? -v : v; }

// A buffer without a positive stride is taken as tightly packed UYVY, two bytes per pixel.
int StrideOf(const DtMxVideoBuf& b) { return b.m_Stride > 0 ? b.m_Stride : 2 * b.m_Width; }

// Whether `lines` lines of `lineBytes` fit into the card buffer.
bool Fits(const DtMxVideoBuf& b, LONG lines, LONG lineBytes) {
  // A missing buffer accepts only a picture of zero lines, and a negative line count never fits.
  if (!b.m_pBuf || lines <= 0) return lines == 0;
  if (lineBytes > StrideOf(b)) return false;
  // The last line needs only its own bytes, not a full stride: 3 lines of 3840 bytes at stride
  // 4000 need 2 * 4000 + 3840 = 11840. The 64-bit product keeps large values from overflowing.
  return static_cast<LONGLONG>(lines - 1) * StrideOf(b) + lineBytes <= b.m_BufSize;
}

// Checks nothing itself, so callers must have passed the same lines through Fits first.
void CopyLines(const DtMxVideoBuf& dst, LONG firstDstLine, const BYTE* src, LONG srcStride, LONG lines, LONG lineBytes) {
  PlaneRowsCopy(src, srcStride, dst.m_pBuf + static_cast<size_t>(firstDstLine) * StrideOf(dst), StrideOf(dst), lineBytes,
                lines);
}

// NTSC: field 1 has more lines than the picture gives it; its last ones repeat the end of field 2.
void FillNtscField1(const DtMxVideo& video, LONG written) {
  const DtMxVideoBuf& f1 = video.m_Fields[0];
  const DtMxVideoBuf& f2 = video.m_Fields[1];
  const LONG missing = f1.m_NumLines - written;
  // With more lines missing than written, the source line written - missing would be negative.
  if (missing <= 0 || missing > written || !Fits(f1, f1.m_NumLines, 2 * f1.m_Width)) return;
  const LONG bytes = std::min(StrideOf(f1), StrideOf(f2));
  CopyLines(f1, written, f2.m_pBuf + static_cast<size_t>(written - missing) * StrideOf(f2), StrideOf(f2), missing, bytes);
}

// ---- audio

// Moves frames laid out at `from` channels to `to` channels (to < from), in place.
void Compact(BYTE* dst, LONG samples, int from, int to, int bytesPerSample) {
  // Walking upwards is what makes this work in place, since each target lies at or before its
  // source. From 4 to 2 channels of 4 bytes, frame 1 moves from byte 16 to byte 8; memmove covers
  // the overlap within a frame.
  for (LONG j = 0; j < samples; ++j)
    std::memmove(dst + static_cast<size_t>(j) * to * bytesPerSample, dst + static_cast<size_t>(j) * from * bytesPerSample,
                 static_cast<size_t>(to) * bytesPerSample);
}

}  // namespace

bool GetDeviceDescr(char16_t (&name)[kNameChars], const DtHwFuncDesc* descs, int index, std::vector<long long>& accepted,
                    int wantedType) {
  // There is no upper bound check, so the caller keeps index below the scan's count.
  if (!descs || index < 0) return false;
  const DtHwFuncDesc& d = descs[index];
  // The channel type is a set of bits, so a channel that has the wanted bit among others is
  // accepted too.
  if ((d.m_ChanType & wantedType) == 0) return false;
  if (!d.m_Flags.Has(DTAPI_CAP_MATRIX)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "DTHelpers::GetDeviceDescr", u"Matrix API is not supported for channel %d(absolute index)!",
                d.m_IndexOnDvc);
    return false;
  }
  accepted.push_back(d.m_Serial);
  // Subtype 1 gives 64 + 1 = 65, the letter A; subtype 0 leaves the string empty and the name goes
  // straight on to the marker.
  char16_t letter[2] = {d.m_SubType > 0 ? static_cast<char16_t>(64 + d.m_SubType) : u'\0', u'\0'};
  char16_t marker[16] = u" ";
  // The first card of a kind keeps the single space; later ones carry the number of cards before
  // them.
  if (const int earlier = EarlierCardsOfKind(descs, index)) swprintf_s(marker, 16, u"(%d) ", earlier);
  swprintf_s(name, kNameChars, u"DekTec %s-%d%s%sCh %d", CategoryPrefix(d.m_Category), d.m_TypeNumber, letter, marker,
             d.m_IndexOnDvc);
  return true;
}

bool ScanChannels(int wantedType, const char* function, std::vector<ScannedChannel>* channels) {
  std::vector<DtHwFuncDesc> descs(kMaxScan);
  int count = 0;
  if (DtapiHwFuncScan(kMaxScan, count, descs.data()) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, function, u"Failed to scan available devices!");
    return false;
  }
  // Finding no device is still success: the caller gets true and an empty list, unlike a failed
  // scan.
  if (count == 0) VX_TRACE_AT(kSource, eVxLL_Info, function, u"DekTec devices not found!");
  std::vector<long long> accepted;
  for (int i = 0; i < count; ++i) {
    char16_t name[kNameChars] = u"";
    if (GetDeviceDescr(name, descs.data(), i, accepted, wantedType)) channels->push_back({name, descs[i]});
  }
  return true;
}

// The number is the worker's one-based place in the list being built, not the channel's index on
// its card, which is logged beside it.
void ChannelListed(const char* function, int number, const DtHwFuncDesc& desc, const char16_t* direction) {
  VX_TRACE_AT(kSource, eVxLL_Info, function, u"DekTec Device %d Ch %d initialized for %ws. Caps: %hs", number,
              desc.m_IndexOnDvc, direction, desc.m_Flags.ToString().c_str());
}

DtMxRowConfig RowConfig(bool output) {
  DtMxRowConfig config;
  config.m_Enable = true;
  config.m_RowSize = 1;
  config.m_Video.m_Enable = true;
  // StrideOf and the line sizes in OutputLayoutOf assume this format's two bytes per pixel, so
  // they have to change together with it.
  config.m_Video.m_PixelFormat = DT_PXFMT_UYVY422_8B;
  config.m_Video.m_Fields = true;
  config.m_Audio.m_Enable = true;
  config.m_Audio.m_SampleRate = 48000;
  // FloatToCard produces samples of this width, and CombineOutputAudio sets its services to the
  // same rate and width.
  config.m_Audio.m_BitsPerSample = 32;
  if (output) config.m_Audio.m_OutChannels = {0, 1, 2, 3};
  return config;
}

int VxVidFormat2VidStd(eVxVideoFormat format) {
  for (const auto& row : kOutput)
    if (row.format == format) return row.code;
  VX_TRACE_AT(kSource, eVxLL_Info, "DTHelpers::VxVidFormat2VidStd", u"Unexpected video format has been selected");
  return -1;
}

eVxVideoFormat VidStd2VxVidFormat(int vidStd, bool hasVidStdCaps) {
  if (!hasVidStdCaps) {
    VX_ASSERT_TEXT_AT(kSource, false, "!\"Not implemented!\"");
    return eVxVF_Custom;
  }
  // Reached only with the capability present; a code missing from the table falls through to
  // eVxVF_Custom.
  for (const auto& row : kInput)
    if (row.code == vidStd) return row.format;
  return eVxVF_Custom;
}

namespace {

// How a system picture lies against the card's buffers; `fits` false (with the log line when
// `log`) for one that cannot be copied.
struct OutputLayout {
  // Stays false until every check has passed, so an early return from OutputLayoutOf means the
  // picture is left alone.
  bool fits = false;
  bool fields = false;
  LONG rowBytes = 0;   // the picture's row step
  LONG lineBytes = 0;  // the bytes of one card line
  LONG lines = 0;      // the picture's lines per card buffer
};

// Checks dimensions first, then bytes, on the card's side and on the source's side. The logging
// switch exists because LendOutputVideo may fail quietly and leave the report to the copying path.
OutputLayout OutputLayoutOf(const DtMxVideo& video, size_t srcBytes, const VX_VID_PROPS& props, bool log) {
  OutputLayout out;
  out.fields = FieldMode(props);
  const LONG nFields = out.fields ? 2 : 1;
  const LONG width = props.nWidth;
  const LONG height = Abs(props.nHeight);
  // The conditional yields a copy of the buffer description, so it serves for reading sizes only.
  // Without planes a default description takes its place, which avoids indexing an empty vector.
  const DtMxVideoBuf& first = video.m_Interlaced ? video.m_Fields[0] : video.m_Planes.empty() ? DtMxVideoBuf() : video.m_Planes[0];
  const LONG cardLines = video.m_Interlaced ? video.m_Fields[0].m_NumLines + video.m_Fields[1].m_NumLines : first.m_NumLines;
  // The height is compared per buffer: 1080 lines in fields need 540 in the first field. A picture
  // in fields is also refused when the card frame has no field buffers.
  if (height / nFields > first.m_NumLines || width > first.m_Width || (out.fields && !video.m_Interlaced)) {
    if (log)
      VX_TRACE_AT(kSource, eVxLL_Info, "DTHelpers::CombineOutputVideo",
                  u"Video dimensions mismatch: Frame %dx%d to Card %dx%d, copy aborted!", width, height, first.m_Width,
                  cardLines);
    return out;
  }
  // The sign of the row step is dropped, as is the sign of the height, so rows are read in memory
  // order from src onwards.
  out.rowBytes = props.nRowBytes ? Abs(props.nRowBytes) : VidPropsRowBytes(&props);
  // UYVY stores two pixels in four bytes: width 1920 gives 3840, and an odd width such as 1919
  // gives 3836, dropping the last pixel.
  out.lineBytes = width / 2 * 4;
  out.lines = height / nFields;
  const bool cardFits = out.fields ? Fits(video.m_Fields[0], out.lines, out.lineBytes) &&
                                         Fits(video.m_Fields[1], out.lines, out.lineBytes)
                                   : Fits(first, height, out.lineBytes);
  // The source must hold all rows, the last without padding: 1080 rows of 3840 bytes need 1079 *
  // 3840 + 3840 = 4147200.
  const bool frameFits = height == 0 || (out.lineBytes <= out.rowBytes &&
                                         static_cast<ULONGLONG>(height - 1) * out.rowBytes + out.lineBytes <= srcBytes);
  // Beyond the line checks, the first buffer must be as large as its share of the whole source, so
  // a source with much padding can be refused although its visible lines would fit.
  if (static_cast<size_t>(first.m_BufSize) < srcBytes / nFields || !cardFits || !frameFits) {
    if (log)
      VX_TRACE_AT(kSource, eVxLL_Info, "DTHelpers::CombineOutputVideo", u"Buffer is too small for video data. Aborting...");
    return out;
  }
  out.fits = true;
  return out;
}

// The card buffer `b` pointed at `lines` lines of the picture from `src`, `stride` bytes apart.
void Lend(DtMxVideoBuf& b, const BYTE* src, LONG stride, LONG lines, LONG lineBytes) {
  b.m_pBuf = const_cast<BYTE*>(src);  // the card only reads an output's lines
  b.m_Stride = stride;
  // The size ends with the last line's own bytes. For 540 lines at stride 7680 it is 539 * 7680 +
  // 3840 = 4143360; field 2 starts 3840 bytes in and so ends exactly at the frame's 4147200.
  // Counting a full last stride would claim memory past the picture.
  b.m_BufSize = (lines - 1) * stride + lineBytes;
}

}  // namespace

void CombineOutputVideo(DtMxVideo& video, const BYTE* src, size_t srcBytes, const VX_VID_PROPS* props) {
  if (!src || !props) return;
  const OutputLayout layout = OutputLayoutOf(video, srcBytes, *props, true);
  if (!layout.fits) return;
  if (!layout.fields) {
    CopyLines(video.m_Planes[0], 0, src, layout.rowBytes, layout.lines, layout.lineBytes);
    return;
  }
  // Doubling the row step splits the interleaved picture: field 0 takes rows 0, 2, 4 and field 1
  // takes rows 1, 3, 5. This holds for either field order.
  CopyLines(video.m_Fields[0], 0, src, 2 * layout.rowBytes, layout.lines, layout.lineBytes);
  CopyLines(video.m_Fields[1], 0, src + layout.rowBytes, 2 * layout.rowBytes, layout.lines, layout.lineBytes);
  if (props->eVideoFormat == eVxVF_NTSC) FillNtscField1(video, layout.lines);
}

bool LendOutputVideo(DtMxVideo& video, const BYTE* src, size_t srcBytes, const VX_VID_PROPS* props) {
  if (!src || !props || props->eVideoFormat == eVxVF_NTSC) return false;
  const OutputLayout layout = OutputLayoutOf(video, srcBytes, *props, false);
  // A refusal is not logged here, and zero lines are refused because Lend's size would come out
  // wrong for them.
  if (!layout.fits || layout.lines <= 0) return false;
  // Only a picture that covers every line of the card whole is played where it lies.
  const auto whole = [&](const DtMxVideoBuf& b) { return b.m_NumLines == layout.lines && 2 * b.m_Width == layout.lineBytes; };
  if (layout.fields) {
    // Both fields are checked before either is changed, so a refusal leaves the card's own buffers
    // in place for the copy.
    if (!whole(video.m_Fields[0]) || !whole(video.m_Fields[1])) return false;
    Lend(video.m_Fields[0], src, 2 * layout.rowBytes, layout.lines, layout.lineBytes);
    Lend(video.m_Fields[1], src + layout.rowBytes, 2 * layout.rowBytes, layout.lines, layout.lineBytes);
    return true;
  }
  // Only a frame with exactly one plane can be lent, since the picture is a single packed block.
  if (video.m_Planes.size() != 1 || !whole(video.m_Planes[0])) return false;
  Lend(video.m_Planes[0], src, layout.rowBytes, layout.lines, layout.lineBytes);
  return true;
}

// Each enabled service is read into its own part of the scratch area, then spread into dst at the
// next free channel position. The incoming channel count is the upper limit and the spacing during
// the gathering; the frames are closed up at the end if fewer channels came.
LONG CombineInputAudio(DtMxAudio& audio, BYTE* dst, size_t dstBytes, VX_AUD_PROPS* props, LONG* bytes) {
  if (!dst || !props) return 0;
  const int bps = props->nBitsPerSample / 8;
  const int stride = props->nChannels;
  // One area per thread, allocated on first use and kept, so no allocation is needed for later
  // frames.
  static thread_local std::vector<BYTE> scratch(kAudioScratchBytes);
  int used = 0;
  int channels = 0;
  LONG byteCount = 0;
  LONG samples = 0;
  // The conditions on bps and stride also guard the divisions below; a format with either at zero
  // ends as no channels written.
  for (size_t s = 0; s < audio.m_Services.size() && bps > 0 && stride > 0; ++s) {
    const DtMxAudioService& service = audio.m_Services[s];
    if (!service.m_Enabled) continue;
    const int serviceChannels = static_cast<int>(service.m_Channels.size());
    // Stops rather than skips: with a limit of 4, a third stereo service would make 6, and
    // services after it are not tried.
    if (channels + serviceChannels > stride) break;
    VX_ASSERT_TEXT_AT(kSource, service.m_SampleRate == props->nSamplesPerSec,
                      "rServ.m_SampleRate == pAudProps->nSamplesPerSec");
    int room = kAudioScratchBytes - used;
    if (room <= 0) break;
    // room goes in as the space left and comes back as the bytes delivered. A service that fails
    // advances neither used nor channels, so the next one takes its place.
    if (audio.GetAudio(static_cast<int>(s), scratch.data() + used, room, props->nBitsPerSample) != DTAPI_OK) continue;
    // For 32-bit stereo, 15360 bytes give 15360 / (4 * 2) = 1920 samples per channel; the next
    // line holds that to the frames dst can take.
    LONG got = serviceChannels ? room / (bps * serviceChannels) : 0;
    got = std::min<LONG>(got, static_cast<LONG>(dstBytes / (static_cast<size_t>(bps) * stride)));
    const BYTE* in = scratch.data() + used;
    for (LONG j = 0; j < got; ++j)
      std::memcpy(dst + (static_cast<size_t>(j) * stride + channels) * bps, in + static_cast<size_t>(j) * serviceChannels * bps,
                  static_cast<size_t>(serviceChannels) * bps);
    used += room;
    channels += serviceChannels;
    byteCount += got * serviceChannels * bps;
    samples = std::max(samples, got);
  }
  if (channels == 0) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "DTHelpers::CombineInputAudio", u"Warning: 0 channels written!");
    // Neither props nor bytes is touched on this path, so the caller must preset bytes.
    return 0;
  }
  if (channels < stride) Compact(dst, samples, stride, channels, bps);  // the buffer matches the new count
  props->nChannels = channels;
  if (bytes) *bytes = byteCount;
  return samples;
}

// A NaN becomes silence because converting it to an integer is undefined. The work is done in
// double, as a float cannot hold 2147483647 exactly: 0.5 gives 1073741824, and 1.0 gives
// 2147483648, which is held at 2147483647.
INT FloatToCard(float sample) {
  if (std::isnan(sample)) return 0;
  const double v = std::nearbyint(static_cast<double>(sample) * 2147483648.0);
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<INT>(v);
}

void CombineOutputAudio(DtMxAudio& audio, const BYTE* src, LONG srcBytes, const VX_AUD_PROPS* props, VxAudioBuffer2* buffer) {
  if (!buffer) return;
  const LONG frameChannels = props && props->nChannels > 0 ? props->nChannels : 0;
  // At least four channels are buffered even for a stereo frame or one without sound.
  VX_AUD_PROPS format{std::max<LONG>(frameChannels, 4), 48000, 32, 0};
  buffer->FormatSet(&format);
  if (src && srcBytes > 0 && frameChannels > 0) buffer->PutAudio(props, src, srcBytes);
  VX_TRACE_AT(kSource, eVxLL_Trace, "DTHelpers::CombineOutputAudio", u"%lu Samples in buffer",
              static_cast<DWORD>(buffer->SamplesGet()));
  // Services are stereo pairs, rounded up: 3 channels give (3 + 1) / 2 = 2 services. A frame
  // without sound gives none, so nothing is written or removed.
  const size_t services = std::min<size_t>((frameChannels + 1) / 2, audio.m_Services.size());
  // Negative until the first channel supplies the card's wish; the later channels are expected to
  // want the same.
  LONG toWrite = -1;
  for (size_t k = 0; k < services; ++k) {
    DtMxAudioService& service = audio.m_Services[k];
    service.m_Enabled = true;
    service.m_SampleRate = 48000;
    service.m_BitsPerSample = 32;
    service.m_Channels = {static_cast<int>(2 * k), static_cast<int>(2 * k + 1)};
    if (service.Init() != DTAPI_OK)
      VX_TRACE_AT(kSource, eVxLL_Error, "DTHelpers::CombineOutputAudio", u"Failed to init audio service!");
    for (int c : service.m_Channels) {
      if (c >= static_cast<int>(audio.m_Channels.size())) continue;
      DtMxAudioChannel& channel = audio.m_Channels[c];
      // The channel points into m_Services, so that vector must not be resized afterwards.
      channel.m_pService = &service;
      if (toWrite < 0) toWrite = channel.m_NumSamplesHint;
      VX_ASSERT_TEXT_AT(kSource, toWrite == channel.m_NumSamplesHint, "nSamplesToWrite == Channel.m_NumSamplesHint");
      const LONG count = std::max<LONG>(0, std::min<LONG>(toWrite, channel.m_BufSize));
      // Tops the buffer up when it holds too little: wanting 1920 with 1600 held asks for 320 * 4
      // * 4 = 5120 bytes in a four-channel format, without source data.
      if (buffer->SamplesGet() < count)
        buffer->PutAudio(&format, nullptr, (count - buffer->SamplesGet()) * 4 * format.nChannels);
      // Clearing the whole buffer first silences the second half of a pair that the frame has no
      // channel for, such as channel 3 of a three-channel frame.
      if (channel.m_pBuf) std::memset(channel.m_pBuf, 0, sizeof(int) * channel.m_BufSize);
      if (channel.m_pBuf && c < frameChannels) {
        const float* samples = reinterpret_cast<const float*>(buffer->ChannelPtr(c, 0));
        for (LONG i = 0; samples && i < count; ++i) channel.m_pBuf[i] = FloatToCard(samples[i]);
      }
      channel.m_NumValid = count;
    }
  }
  // Removed once, after the loops, because every channel reads from the same starting sample.
  if (toWrite > 0) buffer->RemoveAudio(std::min<LONG>(toWrite, buffer->SamplesGet()));
  if (audio.UpdateChannelStatus() != DTAPI_OK)
    VX_TRACE_AT(kSource, eVxLL_Error, "DTHelpers::CombineOutputAudio", u"Failed to init audio channel status!");
}

}  // namespace DTHelpers
