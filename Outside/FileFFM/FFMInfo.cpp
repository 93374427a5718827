// Information of an open input, under "info".
#include "FFMInfo.h"

#include <cctype>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/timecode.h>
}

#include "XML/XMLProps.h"
#include "win/utf.h"

namespace corvane::fileffm {
namespace {

using XMLParse::PropsStringSet;

// The other setters end here, so each value is stored as text under "info::". The key may hold
// further levels: prefix "video.0::" with "width" is written at "info::video.0::width".
void Set(const XMLNodePtr& root, const std::string& key, const std::string& value) {
  PropsStringSet(root, win::ToUtf16("info::" + key).c_str(), win::ToUtf16(value).c_str(), true, false);
}
// A bool passed to Set would pick this overload and be written as 1 or 0, which is why SetBool has
// its own name.
void Set(const XMLNodePtr& root, const std::string& key, int64_t value) { Set(root, key, std::to_string(value)); }
void SetBool(const XMLNodePtr& root, const std::string& key, bool value) { Set(root, key, value ? "true" : "false"); }
void SetDouble(const XMLNodePtr& root, const std::string& key, double value) {
  char text[64];
  // Always six decimals: 30000/1001 is written as "29.970030".
  std::snprintf(text, sizeof text, "%.6f", value);
  Set(root, key, text);
}

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which bytes above 127 become where
  // char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Tag names become attribute names: lower case, only letters, digits, '_', '-' and '.'.
std::string KeyOf(const char* tag) {
  std::string key = Lower(tag);
  // Colons are replaced too, so a tag name cannot add a "::" level to the path. Different tags may
  // end as one key: "My Tag" and "my_tag" both give "my_tag".
  for (char& c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') c = '_';
  return key;
}

std::string Ratio(AVRational r) {
  if (r.num <= 0 || r.den <= 0) return "0:1";
  return std::to_string(r.num) + ":" + std::to_string(r.den);
}

const char* FieldOrderText(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE: return "progressive";
    case AV_FIELD_TT: return "tt";
    case AV_FIELD_BB: return "bb";
    case AV_FIELD_TB: return "tb";
    case AV_FIELD_BT: return "bt";
    default: return "unknown";
  }
}

// With flags 0 the whole name must match, in any letter case. A missing tag and an empty one both
// come back as "".
std::string Tag(const AVDictionary* dict, const char* name) {
  const AVDictionaryEntry* e = av_dict_get(dict, name, nullptr, 0);
  return e && e->value ? e->value : "";
}

void TrackCommon(const XMLNodePtr& root, const std::string& prefix, const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
  Set(root, prefix + "codec_name", desc ? desc->name : "unknown");
  if (desc && desc->long_name) Set(root, prefix + "codec_long_name", desc->long_name);
  const char* profile = avcodec_profile_name(par->codec_id, par->profile);
  Set(root, prefix + "profile", profile ? profile : "");
  Set(root, prefix + "bit_rate", par->bit_rate);
  Set(root, prefix + "index", st->index);
  // The duration counts ticks of the stream's time base: 900000 ticks of 1/90000 are 10 seconds.
  // The attribute is left out when the duration is unknown.
  if (st->duration != AV_NOPTS_VALUE) SetDouble(root, prefix + "duration", st->duration * av_q2d(st->time_base));
  std::string language = Tag(st->metadata, "language");
  // "und" is the ISO 639 code for an undetermined language.
  Set(root, prefix + "metadata.language", language.empty() ? "und" : language);
  Set(root, prefix + "metadata.title", Tag(st->metadata, "title"));
  const std::string timecode = Tag(st->metadata, "timecode");
  if (!timecode.empty()) Set(root, prefix + "timecode", timecode);
}

// `n` counts the video tracks only; the position in the container is the "index" that TrackCommon
// writes.
void VideoTrack(const XMLNodePtr& root, int n, const AVStream* st, AVFormatContext* fmt) {
  const std::string prefix = "video." + std::to_string(n) + "::";
  TrackCommon(root, prefix, st);
  const AVCodecParameters* par = st->codecpar;
  Set(root, prefix + "width", par->width);
  Set(root, prefix + "height", par->height);
  const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
  Set(root, prefix + "pix_fmt", pix ? pix : "");
  AVRational rate = av_guess_frame_rate(fmt, const_cast<AVStream*>(st), nullptr);
  // An unknown rate has a zero term; the test writes 0.0 for it and keeps av_q2d from dividing by
  // zero.
  SetDouble(root, prefix + "frame_rate", rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0);
  Set(root, prefix + "frame_rate_q", Ratio(rate));
  Set(root, prefix + "field_order", FieldOrderText(par->field_order));
  Set(root, prefix + "interlace", static_cast<int64_t>(InterlaceOf(par->field_order)));
  const AVRational sar = par->sample_aspect_ratio;
  Set(root, prefix + "pixel_ar", Ratio(sar));
  AVRational dar{0, 1};
  // Display ratio = size times pixel ratio: 720x576 with 16:15 pixels gives 11520:8640, reduced to
  // 4:3. The products are taken in 64 bits, and av_reduce holds both terms to at most 1 << 30.
  // With an unknown pixel ratio `dar` stays 0/1 and is written as "0:1".
  if (sar.num > 0 && sar.den > 0 && par->width > 0 && par->height > 0)
    av_reduce(&dar.num, &dar.den, static_cast<int64_t>(par->width) * sar.num, static_cast<int64_t>(par->height) * sar.den,
              1 << 30);
  Set(root, prefix + "display_ar", Ratio(dar));
}

void AudioTrack(const XMLNodePtr& root, int n, const AVStream* st) {
  const std::string prefix = "audio." + std::to_string(n) + "::";
  TrackCommon(root, prefix, st);
  const AVCodecParameters* par = st->codecpar;
  Set(root, prefix + "channels", par->ch_layout.nb_channels);
  Set(root, prefix + "sample_rate", par->sample_rate);
  // The real sample depth comes first, then the coded one. When both are 0, the size of the sample
  // format decides: 4-byte float samples give 32.
  int bits = par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : par->bits_per_coded_sample;
  if (bits <= 0) bits = av_get_bytes_per_sample(static_cast<AVSampleFormat>(par->format)) * 8;
  Set(root, prefix + "bits", bits);
  char layout[128] = "";
  av_channel_layout_describe(&par->ch_layout, layout, sizeof layout);
  Set(root, prefix + "channel_layout", layout);
}

void SubtitleTrack(const XMLNodePtr& root, int n, const AVStream* st) {
  const std::string prefix = "subtitle." + std::to_string(n) + "::";
  TrackCommon(root, prefix, st);
  const AVCodecID id = st->codecpar->codec_id;
  SetBool(root, prefix + "cc_stream", id == AV_CODEC_ID_EIA_608);
}

}  // namespace

// The first letter of the order decides, so TB counts with TT and BT with BB; FieldOrderText keeps
// the four apart.
eVxInterlace InterlaceOf(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE: return eVxI_Progressive;
    case AV_FIELD_TT:
    case AV_FIELD_TB: return eVxI_Field1First;
    case AV_FIELD_BB:
    case AV_FIELD_BT: return eVxI_Field2First;
    default: return eVxI_Default;
  }
}

