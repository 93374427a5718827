// The scan of one input through the scan object.
#include "EngineLibControl.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "Console.h"
#include "NativeNames.h"
#include "ScanObject.h"
#include "com/activation.h"
#include "com/apartment.h"
#include "win/text.h"
#include "win/utf.h"

namespace corvane::scan {
namespace {

namespace fs = std::filesystem;

// Searched entry by entry (a bare text search would let ".m" or ".a" pass).
constexpr std::u16string_view kKnownExtensions =
    u"*.avi,*.mp4,*.mpg,*.mpeg,*.mov,*.wmv,*.mkv,*.mp3,*.wav,*.wma,*.bmp,*.jpg,*.tga,*.gif,*.wmf,*.emf,*.png,"
    u"*.mxf,*.mts,*.ts,*.m2t,*.m2ts,*.dv,*.asf,*.m4v,*.m4a,*.webm,*.ac3,*.aac,*.ogg,*.mp2,*.mpe,*.mpv,*.m4p,*.qt,"
    u"*.flv,*.vob,*.ogv,*.drc,*.gif,*.gifv,*.mng,*.m2ts,*.yuv,*.rm,*.rmvb,*.amv,*.m2v,*.svi,*.3gp,*.3g2,*.nsv,"
    u"*.tiff,*.tga";

constexpr const char* kOpenFailed = "Error: Media file seems to be corrupt or unable to open";

// Reads the scan object's information values under its tree's root.
class InfoReader {
 public:
  // The root is put before each key. When the object does not offer IVxProps, m_props is null and
  // every read gives the empty value.
  InfoReader(IUnknown* object, const char16_t* root) : m_props(object), m_root(root) {}

  std::u16string Text(std::u16string_view key) const {
    CComBSTR value;
    if (!m_props) return {};
    const std::u16string path = m_root + std::u16string(key);
    // A failed read and a null string both come back as empty text, so callers cannot tell a
    // missing value from an empty one.
    if (FAILED(m_props->PropsGet(CComBSTR(path.c_str()), &value)) || !value.m_str) return {};
    return std::u16string(value.m_str, value.Length());
  }
  // Decimal numbers; 0 for anything else.
  int64_t Int64(std::u16string_view key) const {
    const std::string text = win::ToUtf8(Text(key));
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "128000" gives 128000, while "128k", "1.5" and an empty
    // text give 0. A value too large for 64 bits sets ec and gives 0 as well.
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
  }
  int32_t Int(std::u16string_view key) const {
    const int64_t value = Int64(key);
    // A value outside the 32-bit range counts as none and is not wrapped: "3000000000" gives 0.
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : 0;
  }
  // A language, with FFmpeg's "und" (undetermined) as none.
  std::u16string Language(std::u16string_view key) const {
    std::u16string value = Text(key);
    return value == u"und" ? std::u16string() : value;
  }
  // An aspect ratio, with "0:1" (none found) as none.
  std::u16string Aspect(std::u16string_view key) const {
    std::u16string value = Text(key);
    return value == u"0:1" ? std::u16string() : value;
  }

