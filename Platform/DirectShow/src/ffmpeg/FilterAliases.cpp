// The alias table and what each alias takes.
#include "FilterAliases.h"

#include <algorithm>

#include "CodecMap.h"

namespace corvane::dshow::ffmpeg {
namespace {

// Below the layer's own filters, so that DirectShow's own rendering keeps picking those.
constexpr DWORD kAliasMerit = MERIT_NORMAL - 1;

using R = eAliasRole;

// Each row gives class id, name, role, codecs, demuxer names and stream subtypes. Splitter rows
// leave the codecs empty and decoder rows leave the last two empty; the checks below rely on that.
// GUID_NULL as a stream subtype registers the splitter for any subtype.
std::vector<FilterAlias> MakeAliases() {
  return {
      {&CLSID_WaveParser, u"Wave Parser", R::Splitter, {}, {"wav"}, {MEDIASUBTYPE_WAVE}},
      {&CLSID_AviSplitter, u"AVI Splitter", R::Splitter, {}, {"avi"}, {MEDIASUBTYPE_Avi}},
      {&CLSID_MPEG1Splitter, u"MPEG-I Stream Splitter", R::Splitter, {}, {"mpeg", "mp3"},
       {MEDIASUBTYPE_MPEG1System, MEDIASUBTYPE_MPEG1Audio}},
      {&CLSID_MPEG2Demultiplexer, u"MPEG-2 Demultiplexer", R::Splitter, {}, {"mpegts", "mpeg"},
       {MEDIASUBTYPE_MPEG2_TRANSPORT, MEDIASUBTYPE_MPEG2_PROGRAM}},
      {&CLSID_MMSPLITTER, u"MPEG-2 Splitter", R::Splitter, {}, {"mpeg"}, {MEDIASUBTYPE_MPEG2_PROGRAM}},
      {&CLSID_CorvaneMpeg4Splitter, u"Corvane MPEG-4 Splitter", R::Splitter, {}, {"mov", "mp4"}, {GUID_NULL}},
      {&CLSID_CorvaneMxfReader, u"Corvane MXF Reader", R::Splitter, {}, {"mxf"}, {GUID_NULL}},
      {&CLSID_CorvaneH264Decoder, u"Corvane H.264/AVC Decoder", R::VideoDecoder, {AV_CODEC_ID_H264}, {}, {}},
      {&CLSID_CorvaneMpeg2Decoder, u"Corvane MPEG-2 Decoder", R::VideoDecoder, {AV_CODEC_ID_MPEG2VIDEO}, {}, {}},
      {&CLSID_CorvaneMpeg4Decoder, u"Corvane MPEG-4 Decoder", R::VideoDecoder, {AV_CODEC_ID_MPEG4}, {}, {}},
      {&CLSID_DtvDvdVideoDecoder, u"Microsoft DTV-DVD Video Decoder", R::VideoDecoder,
       {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_H264}, {}, {}},
      {&CLSID_CMpegAudioCodec, u"MPEG Audio Decoder", R::AudioDecoder,
       {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3}, {}, {}},
      {&CLSID_DtvDvdAudioDecoder, u"Microsoft DTV-DVD Audio Decoder", R::AudioDecoder,
       {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3}, {}, {}},
  };
}

// The registered input types of a decoder alias: the subtype of each codec it takes.
std::vector<MediaTypePair> DecoderInputs(const FilterAlias& a) {
  const bool video = a.role == R::VideoDecoder;
  std::vector<MediaTypePair> out;
  for (AVCodecID codec : a.codecs) {
    GUID sub{};
    // A codec without a DirectShow subtype is left out of the registration, though AliasTakesCodec
    // still accepts it.
    if (!CodecSubtype(codec, video, &sub)) continue;
    const MediaTypePair type{video ? MEDIATYPE_Video : MEDIATYPE_Audio, sub};
    if (std::none_of(out.begin(), out.end(), [&](const MediaTypePair& t) { return IsEqualGUID(t.second, sub); }))
      out.push_back(type);  // layers 1 and 2 share one subtype
  }
  return out;
}

RegisteredFilter Registration(const FilterAlias& a) {
  RegisteredFilter f;
  f.category = CLSID_LegacyAmFilterCategory;
  f.clsid = *a.clsid;
  f.friendlyName = a.name;
  f.merit = kAliasMerit;
  switch (a.role) {
    case R::Splitter:
      for (const GUID& sub : a.streams) f.inputTypes.emplace_back(MEDIATYPE_Stream, sub);
      // The streams are unknown until a file is opened, so the outputs are registered by major
      // type alone.
      f.outputTypes = {{MEDIATYPE_Video, GUID_NULL}, {MEDIATYPE_Audio, GUID_NULL}};
      break;
    case R::VideoDecoder:
      f.inputTypes = DecoderInputs(a);
      f.outputTypes = {{MEDIATYPE_Video, GUID_NULL}};
      break;
    case R::AudioDecoder:
      f.inputTypes = DecoderInputs(a);
      f.outputTypes = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
      break;
  }
  return f;
}

}  // namespace

const std::vector<FilterAlias>& FilterAliases() {
  // Built once, on first use, and never changed afterwards, so the pointers that AliasOf returns
  // stay valid.
  static const std::vector<FilterAlias> aliases = MakeAliases();
  return aliases;
}

const FilterAlias* AliasOf(const CLSID& clsid) {
  for (const FilterAlias& a : FilterAliases())
    if (IsEqualGUID(*a.clsid, clsid)) return &a;
  return nullptr;
}

bool AliasTakesCodec(const CLSID& clsid, AVCodecID codec) {
  const FilterAlias* a = AliasOf(clsid);
  // A class id outside the table is not restricted. A splitter alias has no codecs and therefore
  // gets false for each one.
  return !a || std::find(a->codecs.begin(), a->codecs.end(), codec) != a->codecs.end();
}

bool AliasReadsFormat(const CLSID& clsid, std::string_view demuxer) {
  const FilterAlias* a = AliasOf(clsid);
  if (!a) return true;
  // libavformat names a demuxer of several formats by a comma-separated list.
  size_t pos = 0;
  // Whole names are compared, so "mpeg" does not match "mpegts". For "matroska,webm" (13
  // characters) the names tried are 0 to 8 and 9 to 13; pos then becomes 14 and the loop ends with
  // false. An empty name gets one pass with an empty entry.
  while (pos <= demuxer.size()) {
    size_t end = demuxer.find(',', pos);
    if (end == std::string_view::npos) end = demuxer.size();
    const std::string_view one = demuxer.substr(pos, end - pos);
    if (std::find(a->formats.begin(), a->formats.end(), one) != a->formats.end()) return true;
    pos = end + 1;
  }
  return false;
}

// Gives one registration per table row, in table order, all with the same merit.
std::vector<RegisteredFilter> AliasRegistrations() {
  std::vector<RegisteredFilter> out;
  for (const FilterAlias& a : FilterAliases()) out.push_back(Registration(a));
  return out;
}

}  // namespace corvane::dshow::ffmpeg
