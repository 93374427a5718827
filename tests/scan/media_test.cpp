// Reports of media made with ffmpeg, held field by field against ffprobe's view of the same files,
// and bad input.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include <unistd.h>

#include <pugixml.hpp>

#include "ScanTestSupport.h"
#include "support/Servers.h"
#include "support/Support.h"

namespace corvane::scan {
namespace {

namespace fs = std::filesystem;
using corvane::test::scan::Media;
using corvane::test::scan::Probe;
using corvane::test::scan::TempFolder;
using corvane::test::scan::Truncated;
using corvane::test::scan::Velmar;
using corvane::test::scan::VelmarRun;
using nlohmann::json;

// Compared with the whole of standard output, so the closing newline counts. It goes together with
// exit code 3.
constexpr const char* kUnopenable = "Error: Media file seems to be corrupt or unable to open\n";

// The media of the tests, 1-2 s each.
fs::path TimecodeMp4() {
  // Media runs ffmpeg for a name once per test run, so the tests share this file and must not
  // change it; a test that needs neighbours for it works on a copy. The quotes in the title are
  // escaped twice, for C++ and for the argument string, and end as Say "cheese". The space after
  // \xAB matters: a hex escape runs on over any hex digits that follow.
  return Media("timecode.mp4",
               "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440:r=48000 -t 2 -c:v libx264 "
               "-pix_fmt yuv420p -c:a aac -timecode 10:00:00:00 -metadata title=\"Say \\\"cheese\\\"\" "
               "-metadata artist=Zo\xC3\xAB -metadata:s:a:0 language=eng");
}
// The setfield filter marks the frames top field first, and the ilme and ildct flags make the
// encoder code them as interlaced, which ffprobe needs to give a field order. A transport stream
// has no index at its end, so this file also serves for the cut copy and for sending over UDP.
fs::path InterlacedMpeg2Ts() {
  return Media("interlaced.ts",
               "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine -t 2 -vf setfield=tff -flags +ilme+ildct "
               "-top 1 -c:v mpeg2video -b:v 4M -c:a mp2");
}
// The counterpart with the bottom field first. Its rate is a true fraction, 30000/1001, and it has
// no sound, so the report's audio list must be empty.
fs::path BottomFirstMpeg2() {
  return Media("bottom.mpg",
               "-f lavfi -i testsrc=size=720x480:rate=30000/1001 -t 1 -vf setfield=bff -flags +ilme+ildct -top 0 "
               "-c:v mpeg2video -b:v 4M");
}
// 24-bit samples give ExpectAgrees a bit depth to compare; 16 would not tell a real value from a
// common default.
fs::path AudioWav() { return Media("audio.wav", "-f lavfi -i sine=r=48000 -t 1.5 -ac 2 -c:a pcm_s24le"); }
// MP3 has no fixed sample size, so ffprobe gives no bit depth and ExpectAgrees skips that check.
fs::path AudioMp3() { return Media("audio.mp3", "-f lavfi -i sine=r=44100 -t 1.3 -c:a libmp3lame -b:a 128k"); }
fs::path Picture() { return Media("picture.png", "-f lavfi -i testsrc=size=64x48 -frames:v 1"); }
// The order of the -map options fixes the order of the tracks: picture, 440 Hz, 880 Hz. The second
// sound track is tagged "und", which the report must show as no language.
fs::path TwoAudioMkv() {
  return Media("two_audio.mkv",
               "-f lavfi -i testsrc=size=160x120:rate=50 -f lavfi -i sine=f=440 -f lavfi -i sine=f=880 -t 1 -map 0 "
               "-map 1 -map 2 -c:v mpeg4 -c:a:0 pcm_s16le -c:a:1 flac -metadata:s:a:0 language=eng "
               "-metadata:s:a:1 language=und -metadata:s:a:1 title=Commentary");
}

// The report is read from standard output, so `more` must not hold "-o". A wrong exit code is
// recorded but does not stop the test, and output that is not JSON comes back as a discarded value
// instead of an exception.
json ReportOf(const fs::path& file, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args{"-i", file.string(), "-f", "json"};
  args.insert(args.end(), more.begin(), more.end());
  const VelmarRun run = Velmar(args);
  EXPECT_EQ(0, run.exitCode) << run.output;
  return json::parse(run.output, nullptr, false);
}

// Keeps ffprobe's order, which the comparisons by index rely on. Streams of other types, such as
// the "data" stream of an MP4 timecode, drop out by their codec_type. Cover art has the type
// "video" in ffprobe, so its attached_pic flag is what keeps it from counting as a track.
std::vector<json> StreamsOf(const json& probe, const char* type) {
  std::vector<json> out;
  for (const json& s : probe["streams"])
    if (s.value("codec_type", "") == type && s["disposition"].value("attached_pic", 0) == 0) out.push_back(s);
  return out;
}

// ffprobe writes some numbers as JSON strings ("sample_rate": "48000") and others as numbers
// ("channels": 2); both are taken. A missing key gives 0, the value the report is expected to hold
// for something unknown.
int64_t Number(const json& j, const char* key) {
  if (!j.contains(key)) return 0;
  return j[key].is_string() ? std::stoll(j[key].get<std::string>()) : j[key].get<int64_t>();
}

// "30000/1001" gives about 29.97 and "25" gives 25. ffprobe writes "0/0" for an unknown rate; the
// zero denominator then gives 0 rather than a division by zero.
double Rate(const std::string& ratio) {
  const size_t slash = ratio.find('/');
  const double den = slash == std::string::npos ? 1 : std::stod(ratio.substr(slash + 1));
  return den > 0 ? std::stod(ratio.substr(0, slash)) / den : 0;
}

// A missing tag and "und" (undetermined) both become the empty string, as in the report.
std::string Language(const json& stream) {
  const std::string language = stream.contains("tags") ? stream["tags"].value("language", "") : "";
  return language == "und" ? "" : language;
}

// The first letter of ffprobe's order decides: "tt" and "tb" give 1, "bb" and "bt" give 2. A
// missing or unknown order gives 0. The numbers are the report's ScanType, whose texts for 1 to 3
// are "Top Field First", "Bottom Field First" and "Progressive".
int ScanTypeOf(const json& stream) {
  const std::string order = stream.value("field_order", "");
  if (order == "tt" || order == "tb") return 1;
  if (order == "bb" || order == "bt") return 2;
  if (order == "progressive") return 3;
  return 0;
}

// ffprobe names a profile by FFmpeg's name where the codec has one.
void ExpectProfile(const json& stream, const json& track) {
  const std::string profile = stream.value("profile", "");
  // Without a name ffprobe prints the profile's bare number, so a leading digit means there is no
  // name to compare. The cast is needed because isdigit is undefined for negative char values.
  if (profile.empty() || profile == "unknown" || std::isdigit(static_cast<unsigned char>(profile[0]))) return;
  EXPECT_EQ(profile, track["Profile"].get<std::string>()) << stream.value("codec_name", "");
}

// The report against ffprobe: tracks, codecs, sizes, rates, layout, languages and duration.
void ExpectAgrees(const fs::path& file, const json& report) {
  SCOPED_TRACE(file.filename().string());
  const json probe = Probe(file);
  // An ASSERT in a helper leaves the helper alone and the calling test runs on. Tests that index
  // into the report afterwards therefore assert the list sizes themselves.
  ASSERT_TRUE(probe.is_object());
  const json& format = probe["format"];
  const json& general = report["General"];
  EXPECT_EQ(Number(format, "size"), general["FileSize"].get<int64_t>());
  EXPECT_EQ(Number(format, "bit_rate"), general["Bitrate"].get<int64_t>());

  const std::vector<json> video = StreamsOf(probe, "video");
  // Must hold before element 0 is read below: indexing a const JSON array past its end is
  // undefined, not an exception.
  ASSERT_EQ(video.size(), report["Video"].size());
  EXPECT_EQ(static_cast<int>(video.size()), general["VideoTrackCount"].get<int>());
  double frame = 0.05;  // audio only: the duration within 50 ms
  if (!video.empty()) {
    const json& v = report["Video"][0];
    EXPECT_EQ(video[0]["codec_name"], v["Codec"]);
    EXPECT_EQ(video[0]["width"], v["Width"]);
    EXPECT_EQ(video[0]["height"], v["Height"]);
    const double rate = Rate(video[0].value("avg_frame_rate", "0/1"));
    // The margin allows for rounding: 30000/1001 is 29.97003, so a report of 29.97 still agrees.
    EXPECT_NEAR(rate, v["FrameRate"].get<double>(), 1e-3);
    EXPECT_EQ(ScanTypeOf(video[0]), v["ScanType"].get<int>());
    EXPECT_EQ(Number(video[0], "bit_rate"), v["BitRate"].get<int64_t>());
    EXPECT_EQ(Language(video[0]), v["MetaLanguage"].get<std::string>());
    ExpectProfile(video[0], v);
    // With a picture the duration may differ by one frame: 0.04 s at 25 frames per second, 0.02 s
    // at 50.
    if (rate > 0) frame = 1 / rate;
    for (size_t i = 1; i < video.size(); ++i) EXPECT_EQ("", report["Video"][i]["Codec"]) << "only the first is filled";
  }
  const std::vector<json> audio = StreamsOf(probe, "audio");
  // Unlike video, every audio track is filled, so each one is compared in full.
  ASSERT_EQ(audio.size(), report["Audio"].size());
  for (size_t i = 0; i < audio.size(); ++i) {
    const json& a = report["Audio"][i];
    EXPECT_EQ(audio[i]["codec_name"], a["Codec"]) << i;
    EXPECT_EQ(audio[i]["channels"], a["Channels"]) << i;
    EXPECT_EQ(Number(audio[i], "sample_rate"), a["SamplingRate"].get<int64_t>()) << i;
    EXPECT_EQ(Number(audio[i], "bit_rate"), a["BitRate"].get<int64_t>()) << i;
    // The raw sample size comes first because it is the real depth when samples are stored in
    // wider units. When both are missing or 0, as for AAC, `bits` is 0 and nothing is compared.
    const int64_t bits = Number(audio[i], "bits_per_raw_sample") ? Number(audio[i], "bits_per_raw_sample")
                                                                  : Number(audio[i], "bits_per_sample");
    if (bits > 0) {
      EXPECT_EQ(bits, a["Bits"].get<int64_t>()) << i;
    }
    EXPECT_EQ(Language(audio[i]), a["MetaLanguage"].get<std::string>()) << i;
    ExpectProfile(audio[i], a);
    // IDs start at 1 and count within the kind: the first audio track has ID 1 even when a video
    // stream comes before it in the file.
    EXPECT_EQ(i + 1, a["ID"].get<size_t>());
  }
  const std::vector<json> subtitles = StreamsOf(probe, "subtitle");
  for (size_t i = 0; i < subtitles.size(); ++i) {
    // A lower bound instead of equal sizes, because the report's list may go on with side-car
    // files that ffprobe does not see.
    ASSERT_LT(i, report["Text"].size());
    EXPECT_EQ(subtitles[i]["codec_name"], report["Text"][i]["Codec"]);
  }
  // A file with neither picture nor sound has no duration to hold against the report.
  if (!video.empty() || !audio.empty()) {
    EXPECT_NEAR(std::stod(format.value("duration", "0")), general["Duration"].get<double>(), frame);
  }
}

TEST(VelmarMedia, VideoWithTimecodeAgreesWithFfprobe) {
  const fs::path file = TimecodeMp4();
  ASSERT_FALSE(file.empty());
  const json report = ReportOf(file);
  ExpectAgrees(file, report);
  EXPECT_EQ(1, report["General"]["FileType"].get<int>());
  EXPECT_EQ("Video", report["General"]["FileTypeString"]);
  // Quotes and the UTF-8 name must come through the JSON escaping unchanged.
  EXPECT_EQ("Say \"cheese\"", report["General"]["MetadataTitle"]);
  EXPECT_EQ("Zo\xC3\xAB", report["General"]["MetadataArtist"]);
  EXPECT_EQ("Progressive", report["Video"][0]["ScanTypeString"]);
  EXPECT_EQ("25.000 FPS", report["Video"][0]["FrameRateString"]);
  // 320x240 with square pixels reduces to 4:3.
  EXPECT_EQ("4:3", report["Video"][0]["DisplayAR"]);
  EXPECT_EQ("1:1", report["Video"][0]["PixelAR"]);
  // Measured while opening, the duration stays the same for this file.
  const json accurate = ReportOf(file, {"-a"});
  // One frame at 25 frames per second.
  EXPECT_NEAR(report["General"]["Duration"].get<double>(), accurate["General"]["Duration"].get<double>(), 0.04);
}

TEST(VelmarMedia, InterlacedMpeg2AgreesWithFfprobe) {
  for (const auto& [file, scan] : {std::pair{InterlacedMpeg2Ts(), "Top Field First"},
                                   std::pair{BottomFirstMpeg2(), "Bottom Field First"}}) {
    ASSERT_FALSE(file.empty());
    const json report = ReportOf(file);
    ExpectAgrees(file, report);
    // `scan` is a C string, but the comparison turns it into a JSON string first, so the texts are
    // compared and not the pointers.
    EXPECT_EQ(scan, report["Video"][0]["ScanTypeString"]);
    EXPECT_EQ("mpeg2video", report["Video"][0]["Codec"]);
  }
}

TEST(VelmarMedia, AudioOnlyAgreesWithFfprobe) {
  for (const fs::path& file : {AudioWav(), AudioMp3()}) {
    ASSERT_FALSE(file.empty());
    const json report = ReportOf(file);
    ExpectAgrees(file, report);
    EXPECT_EQ(3, report["General"]["FileType"].get<int>());
    EXPECT_EQ("Audio", report["General"]["FileTypeString"]);
    EXPECT_TRUE(report["Video"].empty());
  }
}

TEST(VelmarMedia, TwoAudioTracksAndTheirLanguages) {
  const fs::path file = TwoAudioMkv();
  ASSERT_FALSE(file.empty());
  const json report = ReportOf(file);
  ExpectAgrees(file, report);
  ASSERT_EQ(2u, report["Audio"].size());
  EXPECT_EQ("eng", report["Audio"][0]["MetaLanguage"]);
  EXPECT_EQ("", report["Audio"][1]["MetaLanguage"]);  // "und"
  EXPECT_EQ("Commentary", report["Audio"][1]["MetaTitle"]);
  EXPECT_EQ(2, report["General"]["AudioTrackCount"].get<int>());
}

TEST(VelmarMedia, OfTwoVideoTracksOnlyTheFirstCarriesValues) {
  // The two tracks differ in codec, size and rate, so values taken from the wrong one would show
  // up in ExpectAgrees.
  const fs::path file = Media("two_video.mkv",
                              "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i testsrc=size=160x120:rate=50 -t 1 "
                              "-map 0 -map 1 -c:v:0 mpeg4 -c:v:1 mjpeg");
  ASSERT_FALSE(file.empty());
  const json report = ReportOf(file);
  ExpectAgrees(file, report);
  ASSERT_EQ(2u, report["Video"].size());
  EXPECT_EQ(2, report["General"]["VideoTrackCount"].get<int>());
  // The second track is listed and numbered, yet its values stay at their zero or empty defaults.
  EXPECT_EQ(0, report["Video"][1]["Width"].get<int>());
  EXPECT_EQ(2, report["Video"][1]["ID"].get<int>());
}

// ExpectAgrees does not fit here: ffprobe lists a PNG as a video stream, while the report must
// have no video track. The size is compared directly instead.
TEST(VelmarMedia, APictureHasItsSizeAndNoDuration) {
  const fs::path file = Picture();
  ASSERT_FALSE(file.empty());
  const json report = ReportOf(file);
  const json probe = Probe(file);
  const json& general = report["General"];
  EXPECT_EQ(0, general["Duration"].get<double>());
  EXPECT_EQ("", general["DurationString"]);
  // The file object opens a picture with its image source: an image, not a video track.
  ASSERT_EQ(2, general["FileType"].get<int>()) << report.dump();
  EXPECT_EQ(0, general["VideoTrackCount"].get<int>());
  EXPECT_EQ(1, general["ImageTrackCount"].get<int>());
  const json& picture = report["Image"];
  EXPECT_EQ(probe["streams"][0]["width"], picture["Width"]);
  EXPECT_EQ(probe["streams"][0]["height"], picture["Height"]);
}

// Copies of `file` with one to three bytes flipped each (half of them in the first 64 bytes, where
// the headers are), the same on every run.
std::vector<fs::path> Mutated(const fs::path& file, const fs::path& folder, int count) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A fixed seed gives the same numbers everywhere, since the standard defines the generator's
  // output. The draws use % and not a distribution class, whose results may differ between
  // libraries.
  std::mt19937 random(20261228);
  std::vector<fs::path> out;
  for (int i = 0; i < count && !bytes.empty(); ++i) {
    std::string copy = bytes;
    // Even copies are damaged in the first 64 bytes, or in the whole file if it is shorter; odd
    // ones anywhere. Eight copies make four of each.
    const size_t span = i % 2 == 0 ? std::min<size_t>(64, copy.size()) : copy.size();
    // Each flip toggles one bit. The right side of ^= is evaluated first, so the bit is drawn
    // before the position; splitting the statement the other way round would change all the
    // copies.
    for (unsigned flips = 1 + random() % 3; flips > 0; --flips) copy[random() % span] ^= static_cast<char>(1u << (random() % 8));
    const fs::path to = folder / ("m" + std::to_string(i) + file.extension().string());
    // The temporary stream closes at the end of the statement, so the copy is complete on disk
    // before its path is handed on.
    std::ofstream(to, std::ios::binary) << copy;
    out.push_back(to);
  }
  return out;
}

// Whether ffmpeg decodes a picture from the file.
bool FfmpegDecodes(const fs::path& file) {
  // In framemd5 output the header lines start with "#" and each frame's line with its stream
  // index, so "0," at the start of a line means that a frame was decoded. The path stands in
  // single quotes for the shell and must not contain one itself.
  std::string md5;
  corvane::test::RunCommand("ffmpeg -nostdin -v quiet -i '" + file.string() + "' -frames:v 1 -f framemd5 - 2>/dev/null",
                            &md5);
  return md5.find("\n0,") != std::string::npos;
}

// Damaged pictures that FFmpeg still decodes are images of the size ffprobe gives, whichever reader
// of the picture source meets them first (the TGA and 32-bit BMP readers give way to FFmpeg).
TEST(VelmarMedia, MutatedPicturesThatFfmpegDecodesAreReportedAsFfprobeSeesThem) {
  TempFolder temp;
  const struct {
    const char* name;
    const char* args;
  } pictures[] = {
      {"mutate.png", "-f lavfi -i testsrc2=size=96x64 -frames:v 1 -pix_fmt rgba"},
      {"mutate.tga", "-f lavfi -i testsrc2=size=96x64 -frames:v 1 -pix_fmt bgra"},
      {"mutate24.bmp", "-f lavfi -i testsrc2=size=96x64 -frames:v 1 -pix_fmt bgr24"},
      {"mutate32.bmp", "-f lavfi -i testsrc2=size=96x64 -frames:v 1 -pix_fmt bgra"},
  };
  for (const auto& picture : pictures) {
    SCOPED_TRACE(picture.name);
    const fs::path made = Media(picture.name, picture.args);
    ASSERT_FALSE(made.empty());
    // Both BMP cases name their copies m0.bmp, m1.bmp and so on; a folder for each keeps them
    // apart.
    const fs::path folder = temp.Path() / picture.name;
    fs::create_directories(folder);
    int decoded = 0;
    for (const fs::path& file : Mutated(made, folder, 8)) {
      const json probe = Probe(file);
      // The order matters: the first stream is read only once the list is known to have one, and
      // ffmpeg runs only for files that ffprobe gave a width.
      if (!probe.contains("streams") || probe["streams"].empty() || probe["streams"][0].value("width", 0) <= 0 ||
          !FfmpegDecodes(file))
        continue;
      ++decoded;
      const VelmarRun run = Velmar({"-i", file.string(), "-f", "json"});
      // The exit code is not checked on its own. An error message is not JSON, so it gives a
      // discarded value and fails the next assertion, which prints the file and the output.
      const json report = json::parse(run.output, nullptr, false);
      ASSERT_TRUE(report.is_object() && report.contains("Image")) << file << ": " << run.output;
      EXPECT_EQ(2, report["General"]["FileType"].get<int>()) << file;
      EXPECT_EQ(probe["streams"][0]["width"], report["Image"]["Width"]) << file;
      EXPECT_EQ(probe["streams"][0]["height"], report["Image"]["Height"]) << file;
    }
    EXPECT_GT(decoded, 0) << "no damaged copy that FFmpeg decodes: the test shows nothing";
  }
}

TEST(VelmarMedia, SideCarSubtitlesAreListedAfterTheEmbeddedOnes) {
  TempFolder temp;
  const fs::path clip = temp.Path() / "clip.mp4";
  // A copy in a folder of its own: subtitles placed beside the shared file would turn up in the
  // reports of other tests.
  fs::copy_file(TimecodeMp4(), clip);
  const std::string srt = "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
  std::ofstream(temp.Path() / "clip.en.srt") << srt;
  fs::create_directories(temp.Path() / "Subs");
  std::ofstream(temp.Path() / "Subs" / "clip.srt") << srt;
  std::ofstream(temp.Path() / "clip.scc") << "Scenarist_SCC V1.0\n";
  // The case that must not be listed: it lies beside the clip, but the expected list leaves it
  // out.
  std::ofstream(temp.Path() / "clip.mcc") << "File Format=MacCaption_MCC V1.0\n";
  const json report = ReportOf(clip);
  const std::string d = temp.Path().string() + "/";
  // The order is part of the check: SRT files beside the clip, then those in "Subs", then SCC. The
  // clip has no subtitle stream, so index 0 is already a side-car file.
  const std::vector<std::pair<std::string, std::string>> expected{
      {d + "clip.en.srt", "SRT File"}, {d + "Subs/clip.srt", "SRT File"}, {d + "clip.scc", "SCC File"}};
  ASSERT_EQ(expected.size(), report["Text"].size()) << report["Text"].dump();
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].first, report["Text"][i]["SourceFilename"]);
    EXPECT_EQ(expected[i].second, report["Text"][i]["TextTypeString"]);
    EXPECT_EQ(i < 2 ? 3 : 4, report["Text"][i]["TextType"].get<int>());
  }
  EXPECT_EQ(3, report["General"]["TextTrackCount"].get<int>());
}

