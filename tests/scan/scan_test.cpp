// The scan's reading of what the scanned object publishes, the classing of inputs, and the
// side-car subtitle files beside a local file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <pugixml.hpp>

#include "Base/VxModule.h"
#include "EngineLibControl.h"
#include "NativeNames.h"
#include "ReportStrings.h"
#include "Reports.h"
#include "ScanObject.h"
#include "ScanTestSupport.h"
#include "TypeLib/Quorvel.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/utf.h"

namespace corvane::scan {
namespace {

namespace fs = std::filesystem;
using corvane::test::scan::TempFolder;

// A scanned object that publishes a given information tree and input video format.
class FakeScanObject : public CRefCounted<FakeScanObject, IVxFile, IVxProps, IVxFormat> {
 public:
  std::map<std::u16string, std::u16string> m_props;  // keys below the information root
  // Handed out whole as the input video format. Left at zero it stands for an object without a
  // picture.
  VX_VID_PROPS m_format{};
  double m_duration = 0;
  // Counts the calls of FileInOutGet, so that a test can tell a duration that was never asked for
  // from one that was read as 0.
  int m_durationCalls = 0;
  // The answer of FilePlayStart; a failure code here makes the object one that cannot be scanned.
  HRESULT m_startResult = S_OK;

  // IVxProps
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    const std::u16string root = ScanClassGet().infoRoot;
    const std::u16string key(name);
    *value = nullptr;
    // A prefix test: rfind at position 0 finds the root only at the start of the key. A key
    // outside the root, like an unknown one, gives S_FALSE with a null value. That is a success
    // code, so a caller that tests only for failure still has to look at the value.
    if (key.rfind(root, 0) != 0) return S_FALSE;
    // The map holds keys without the root, so the root plus "video.0::codec_name" is looked up as
    // "video.0::codec_name". A value that is found goes out as a new BSTR, which the caller has to
    // free.
    const auto it = m_props.find(key.substr(root.size()));
    if (it == m_props.end()) return S_FALSE;
    *value = SysAllocString(it->second.c_str());
    return S_OK;
  }
  // The methods that answer E_NOTIMPL are here because the interfaces demand them. If the scan
  // starts to depend on one, the fake needs a real answer for it.
  STDMETHOD(PropsSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PropsGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsGetByIndex)(BSTR, LONG, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PropsInfoGet)(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetByIndex)(BSTR, LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionSetByIndex)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGet)(BSTR, LONG*, BSTR*, BSTR*) override { return E_NOTIMPL; }
  // IVxFormat
  STDMETHOD(FormatVideoGet)(eVxFormatType type, VX_VID_PROPS* props, LONG*, BSTR*) override {
    // Only the input format is answered. The two last out parameters are never written, so a
    // caller must not read them.
    if (type != eVxFT_Input) return E_INVALIDARG;
    *props = m_format;
    return S_OK;
  }
  STDMETHOD(FormatVideoGetCount)(eVxFormatType, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FormatVideoGetByIndex)(eVxFormatType, LONG, VX_VID_PROPS*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(FormatVideoSet)(eVxFormatType, VX_VID_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(FormatAudioGetCount)(eVxFormatType, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FormatAudioGetByIndex)(eVxFormatType, LONG, VX_AUD_PROPS*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(FormatAudioSet)(eVxFormatType, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(FormatAudioGet)(eVxFormatType, VX_AUD_PROPS*, LONG*, BSTR*) override { return E_NOTIMPL; }
  // IVxFile
  STDMETHOD(FileInOutGet)(DOUBLE* in, DOUBLE* out, DOUBLE* duration) override {
    // The in and out points are both given as 0, so a duration in the record can come only from
    // the third value.
    ++m_durationCalls;
    *in = *out = 0;
    *duration = m_duration;
    return S_OK;
  }
  STDMETHOD(FilePlayStart)() override { return m_startResult; }
  STDMETHOD(FileNameSet)(BSTR, BSTR) override { return S_OK; }
  STDMETHOD(FileNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayPause)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStop)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileStateGet)(eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileRateSet)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileRateGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGet)(DOUBLE, DOUBLE, IVxFrame**) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE, VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE*, VX_TIMECODE*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE, IVxFrame**) override { return E_NOTIMPL; }
};

