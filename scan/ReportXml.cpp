// The XML report, written by pugixml (which escapes what the values hold).
#include <pugixml.hpp>

#include <sstream>

#include "ReportFields.h"
#include "Reports.h"
#include "win/utf.h"

namespace corvane::scan {
namespace {

// Value elements of one section; empty texts and zero numbers are left out.
class XmlSection {
 public:
  XmlSection(pugi::xml_node parent, const char* name, const RegionalFormat& format)
      : m_node(parent.append_child(name)), m_format(format) {}

  void Str(const char* key, const std::string& value) {
    if (!value.empty()) m_node.append_child(key && *key ? key : "Item").text().set(value.c_str());
  }
  void Str(const char* key, const std::u16string& value) { Str(key, win::ToUtf8(value)); }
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