TEST(VelmarMedia, EmbeddedSubtitleTracks) {
  TempFolder temp;
  const fs::path srt = temp.Path() / "in.srt";
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:00,500\nHello\n";
  // The subtitle's path goes into the arguments without quotes, so the temporary folder's path
  // must not contain spaces.
  const fs::path file = Media("subtitled.mkv", "-f lavfi -i testsrc=size=160x120:rate=25 -i " + srt.string() +
                                                   " -t 1 -map 0 -map 1 -c:v mpeg4 -c:s srt -metadata:s:s:0 language=fra");
  ASSERT_FALSE(file.empty());
  const json report = ReportOf(file);
  ExpectAgrees(file, report);
  ASSERT_EQ(1u, report["Text"].size());
  EXPECT_EQ("subrip", report["Text"][0]["Codec"]);
  EXPECT_EQ(1, report["Text"][0]["TextType"].get<int>());
  // Codec names the stream's own format, while this text belongs to TextType 1 and is the same for
  // a SubRip track.
  EXPECT_EQ("ASS Embedded", report["Text"][0]["TextTypeString"]);
  EXPECT_EQ("fra", report["Text"][0]["MetaLanguage"]);
}

// The text and XML reports carry the JSON report's values.
TEST(VelmarMedia, TextAndXmlCarryTheSameValues) {
  const fs::path file = TwoAudioMkv();
  ASSERT_FALSE(file.empty());
  const json report = ReportOf(file);
  const VelmarRun xmlRun = Velmar({"-i", file.string(), "-f", "xml"});
  ASSERT_EQ(0, xmlRun.exitCode);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xmlRun.output.c_str()));
  const pugi::xml_node root = doc.child("Root");
  // Compares one JSON value with the text of the XML element of the same name. child_value gives
  // "" for a missing element as for an empty one. Integers must be tested before numbers in
  // general, as is_number is true for both; values of other kinds are not compared.
  auto same = [](const json& value, pugi::xml_node section, const std::string& key) {
    const std::string text = section.child_value(key.c_str());
    if (value.is_string()) {
      EXPECT_EQ(value.get<std::string>(), text) << key;
    } else if (value.is_number_integer()) {
      // A zero integer must be empty or absent in the XML, not "0".
      EXPECT_EQ(value.get<int64_t>() == 0 ? "" : std::to_string(value.get<int64_t>()), text) << key;
    } else if (value.is_number()) {
      EXPECT_NEAR(value.get<double>(), text.empty() ? 0 : std::stod(text), 1e-9) << key;
    }
  };
  for (const auto& [key, value] : report["General"].items())
    if (key != "FileDate") same(value, root.child("General"), key);
  size_t n = 0;
  for (pugi::xml_node audio : root.children("Audio")) {
    ASSERT_LT(n, report["Audio"].size());
    for (const auto& [key, value] : report["Audio"][n].items())
      same(key == "ID" ? json(std::to_string(value.get<int>())) : value, audio, key);
    ++n;
  }
  // The loop follows the XML's elements, so a missing one shows only in this count.
  EXPECT_EQ(2u, n);
  for (const auto& [key, value] : report["Video"][0].items())
    if (key != "ID") same(value, root.child("Video"), key);

  const VelmarRun textRun = Velmar({"-i", file.string()});
  ASSERT_EQ(0, textRun.exitCode);
  const json& v = report["Video"][0];
  for (const std::string& line : std::vector<std::string>{"Codec : " + v["Codec"].get<std::string>(), "Width : " + v["WidthString"].get<std::string>(),
        "Frame rate : " + v["FrameRateString"].get<std::string>(), "Audio #2",
        "Meta title : Commentary", "Duration : " + report["General"]["DurationString"].get<std::string>(),
        "Sampling rate : " + report["Audio"][0]["SamplingRateString"].get<std::string>()})
    EXPECT_NE(std::string::npos, textRun.output.find("\n\r" + line + "\n\r")) << line;
}

