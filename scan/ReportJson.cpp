// The JSON report: written by hand, since every character outside 32..127 is a \u escape, which
// general JSON writers do not do.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Reports.h"
#include "win/utf.h"

namespace corvane::scan {
namespace {

class JsonText {
 public:
  void Open(char bracket) {
    Separate();
    m_text += bracket;
    m_first = true;
  }
  void Close(char bracket) {
    m_text += bracket;
    m_first = false;
  }
  void Key(const char* key) {
    Separate();
    Quoted(u16(key));
    m_text += ':';
    m_afterKey = true;
  }
  void Str(const char* key, const std::u16string& value) {
    Key(key);
    Separate();
    Quoted(value);
  }
  void Str(const char* key, const std::string& value) { Str(key, win::ToUtf16(value)); }
  void Num(const char* key, int64_t value) {
    Key(key);
    Separate();
    m_text += std::to_string(value);
  }
  void Num(const char* key, double value) {
    Key(key);
    Separate();
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, std::isfinite(value) ? value : 0.0);
    m_text.append(text, ec == std::errc() ? end : text);
  }
  std::string Take() { return std::move(m_text); }

 private:
  static std::u16string u16(const char* ascii) { return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii)); }
  // A comma before every value of an object or array but its first.
  void Separate() {
    if (m_afterKey) {
      m_afterKey = false;
      return;
    }
    if (!m_first) m_text += ',';
    m_first = false;
  }
  void Quoted(const std::u16string& value) {
    m_text += '"';
    for (const char16_t c : value) {
      if (c == u'"') {
        m_text += "\\\"";
      } else if (c == u'\\') {
        m_text += "\\\\";
      } else if (c < 32 || c > 127) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        m_text += escape;
      } else {
        m_text += static_cast<char>(c);
      }
    }
    m_text += '"';
  }

  std::string m_text;
  bool m_first = true;
  bool m_afterKey = false;
};

void General(JsonText& j, const ReportHead& head, const TClipProps& clip) {
  j.Key("General");
  j.Open('{');
  j.Str("Creator", head.creator);
  j.Str("FileName", head.fileName);
  j.Num("FileSize", clip.FileSize);
  j.Str("FileSizeString", clip.FileSizeString);
  // No date (streams, addresses): an empty text rather than a made-up day.
  j.Str("FileDate", clip.HasFileDate() ? Iso8601Local(clip.FileDate) : std::string());
  j.Str("FileDateString", clip.FileDateString);
  j.Num("FileType", static_cast<int64_t>(clip.FileType));
  j.Str("FileTypeString", clip.FileTypeString);
  j.Num("Duration", clip.Duration);
  j.Str("DurationString", clip.DurationString);
  j.Num("Bitrate", clip.Bitrate);
  j.Str("BitRateString", clip.BitrateString);
  j.Str("MetadataTitle", clip.MetadataTitle);
  j.Str("MetadataAlbum", clip.MetadataAlbum);
  j.Str("MetadataGenre", clip.MetadataGenre);
  j.Str("MetadataArtist", clip.MetadataArtist);
  j.Str("MetadataDate", clip.MetadataDate);
  j.Num("ImageTrackCount", int64_t{clip.ImageTrackCount});
  j.Num("VideoTrackCount", int64_t{clip.VideoTrackCount});
  j.Num("AudioTrackCount", int64_t{clip.AudioTrackCount});
  j.Num("TextTrackCount", int64_t{clip.TextTrackCount});
  j.Close('}');
}

void Image(JsonText& j, const TClipPropsImageTrack& image) {
  j.Key("Image");
  j.Open('{');
  j.Num("Width", int64_t{image.Width});
  j.Str("WidthString", image.WidthString);
  j.Num("Height", int64_t{image.Height});
  j.Str("HeightString", image.HeightString);
  j.Close('}');
}

void Video(JsonText& j, size_t index, const TClipPropsVideoTrack& v) {
  j.Open('{');
  j.Num("ID", static_cast<int64_t>(index + 1));
  j.Str("Codec", v.Codec);
  j.Str("Profile", v.Profile);
  j.Num("Width", int64_t{v.Width});
  j.Str("WidthString", v.WidthString);
  j.Num("Height", int64_t{v.Height});
  j.Str("HeightString", v.HeightString);
  j.Num("BitRate", v.Bitrate);
  j.Str("BitRateString", v.BitrateString);
  j.Num("FrameRate", v.FrameRate);
  j.Str("FrameRateString", v.FrameRateString);
  j.Str("DisplayAR", v.DisplayAR);
  j.Str("PixelAR", v.PixelAR);
  j.Num("ScanType", static_cast<int64_t>(v.ScanType));
  j.Str("ScanTypeString", v.ScanTypeString);
  j.Str("MetaTitle", v.MetaTitle);
  j.Str("MetaLanguage", v.MetaLanguage);
  j.Close('}');
}

void Audio(JsonText& j, size_t index, const TClipPropsAudioTrack& a) {
  j.Open('{');
  j.Num("ID", static_cast<int64_t>(index + 1));
  j.Str("Codec", a.Codec);
  j.Str("Profile", a.Profile);
  j.Num("Channels", int64_t{a.Channels});
  j.Str("ChannelsString", a.ChannelsString);
  j.Num("BitRate", a.Bitrate);
  j.Str("BitRateString", a.BitrateString);
  j.Num("SamplingRate", int64_t{a.SamplingRate});
  j.Str("SamplingRateString", a.SamplingRateString);
  j.Num("Bits", int64_t{a.Bits});
  j.Str("BitsString", a.BitsString);
  j.Str("MetaTitle", a.MetaTitle);
  j.Str("MetaLanguage", a.MetaLanguage);
  j.Close('}');
}

void Text(JsonText& j, size_t index, const TClipPropsTextTrack& t) {
  j.Open('{');
  j.Num("ID", static_cast<int64_t>(index + 1));
  j.Str("Codec", t.Codec);
  j.Num("TextType", static_cast<int64_t>(t.TextType));
  j.Str("TextTypeString", t.TextTypeString);
  j.Str("SourceFilename", t.SourceFilename);
  j.Str("MetaTitle", t.MetaTitle);
  j.Str("MetaLanguage", t.MetaLanguage);
  j.Close('}');
}

template <typename Track, typename Write>
void Array(JsonText& j, const char* key, const std::vector<Track>& tracks, Write write) {
  j.Key(key);
  j.Open('[');
  for (size_t i = 0; i < tracks.size(); ++i) write(j, i, tracks[i]);
  j.Close(']');
}

}  // namespace

std::string JsonReport(const ReportHead& head, const TClipProps& clip) {
  JsonText j;
  j.Open('{');
  General(j, head, clip);
  if (clip.ImageTrackCount > 0) Image(j, clip.ImageTrack);
  Array(j, "Video", clip.VideoTrack, Video);
  Array(j, "Audio", clip.AudioTrack, Audio);
  Array(j, "Text", clip.TextTrack, Text);
  j.Close('}');
  return j.Take();
}

}  // namespace corvane::scan
