// The text, XML and JSON reports of a clip record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "ReportStrings.h"
#include "Reports.h"
#include "support/Support.h"

namespace corvane::scan {
namespace {

// The double quotes in the name show how each format treats them: the text report has to print
// them as they are, while the XML check reads them back through a parser and must get the same
// name.
const ReportHead kHead{"Velmar version 1.0.0.0 Copyright 2026 Corvane", u"/clips/a \"b\".mov"};

// Builds the record that most tests here start from: one video track, two audio tracks and one
// side-car text track, with no image. The track counts are set by hand beside the vectors, so a
// change to one needs a change to the other. A test that alters a field with a display text has to
// call GenerateStrings again if it wants that text to follow.
TClipProps Clip() {
  TClipProps clip;
  // This is 3145728 bytes, which the XML and JSON checks expect as a plain number and the text
  // check as "3.0 MiB".
  clip.FileSize = 3 * 1048576;
  // The text made from this date depends on the time zone of the machine, so the tests look for
  // its label or key and not for its value.
  clip.FileDate = std::chrono::system_clock::time_point(std::chrono::seconds(1772370309));
  clip.FileType = eClipFileType::Video;
  // 125.5 seconds is 2 minutes and 5.5 seconds; the display text drops the half second and reads
  // "2 min 5 s".
  clip.Duration = 125.5;
  clip.Bitrate = 12500000;
  clip.MetadataTitle = u"Say \"cheese\" & <smile>";
  // Four kinds of character at once: one that takes two bytes in UTF-8, one that takes three, one
  // outside the 16-bit range that needs a surrogate pair, and a control character.
  clip.MetadataArtist = u"Zo\u00eb \u4e2d \U0001F600\ttab";
  clip.VideoTrackCount = 1;
  TClipPropsVideoTrack v;
  v.Codec = u"prores";
  v.Width = 1920;
  v.Height = 1080;
  v.FrameRate = 25;
  v.ScanType = eClipScanType::TopFieldFirst;
  v.DisplayAR = u"16:9";
  clip.VideoTrack.push_back(v);
  clip.AudioTrackCount = 2;
  for (int i = 0; i < 2; ++i) {
    TClipPropsAudioTrack a;
    a.Codec = u"pcm_s24le";
    a.Channels = 2;
    a.SamplingRate = 48000;
    a.Bits = 24;
    a.MetaLanguage = i == 0 ? u"eng" : u"";
    clip.AudioTrack.push_back(a);
  }
  clip.TextTrackCount = 1;
  TClipPropsTextTrack t;
  t.TextType = eClipTextType::SideCarSubRip;
  t.SourceFilename = u"/clips/a.en.srt";
  clip.TextTrack.push_back(t);
  // The display texts are derived from the fields, so this has to come after the last of them is
  // set.
  GenerateStrings(clip, RegionalFormat(std::locale::classic()));
  return clip;
}

// Splits a text report at its line ends, a line feed followed by a carriage return, and leaves the
// line ends out. "a\n\rb\n\r" gives "a" and "b", with start at 6, the length of the text.
// Characters after the last line end are not returned; start then falls short of the length and
// the check fails the calling test.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The search result is npos once no line end is left, while start keeps the place just behind
  // the last one, which the check below needs. The step of 2 skips both characters.
  for (size_t end; (end = text.find("\n\r", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the text ends without its last line end";
  return lines;
}

// Compares whole lines, so "Audio" does not match "Audio #1". The checks that a bare or a numbered
// title is absent depend on this.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ScanReports, TextLinesEndWithLfCrAndNumberSeveralTracks) {
  const std::string text = TextReport(kHead, Clip());
  // Each line feed is followed by a carriage return, and each carriage return follows a line feed.
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) ASSERT_EQ('\r', text[i + 1]);
  for (size_t i = text.find('\r'); i != std::string::npos; i = text.find('\r', i + 1)) ASSERT_EQ('\n', text[i - 1]);
  const std::vector<std::string> lines = Lines(text);
  // Stops the test here if the report is too short, because the next three checks index into the
  // vector.
  ASSERT_GE(lines.size(), 3u);
  // The report starts with a line end of its own, so the first entry is empty and the title of the
  // first section is the second one.
  EXPECT_EQ("", lines[0]);
  EXPECT_EQ("General", lines[1]);
  EXPECT_EQ("Creator : " + kHead.creator, lines[2]);
  for (const char* line : {"File name : /clips/a \"b\".mov", "File size : 3.0 MiB", "File type : Video",
                           "Duration : 2 min 5 s", "Overall bit rate : 12.5 Mb/s", "Video", "Scan type : Top Field First",
                           "Audio #1", "Audio #2", "Meta language : eng", "Bits per sample : 24 bits", "Text",
                           "Text type : SRT File", "Source filename : /clips/a.en.srt"})
    EXPECT_TRUE(Has(lines, line)) << line;
  // Titles are numbered when a kind has several tracks: the two audio tracks give "Audio #1" and
  // "Audio #2" and no bare "Audio", while the single video track stays plain "Video".
  EXPECT_FALSE(Has(lines, "Audio"));
  EXPECT_FALSE(Has(lines, "Video #1"));
  // Empty values give no line at all.
  EXPECT_EQ(std::string::npos, text.find("Profile"));
  EXPECT_EQ(std::string::npos, text.find("Metadata album"));
}

TEST(ScanReports, TextWithoutDurationOrForAStream) {
  TClipProps clip = Clip();
  clip.Duration = 0;
  // The record still holds a size, a date and a bit rate of 12500000 after these changes, yet none
  // of their lines may appear in the report.
  clip.FileType = eClipFileType::Stream;
  // Only the vector shrinks, AudioTrackCount stays at 2. The plain "Audio" title expected below
  // therefore shows that numbering goes by the tracks really held, not by the count field.
  clip.AudioTrack.resize(1);
  // Clip() made the texts from the old type and duration, so they are made again for the changed
  // record.
  GenerateStrings(clip, RegionalFormat(std::locale::classic()));
  const std::vector<std::string> lines = Lines(TextReport(kHead, clip));
  // rfind with position 0 can match only at the start of the line, so it returns 0 exactly when
  // the line begins with the label.
  for (const char* label : {"Duration", "Overall bit rate", "File size", "File date"})
    for (const std::string& line : lines) EXPECT_NE(0u, line.rfind(label, 0)) << line;
  EXPECT_TRUE(Has(lines, "Audio"));
  EXPECT_TRUE(Has(lines, "File type : Stream"));
}

TEST(ScanReports, XmlKeepsValuesAndLeavesOutEmptyOnes) {
  TClipProps clip = Clip();
  const std::string xml = XmlReport(kHead, clip, RegionalFormat(std::locale::classic()));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  const pugi::xml_node root = doc.child("Root");
  const pugi::xml_node general = root.child("General");
  // pugixml resolves entities when it parses, so the expected value is the raw title and not its
  // escaped form.
  EXPECT_STREQ("Say \"cheese\" & <smile>", general.child_value("MetadataTitle"));
  EXPECT_STREQ("/clips/a \"b\".mov", general.child_value("FileName"));
  EXPECT_STREQ("3145728", general.child_value("FileSize"));
  EXPECT_STREQ("125.5", general.child_value("Duration"));
  EXPECT_STREQ("12.5 Mb/s", general.child_value("BitRateString"));
  // empty() on a pugixml node means that there is no such node. An element written without any
  // text would still be a node and would fail these checks.
  EXPECT_TRUE(general.child("MetadataAlbum").empty());
  EXPECT_TRUE(general.child("ImageTrackCount").empty());
  EXPECT_TRUE(root.child("Image").empty());
  EXPECT_STREQ("25", root.child("Video").child_value("FrameRate"));
  EXPECT_TRUE(root.child("Video").child("BitRate").empty());
  int audio = 0;
  // The tracks are numbered from 1 in document order, and the count after the loop makes sure that
  // it did not run over nothing.
  for (pugi::xml_node a : root.children("Audio")) EXPECT_EQ(std::to_string(++audio), a.child_value("ID"));
  EXPECT_EQ(2, audio);
  // Kinds are written as the number of their enumerator, here 3 for SideCarSubRip.
  EXPECT_STREQ("3", root.child("Text").child_value("TextType"));
  // The section order.
  std::vector<std::string> sections;
  for (pugi::xml_node n : root.children()) sections.push_back(n.name());
  // The audio tracks are two sibling elements directly under the root, with no element that groups
  // them.
  EXPECT_EQ((std::vector<std::string>{"General", "Video", "Audio", "Audio", "Text"}), sections);

  // GenerateStrings is not called again, so the record still holds "2 min 5 s" and a bit rate
  // text. Both must be left out all the same: the zero duration decides, not the stored texts, and
  // it takes the bit rate with it.
  clip.Duration = 0;
  clip.FileSize = 0;
  const std::string bare = XmlReport(kHead, clip, RegionalFormat(std::locale::classic()));
  // Loading into the same document discards the old tree, so the nodes fetched above no longer
  // count and the lookups below start again from doc.
  ASSERT_TRUE(doc.load_string(bare.c_str()));
  for (const char* name : {"Duration", "DurationString", "Bitrate", "BitRateString", "FileSize"})
    EXPECT_TRUE(doc.child("Root").child("General").child(name).empty()) << name;
}

TEST(ScanReports, JsonCarriesEveryMemberInOrderWithAsciiEscapes) {
  const std::string json = JsonReport(kHead, Clip());
  // The unsigned type matters: as a signed char a byte above 127 would be negative. The range also
  // rules out line breaks, so the whole report is one line.
  for (const unsigned char c : json) ASSERT_TRUE(c >= 32 && c <= 127) << json;
  EXPECT_EQ('{', json.front());
  // The report is compact, with no space after a colon. The check works on the whole text because
  // no value in this record contains a colon followed by a space.
  EXPECT_EQ(std::string::npos, json.find(": "));
  EXPECT_NE(std::string::npos, json.find(R"("MetadataArtist":"Zo\u00eb \u4e2d \ud83d\ude00\u0009tab")"));
  // ordered_json keeps the keys in the order of the text. The plain json type sorts them and would
  // hide a wrong order.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(json);
  std::vector<std::string> top;
  for (const auto& [key, value] : j.items()) top.push_back(key);
  EXPECT_EQ((std::vector<std::string>{"General", "Video", "Audio", "Text"}), top);
  const auto& g = j["General"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : g.items()) keys.push_back(key);
  // Unlike XML, JSON names a member even when it has no value, such as MetadataAlbum here, and
  // ImageTrackCount stays although the record has no Image section.
  EXPECT_EQ((std::vector<std::string>{"Creator", "FileName", "FileSize", "FileSizeString", "FileDate",
                                      "FileDateString", "FileType", "FileTypeString", "Duration", "DurationString",
                                      "Bitrate", "BitRateString", "MetadataTitle", "MetadataAlbum", "MetadataGenre",
                                      "MetadataArtist", "MetadataDate", "ImageTrackCount", "VideoTrackCount",
                                      "AudioTrackCount", "TextTrackCount"}),
            keys);
  EXPECT_EQ("Zo\u00eb \u4e2d \U0001F600\ttab", g["MetadataArtist"].get<std::string>());
  EXPECT_EQ("Say \"cheese\" & <smile>", g["MetadataTitle"].get<std::string>());
  EXPECT_EQ(3145728, g["FileSize"].get<int64_t>());
  EXPECT_DOUBLE_EQ(125.5, g["Duration"].get<double>());
  EXPECT_EQ("", g["MetadataAlbum"].get<std::string>());
  // IDs count from 1 while the arrays count from 0, so the second audio track, at index 1, has ID
  // 2.
  EXPECT_EQ(1, j["Video"][0]["ID"].get<int>());
  EXPECT_EQ(1, j["Video"][0]["ScanType"].get<int>());
  EXPECT_EQ(2, j["Audio"][1]["ID"].get<int>());
  EXPECT_EQ("SRT File", j["Text"][0]["TextTypeString"].get<std::string>());
}

TEST(ScanReports, JsonOfAStreamStillCarriesSizeDateAndEmptyArrays) {
  TClipProps clip;
  clip.FileType = eClipFileType::Stream;
  GenerateStrings(clip, RegionalFormat(std::locale::classic()));
  const nlohmann::json j = nlohmann::json::parse(JsonReport(ReportHead{"c", u"udp://239.0.0.1:1234"}, clip));
  // What the text and XML reports leave out, JSON writes as 0 or as an empty string, so a reader
  // finds the same keys in General for a stream as for a file.
  EXPECT_EQ(0, j["General"]["FileSize"].get<int>());
  EXPECT_EQ("", j["General"]["FileDate"].get<std::string>());
  EXPECT_EQ(0, j["General"]["Duration"].get<int>());
  EXPECT_EQ("", j["General"]["DurationString"].get<std::string>());
  // The image is the exception: without one its key is missing, while the track lists stay as
  // empty arrays.
  EXPECT_FALSE(j.contains("Image"));
  for (const char* key : {"Video", "Audio", "Text"}) EXPECT_TRUE(j[key].is_array() && j[key].empty()) << key;
}

TEST(ScanReports, ImageSection) {
  TClipProps clip;
  clip.FileType = eClipFileType::Image;
  clip.ImageTrackCount = 1;
  clip.ImageTrack.Width = 640;
  clip.ImageTrack.Height = 480;
  GenerateStrings(clip, RegionalFormat(std::locale::classic()));
  const nlohmann::json j = nlohmann::json::parse(JsonReport(kHead, clip));
  // The image is a single object and not an array, since a record holds one ImageTrack.
  EXPECT_EQ(640, j["Image"]["Width"].get<int>());
  EXPECT_EQ("480 pixels", j["Image"]["HeightString"].get<std::string>());
  const std::string text = TextReport(kHead, clip);
  // Pins the section to the byte: an empty line before the title, the title without a number, the
  // two sizes with their unit and an empty line after them. A further image field with a value
  // would break the match.
  EXPECT_NE(std::string::npos, text.find("\n\rImage\n\rWidth : 640 pixels\n\rHeight : 480 pixels\n\r\n\r"));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(XmlReport(kHead, clip, RegionalFormat(std::locale::classic())).c_str()));
  EXPECT_STREQ("640", doc.child("Root").child("Image").child_value("Width"));
}

}  // namespace
}  // namespace corvane::scan