TEST(ScanRead, OnlyTheFirstVideoTrackIsFilledFromTheInputFormat) {
  auto file = FakeScanObject::Make();
  // The values test how text is cleaned up: a bit rate beyond 32 bits, a ratio of 0:1, the
  // language "und", a negative bit depth and a word in place of a number. The second video track
  // has a codec here as well, which the record is expected not to take over.
  file->m_props = {{u"video_tracks", u"2"},
                   {u"video.0::codec_name", u"h264"},
                   {u"video.0::profile", u"High"},
                   {u"video.0::bit_rate", u"8000000000"},
                   {u"video.0::pixel_ar", u"0:1"},
                   {u"video.0::display_ar", u"0:1"},
                   {u"video.0::metadata.language", u"und"},
                   {u"video.1::codec_name", u"mjpeg"},
                   {u"audio_tracks", u"1"},
                   {u"audio.0::codec_name", u"pcm_s16le"},
                   {u"audio.0::bits", u"-32"},
                   {u"audio.0::channels", u"two"},
                   {u"audio.0::metadata.language", u"und"},
                   {u"subtitle_tracks", u"2"},
                   {u"subtitle.0::codec_name", u"eia_608"},
                   {u"subtitle.0::cc_stream", u"true"},
                   {u"subtitle.1::codec_name", u"ass"},
                   {u"subtitle.1::cc_stream", u"false"},
                   {u"subtitle.1::metadata.language", u"und"},
                   {u"bitrate", u"9000"}};
  file->m_format.nWidth = 1920;
  // The height is negative here and in the image test; the record must hold it without the sign.
  file->m_format.nHeight = -1080;
  file->m_format.nAspectX = 16;
  file->m_format.nAspectY = 9;
  file->m_format.dblRate = 29.97;
  file->m_format.eInterlace = eVxI_Field2First;
  file->m_duration = 12.5;
  TClipProps clip;
  ScanObjectRead(file, eInputKind::LocalFile, clip);
  EXPECT_EQ(eClipFileType::Video, clip.FileType);
  // Both checks stop the test on failure, because the lines below index the first two tracks.
  ASSERT_EQ(2, clip.VideoTrackCount);
  ASSERT_EQ(2u, clip.VideoTrack.size());
  const TClipPropsVideoTrack& v = clip.VideoTrack[0];
  EXPECT_EQ(u"h264", v.Codec);
  // Size, frame rate and scan type have no entry in the tree above, so they can come only from the
  // input format, while codec and bit rate come from the tree.
  EXPECT_EQ(1920, v.Width);
  EXPECT_EQ(1080, v.Height);
  EXPECT_EQ(8000000000, v.Bitrate);
  EXPECT_DOUBLE_EQ(29.97, v.FrameRate);
  // Second field first in the format is bottom field first in the record.
  EXPECT_EQ(eClipScanType::BottomFieldFirst, v.ScanType);
  // A ratio of 0:1 counts as no ratio. The pixel aspect stays empty, while the display aspect is
  // built from the format's 16 and 9.
  EXPECT_EQ(u"", v.PixelAR);
  EXPECT_EQ(u"16:9", v.DisplayAR);  // none found: the format's aspect
  EXPECT_EQ(u"", v.MetaLanguage);
  // The second track is counted and has its place in the vector, but stays blank although the tree
  // names its codec "mjpeg".
  EXPECT_EQ(u"", clip.VideoTrack[1].Codec);
  EXPECT_EQ(0, clip.VideoTrack[1].Width);
  ASSERT_EQ(1u, clip.AudioTrack.size());
  // The published "-32" loses its sign.
  EXPECT_EQ(32, clip.AudioTrack[0].Bits);
  EXPECT_EQ(0, clip.AudioTrack[0].Channels);  // not a number
  EXPECT_EQ(u"", clip.AudioTrack[0].MetaLanguage);
  ASSERT_EQ(2, clip.TextTrackCount);
  // The track with cc_stream "true" is read as captions and the one with "false" as subtitles.
  EXPECT_EQ(eClipTextType::EmbeddedCaptions, clip.TextTrack[0].TextType);
  EXPECT_EQ(eClipTextType::EmbeddedSubtitles, clip.TextTrack[1].TextType);
  EXPECT_EQ(u"", clip.TextTrack[1].MetaLanguage);
  EXPECT_DOUBLE_EQ(12.5, clip.Duration);
  // The overall rate is the published "bitrate" value and not a sum over the tracks, which would
  // be at least 8000000000.
  EXPECT_EQ(9000, clip.Bitrate);
}