TEST(VelmarMedia, BadInputGivesItsMessageAndNothingHangs) {
  TempFolder temp;
  const fs::path d = temp.Path();
  // Opening the stream creates the file and the temporary closes it at once, leaving 0 bytes.
  std::ofstream(d / "empty.mp4");
  std::ofstream(d / "text.mp4") << "This is not a movie.\n";
  // Without "faststart" the index comes last: cut before it, the file cannot be opened.
  const fs::path mp4 = TimecodeMp4();
  Truncated(mp4, d / "cut.mp4", fs::file_size(mp4) * 2 / 3);
  for (const char* name : {"missing.mp4", "empty.mp4", "text.mp4", "cut.mp4"}) {
    const VelmarRun run = Velmar({"-i", (d / name).string(), "-f", "json"});
    EXPECT_EQ(3, run.exitCode) << name;
    EXPECT_EQ(kUnopenable, run.output) << name;
  }
  // A transport stream cut in the middle is still reported, with what it holds.
  const fs::path ts = InterlacedMpeg2Ts();
  Truncated(ts, d / "cut.ts", fs::file_size(ts) / 2);
  const json report = ReportOf(d / "cut.ts");
  EXPECT_EQ(1, report["General"]["FileType"].get<int>());
  EXPECT_EQ("mpeg2video", report["Video"][0]["Codec"]);
  // The length left after the cut is not known exactly, so it just has to be above 0.
  EXPECT_GT(report["General"]["Duration"].get<double>(), 0);
}

}  // namespace
}  // namespace corvane::scan

