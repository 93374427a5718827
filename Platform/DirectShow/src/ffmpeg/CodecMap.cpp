// Compressed subtypes and format blocks, and the uncompressed formats of the decoders.
#include "CodecMap.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace corvane::dshow::ffmpeg {
namespace {

// Translates between libav's description of streams and DirectShow media types, in both
// directions. StreamMediaType turns a demuxed stream into a compressed type, with the codec's
// extradata placed behind the format header. ParseVideoInput and ParseAudioInput take such a type
// apart again for a decoder, and CopyExtradata puts the recovered bytes into the codec context.
// Both directions share the table of special subtypes and the RIFF tag lists, so a change to
// either affects both. The remaining functions build and inspect uncompressed types and carry
// packet trim counts in a sample's type-specific flags.
constexpr REFERENCE_TIME kUnits = 10000000;

// One pairing of codec and subtype, searched by codec in CodecSubtype and by subtype in CodecFor.
// The video flag keeps the two kinds of lookup apart.
struct SpecialSubtype {
  AVCodecID codec;
  const GUID* subtype;
  bool video;
};
// Codecs whose usual DirectShow subtype is not their FourCC or wave-tag subtype.
const SpecialSubtype kSpecial[] = {
    {AV_CODEC_ID_MPEG2VIDEO, &MEDIASUBTYPE_MPEG2_VIDEO, true},
    {AV_CODEC_ID_MPEG1VIDEO, &MEDIASUBTYPE_MPEG1Payload, true},
    {AV_CODEC_ID_H264, &MEDIASUBTYPE_H264, true},
    {AV_CODEC_ID_AC3, &MEDIASUBTYPE_DOLBY_AC3, false},
    {AV_CODEC_ID_MP2, &MEDIASUBTYPE_MPEG1AudioPayload, false},
    {AV_CODEC_ID_AAC, &MEDIASUBTYPE_RAW_AAC1, false},
};

// libavformat's tag functions expect a list of tables that ends with a null pointer, hence the
// second element.
const AVCodecTag* const* VideoTags() {
  static const AVCodecTag* const tags[] = {avformat_get_riff_video_tags(), nullptr};
  return tags;
}
const AVCodecTag* const* AudioTags() {
  static const AVCodecTag* const tags[] = {avformat_get_riff_audio_tags(), nullptr};
  return tags;
}

}  // namespace

// The special table is asked first, so its subtype wins even where a RIFF tag exists as well. MP3
// is not in it, so its wave tag 0x55 becomes the first field of the subtype. Returns false and
// leaves out untouched when the codec has neither.
bool CodecSubtype(AVCodecID codec, bool video, GUID* out) {
  for (const auto& s : kSpecial)
    if (s.codec == codec && s.video == video) {
      *out = *s.subtype;
      return true;
    }
  const unsigned tag = av_codec_get_tag(video ? VideoTags() : AudioTags(), codec);
  if (tag == 0) return false;
  *out = FourCCSubtype(tag);
  return true;
}