TEST(ScanRead, APictureWithoutVideoTracksIsAnImageEvenWithAudio) {
  auto file = FakeScanObject::Make();
  // The tree reports no video track but the format has a size, and that makes the input an image.
  // The audio track does not turn it into an audio file.
  file->m_props = {{u"video_tracks", u"0"}, {u"audio_tracks", u"1"}, {u"audio.0::codec_name", u"pcm_s16le"}};
  file->m_format.nWidth = 640;
  file->m_format.nHeight = -480;
  TClipProps clip;
  ScanObjectRead(file, eInputKind::LocalFile, clip);
  EXPECT_EQ(eClipFileType::Image, clip.FileType);
  EXPECT_EQ(1, clip.ImageTrackCount);
  EXPECT_EQ(640, clip.ImageTrack.Width);
  EXPECT_EQ(480, clip.ImageTrack.Height);
  EXPECT_EQ(0, clip.VideoTrackCount);
}

TEST(ScanRead, StreamsHaveNoDurationAndEmptyInputsNoType) {
  auto file = FakeScanObject::Make();
  file->m_props = {{u"video_tracks", u"1"}, {u"bitrate", u"5000"}};
  file->m_format.nWidth = 320;
  // The object does offer a duration, and a bit rate above, so the zeros expected for the stream
  // show that the scan passed them over. The call count proves that the duration was not even
  // asked for.
  file->m_duration = 10;
  TClipProps stream;
  ScanObjectRead(file, eInputKind::Stream, stream);
  EXPECT_EQ(eClipFileType::Stream, stream.FileType);
  EXPECT_EQ(0, file->m_durationCalls);
  EXPECT_EQ(0, stream.Duration);
  EXPECT_EQ(0, stream.Bitrate);
  // The same object is read again into a fresh record, now as a web address. This kind does have a
  // duration, so the difference comes from the input kind alone.
  TClipProps web;
  ScanObjectRead(file, eInputKind::WebAddress, web);
  EXPECT_EQ(eClipFileType::WebAddress, web.FileType);
  EXPECT_DOUBLE_EQ(10, web.Duration);

  // With no properties and a format of zeros there is neither a track nor a picture. The type
  // stays Unknown and the duration is not asked for.
  auto empty = FakeScanObject::Make();
  TClipProps nothing;
  ScanObjectRead(empty, eInputKind::LocalFile, nothing);
  EXPECT_EQ(eClipFileType::Unknown, nothing.FileType);
  EXPECT_EQ(0, empty->m_durationCalls);
}

TEST(ScanRead, AnObjectThatCannotStartIsNotRead) {
  auto file = FakeScanObject::Make();
  // The object has tracks to offer, so counts of 0 mean that the scan gave up at the failed start
  // and left the record as it was.
  file->m_props = {{u"video_tracks", u"1"}, {u"audio_tracks", u"2"}};
  file->m_format.nWidth = 320;
  file->m_startResult = E_FAIL;
  TClipProps clip;
  EXPECT_FALSE(ScanObjectRead(file, eInputKind::LocalFile, clip));
  EXPECT_EQ(0, clip.VideoTrackCount);
  EXPECT_EQ(0, clip.AudioTrackCount);
  EXPECT_EQ(0, file->m_durationCalls);
}

