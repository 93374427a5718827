// The XML report, written by pugixml (which escapes what the values hold).
#include <pugixml.hpp>

#include <sstream>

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

void Video(pugi::xml_node root, const TClipPropsVideoTrack& v, const RegionalFormat& format) {
  XmlSection s(root, "Video", format);
  s.Str("Codec", v.Codec);
  s.Str("Profile", v.Profile);
  s.Int("Width", v.Width);
  s.Str("WidthString", v.WidthString);
  s.Int("Height", v.Height);
  s.Str("HeightString", v.HeightString);
  s.Int("BitRate", v.Bitrate);
  s.Str("BitRateString", v.BitrateString);
  s.Real("FrameRate", v.FrameRate);
  s.Str("FrameRateString", v.FrameRateString);
  s.Str("DisplayAR", v.DisplayAR);
  s.Str("PixelAR", v.PixelAR);
  s.Int("ScanType", static_cast<int>(v.ScanType));
  s.Str("ScanTypeString", v.ScanTypeString);
  s.Str("MetaTitle", v.MetaTitle);
  s.Str("MetaLanguage", v.MetaLanguage);
}

void Audio(pugi::xml_node root, size_t index, const TClipPropsAudioTrack& a, const RegionalFormat& format) {
  XmlSection s(root, "Audio", format);
  s.Str("ID", std::to_string(index + 1));
  s.Str("Codec", a.Codec);
  s.Str("Profile", a.Profile);
  s.Int("Channels", a.Channels);
  s.Str("ChannelsString", a.ChannelsString);
  s.Int("BitRate", a.Bitrate);
  s.Str("BitRateString", a.BitrateString);
  s.Int("SamplingRate", a.SamplingRate);
  s.Str("SamplingRateString", a.SamplingRateString);
  s.Int("Bits", a.Bits);
  s.Str("BitsString", a.BitsString);
  s.Str("MetaTitle", a.MetaTitle);
  s.Str("MetaLanguage", a.MetaLanguage);
}

void Text(pugi::xml_node root, size_t index, const TClipPropsTextTrack& t, const RegionalFormat& format) {
  XmlSection s(root, "Text", format);
  s.Str("ID", std::to_string(index + 1));
  s.Str("Codec", t.Codec);
  s.Int("TextType", static_cast<int>(t.TextType));
  s.Str("TextTypeString", t.TextTypeString);
  s.Str("SourceFilename", t.SourceFilename);
  s.Str("MetaTitle", t.MetaTitle);
  s.Str("MetaLanguage", t.MetaLanguage);
}

}  // namespace

std::string XmlReport(const ReportHead& head, const TClipProps& clip, const RegionalFormat& format) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Root");
  General(root, head, clip, format);
  if (clip.ImageTrackCount > 0) {
    XmlSection s(root, "Image", format);
    s.Int("Width", clip.ImageTrack.Width);
    s.Str("WidthString", clip.ImageTrack.WidthString);
    s.Int("Height", clip.ImageTrack.Height);
    s.Str("HeightString", clip.ImageTrack.HeightString);
  }
  for (const TClipPropsVideoTrack& v : clip.VideoTrack) Video(root, v, format);
  for (size_t i = 0; i < clip.AudioTrack.size(); ++i) Audio(root, i, clip.AudioTrack[i], format);
  for (size_t i = 0; i < clip.TextTrack.size(); ++i) Text(root, i, clip.TextTrack[i], format);
  std::ostringstream out;
  doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

}  // namespace corvane::scan