namespace {

// The reverse of CodecSubtype, but more lenient: it also accepts alternative subtypes that
// CodecSubtype does not produce, such as AVC1 and ADTS AAC.
AVCodecID CodecFor(const GUID& subtype, bool video) {
  for (const auto& s : kSpecial)
    if (s.video == video && IsEqualGUID(*s.subtype, subtype)) return s.codec;
  if (video && (IsEqualGUID(subtype, MEDIASUBTYPE_AVC1) || subtype.Data1 == MKTAG('a', 'v', 'c', '1')))
    return AV_CODEC_ID_H264;
  if (!video && IsEqualGUID(subtype, MEDIASUBTYPE_MPEG2_AUDIO)) return AV_CODEC_ID_MP2;
  if (!video && IsEqualGUID(subtype, MEDIASUBTYPE_MPEG_ADTS_AAC)) return AV_CODEC_ID_AAC;
  // Only a GUID that consists entirely of a tag in the standard base pattern may go to the tag
  // lookup. Without this comparison, an unrelated GUID whose first 32 bits happen to equal a tag
  // would be taken for that codec.
  const GUID base = FourCCSubtype(subtype.Data1);
  if (!IsEqualGUID(base, subtype)) return AV_CODEC_ID_NONE;
  return av_codec_get_id(video ? VideoTags() : AudioTags(), subtype.Data1);
}

// Frame duration in 100 ns units, rounded to the nearest: 25/1 gives 400000 and 30000/1001 gives
// 333667. The average rate is preferred, and 0 stands for an unknown rate.
REFERENCE_TIME FrameTimeOf(const AVStream* st) {
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return 0;
  return av_rescale(kUnits, rate.den, rate.num);
}

// H.264 and MPEG-2 get an MPEG2VIDEOINFO block, which has fields for profile, level and sequence
// header; other codecs get VIDEOINFOHEADER2. In both layouts the extradata follows directly at
// offset header.
bool VideoStreamType(const AVStream* st, CMediaType* mt) {
  const AVCodecParameters* par = st->codecpar;
  GUID subtype;
  if (!CodecSubtype(par->codec_id, true, &subtype)) return false;
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = subtype;
  mt->bFixedSizeSamples = FALSE;
  mt->bTemporalCompression = TRUE;
  mt->lSampleSize = 0;
  const bool mpeg2 = par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_MPEG2VIDEO;
  // dwSequenceHeader is a one-element array at the end of the structure, so the extradata begins
  // at its offset and not after sizeof.
  const ULONG header = mpeg2 ? offsetof(MPEG2VIDEOINFO, dwSequenceHeader) : sizeof(VIDEOINFOHEADER2);
  BYTE* block = mt->AllocFormat(header + static_cast<ULONG>(par->extradata_size));
  if (!block) return false;
  mt->formattype = mpeg2 ? FORMAT_MPEG2Video : FORMAT_VideoInfo2;
  // MPEG2VIDEOINFO starts with a VIDEOINFOHEADER2, so this pointer fills the common fields of
  // either layout.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(block);
  vih->rcSource = {0, 0, par->width, par->height};
  vih->rcTarget = vih->rcSource;
  vih->dwBitRate = static_cast<DWORD>(par->bit_rate);
  vih->AvgTimePerFrame = FrameTimeOf(st);
  // An unknown field order is treated like progressive and sets no interlace flags.
  if (par->field_order != AV_FIELD_PROGRESSIVE && par->field_order != AV_FIELD_UNKNOWN) {
    vih->dwInterlaceFlags = AMINTERLACE_IsInterlaced;
    if (par->field_order == AV_FIELD_TT || par->field_order == AV_FIELD_TB) vih->dwInterlaceFlags |= AMINTERLACE_Field1First;
  }
  AVRational sar = par->sample_aspect_ratio.num > 0 ? par->sample_aspect_ratio : AVRational{1, 1};
  AVRational dar;
  // The picture aspect is the frame size times the pixel aspect, reduced. 720x576 with 16:15
  // pixels gives 11520:8640, which becomes 4:3. The products are 64-bit to avoid overflow, and
  // both terms are kept within 65536. A missing pixel aspect counts as square.
  av_reduce(&dar.num, &dar.den, static_cast<int64_t>(par->width) * sar.num, static_cast<int64_t>(par->height) * sar.den,
            1 << 16);
  vih->dwPictAspectRatioX = static_cast<DWORD>(dar.num);
  vih->dwPictAspectRatioY = static_cast<DWORD>(dar.den);
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = par->width;
  vih->bmiHeader.biHeight = par->height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biCompression = subtype.Data1;
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(par->width * par->height * 3);
  if (mpeg2) {
    auto* m2 = reinterpret_cast<MPEG2VIDEOINFO*>(block);
    m2->cbSequenceHeader = static_cast<DWORD>(par->extradata_size);
    m2->dwProfile = static_cast<DWORD>(par->profile);
    m2->dwLevel = static_cast<DWORD>(par->level);
  }
  // With no extradata the source pointer may be null, which memcpy must not be given even for zero
  // bytes.
  if (par->extradata_size > 0) std::memcpy(block + header, par->extradata, static_cast<size_t>(par->extradata_size));
  return true;
}

// PCM and float streams get an uncompressed type that can go straight to a renderer; others get
// their compressed subtype, a wave tag and the extradata behind the WAVEFORMATEX.
bool AudioStreamType(const AVStream* st, CMediaType* mt) {
  const AVCodecParameters* par = st->codecpar;
  GUID subtype;
  WORD tag = 0;
  switch (par->codec_id) {  // PCM that renderers take as it is
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
      tag = WAVE_FORMAT_PCM;
      subtype = MEDIASUBTYPE_PCM;
      break;
    case AV_CODEC_ID_PCM_F32LE:
      // 3 is the wave tag of IEEE float samples; IsUncompressedAudio tests for the same number.
      tag = 3;
      subtype = MEDIASUBTYPE_IEEE_FLOAT;
      break;
    default:
      if (!CodecSubtype(par->codec_id, false, &subtype)) return false;
      tag = static_cast<WORD>(av_codec_get_tag(AudioTags(), par->codec_id));
      // A codec may have a special subtype but no RIFF tag; the low 16 bits of the subtype's first
      // field then serve as the tag.
      if (tag == 0) tag = static_cast<WORD>(subtype.Data1);
  }
  const bool pcm = tag == WAVE_FORMAT_PCM || tag == 3;
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = subtype;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->bFixedSizeSamples = pcm;
  mt->bTemporalCompression = FALSE;
  const int channels = par->ch_layout.nb_channels;
  const int bits = par->bits_per_coded_sample;
  // One sample here means one value for every channel: stereo at 16 bits gives 2 * 16 / 8 = 4
  // bytes. Compressed packets vary in size, so they report 0.
  mt->lSampleSize = pcm ? static_cast<ULONG>(channels * bits / 8) : 0;
  BYTE* block = mt->AllocFormat(sizeof(WAVEFORMATEX) + static_cast<ULONG>(par->extradata_size));
  if (!block) return false;
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block);
  wfx->wFormatTag = tag;
  wfx->nChannels = static_cast<WORD>(channels);
  wfx->nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
  wfx->wBitsPerSample = static_cast<WORD>(bits);
  wfx->nBlockAlign = pcm ? static_cast<WORD>(channels * bits / 8) : static_cast<WORD>(par->block_align);
  // For PCM the rate follows from the layout, 48000 * 4 = 192000 bytes per second. For compressed
  // audio it comes from the bit rate, so 128000 bits per second gives 16000.
  wfx->nAvgBytesPerSec = pcm ? wfx->nSamplesPerSec * wfx->nBlockAlign : static_cast<DWORD>(par->bit_rate / 8);
  wfx->cbSize = static_cast<WORD>(par->extradata_size);
  if (par->extradata_size > 0)
    std::memcpy(block + sizeof(WAVEFORMATEX), par->extradata, static_cast<size_t>(par->extradata_size));
  return true;
}

}  // namespace