 private:
  CComQIPtr<IVxProps> m_props;
  std::u16string m_root;
};

std::u16string TrackKey(const char16_t* kind, int n, const char16_t* name) {
  // For example, (u"audio.", 1, u"bits") gives "audio.1::bits"; track numbers start at 0.
  return kind + win::ToUtf16(std::to_string(n)) + u"::" + name;
}

void ReadMetadata(const InfoReader& info, TClipProps& clip) {
  clip.MetadataTitle = info.Text(u"metadata::title");
  clip.MetadataAlbum = info.Text(u"metadata::album");
  clip.MetadataGenre = info.Text(u"metadata::genre");
  clip.MetadataArtist = info.Text(u"metadata::artist");
  clip.MetadataDate = info.Text(u"metadata::date");
}

// Only the first video track carries values; its size, rate and layout come from the input format.
void ReadVideo(const InfoReader& info, const VX_VID_PROPS& format, TClipProps& clip) {
  // A negative count is raised to 0 first, because the cast to size_t below would turn -1 into a
  // huge vector size.
  clip.VideoTrackCount = std::max(0, info.Int(u"video_tracks"));
  clip.VideoTrack.assign(static_cast<size_t>(clip.VideoTrackCount), {});
  if (clip.VideoTrack.empty()) {
    // The caller hands in a zeroed format, so a width of 0 means that no picture format was filled
    // in, and the clip then gets neither a video nor an image track.
    if (format.nWidth > 0) {
      // No video track but a picture: a still image.
      clip.ImageTrackCount = 1;
      clip.ImageTrack.Width = std::abs(format.nWidth);
      clip.ImageTrack.Height = std::abs(format.nHeight);
    }
    return;
  }
  TClipPropsVideoTrack& v = clip.VideoTrack.front();
  // Width and height may carry a sign in the format; the record keeps the magnitude, so -1080 is
  // stored as 1080.
  v.Width = std::abs(format.nWidth);
  v.Height = std::abs(format.nHeight);
  v.FrameRate = format.dblRate;
  // The number is taken over unchanged, so the values of eClipScanType must stay equal to those of
  // eInterlace.
  v.ScanType = static_cast<eClipScanType>(format.eInterlace);
  v.Codec = info.Text(u"video.0::codec_name");
  v.Profile = info.Text(u"video.0::profile");
  v.Bitrate = info.Int64(u"video.0::bit_rate");
  v.PixelAR = info.Aspect(u"video.0::pixel_ar");
  v.DisplayAR = info.Aspect(u"video.0::display_ar");
  // The track's own ratio wins. Only when it is absent or "0:1" is the ratio built from the input
  // format, so 16 and 9 give "16:9"; a zero on either side leaves it empty.
  if (v.DisplayAR.empty() && format.nAspectX > 0 && format.nAspectY > 0)
    v.DisplayAR = win::ToUtf16(std::to_string(format.nAspectX) + ":" + std::to_string(format.nAspectY));
  v.MetaTitle = info.Text(u"video.0::metadata.title");
  v.MetaLanguage = info.Language(u"video.0::metadata.language");
}

void ReadAudio(const InfoReader& info, TClipProps& clip) {
  clip.AudioTrackCount = std::max(0, info.Int(u"audio_tracks"));
  clip.AudioTrack.assign(static_cast<size_t>(clip.AudioTrackCount), {});
  // Unlike video, each audio track is read under its own number, and the vector was sized to the
  // count above, so the index stays in range.
  for (int n = 0; n < clip.AudioTrackCount; ++n) {
    TClipPropsAudioTrack& a = clip.AudioTrack[static_cast<size_t>(n)];
    a.Codec = info.Text(TrackKey(u"audio.", n, u"codec_name"));
    a.Profile = info.Text(TrackKey(u"audio.", n, u"profile"));
    a.Channels = info.Int(TrackKey(u"audio.", n, u"channels"));
    a.Bitrate = info.Int64(TrackKey(u"audio.", n, u"bit_rate"));
    a.SamplingRate = info.Int(TrackKey(u"audio.", n, u"sample_rate"));
    // The sign is dropped: a published -32 is stored as 32.
    a.Bits = std::abs(info.Int(TrackKey(u"audio.", n, u"bits")));
    a.MetaTitle = info.Text(TrackKey(u"audio.", n, u"metadata.title"));
    a.MetaLanguage = info.Language(TrackKey(u"audio.", n, u"metadata.language"));
  }
}

void ReadSubtitles(const InfoReader& info, TClipProps& clip) {
  const int count = std::max(0, info.Int(u"subtitle_tracks"));
  for (int n = 0; n < count; ++n) {
    TClipPropsTextTrack t;
    t.Codec = info.Text(TrackKey(u"subtitle.", n, u"codec_name"));
    // Only the exact text "true" makes a caption track; a missing value or any other text makes it
    // a subtitle track.
    t.TextType = info.Text(TrackKey(u"subtitle.", n, u"cc_stream")) == u"true" ? eClipTextType::EmbeddedCaptions
                                                                              : eClipTextType::EmbeddedSubtitles;
    t.MetaTitle = info.Text(TrackKey(u"subtitle.", n, u"metadata.title"));
    t.MetaLanguage = info.Language(TrackKey(u"subtitle.", n, u"metadata.language"));
    clip.TextTrack.push_back(std::move(t));
  }
  // The count is taken from the vector and not from the published number, since side-car files are
  // later appended to the same list.
  clip.TextTrackCount = static_cast<int32_t>(clip.TextTrack.size());
}

// The order of the tests decides. The kind of input comes before its content, so a web address
// with video stays WebAddress; after that, a file with both video and audio is Video, and Audio is
// reached only without video or picture. Text tracks play no part.
eClipFileType FileTypeOf(eInputKind kind, const TClipProps& clip) {
  if (kind == eInputKind::WebAddress) return eClipFileType::WebAddress;
  if (kind == eInputKind::Stream) return eClipFileType::Stream;
  if (clip.VideoTrackCount > 0) return eClipFileType::Video;
  if (clip.ImageTrackCount > 0) return eClipFileType::Image;
  if (clip.AudioTrackCount > 0) return eClipFileType::Audio;
  return eClipFileType::Unknown;
}

// Size and last write time of a local file; false when it cannot be read.
bool LocalFileRead(const std::string& path, TClipProps& clip) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes, while a folder, pipe or
  // device is refused.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // -1 tells an unreadable file from an empty one, whose size is 0.
    clip.FileSize = -1;
    return false;
  }
  clip.FileSize = st.st_size;
  // Seconds and nanoseconds are added before the conversion to the clock's own unit, so the
  // fraction of a second is not lost.
  clip.FileDate = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return true;
}