namespace corvane::scan {
namespace {

// Changes the decimal separator alone; grouping stays off, as in the base class.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(ScanReports, XmlRealsAndRatesUnderADecimalComma) {
  // The locale takes ownership of the facet and deletes it with its last copy, so there is no
  // matching delete.
  const RegionalFormat comma(std::locale(std::locale::classic(), new CommaPunct));
  TClipProps clip = Clip();
  clip.VideoTrack[0].FrameRate = 30000.0 / 1001;
  GenerateStrings(clip, comma);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(XmlReport(kHead, clip, comma).c_str()));
  const pugi::xml_node root = doc.child("Root");
  EXPECT_STREQ("125,5", root.child("General").child_value("Duration"));
  EXPECT_STREQ("12,5 Mb/s", root.child("General").child_value("BitRateString"));
  // The quotient is 29.97002997002997..., so this text fits 13 to 15 significant digits: fewer
  // would end at 29,97002997 and 16 would show the 2997 at the end.
  EXPECT_STREQ("29,97002997003", root.child("Video").child_value("FrameRate"));
  // Frame and sampling rate texts keep a decimal point even in a region with a comma, so the raw
  // FrameRate and its text differ in their separator.
  EXPECT_STREQ("29.970 FPS", root.child("Video").child_value("FrameRateString"));
  EXPECT_STREQ("48.0 Khz", root.child("Audio").child_value("SamplingRateString"));
  // JSON numbers are JSON's whatever the region.
  EXPECT_NE(std::string::npos, JsonReport(kHead, clip).find("\"Duration\":125.5,"));
}

}  // namespace
}  // namespace corvane::scan