// Returns false for subtitles, data and other stream kinds, for codecs without a subtype, and when
// the format block cannot be allocated. The caller may use mt only after true.
bool StreamMediaType(const AVStream* st, CMediaType* mt) {
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return VideoStreamType(st, mt);
    case AVMEDIA_TYPE_AUDIO: return AudioStreamType(st, mt);
    default: return false;
  }
}

// Accepts three format blocks and takes size, frame time and extradata from each. The size of the
// block is checked against its structure before any field is read.
bool ParseVideoInput(const AM_MEDIA_TYPE& mt, CodecInput* in) {
  if (!IsEqualGUID(mt.majortype, MEDIATYPE_Video) || !mt.pbFormat) return false;
  in->codec = CodecFor(mt.subtype, true);
  if (in->codec == AV_CODEC_ID_NONE) return false;
  const BITMAPINFOHEADER* bih = nullptr;
  ULONG header = 0;
  if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    bih = &v->bmiHeader;
    in->frameTime = v->AvgTimePerFrame;
    header = sizeof(VIDEOINFOHEADER);
  } else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    bih = &v->bmiHeader;
    in->frameTime = v->AvgTimePerFrame;
    header = sizeof(VIDEOINFOHEADER2);
  } else if (IsEqualGUID(mt.formattype, FORMAT_MPEG2Video) &&
             mt.cbFormat >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
    auto* v = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.pbFormat);
    bih = &v->hdr.bmiHeader;
    in->frameTime = v->hdr.AvgTimePerFrame;
    header = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    if (header + v->cbSequenceHeader > mt.cbFormat) return false;
    in->extradata.assign(mt.pbFormat + header, mt.pbFormat + header + v->cbSequenceHeader);
    // The sequence header has already been taken by its own length, so header moves to the end of
    // the block. Otherwise the general step below would replace the extradata with all the
    // trailing bytes.
    header = mt.cbFormat;
  } else {
    return false;
  }
  in->width = bih->biWidth;
  // A negative height marks a top-down picture in a BITMAPINFOHEADER; decoders need only the
  // magnitude, so -1080 becomes 1080.
  in->height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  // In the two VIDEOINFO layouts, whatever lies behind the header is extradata. A block of 140
  // bytes with an 88-byte VIDEOINFOHEADER yields 52 bytes.
  if (header < mt.cbFormat) in->extradata.assign(mt.pbFormat + header, mt.pbFormat + mt.cbFormat);
  return true;
}