// Closes the scan object before it is let go: a started object holds itself through its sources
// until it is closed, and would go on decoding while the process ends.
class ScanObjectCloser {
 public:
  // The member takes its own reference to the object; it is null when the object has no IVxObject,
  // and the destructor then does nothing.
  explicit ScanObjectCloser(IUnknown* object) : m_object(object) {}
  ~ScanObjectCloser() {
    if (m_object) m_object->ObjectClose();
  }
  ScanObjectCloser(const ScanObjectCloser&) = delete;
  ScanObjectCloser& operator=(const ScanObjectCloser&) = delete;

 private:
  CComQIPtr<IVxObject> m_object;
};

// Opens the input with a new scan object and reads what it found; false when it refused the input.
bool ScanObjectOpenRead(const TAppFlags& flags, eInputKind kind, TClipProps& clip) {
  // The order of these locals matters, as they are destroyed in reverse: the object is closed, its
  // last reference here is released, the apartment ends, and only then does standard output come
  // back. What the modules print while closing is therefore silenced too.
  StdoutSilenced quiet;
  com::ApartmentScope com(COINIT_MULTITHREADED);
  HRESULT hr = S_OK;
  CComPtr<IVxFile> file = ScanObjectCreate(&hr);
  if (!file) return false;
  // Declared after `file`, so the close runs on every return below and before `file` lets go of
  // its reference.
  const ScanObjectCloser closer(file);
  try {
    const std::u16string params = OpenParameters(kind, flags.AccurateDuration);
    hr = file->FileNameSet(CComBSTR(flags.InputFilename.c_str()), CComBSTR(params.c_str()));
  } catch (...) {
    // An exception while the name is set is treated like a refused name, and the function returns
    // false.
    hr = E_FAIL;
  }
  if (FAILED(hr)) return false;
  return ScanObjectRead(file, kind, clip);
}

// Only the name is lowered, so `suffix` must be given in lower case: "Film.SRT" ends with ".srt".
// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7F can be.
bool EndsWithNoCase(const std::string& name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[name.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

// The files of `folder` named `stem`*.srt, by name.
std::vector<std::string> SubRipFiles(const fs::path& folder, const std::string& stem) {
  std::vector<std::string> names;
  std::error_code ec;
  // An empty folder stands for the current one. The error_code forms keep a missing or unreadable
  // folder from throwing: the loop ends and the names found so far are returned.
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code typeEc;
    // rfind with position 0 tests only the start of the name. With the stem "Film", both
    // "Film.srt" and "Film.en.srt" are taken.
    if (name.rfind(stem, 0) == 0 && EndsWithNoCase(name, ".srt") && !it->is_directory(typeEc)) names.push_back(name);
  }
  // A directory is listed in no fixed order; sorting keeps the track order the same from run to
  // run.
  std::sort(names.begin(), names.end());
  return names;
}

void SideCarAdd(TClipProps& clip, eClipTextType type, const std::string& path) {
  TClipPropsTextTrack t;
  t.TextType = type;
  t.SourceFilename = NativeNameToText(path);  // a name that is not UTF-8 still names the file
  clip.TextTrack.push_back(std::move(t));
  // Set after each addition, so the count always matches the list, embedded tracks included.
  clip.TextTrackCount = static_cast<int32_t>(clip.TextTrack.size());
}

}  // namespace

bool ScanObjectRead(IVxFile* file, eInputKind kind, TClipProps& clip) {
  // The file object only stores the name until it starts; a file it cannot open fails here.
  if (FAILED(file->FilePlayStart())) return false;
  const InfoReader info(file, ScanClassGet().infoRoot);
  ReadMetadata(info, clip);
  VX_VID_PROPS format{};
  // `format` stays zeroed when the object has no IVxFormat; ReadVideo relies on that.
  if (CComQIPtr<IVxFormat> formats(file); formats) formats->FormatVideoGet(eVxFT_Input, &format, nullptr, nullptr);
  ReadVideo(info, format, clip);
  ReadAudio(info, clip);
  // Streams, and inputs without video or audio tracks such as still pictures, keep a duration and
  // bit rate of 0. The test needs the counts that ReadVideo and ReadAudio have just set.
  if (kind != eInputKind::Stream && (clip.VideoTrackCount > 0 || clip.AudioTrackCount > 0)) {
    double in = 0, out = 0, duration = 0;
    if (SUCCEEDED(file->FileInOutGet(&in, &out, &duration))) clip.Duration = duration;
    clip.Bitrate = info.Int64(u"bitrate");
  }
  ReadSubtitles(info, clip);
  // Comes after ReadVideo and ReadAudio, because the type is derived from their track counts.
  clip.FileType = FileTypeOf(kind, clip);
  return true;
}