// What the frame factory publishes of the file objects in this process ("<name>.open" and
// "<name>.total"); -100 when nothing is published.
LONGLONG FileObjectsCounted(const char16_t* key) {
  CComPtr<IQvSideData> side;
  LONG size = 0;
  // The start value matches the failure result and differs from the 0 that the test below expects,
  // so a factory that cannot be reached, or a value that is never written, does not pass for "no
  // objects left".
  LONGLONG value = -100;
  if (FAILED(side.CoCreateInstance(CLSID_QvFactory, nullptr, CLSCTX_INPROC_SERVER)) ||
      FAILED(side->QvDataGet(CComBSTR(key), &size, &value)))
    return -100;
  return value;
}

// The scan starts the file object, so it closes it again: a started object left to its last
// release keeps decoding while the process ends, and no object may outlive its scan.
TEST(ScanObject, AScanLeavesNoFileObjectOpenOrAlive) {
  // One file has picture and sound and the other sound alone, so the clean-up is checked for both.
  const fs::path video = corvane::test::scan::Media(
      "closed.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine -t 1 -c:v libx264 -c:a aac");
  const fs::path sound = corvane::test::scan::Media("closed.wav", "-f lavfi -i sine=r=48000 -t 1");
  ASSERT_FALSE(video.empty() || sound.empty());
  // COM has to be set up first, as the counts are read through an object made with
  // CoCreateInstance.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  for (const fs::path& file : {video, sound}) {
    SCOPED_TRACE(file.string());
    TAppFlags flags;
    flags.InputFilename = corvane::win::ToUtf16(file.string());
    TClipProps clip;
    // The TELC object is a temporary and is gone at the end of this statement, so the counts below
    // are taken after its destruction.
    ASSERT_TRUE(TELC().ScanFile(flags, clip));
    EXPECT_GT(clip.AudioTrackCount, 0);  // the object did play the file
    // Open objects and living ones are counted apart: an object could be closed and still be held
    // by a reference, which only the total would show.
    EXPECT_EQ(0, FileObjectsCounted(u"vxfile.open"));
    EXPECT_EQ(0, FileObjectsCounted(u"vxfile.total"));
  }
  // Comes after the last count, which still needs COM.
  CoUninitialize();
}

TEST(ScanInput, Kinds) {
  const struct {
    const char16_t* input;
    eInputKind kind;
  } cases[] = {
      {u"/clips/a.mp4", eInputKind::LocalFile},
      {u"a.mp4", eInputKind::LocalFile},
      {u"C:/clips/a.mp4", eInputKind::Stream},  // a drive with a forward slash
      {u"udp://239.1.1.1:1234", eInputKind::Stream},
      {u"HTTP://example.com/a.mp4", eInputKind::Stream},  // the test is case-sensitive
      {u"https://example.com/watch?v=1", eInputKind::WebAddress},
      {u"http://ab", eInputKind::Stream},  // not longer than 9
      {u"http://abc", eInputKind::WebAddress},
      {u"rtmp://host/http", eInputKind::WebAddress},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.kind, InputKindOf(c.input)) << corvane::win::ToUtf8(std::u16string_view(c.input));
}

TEST(ScanInput, KnownExtensionsAndOpeningParameters) {
  // Upper and lower case are treated alike, as ".mp4" and ".MP4" show.
  for (const char16_t* ext : {u".mp4", u".MP4", u".mxf", u".tga", u".tiff", u".m2ts", u".ts", u".png"})
    EXPECT_TRUE(IsKnownExtension(ext)) << corvane::win::ToUtf8(std::u16string_view(ext));
  // The whole extension has to match, dot included: ".mp" and ".ts2" are near misses and "mp4"
  // lacks the dot. Subtitle files are not known inputs either.
  for (const char16_t* ext : {u"", u".", u".txt", u".m", u".a", u".mp", u".ts2", u"mp4", u".srt"})
    EXPECT_FALSE(IsKnownExtension(ext)) << corvane::win::ToUtf8(std::u16string_view(ext));
  // The flag switches the recalculation of the duration for local files. A stream gets no
  // parameters even when the flag is set.
  EXPECT_EQ(u"duration.recalc_on_open=0", OpenParameters(eInputKind::LocalFile, false));
  EXPECT_EQ(u"duration.recalc_on_open=1", OpenParameters(eInputKind::LocalFile, true));
  EXPECT_EQ(u"yt-dlp=true youtube.options=\"-f b\"", OpenParameters(eInputKind::WebAddress, false));
  EXPECT_EQ(u"", OpenParameters(eInputKind::Stream, true));
}