bool ParseAudioInput(const AM_MEDIA_TYPE& mt, CodecInput* in) {
  if (!IsEqualGUID(mt.majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) ||
      mt.cbFormat < sizeof(WAVEFORMATEX) || !mt.pbFormat)
    return false;
  // PCM and float need no decoder, and refusing them here keeps the audio decoder from connecting
  // to them.
  if (IsUncompressedAudio(mt)) return false;
  in->codec = CodecFor(mt.subtype, false);
  if (in->codec == AV_CODEC_ID_NONE) return false;
  auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  in->sampleRate = static_cast<int>(wfx->nSamplesPerSec);
  in->channels = wfx->nChannels;
  in->blockAlign = wfx->nBlockAlign;
  in->bitsPerSample = wfx->wBitsPerSample;
  // cbSize is only a claim by the sender, so it is limited to the bytes present. A 20-byte block
  // with an 18-byte header and a cbSize of 10 yields 2 bytes.
  const ULONG extra = std::min<ULONG>(wfx->cbSize, mt.cbFormat - sizeof(WAVEFORMATEX));
  in->extradata.assign(mt.pbFormat + sizeof(WAVEFORMATEX), mt.pbFormat + sizeof(WAVEFORMATEX) + extra);
  // The audio decoder divides by the sample rate and by a block size made from the channel count,
  // so a zero in either is refused.
  return in->sampleRate > 0 && in->channels > 0;
}

bool CopyExtradata(const CodecInput& in, AVCodecContext* ctx) {
  if (in.extradata.empty()) return true;
  // The buffer must come from libav's allocator, since the codec context frees it. The zeroed
  // padding is required because libavcodec's bit readers may read past the end; extradata_size
  // leaves it out.
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(in.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!ctx->extradata) return false;
  std::memcpy(ctx->extradata, in.extradata.data(), in.extradata.size());
  ctx->extradata_size = static_cast<int>(in.extradata.size());
  return true;
}

// Built on first use and kept for the life of the process, so the pointers that PixelFormatOf
// returns stay valid. YV12, I420 and IYUV share one libav format although YV12 stores V before U,
// so the plane order must be taken from the subtype and not from pix.
const std::vector<PixelFormat>& PixelFormats() {
  static const std::vector<PixelFormat> formats = {
      {&MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16, MKTAG('U', 'Y', 'V', 'Y')},
      {&MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16, MKTAG('Y', 'U', 'Y', '2')},
      {&MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, 12, MKTAG('N', 'V', '1', '2')},
      {&MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 12, MKTAG('Y', 'V', '1', '2')},
      {&MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGRA, 32, 0},
      {&MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12, MKTAG('I', '4', '2', '0')},
      {&MEDIASUBTYPE_IYUV, AV_PIX_FMT_YUV420P, 12, MKTAG('I', 'Y', 'U', 'V')},
  };
  return formats;
}

const PixelFormat* PixelFormatOf(const GUID& subtype) {
  for (const PixelFormat& pf : PixelFormats())
    if (IsEqualGUID(*pf.subtype, subtype)) return &pf;
  return nullptr;
}

// The size with rows packed without padding, as alignment 1 asks: 1920x1080 takes 3110400 bytes in
// NV12 and 4147200 in UYVY. libav returns a negative error code for invalid dimensions.
LONG FrameBytes(const PixelFormat& pf, int width, int height) {
  return av_image_get_buffer_size(pf.pix, width, height, 1);
}

