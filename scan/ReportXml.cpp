// The XML report, written by pugixml (which escapes what the values hold). A character that XML 1.0
// cannot carry, not even as a reference (controls other than tab and line feed, U+FFFE, U+FFFF, a
// lone surrogate such as the byte of a file name that is not UTF-8), is written as _xHHHH_, its
// UTF-16 unit in hex, and so is a carriage return, which a parser would turn into a line feed; an
// underscore that starts such a form in the value itself is written _x005F_. Any other text stays
// as it is.
#include <pugixml.hpp>

#include <cstdio>
#include <sstream>

#include "ReportFields.h"
#include "Reports.h"
#include "win/utf.h"

namespace corvane::scan {
namespace {

bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

// Whether text[i] is the "_" of an escape form "_xHHHH_".
bool StartsEscapeForm(std::u16string_view text, size_t i) {
  if (text.size() - i < 7 || text[i + 1] != u'x' || text[i + 6] != u'_') return false;
  for (size_t k = i + 2; k < i + 6; ++k)
    if (!IsHex(text[k])) return false;
  return true;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The value as UTF-8 that an XML 1.0 text can hold, with the escape form where it cannot.
std::string XmlCarried(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out += c;
      out += text[++i];
      continue;
    }
    const bool carried = c == u'\t' || c == u'\n' || (c >= 0x20 && c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD);
    if (carried && !(c == u'_' && StartsEscapeForm(text, i))) {
      out += c;
      continue;
    }
    char form[8];
    std::snprintf(form, sizeof form, "_x%04X_", static_cast<unsigned>(c));
    out.append(form, form + 7);
  }
  return win::ToUtf8(out);
}

// Value elements of one section; empty texts and zero numbers are left out.
class XmlSection {
 public:
  XmlSection(pugi::xml_node parent, const char* name, const RegionalFormat& format)
      : m_node(parent.append_child(name)), m_format(format) {}

  void Str(const char* key, const std::u16string& value) {
    if (!value.empty()) m_node.append_child(key && *key ? key : "Item").text().set(XmlCarried(value).c_str());
  }
  void Str(const char* key, const std::string& value) { Str(key, win::ToUtf16(value)); }
  void Int(const char* key, int64_t value) {
    if (value != 0) Str(key, std::to_string(value));
  }
  void Real(const char* key, double value) {
    if (value != 0) Str(key, m_format.General(value));
  }
  void DateTime(const char* key, std::chrono::system_clock::time_point when) {
    if (when != std::chrono::system_clock::time_point{}) Str(key, m_format.DateLongTime(when));
  }

 private:
  pugi::xml_node m_node;
  const RegionalFormat& m_format;
};

void General(pugi::xml_node root, const ReportHead& head, const TClipProps& clip, const RegionalFormat& format) {
  XmlSection s(root, "General", format);
  s.Str("Creator", head.creator);
  s.Str("FileName", head.fileName);
  s.Int("FileSize", clip.FileSize);
  s.Str("FileSizeString", clip.FileSizeString);
  s.DateTime("FileDate", clip.FileDate);
  s.Str("FileDateString", clip.FileDateString);
  s.Int("FileType", static_cast<int>(clip.FileType));
  s.Str("FileTypeString", clip.FileTypeString);
  if (clip.Duration > 0) {
    s.Real("Duration", clip.Duration);
    s.Str("DurationString", clip.DurationString);
    s.Int("Bitrate", clip.Bitrate);
    s.Str("BitRateString", clip.BitrateString);
  }
  s.Str("MetadataTitle", clip.MetadataTitle);
  s.Str("MetadataAlbum", clip.MetadataAlbum);
  s.Str("MetadataGenre", clip.MetadataGenre);
  s.Str("MetadataArtist", clip.MetadataArtist);
  s.Str("MetadataDate", clip.MetadataDate);
  s.Int("ImageTrackCount", clip.ImageTrackCount);
  s.Int("VideoTrackCount", clip.VideoTrackCount);
  s.Int("AudioTrackCount", clip.AudioTrackCount);
  s.Int("TextTrackCount", clip.TextTrackCount);
}

}  // namespace

std::string XmlReport(const ReportHead& head, const TClipProps& clip, const RegionalFormat& format) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Root");
  General(root, head, clip, format);
  if (clip.ImageTrackCount > 0) {
    XmlSection s(root, "Image", format);
    ImageFields(s, clip.ImageTrack);
  }
  // Video sections carry no ID; audio and text sections number theirs from 1.
  for (const TClipPropsVideoTrack& v : clip.VideoTrack) {
    XmlSection s(root, "Video", format);
    VideoFields(s, v);
  }
  for (size_t i = 0; i < clip.AudioTrack.size(); ++i) {
    XmlSection s(root, "Audio", format);
    s.Int("ID", static_cast<int64_t>(i + 1));
    AudioFields(s, clip.AudioTrack[i]);
  }
  for (size_t i = 0; i < clip.TextTrack.size(); ++i) {
    XmlSection s(root, "Text", format);
    s.Int("ID", static_cast<int64_t>(i + 1));
    TextFields(s, clip.TextTrack[i]);
  }
  std::ostringstream out;
  doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

}  // namespace corvane::scan
