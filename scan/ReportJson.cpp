// The JSON report: written by hand, since every character outside 32..127 is a \u escape, which
// general JSON writers do not do.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "ReportFields.h"
#include "Reports.h"
#include "win/utf.h"

namespace corvane::scan {
namespace {

// Builds the JSON report in one string: JsonText supplies the punctuation, JsonReport picks the
// sections, and General, Array and the shared field templates write the members. Two flags decide
// where commas go, so calls must follow document order: inside an object a key, then one value or
// bracket, and a Close for each Open. Empty and zero values are written too; just the Image object
// is left out when the clip counts no image. Take moves the text out, so it comes last.
class JsonText {
 public:
  void Open(char bracket) {
    // The comma belongs before the bracket and is judged by the outer level, so this must run
    // before m_first is set for the new level.
    Separate();
    m_text += bracket;
    m_first = true;
  }
  void Close(char bracket) {
    m_text += bracket;
    // The closed object or array was itself a value of the outer level, so whatever follows needs
    // a comma. This is why one flag is enough without a stack.
    m_first = false;
  }
  void Key(const char* key) {
    Separate();
    Quoted(u16(key));
    m_text += ':';
    // Makes the next Separate skip its comma, since the value belongs to this key.
    m_afterKey = true;
  }
  void Str(const char* key, const std::u16string& value) {
    Key(key);
    Separate();
    Quoted(value);
  }
  void Str(const char* key, const std::string& value) { Str(key, win::ToUtf16(value)); }
  void Int(const char* key, int64_t value) {
    Key(key);
    Separate();
    m_text += std::to_string(value);
  }
  void Real(const char* key, double value) {
    Key(key);
    Separate();
    char text[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // such as 29.97. JSON has no NaN or infinity, so these become 0.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, std::isfinite(value) ? value : 0.0);
    m_text.append(text, ec == std::errc() ? end : text);
  }
  std::string Take() { return std::move(m_text); }

 private:
  static std::u16string u16(const char* ascii) { return std::u16string(ascii, ascii + std::char_traits<char>::length(ascii)); }
  // A comma before every value of an object or array but its first.
  void Separate() {
    if (m_afterKey) {
      // The mark serves one value only. Writing a:1 and b:2 calls Separate four times, but just
      // the one before key b adds a comma.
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
  j.Int("FileSize", clip.FileSize);
  j.Str("FileSizeString", clip.FileSizeString);
  // No date (streams, addresses): an empty text rather than a made-up day.
  j.Str("FileDate", clip.HasFileDate() ? Iso8601Local(clip.FileDate) : std::string());
  j.Str("FileDateString", clip.FileDateString);
  j.Int("FileType", static_cast<int64_t>(clip.FileType));
  j.Str("FileTypeString", clip.FileTypeString);
  // Duration and bit rate are written even when 0, whereas the text and XML reports leave them out
  // without a duration.
  j.Real("Duration", clip.Duration);
  j.Str("DurationString", clip.DurationString);
  j.Int("Bitrate", clip.Bitrate);
  j.Str("BitRateString", clip.BitrateString);
  j.Str("MetadataTitle", clip.MetadataTitle);
  j.Str("MetadataAlbum", clip.MetadataAlbum);
  j.Str("MetadataGenre", clip.MetadataGenre);
  j.Str("MetadataArtist", clip.MetadataArtist);
  j.Str("MetadataDate", clip.MetadataDate);
  // The counts come from the record's own fields, while the arrays below follow the vectors'
  // sizes.
  j.Int("ImageTrackCount", clip.ImageTrackCount);
  j.Int("VideoTrackCount", clip.VideoTrackCount);
  j.Int("AudioTrackCount", clip.AudioTrackCount);
  j.Int("TextTrackCount", clip.TextTrackCount);
  j.Close('}');
}

// An array of track objects, each its ID (from 1) and then its members.
template <typename Track, typename Fields>
void Array(JsonText& j, const char* key, const std::vector<Track>& tracks, Fields fields) {
  j.Key(key);
  j.Open('[');
  for (size_t i = 0; i < tracks.size(); ++i) {
    j.Open('{');
    j.Int("ID", static_cast<int64_t>(i + 1));
    fields(j, tracks[i]);
    j.Close('}');
  }
  // With no tracks the loop adds nothing and the key still gets an empty array, [].
  j.Close(']');
}

}  // namespace

std::string JsonReport(const ReportHead& head, const TClipProps& clip) {
  JsonText j;
  j.Open('{');
  General(j, head, clip);
  if (clip.ImageTrackCount > 0) {
    j.Key("Image");
    j.Open('{');
    ImageFields(j, clip.ImageTrack);
    j.Close('}');
  }
  // The template argument must be spelled out, as Array cannot deduce its Fields type from a bare
  // template name.
  Array(j, "Video", clip.VideoTrack, VideoFields<JsonText>);
  Array(j, "Audio", clip.AudioTrack, AudioFields<JsonText>);
  Array(j, "Text", clip.TextTrack, TextFields<JsonText>);
  j.Close('}');
  return j.Take();
}

}  // namespace corvane::scan