// Only the VIDEOINFOHEADER2 form can carry an aspect ratio, so aspectX and aspectY are ignored
// when info2 is false.
CMediaType UncompressedType(const PixelFormat& pf, int width, int height, REFERENCE_TIME frameTime, bool info2,
                            DWORD aspectX, DWORD aspectY) {
  CMediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = *pf.subtype;
  mt.bFixedSizeSamples = TRUE;
  mt.bTemporalCompression = FALSE;
  mt.lSampleSize = static_cast<ULONG>(FrameBytes(pf, width, height));
  BITMAPINFOHEADER* bih = nullptr;
  if (info2) {
    mt.formattype = FORMAT_VideoInfo2;
    auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt.AllocFormat(sizeof(VIDEOINFOHEADER2)));
    v->rcSource = v->rcTarget = {0, 0, width, height};
    v->AvgTimePerFrame = frameTime;
    // An aspect of 0 falls back to the frame size, which means square pixels: 1280x720 is stored
    // as 1280:720.
    v->dwPictAspectRatioX = aspectX ? aspectX : static_cast<DWORD>(width);
    v->dwPictAspectRatioY = aspectY ? aspectY : static_cast<DWORD>(height);
    bih = &v->bmiHeader;
  } else {
    mt.formattype = FORMAT_VideoInfo;
    auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormat(sizeof(VIDEOINFOHEADER)));
    v->rcSource = v->rcTarget = {0, 0, width, height};
    v->AvgTimePerFrame = frameTime;
    bih = &v->bmiHeader;
  }
  bih->biSize = sizeof(BITMAPINFOHEADER);
  bih->biWidth = width;
  bih->biHeight = height;
  bih->biPlanes = 1;
  bih->biBitCount = pf.bits;
  bih->biCompression = pf.fourcc;
  bih->biSizeImage = mt.lSampleSize;
  return mt;
}

// The two headers hold bmiHeader at different offsets, so the format type decides which one is
// read. Other formats, FORMAT_MPEG2Video among them, return false and leave the outputs untouched.
bool VideoSize(const AM_MEDIA_TYPE& mt, int* width, int* height) {
  const BITMAPINFOHEADER* bih = nullptr;
  if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    bih = &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  else if (IsEqualGUID(mt.formattype, FORMAT_VideoInfo2) && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  if (!bih) return false;
  *width = bih->biWidth;
  *height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  return true;
}

// The derived fields must agree with each other: 48000 Hz, 2 channels and 16 bits give a block of
// 4 bytes and 192000 bytes per second.
CMediaType PcmType(int rate, int channels, int bits) {
  CMediaType mt;
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.bFixedSizeSamples = TRUE;
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormat(sizeof(WAVEFORMATEX)));
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = static_cast<WORD>(channels);
  wfx->nSamplesPerSec = static_cast<DWORD>(rate);
  wfx->wBitsPerSample = static_cast<WORD>(bits);
  wfx->nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wfx->nAvgBytesPerSec = wfx->nSamplesPerSec * wfx->nBlockAlign;
  mt.lSampleSize = wfx->nBlockAlign;
  return mt;
}

// The wave tag and the subtype must both say PCM or both say float; a block in which they disagree
// does not count as uncompressed.
bool IsUncompressedAudio(const AM_MEDIA_TYPE& mt) {
  if (!IsEqualGUID(mt.majortype, MEDIATYPE_Audio) || !IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx) ||
      mt.cbFormat < sizeof(WAVEFORMATEX))
    return false;
  const WORD tag = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->wFormatTag;
  return (tag == WAVE_FORMAT_PCM && IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM)) ||
         (tag == 3 && IsEqualGUID(mt.subtype, MEDIASUBTYPE_IEEE_FLOAT));
}

// Packs both sample counts into one DWORD, skip in the low half and discard in the high half: 1024
// and 576 give 0x02400400. If either exceeds 16 bits the result is 0, because a cut-off count
// would trim the wrong amount.
DWORD PacketTrimFlags(uint32_t skip, uint32_t discard) {
  if (skip > 0xFFFF || discard > 0xFFFF) return 0;
  return skip | (discard << 16);
}

// The properties are read first and written back with one field changed, so the sample's other
// properties keep their values. A sample without IMediaSample2 is left as it is.
void SetTypeSpecificFlags(IMediaSample* sample, DWORD flags) {
  CComQIPtr<IMediaSample2> s2(sample);
  AM_SAMPLE2_PROPERTIES props{};
  if (!s2 || FAILED(s2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)))) return;
  props.dwTypeSpecificFlags = flags;
  s2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props));
}

// Returns 0 when the sample cannot carry the flags, which a caller cannot tell from flags that are
// 0.
DWORD TypeSpecificFlags(IMediaSample* sample) {
  CComQIPtr<IMediaSample2> s2(sample);
  AM_SAMPLE2_PROPERTIES props{};
  if (!s2 || FAILED(s2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)))) return 0;
  return props.dwTypeSpecificFlags;
}

}  // namespace corvane::dshow::ffmpeg
