// What one scan found: the clip record that the reports are made from, with its track records.
// Numbers are filled by the scan; the display texts (the *String fields) by the report's
// string step.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::scan {

// The kind of input a scan reports.
enum class eClipFileType : int32_t {
  Unknown = 0,
  Video = 1,
  Image = 2,
  Audio = 3,
  Stream = 4,
  WebAddress = 5,
};

// Field order of the first video track (the system's interlace values).
enum class eClipScanType : int32_t {
  None = 0,
  TopFieldFirst = 1,
  BottomFieldFirst = 2,
  Progressive = 3,
};

// Where a text track comes from.
enum class eClipTextType : int32_t {
  None = 0,
  EmbeddedSubtitles = 1,
  EmbeddedCaptions = 2,
  SideCarSubRip = 3,
  SideCarCaptions = 4,
};

struct TClipPropsImageTrack {
  int32_t Width = 0;
  std::string WidthString;
  int32_t Height = 0;
  std::string HeightString;
  double FrameRate = 0;  // never filled: a still picture has no rate
  std::string FrameRateString;
};

struct TClipPropsVideoTrack {
  std::u16string Codec, Profile;
  int32_t Width = 0;
  std::string WidthString;
  int32_t Height = 0;
  std::string HeightString;
  int64_t Bitrate = 0;
  std::string BitrateString;
  double FrameRate = 0;
  std::string FrameRateString;
  std::u16string PixelAR, DisplayAR;  // "16:9"
  eClipScanType ScanType = eClipScanType::None;
  std::string ScanTypeString;
  std::u16string MetaTitle, MetaLanguage;
};

struct TClipPropsAudioTrack {
  std::u16string Codec, Profile;
  int32_t Channels = 0;
  std::string ChannelsString;
  int64_t Bitrate = 0;
  std::string BitrateString;
  int32_t SamplingRate = 0;  // Hz
  std::string SamplingRateString;
  int32_t Bits = 0;
  std::string BitsString;
  std::u16string MetaTitle, MetaLanguage;
};

struct TClipPropsTextTrack {
  std::u16string Codec;
  eClipTextType TextType = eClipTextType::None;
  std::string TextTypeString;
  std::u16string SourceFilename;  // the side-car file
  std::u16string MetaTitle, MetaLanguage;
};

struct TClipProps {
  int64_t FileSize = 0;
  std::string FileSizeString;
  // Last write time of a local file; the clock's epoch means none.
  std::chrono::system_clock::time_point FileDate{};
  std::string FileDateString;
  eClipFileType FileType = eClipFileType::Unknown;
  std::string FileTypeString;
  double Duration = 0;  // seconds
  std::string DurationString;
  int64_t Bitrate = 0;  // bits per second, overall
  std::string BitrateString;
  std::u16string MetadataTitle, MetadataAlbum, MetadataGenre, MetadataArtist, MetadataDate;
  int32_t ImageTrackCount = 0;
  TClipPropsImageTrack ImageTrack;
  int32_t VideoTrackCount = 0;
  std::vector<TClipPropsVideoTrack> VideoTrack;
  int32_t AudioTrackCount = 0;
  std::vector<TClipPropsAudioTrack> AudioTrack;
  int32_t TextTrackCount = 0;
  std::vector<TClipPropsTextTrack> TextTrack;

  bool HasFileDate() const { return FileDate != std::chrono::system_clock::time_point{}; }
  // Local files (and unknown inputs) carry a size and a date; streams and addresses do not.
  bool IsLocal() const { return FileType <= eClipFileType::Audio; }
};

}  // namespace corvane::scan