eInputKind InputKindOf(std::u16string_view input) {
  if (input.find(u"http") != std::u16string_view::npos && input.find(u"://") != std::u16string_view::npos &&
      input.size() > 9)
    return eInputKind::WebAddress;
  if (input.find(u":/") != std::u16string_view::npos) return eInputKind::Stream;
  return eInputKind::LocalFile;
}

bool IsKnownExtension(std::u16string_view extension) {
  if (extension.size() < 2 || extension.front() != u'.') return false;
  // List entries start with "*", so ".MP4" becomes "*.MP4" and matches "*.mp4" with case ignored.
  const std::u16string entry = u"*" + std::u16string(extension);
  // After the last entry `end` is the list's size and `start` becomes one more, which ends the
  // loop.
  for (size_t start = 0; start <= kKnownExtensions.size();) {
    size_t end = kKnownExtensions.find(u',', start);
    if (end == std::u16string_view::npos) end = kKnownExtensions.size();
    if (win::AsciiCaseCompare(kKnownExtensions.substr(start, end - start), entry) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::u16string OpenParameters(eInputKind kind, bool accurateDuration) {
  switch (kind) {
    case eInputKind::LocalFile: return accurateDuration ? u"duration.recalc_on_open=1" : u"duration.recalc_on_open=0";
    // The option's value contains a blank, hence the quotes inside the text.
    case eInputKind::WebAddress: return u"yt-dlp=true youtube.options=\"-f b\"";
    default: return {};
  }
}

bool TELC::ScanFile(const TAppFlags& flags, TClipProps& clip) {
  const eInputKind kind = InputKindOf(flags.InputFilename);
  if (kind == eInputKind::LocalFile) {
    const std::string path = win::PathToNative(flags.InputFilename);
    if (!LocalFileRead(path, clip)) {
      // Nothing there to report on: a missing file is not an unknown one.
      ConsoleLine(kOpenFailed);
      return false;
    }
    // An extension outside the list is still a success: the record holds just size and date, its
    // type stays Unknown, and neither the scan object nor the side-car search runs. "notes.txt"
    // ends here.
    if (!IsKnownExtension(win::ToUtf16(fs::path(path).extension().string()))) return true;
  }
  bool opened = false;
  try {
    opened = ScanObjectOpenRead(flags, kind, clip);
  } catch (...) {
    // An exception counts as a failed open. `clip` may be partly filled by then, so it must not be
    // used after a false return; AppStart stops there.
    opened = false;
  }
  if (!opened) {
    ConsoleLine(kOpenFailed);
    return false;
  }
  // Runs after the scan, so side-car tracks follow the embedded ones in the list.
  AddExternalSubtitles(flags.InputFilename, clip);
  return true;
}

void TELC::AddExternalSubtitles(std::u16string_view input, TClipProps& clip) {
  const fs::path file(win::PathToNative(input));
  // The stem loses only the last extension: "/v/Film.en.mp4" gives "Film.en", so "Film.srt" is not
  // matched.
  const std::string stem = file.stem().string();
  // An empty stem would be a prefix of every name and pull in each .srt file of the folder.
  if (stem.empty()) return;
  std::string folder = file.parent_path().string();
  // The slash lets names be appended directly. An empty folder stays empty, so the paths remain
  // relative to the current folder.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  for (const std::string& name : SubRipFiles(folder, stem)) SideCarAdd(clip, eClipTextType::SideCarSubRip, folder + name);
  for (const char* sub : {"Subs/", "Subtitles/"}) {
    std::error_code ec;
    const std::string subFolder = folder + sub;
    if (!fs::is_directory(subFolder, ec)) continue;
    for (const std::string& name : SubRipFiles(subFolder, stem))
      SideCarAdd(clip, eClipTextType::SideCarSubRip, subFolder + name);
  }
  for (const char* ext : {".scc", ".mcc", ".anc"}) {
    std::error_code ec;
    // The order of the list is the order of preference; the break below keeps a second caption
    // file out.
    const std::string captions = folder + stem + ext;
    if (fs::is_regular_file(captions, ec)) {
      SideCarAdd(clip, eClipTextType::SideCarCaptions, captions);
      break;
    }
  }
}

}  // namespace corvane::scan