std::string ContainerTimecode(const AVFormatContext* fmt) {
  std::string tc = Tag(fmt->metadata, "timecode");
  // Tracks: video first, then the others (a timecode data track).
  for (int pass = 0; pass < 2 && tc.empty(); ++pass)
    for (unsigned i = 0; i < fmt->nb_streams && tc.empty(); ++i) {
      const bool video = fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
      // Pass 0 takes the video streams and pass 1 all others. Both loops test `tc`, so the first
      // tag that is not empty ends the search.
      if ((pass == 0) == video) tc = Tag(fmt->streams[i]->metadata, "timecode");
    }
  return tc;
}

std::string FrameTimecode(const AVFrame* frame, AVRational rate) {
  char text[AV_TIMECODE_STR_SIZE] = "";
  if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_S12M_TIMECODE)) {
    const uint32_t* tc = reinterpret_cast<const uint32_t*>(sd->data);
    // The first word is the number of timecodes and the codes follow it, so 8 bytes cover the
    // count and the first code, the only one used.
    if (sd->size >= 8 && tc[0] >= 1) {
      av_timecode_make_smpte_tc_string2(text, rate, tc[1], 0, 0);
      return text;
    }
  }
  if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_GOP_TIMECODE)) {
    if (sd->size >= 8) {
      int64_t gop = 0;
      // The side data holds the MPEG 25-bit timecode in an int64_t, so the cast to 32 bits below
      // loses nothing.
      std::memcpy(&gop, sd->data, sizeof gop);
      av_timecode_make_mpeg_tc_string(text, static_cast<uint32_t>(gop));
      return text;
    }
  }
  return "";
}