namespace corvane::scan {
namespace {

using corvane::test::ExternalProcess;
using corvane::test::FreeLoopbackPort;

// A stream: what it carries, but no size, date or duration.
TEST(VelmarMedia, RealClockUdpStreamIsReportedWithoutSizeOrDuration) {
  const fs::path ts = InterlacedMpeg2Ts();
  ASSERT_FALSE(ts.empty());
  const int port = FreeLoopbackPort(true);
  ASSERT_GT(port, 0);
  const std::string address = "udp://127.0.0.1:" + std::to_string(port);
  ExternalProcess sender;
  // "-re" sends at playing speed and "-stream_loop -1" repeats the 2 s clip without end, so the
  // stream is still there for the second run below. "-c copy" keeps the codec and the field order
  // that are checked.
  ASSERT_TRUE(sender.Start({"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", ts.string(), "-c",
                            "copy", "-f", "mpegts", address},
                           "/dev/null"));
  const VelmarRun run = Velmar({"-i", address, "-f", "json"});
  ASSERT_EQ(0, run.exitCode) << run.output;
  const json report = json::parse(run.output);
  const json& general = report["General"];
  EXPECT_EQ(4, general["FileType"].get<int>());
  EXPECT_EQ("Stream", general["FileTypeString"]);
  EXPECT_EQ(0, general["FileSize"].get<int64_t>());
  EXPECT_EQ("", general["FileDate"]);
  EXPECT_EQ(0, general["Duration"].get<double>());
  ASSERT_EQ(1u, report["Video"].size());
  EXPECT_EQ("mpeg2video", report["Video"][0]["Codec"]);
  EXPECT_EQ(1, report["Video"][0]["ScanType"].get<int>());
  const VelmarRun text = Velmar({"-i", address});
  ASSERT_EQ(0, text.exitCode);
  EXPECT_EQ(std::string::npos, text.output.find("File size"));
  EXPECT_EQ(std::string::npos, text.output.find("Duration"));
  EXPECT_NE(std::string::npos, text.output.find("\n\rFile type : Stream\n\r"));
}

// A web address opens as the address it is when no downloader is installed; it has a duration.
TEST(VelmarMedia, RealClockWebAddressIsAWebsite) {
  const fs::path mp4 = TimecodeMp4();
  ASSERT_FALSE(mp4.empty());
  const int port = FreeLoopbackPort(false);
  ASSERT_GT(port, 0);
  ExternalProcess server;
  // Python's server offers its current folder, so it has to run in the media folder for the bare
  // file name in the address to be found.
  ASSERT_TRUE(server.Start({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"}, "/dev/null",
                           mp4.parent_path()));
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/" + mp4.filename().string();
  VelmarRun run;
  // Up to 50 tries with 0.1 s between them, so at least 5 s in all before giving up. `run` keeps
  // the last try for the assertion after the loop.
  for (int attempt = 0; attempt < 50; ++attempt) {  // until the server listens
    run = Velmar({"-i", address, "-f", "json"});
    if (run.exitCode == 0) break;
    usleep(100000);
  }
  ASSERT_EQ(0, run.exitCode) << run.output;
  const json report = json::parse(run.output);
  EXPECT_EQ(5, report["General"]["FileType"].get<int>());
  EXPECT_EQ("Website", report["General"]["FileTypeString"]);
  EXPECT_EQ(0, report["General"]["FileSize"].get<int64_t>());
  // The clip is made with "-t 2"; the margin leaves room for sound that ends slightly off the last
  // frame.
  EXPECT_NEAR(2.0, report["General"]["Duration"].get<double>(), 0.05);
  EXPECT_EQ("h264", report["Video"][0]["Codec"]);
}

}  // namespace
}  // namespace corvane::scan
