// Display texts of the clip record.
#include "ReportStrings.h"

#include <cctype>
#include <cmath>
#include <filesystem>

#include "win/utf.h"

namespace corvane::scan {
namespace {

// Fills the display texts of a clip record from its numbers, so that the reports share one
// wording. GenerateStrings goes through the record and hands each number to a small function that
// returns its text and keeps no state. An empty result means nothing to show: the text and XML
// reports then drop the entry, while JSON writes an empty string. The numbers must be complete
// before GenerateStrings runs, since later changes do not reach the texts.
constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr int64_t kGiB = 1024 * kMiB;

std::string Pixels(int32_t n) { return std::to_string(n) + " pixels"; }

std::string BitrateText(int64_t b, const RegionalFormat& format, int kbDecimals) {
  // From 10000 up to 9999999 the rate is in kb/s: 128000 gives "128 kb/s" for a track and "128.0
  // kb/s" overall. Asking for decimals also asks for a point here, whatever the region.
  if (b > 9999 && b < 10000000) return format.Fixed(b / 1000.0, kbDecimals, kbDecimals > 0) + " kb/s";
  // The Mb/s form uses the regional separator: 12500000 gives "12.5 Mb/s" or "12,5 Mb/s".
  if (b >= 10000000) return format.Fixed(b / 1000000.0, 1) + " Mb/s";
  if (b > 0) return std::to_string(b) + " b/s";
  return {};
}

}  // namespace

std::string FileSizeText(int64_t n) {
  // The unit is chosen before rounding, so 1048575 bytes show as "1024 KiB". The cast keeps the
  // fraction that an integer division would drop: 1500000 bytes give "1.4 MiB" on the next line.
  if (n >= kKiB && n < kMiB) return FixedPoint(static_cast<double>(n) / kKiB, 0) + " KiB";
  if (n >= kMiB && n < kGiB) return FixedPoint(static_cast<double>(n) / kMiB, 1) + " MiB";
  if (n >= kGiB) return FixedPoint(static_cast<double>(n) / kGiB, 1) + " GiB";
  if (n > 0) return std::to_string(n) + " bytes";
  return {};
}

std::string DurationText(double d) {
  // Written as !(d > 0) so that NaN is caught as well. Infinity must not get further, because
  // converting it to an integer is undefined.
  if (!(d > 0) || !std::isfinite(d)) return {};
  if (d >= 3600) {
    const auto hours = static_cast<int64_t>(std::floor(d / 3600));
    // Whole minutes less those in the hours: 3725.9 s is 62 minutes, so "1 h 2 min". The seconds
    // are dropped.
    const auto minutes = static_cast<int64_t>(std::floor(d / 60)) - 60 * hours;
    return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
  }
  if (d >= 60) {
    // Minutes and seconds both from the whole seconds, so that the seconds stay below 60.
    const auto whole = static_cast<int64_t>(std::floor(d));
    // 119.7 s counts as 119 and gives "1 min 59 s".
    return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  }
  const double whole = std::floor(d);
  // Milliseconds rounded, but never up into the next second.
  const double ms = std::min(999.0, std::round((d - whole) * 1000));
  return std::to_string(static_cast<int>(whole)) + " s " + FixedPoint(ms, 0) + " ms";
}

std::string OverallBitrateText(int64_t b, const RegionalFormat& format) { return BitrateText(b, format, 1); }
std::string TrackBitrateText(int64_t b, const RegionalFormat& format) { return BitrateText(b, format, 0); }

std::string FrameRateText(double rate) { return FixedPoint(rate, 3) + " FPS"; }

std::string SamplingRateText(int32_t hertz) {
  // 44100 gives "44.1 Khz"; a rate of 0 still gives a text, "0.0 Khz".
  return FixedPoint(hertz / 1000.0, 1) + " Khz";
}

std::string ScanTypeText(eClipScanType type) {
  switch (type) {
    case eClipScanType::TopFieldFirst: return "Top Field First";
    case eClipScanType::BottomFieldFirst: return "Bottom Field First";
    case eClipScanType::Progressive: return "Progressive";
    // Any other scan type has no text, so the text report shows no line for it.
    default: return {};
  }
}

std::string FileTypeText(eClipFileType type) {
  switch (type) {
    case eClipFileType::Video: return "Video";
    case eClipFileType::Image: return "Image";
    case eClipFileType::Audio: return "Audio";
    case eClipFileType::Stream: return "Stream";
    case eClipFileType::WebAddress: return "Website";
    default: return "Unknown";
  }
}

std::string TextTypeText(const TClipPropsTextTrack& track) {
  switch (track.TextType) {
    case eClipTextType::EmbeddedSubtitles: return "ASS Embedded";
    case eClipTextType::EmbeddedCaptions: return "CC Embedded";
    case eClipTextType::SideCarSubRip:
    case eClipTextType::SideCarCaptions: {
      std::string ext = std::filesystem::path(win::PathToNative(track.SourceFilename)).extension().string();
      if (!ext.empty()) ext.erase(0, 1);
      // toupper is undefined for negative values, which bytes above 127 can be as plain char;
      // hence the cast to unsigned char.
      for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return ext + " File";
    }
    // Any other kind keeps the text the record already holds, and GenerateStrings assigns it back
    // unchanged.
    default: return track.TextTypeString;
  }
}

void GenerateStrings(TClipProps& clip, const RegionalFormat& format) {
  // For a clip that is not local, the size and date texts stay as they were.
  if (clip.IsLocal()) {
    clip.FileSizeString = FileSizeText(clip.FileSize);
    if (clip.HasFileDate()) clip.FileDateString = format.DateShortTime(clip.FileDate);
  }
  clip.FileTypeString = FileTypeText(clip.FileType);
  clip.DurationString = DurationText(clip.Duration);
  clip.BitrateString = OverallBitrateText(clip.Bitrate, format);
  for (TClipPropsVideoTrack& v : clip.VideoTrack) {
    // Zero is not left out here: a width of 0 reads "0 pixels", unlike a bit rate of 0, which
    // gives an empty text.
    v.WidthString = Pixels(v.Width);
    v.HeightString = Pixels(v.Height);
    v.BitrateString = TrackBitrateText(v.Bitrate, format);
    v.FrameRateString = FrameRateText(v.FrameRate);
    v.ScanTypeString = ScanTypeText(v.ScanType);
  }
  if (clip.ImageTrackCount > 0) {
    clip.ImageTrack.WidthString = Pixels(clip.ImageTrack.Width);
    clip.ImageTrack.HeightString = Pixels(clip.ImageTrack.Height);
  }
  for (TClipPropsAudioTrack& a : clip.AudioTrack) {
    a.ChannelsString = std::to_string(a.Channels) + " channels";
    a.BitrateString = TrackBitrateText(a.Bitrate, format);
    a.SamplingRateString = SamplingRateText(a.SamplingRate);
    a.BitsString = std::to_string(a.Bits) + " bits";
  }
  for (TClipPropsTextTrack& t : clip.TextTrack) t.TextTypeString = TextTypeText(t);
}

}  // namespace corvane::scan