// Makes the folders on the way and writes one SubRip cue, whatever the extension. The caption
// files in the tests thus hold SubRip text too and are still classed by their name.
void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "1\n00:00:00,000 --> 00:00:01,000\nx\n";
}

// Runs the search on an empty record and returns kind and path in the order found, so that a test
// can compare the list as a whole. Every use also checks that the count field agrees with the
// vector.
std::vector<std::pair<eClipTextType, std::string>> SideCars(const std::u16string& input) {
  TClipProps clip;
  TELC::AddExternalSubtitles(input, clip);
  EXPECT_EQ(static_cast<int32_t>(clip.TextTrack.size()), clip.TextTrackCount);
  std::vector<std::pair<eClipTextType, std::string>> out;
  for (const TClipPropsTextTrack& t : clip.TextTrack) out.emplace_back(t.TextType, corvane::win::ToUtf8(t.SourceFilename));
  return out;
}

TEST(ScanSideCars, SubRipFilesFoldersAndTheFirstCaptionFile) {
  TempFolder temp;
  const fs::path d = temp.Path();
  // Besides the files that should be found, the list has one with another base name in both places
  // and one that merely starts with "movie" and has the wrong extension.
  for (const char* name : {"movie.en.srt", "movie.srt", "Subs/movie.de.srt", "Subtitles/movie.fr.SRT", "movie.scc",
                           "movie.mcc", "other.srt", "Subs/other.srt", "moviestar.txt"})
    Touch(d / name);
  fs::create_directories(d / "movie.dir.srt");  // a folder is no side-car
  const std::string D = d.string() + "/";
  // movie.mkv itself is never created: the search works from its path alone.
  const auto found = SideCars(corvane::win::ToUtf16(D + "movie.mkv"));
  // The order is part of the result: the file's own folder, then Subs, then Subtitles, and the
  // caption file last. Within the folder "movie.en.srt" comes before "movie.srt". The upper-case
  // .SRT is accepted, and movie.mcc is missing because one caption file is enough and .scc comes
  // first.
  const std::vector<std::pair<eClipTextType, std::string>> expected{
      {eClipTextType::SideCarSubRip, D + "movie.en.srt"},
      {eClipTextType::SideCarSubRip, D + "movie.srt"},
      {eClipTextType::SideCarSubRip, D + "Subs/movie.de.srt"},
      {eClipTextType::SideCarSubRip, D + "Subtitles/movie.fr.SRT"},
      {eClipTextType::SideCarCaptions, D + "movie.scc"},
  };
  EXPECT_EQ(expected, found);
  // Without .scc the next caption kind counts.
  fs::remove(d / "movie.scc");
  const auto next = SideCars(corvane::win::ToUtf16(D + "movie.mkv"));
  // back() on an empty vector is undefined, so the test stops here if nothing was found.
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(std::make_pair(eClipTextType::SideCarCaptions, D + "movie.mcc"), next.back());
}

