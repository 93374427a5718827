/*
 * Holds the module's codec and format tables and turns them into one XML text that describes them.
 * The two tables are built on first use and then only read; the lookups walk them in order and
 * return pointers into them, so a result stays valid as long as the tables do. Formats name their
 * codecs by id, and the text builder resolves those ids through the codec lookup. The text is also
 * made once, in UTF-8, then converted to UTF-16 and kept, so it reflects the tables as they were
 * at the first request.
 */
#include "WFFCatalog.h"

#include <string.h>
#include <strings.h>

#include "win/utf.h"

namespace corvane::writerffm {
namespace {

// A null `profiles` makes the profile a free "string" without a list of values, as for ffv1;
// otherwise it is an "option" limited to the listed ones.
std::vector<WffOption> VideoOptions(const char* bitrate, const char* preset, const char* profile, const char* profiles) {
  return {
      {"b", "int", bitrate, nullptr, "Bitrate (in bits/s)"},
      {"g", "int", "25", nullptr, "Group of pictures size (frames)"},
      {"preset", "string", preset, nullptr, "Encoder preset"},
      {"profile", profiles ? "option" : "string", profile, profiles, "Encoder profile"},
      {"interlace", "option", "auto", "auto, progressive, tff, bff",
       "Field coding: auto follows the source's frames"},
  };
}

std::vector<WffOption> AudioOptions(const char* bitrate) {
  return {
      {"b", "int", bitrate, nullptr, "Bitrate (in bits/s)"},
      {"ar", "int", "0", nullptr, "Sample rate (0: the source's)"},
      {"ac", "int", "0", nullptr, "Channels (0: the source's)"},
  };
}

// Each input character is looked at once and the result goes straight to `out`, so an ampersand
// written by an escape is not escaped again. Null text adds nothing.
void XmlText(std::string& out, const char* text) {
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
}

// A null value leaves the attribute out, while an empty one is written with empty quotes. The
// value stands in single quotes, so XmlText has to escape the apostrophe.
void Attr(std::string& out, const char* name, const char* value) {
  if (!value) return;
  out += ' ';
  out += name;
  out += "='";
  XmlText(out, value);
  out += '\'';
}

// Each option's key becomes an element name and is written unescaped, so a key must be a valid XML
// name. Its help is the element's text.
void Scheme(std::string& out, const std::vector<WffOption>& options) {
  out += "<attributes_info>";
  for (const WffOption& o : options) {
    out += '<';
    out += o.key;
    Attr(out, "type", o.type);
    Attr(out, "default", o.def);
    Attr(out, "values", o.values);
    out += '>';
    XmlText(out, o.help);
    out += "</";
    out += o.key;
    out += '>';
  }
  out += "</attributes_info>";
}

void CodecRefs(std::string& out, const char* element, const std::vector<const char*>& ids, bool video) {
  out += '<';
  out += element;
  out += '>';
  for (const char* id : ids) {
    const WffCodec* codec = WffCodecFind(id, video);
    out += "<codec";
    Attr(out, "id", id);
    // An id that the codec table lacks for this kind is shown under the id itself.
    Attr(out, "name", codec ? codec->name : id);
    out += "/>";
  }
  out += "</";
  out += element;
  out += '>';
}

// The comma goes before every id but the first, without a space: "h264,hevc".
std::string Joined(const std::vector<const char*>& ids) {
  std::string text;
  for (const char* id : ids) {
    if (!text.empty()) text += ',';
    text += id;
  }
  return text;
}

std::string CatalogBuild() {
  std::string out = "<formats>";
  for (const WffFormat& f : WffFormats()) {
    // One format element per entry, so mpegts appears three times with the same id, told apart by
    // name and protocol.
    for (const WffEntry& e : f.entries) {
      out += "<format";
      Attr(out, "id", f.id);
      Attr(out, "name", e.name);
      Attr(out, "extensions", f.extension);
      Attr(out, "protocol", e.protocol);
      Attr(out, "capabilities", e.protocol);
      Attr(out, "video_codecs", Joined(f.video).c_str());
      Attr(out, "audio_codecs", Joined(f.audio).c_str());
      out += '>';
      // Compares the muxer, not the id. The option is listed for every format; only its help text
      // differs.
      const bool fragmentable = strcmp(f.muxer, "mp4") == 0 || strcmp(f.muxer, "mov") == 0;
      Scheme(out, {{"play_while_rec", "option", "false", "false, true",
                    fragmentable ? "Fragmented file, readable while recording" : "Not used by this format"}});
      CodecRefs(out, "video", f.video, true);
      CodecRefs(out, "audio", f.audio, false);
      out += "</format>";
    }
  }
  out += "</formats>";
  // Two passes over the one codec table, so that video and audio codecs land in sections of their
  // own, each in table order.
  for (bool video : {true, false}) {
    out += video ? "<video_codecs>" : "<audio_codecs>";
    for (const WffCodec& c : WffCodecs()) {
      if (c.video != video) continue;
      out += "<codec";
      Attr(out, "id", c.id);
      Attr(out, "name", c.name);
      out += '>';
      Scheme(out, c.options);
      out += "</codec>";
    }
    out += video ? "</video_codecs>" : "</audio_codecs>";
  }
  return out;
}

}  // namespace

const std::vector<WffCodec>& WffCodecs() {
  static const std::vector<WffCodec> codecs = {
      {"h264", "H.264 (libx264)", "libx264", true, VideoOptions("8M", "veryfast", "high", "baseline, main, high")},
      {"hevc", "HEVC (libx265)", "libx265", true, VideoOptions("8M", "veryfast", "main", "main")},
      {"prores", "Apple ProRes (prores_ks)", "prores_ks", true,
       VideoOptions("0", "", "standard", "proxy, lt, standard, hq")},
      {"dnxhd", "Avid DNxHR", "dnxhd", true, VideoOptions("0", "", "dnxhr_sq", "dnxhr_lb, dnxhr_sq, dnxhr_hq")},
      {"mpeg2video", "MPEG-2 Video", "mpeg2video", true, VideoOptions("15M", "", "", nullptr)},
      {"ffv1", "FFV1 (lossless)", "ffv1", true, VideoOptions("0", "", "", nullptr)},
      {"aac", "AAC", "aac", false, AudioOptions("192K")},
      {"mp3", "MP3 (libmp3lame)", "libmp3lame", false, AudioOptions("192K")},
      {"mp2", "MPEG Audio Layer 2", "mp2", false, AudioOptions("256K")},
      {"pcm_s16le", "PCM 16-bit", "pcm_s16le", false, AudioOptions("0")},
      {"pcm_s24le", "PCM 24-bit", "pcm_s24le", false, AudioOptions("0")},
  };
  return codecs;
}

// The codec ids here must match ids in WffCodecs of the same kind, since they are looked up by
// both.
const std::vector<WffFormat>& WffFormats() {
  static const std::vector<WffFormat> formats = {
      {"mp4", "mp4", "mp4", {{"MP4", "file"}}, {"h264", "hevc"}, {"aac", "mp3"}},
      {"mov", "mov", "mov", {{"QuickTime", "file"}}, {"prores", "dnxhd", "h264"}, {"pcm_s16le", "pcm_s24le", "aac"}},
      {"mxf", "mxf", "mxf", {{"MXF", "file"}}, {"mpeg2video", "dnxhd"}, {"pcm_s16le", "pcm_s24le"}},
      {"mkv", "matroska", "mkv", {{"Matroska", "file"}}, {"h264", "hevc", "ffv1"}, {"pcm_s16le", "pcm_s24le", "aac"}},
      {"mpegts",
       "mpegts",
       "ts",
       {{"MPEG-TS", "file"}, {"MPEG-TS over UDP", "udp"}, {"MPEG-TS over SRT", "srt"}},
       {"h264", "mpeg2video"},
       {"aac", "mp2"}},
      {"flv", "flv", "flv", {{"FLV", "file"}, {"FLV over RTMP", "rtmp"}}, {"h264"}, {"aac", "mp3"}},
  };
  return formats;
}

const WffFormat* WffFormatFind(const std::string& id) {
  for (const WffFormat& f : WffFormats())
    if (strcasecmp(f.id, id.c_str()) == 0) return &f;
  return nullptr;
}

// Unlike the lookup by id, this one is case-sensitive: "matroska" finds the format with id "mkv",
// "Matroska" finds none.
const WffFormat* WffFormatOfMuxer(const std::string& muxer) {
  for (const WffFormat& f : WffFormats())
    if (muxer == f.muxer) return &f;
  return nullptr;
}

// The kind must match as well: "aac" asked for as video gives null.
const WffCodec* WffCodecFind(const std::string& id, bool video) {
  for (const WffCodec& c : WffCodecs())
    if (c.video == video && strcasecmp(c.id, id.c_str()) == 0) return &c;
  return nullptr;
}

const std::u16string& WffCatalogText() {
  static const std::u16string text = corvane::win::ToUtf16(CatalogBuild());
  return text;
}

}  // namespace corvane::writerffm