// The old "info" goes first, so tracks of an earlier input cannot remain. Without an open format
// the tree is left with no "info" at all.
void InfoFill(const XMLNodePtr& root, const CFFMInput& input, const InfoExtras& extras) {
  {
    XMLParse::XMLPropsRoot held(root);
    CoXMLNode* node = held;
    if (!node) return;
    node->NodeRemove(CComBSTR(u"info"));
  }
  AVFormatContext* fmt = input.Format();
  if (!fmt) return;
  Set(root, "format_name", fmt->iformat->name);
  Set(root, "splitter_name", std::string("ffmpeg:") + fmt->iformat->name);
  if (fmt->iformat->long_name) Set(root, "format_long_name", fmt->iformat->long_name);
  SetDouble(root, "duration", extras.duration);
  SetDouble(root, "start_time", input.StartTime());
  Set(root, "bitrate", fmt->bit_rate);
  if (fmt->bit_rate > 0) Set(root, "kbps_avg", fmt->bit_rate / 1000);
  SetBool(root, "network", extras.network);
  SetBool(root, "live", input.IsLive());
  Set(root, "ts_programs", static_cast<int64_t>(fmt->nb_programs));
  Set(root, "start_timecode", extras.startTimecode);
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the last entry back
  // moves on to the next.
  for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(fmt->metadata, "", e, AV_DICT_IGNORE_SUFFIX));)
    Set(root, "metadata::" + KeyOf(e->key), e->value ? e->value : "");
  // These counters number the tracks from 0 while the loop runs and are the totals afterwards.
  int video = 0, audio = 0, subtitle = 0, data = 0;
  int64_t kbpsVideo = 0, kbpsAudio = 0, kbpsData = 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        // Attached pictures such as cover art are counted neither as video nor as data.
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) break;
        VideoTrack(root, video++, st, fmt);
        // Each track is rounded down before adding: two tracks of 1500 bit/s add up to 2, not 3.
        kbpsVideo += st->codecpar->bit_rate / 1000;
        break;
      case AVMEDIA_TYPE_AUDIO:
        AudioTrack(root, audio++, st);
        kbpsAudio += st->codecpar->bit_rate / 1000;
        break;
      case AVMEDIA_TYPE_SUBTITLE: SubtitleTrack(root, subtitle++, st); break;
      default:
        // Whatever is not video, audio or subtitle lands here, including attachments and streams
        // of unknown type.
        ++data;
        kbpsData += st->codecpar->bit_rate / 1000;
        break;
    }
  }
  Set(root, "video_tracks", video);
  Set(root, "audio_tracks", audio);
  Set(root, "subtitle_tracks", subtitle);
  Set(root, "data_tracks", data);
  Set(root, "kbps_avg_video", kbpsVideo);
  Set(root, "kbps_avg_audio", kbpsAudio);
  Set(root, "kbps_avg_data", kbpsData);
  // These are stream positions in the container, comparable with a track's "index" and not with
  // the number in "video.0". They are left out when no such stream is chosen.
  if (const AVStream* v = input.VideoStream()) Set(root, "video_track_index", v->index);
  if (const AVStream* a = input.AudioStream()) Set(root, "audio_track_index", a->index);
}

}  // namespace corvane::fileffm