// A side-car whose name is not UTF-8 (a byte 0xE9 of Latin-1) is still named in every report: the
// text report writes its bytes, JSON the escape \udce9 that a reader turns back into the byte
// (python's surrogateescape), and XML, which has no form for it, _xDCE9_.
TEST(ScanSideCars, ANameThatIsNotUtf8StillNamesItsFile) {
  TempFolder temp;
  const std::string D = temp.Path().string() + "/";
  const std::string name = D + "movie.\xE9t\xE9.srt";
  Touch(name);
  TClipProps clip;
  TELC::AddExternalSubtitles(corvane::win::ToUtf16(D + "movie.mkv"), clip);
  ASSERT_EQ(1u, clip.TextTrack.size());
  GenerateStrings(clip, RegionalFormat(std::locale::classic()));
  EXPECT_EQ("SRT File", clip.TextTrack[0].TextTypeString);
  const ReportHead head{"c", corvane::win::ToUtf16(D + "movie.mkv")};

  const std::string text = TextReport(head, clip);
  // The line ends on both sides make this a match of the whole line, with the two 0xE9 bytes
  // written unchanged.
  EXPECT_NE(std::string::npos, text.find("\n\rSource filename : " + name + "\n\r")) << text;

  const std::string json = JsonReport(head, clip);
  // The byte 0xE9 is kept as 0xDC00 + 0xE9 = 0xDCE9, a low surrogate without a partner. The
  // doubled backslashes stand for the single ones in the report.
  const std::string escaped = "movie.\\udce9t\\udce9.srt";
  EXPECT_NE(std::string::npos, json.find("\"SourceFilename\":\"" + D + escaped + "\"")) << json;
  const std::filesystem::path jsonFile = temp.Path() / "report.json";
  std::ofstream(jsonFile) << json;
  std::string exists;
  // Python reads the report, turns the name back into bytes and looks for the file, which proves
  // that the escape leads to the real one. If the command cannot run, this step is passed over and
  // the checks on the text still count.
  if (corvane::test::RunCommand("python3 -c 'import sys, json, os; "
                                "print(os.path.isfile(os.fsencode(json.load(open(sys.argv[1]))[\"Text\"][0][\"SourceFilename\"])))' '" +
                                    jsonFile.string() + "'",
                                &exists)) {
    EXPECT_EQ("True\n", exists);
  }

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(XmlReport(head, clip, RegionalFormat(std::locale::classic())).c_str()));
  EXPECT_EQ(D + "movie._xDCE9_t_xDCE9_.srt", std::string(doc.child("Root").child("Text").child_value("SourceFilename")));
}

// Names as bytes through the record's text and back: UTF-8 reads as it is, and every other byte
// comes back, whatever UTF-8 look-alike it stands in (overlong forms, encoded surrogates, values
// past U+10FFFF, cut sequences), also next to a character whose low surrogate is U+DC80.
TEST(ScanSideCars, NamesThatAreNotUtf8ComeBackByteForByte) {
  // The bytes F0 90 82 80 are a valid U+10080, which is D800 DC80 in UTF-16, and the stray 80
  // after them becomes DC80 as well. The way back must take the first DC80 as half of a pair and
  // the second as a byte. ED A0 80 would decode to the surrogate U+D800, F4 90 80 80 to U+110000,
  // and E2 82 lacks its third byte.
  const std::string names[] = {"plain.srt", "caf\xC3\xA9 \xF0\x9F\x98\x80.srt", "\xE9t\xE9.srt",
                               "\xC0\xAF overlong", "\xED\xA0\x80 surrogate", "\xF4\x90\x80\x80 past",
                               "cut \xE2\x82", "\xF0\x90\x82\x80\x80 pair then byte", "\xFF\xFE\x80"};
  for (const std::string& name : names) {
    const std::u16string text = NativeNameToText(name);
    EXPECT_EQ(name, NativeNameFromText(text)) << name;
    // ToUtf16 reports here whether it had to replace anything. Only a name that it could read in
    // full is compared, since the two conversions are meant to differ for the others.
    bool replaced = true;
    const std::u16string decoded = corvane::win::ToUtf16(name, &replaced);
    if (!replaced) {
      EXPECT_EQ(decoded, text) << "a UTF-8 name reads as it is: " << name;
    }
  }
  EXPECT_EQ(u"\xDCE9t", NativeNameToText("\xE9t"));
}

TEST(ScanSideCars, NoneBesideAStreamOrInAFolderThatIsNotThere) {
  // The search must cope with a path that leads to no folder: it returns an empty list, and an
  // exception would fail the test.
  EXPECT_TRUE(SideCars(u"udp://239.1.1.1:1234").empty());
  EXPECT_TRUE(SideCars(u"/no/such/folder/movie.mkv").empty());
  EXPECT_TRUE(SideCars(u"").empty());
}

}  // namespace
}  // namespace corvane::scan