namespace corvane::scan {
namespace {

// The texts of every element named `tag` as a strict XML 1.0 parser (python's expat) reads the
// report; fails the test when the report is not well-formed.
std::vector<std::string> StrictXmlTexts(const std::string& xml, const char* tag) {
  // The report goes through a file whose path is passed as an argument, so its contents never have
  // to be quoted for the shell.
  const std::filesystem::path file = corvane::test::MakeTempDir("xml") / "report.xml";
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before python opens it. Binary mode keeps the bytes as they are.
  std::ofstream(file, std::ios::binary) << xml;
  std::string out;
  // Python prints the texts as one JSON list, which keeps values apart even when they contain line
  // breaks. An element without text has None there and is turned into an empty string. Errors are
  // sent to the same output, so a failed parse shows its message in the test log.
  const bool parsed = corvane::test::RunCommand(
      "python3 -c 'import sys, json, xml.etree.ElementTree as E; "
      "print(json.dumps([e.text or \"\" for e in E.parse(sys.argv[1]).getroot().iter(sys.argv[2])]))' '" +
          file.string() + "' " + tag + " 2>&1",
      &out);
  EXPECT_TRUE(parsed) << out << xml;
  // After a failure the output is an error message and not JSON, and parsing it below would throw.
  if (!parsed) return {};
  return nlohmann::json::parse(out).get<std::vector<std::string>>();
}

// Characters that XML 1.0 cannot hold, not even as references, take the form _xHHHH_, a carriage
// return too (a parser would read it as a line feed), and an underscore that would start such a
// form is itself escaped; every other text is written as it is.
TEST(ScanReports, XmlIsWellFormedWhateverTheValuesHold) {
  // pugixml does not check characters against XML 1.0, so the proof needs the strict parser and
  // the test is skipped without it.
  if (!corvane::test::RunCommand("python3 -c pass")) GTEST_SKIP() << "no python3 to read the report strictly";
  struct Case {
    std::u16string value;
    std::string xmlText;  // as the strict parser reads it
  };
  // The first literal is split because \x01b would read as one hex escape. The third passes its
  // length, 3 + 1 + 3 = 7, since the string would otherwise end at the null character. U+FFFD is
  // legal and stays, unlike U+FFFE and U+FFFF. "_x12_" lacks the four digits of an escape and
  // stays too, while "_x0041_" has its first underscore written as _x005F_, so that it cannot be
  // taken for an escaped "A".
  const Case cases[] = {
      {u"a\x01" u"b", "a_x0001_b"},
      {u"start\x1f \x7f", "start_x001F_ \x7f"},
      {std::u16string(u"nul\0end", 7), "nul_x0000_end"},
      {u"cr\rlf\n tab\t.", "cr_x000D_lf\n tab\t."},
      {u"\xFFFE\xFFFF\xFFFD", "_xFFFE__xFFFF_\xEF\xBF\xBD"},
      {u"lone \xDCE9 \xD800.", "lone _xDCE9_ _xD800_."},
      {u"_x0041_ _x12_ snake_case", "_x005F_x0041_ _x12_ snake_case"},
      {u"Zo\u00eb \U0001F600 <&>\"'", "Zo\xC3\xAB \xF0\x9F\x98\x80 <&>\"'"},
  };
  TClipProps clip;
  clip.FileType = eClipFileType::Video;
  for (const Case& c : cases) {
    // Each case becomes the title of its own text track, so one report covers them all and the
    // titles come back in the order of the cases.
    TClipPropsTextTrack t;
    t.TextType = eClipTextType::EmbeddedSubtitles;
    t.MetaTitle = c.value;
    clip.TextTrack.push_back(t);
  }
  clip.TextTrackCount = static_cast<int32_t>(clip.TextTrack.size());
  clip.MetadataTitle = u"title \x02";
  GenerateStrings(clip, RegionalFormat(std::locale::classic()));
  const std::string xml = XmlReport(ReportHead{"c", u"/clips/\x01name.mov"}, clip, RegionalFormat(std::locale::classic()));
  const std::vector<std::string> titles = StrictXmlTexts(xml, "MetaTitle");
  // Guards the indexing below, and also ends the test when the parser failed, since the list is
  // then empty.
  ASSERT_EQ(std::size(cases), titles.size()) << xml;
  for (size_t i = 0; i < titles.size(); ++i) EXPECT_EQ(cases[i].xmlText, titles[i]) << i;
  EXPECT_EQ((std::vector<std::string>{"/clips/_x0001_name.mov"}), StrictXmlTexts(xml, "FileName"));
  EXPECT_EQ((std::vector<std::string>{"title _x0002_"}), StrictXmlTexts(xml, "MetadataTitle"));
}

}  // namespace
}  // namespace corvane::scan
