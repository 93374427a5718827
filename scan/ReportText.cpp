// The text report.
#include "NativeNames.h"
#include "Reports.h"

namespace corvane::scan {
namespace {

// Every line of the text report ends with a line feed and then a carriage return.
constexpr char kLineEnd[] = "\n\r";

// Collects the text report in one string. TextReport runs General, then the image, video, audio
// and text sections, each closing with a blank line. Value drops a line whose text is empty, so
// the sections can list their fields without testing them. Sizes, rates and other numbers are read
// from the record's ready-made texts, so GenerateStrings must have filled these first; otherwise
// their lines are missing.
class TextLines {
 public:
  void Blank() { m_text += kLineEnd; }
  void Heading(const std::string& text) { m_text += text + kLineEnd; }
  void Value(const char* label, const std::string& value) {
    // A width line reads "Width : 1920 pixels". The label is made a std::string first, since two C
    // strings cannot be joined with +.
    if (!value.empty()) m_text += std::string(label) + " : " + value + kLineEnd;
  }
  // A side-car name that is not UTF-8 is written as its bytes, so that the line names the file.
  void Value(const char* label, const std::u16string& value) { Value(label, NativeNameFromText(value)); }
  // "Name" for the only track, "Name #n" for each of several.
  void TrackHeading(const char* name, size_t index, size_t count) {
    // `index` counts from 0 and the heading from 1: a single track is "Audio", two are "Audio #1"
    // and "Audio #2".
    Heading(count == 1 ? std::string(name) : std::string(name) + " #" + std::to_string(index + 1));
  }
  // Moves the text out, so nothing should be added afterwards.
  std::string Take() { return std::move(m_text); }

 private:
  std::string m_text;
};

void General(TextLines& out, const ReportHead& head, const TClipProps& clip) {
  out.Blank();
  out.Heading("General");
  out.Value("Creator", head.creator);
  out.Value("File name", head.fileName);
  // Size and date are shown for local clips alone, even if the record holds texts for another
  // kind.
  if (clip.IsLocal()) {
    out.Value("File size", clip.FileSizeString);
    out.Value("File date", clip.FileDateString);
  }
  out.Value("File type", clip.FileTypeString);
  // Without a duration the overall bit rate is left out too, even when its text is filled.
  if (clip.Duration > 0) {
    out.Value("Duration", clip.DurationString);
    out.Value("Overall bit rate", clip.BitrateString);
  }
  out.Value("Metadata title", clip.MetadataTitle);
  out.Value("Metadata album", clip.MetadataAlbum);
  out.Value("Metadata genre", clip.MetadataGenre);
  out.Value("Metadata artist", clip.MetadataArtist);
  out.Value("Metadata date", clip.MetadataDate);
  out.Blank();
}

void Video(TextLines& out, const TClipProps& clip) {
  // Runs over the vector rather than VideoTrackCount, so a heading always has a track behind it,
  // and no tracks means no section at all.
  for (size_t i = 0; i < clip.VideoTrack.size(); ++i) {
    const TClipPropsVideoTrack& v = clip.VideoTrack[i];
    out.TrackHeading("Video", i, clip.VideoTrack.size());
    out.Value("Codec", v.Codec);
    out.Value("Profile", v.Profile);
    out.Value("Width", v.WidthString);
    out.Value("Height", v.HeightString);
    // A track whose bit rate is 0 has an empty text and loses this line, while width, height and
    // frame rate have a text even for 0.
    out.Value("Bit rate", v.BitrateString);
    out.Value("Frame rate", v.FrameRateString);
    out.Value("Display aspect ratio", v.DisplayAR);
    out.Value("Pixel aspect ratio", v.PixelAR);
    out.Value("Scan type", v.ScanTypeString);
    out.Value("Meta title", v.MetaTitle);
    out.Value("Meta language", v.MetaLanguage);
    out.Blank();
  }
}

void Audio(TextLines& out, const TClipProps& clip) {
  for (size_t i = 0; i < clip.AudioTrack.size(); ++i) {
    const TClipPropsAudioTrack& a = clip.AudioTrack[i];
    out.TrackHeading("Audio", i, clip.AudioTrack.size());
    out.Value("Codec", a.Codec);
    out.Value("Profile", a.Profile);
    out.Value("Channels", a.ChannelsString);
    out.Value("Bit rate", a.BitrateString);
    out.Value("Sampling rate", a.SamplingRateString);
    // GenerateStrings makes this text for 0 as well, so a track without a known sample size shows
    // "0 bits".
    out.Value("Bits per sample", a.BitsString);
    out.Value("Meta title", a.MetaTitle);
    out.Value("Meta language", a.MetaLanguage);
    out.Blank();
  }
}

void Text(TextLines& out, const TClipProps& clip) {
  for (size_t i = 0; i < clip.TextTrack.size(); ++i) {
    const TClipPropsTextTrack& t = clip.TextTrack[i];
    out.TrackHeading("Text", i, clip.TextTrack.size());
    out.Value("Codec", t.Codec);
    out.Value("Text type", t.TextTypeString);
    // A track with an empty source name gets no such line.
    out.Value("Source filename", t.SourceFilename);
    out.Value("Meta title", t.MetaTitle);
    out.Value("Meta language", t.MetaLanguage);
    out.Blank();
  }
}

}  // namespace

std::string TextReport(const ReportHead& head, const TClipProps& clip) {
  TextLines out;
  General(out, head, clip);
  // The record holds a single image, so the heading takes no number. The test matches the one in
  // GenerateStrings that fills these two texts.
  if (clip.ImageTrackCount > 0) {
    out.Heading("Image");
    out.Value("Width", clip.ImageTrack.WidthString);
    out.Value("Height", clip.ImageTrack.HeightString);
    out.Blank();
  }
  // The order of these calls is the order of the sections in the report.
  Video(out, clip);
  Audio(out, clip);
  Text(out, clip);
  return out.Take();
}

}  // namespace corvane::scan
