// The decoder choice table: its default rows, lookups by extension, protocol and file signature,
// the registry overlay, its one instance per process, and filter creation from the listed names.
#include <fstream>

#include "DSTL/DShowX/DSDecodeParser.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/registry.h"

namespace {

using corvane::test::LogCapture;

std::u16string Attr(const XMLNodePtr& node, LPCWSTR name) {
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(node, name, out, nullptr, &found);
  if (!found) return u"<missing>";
  return out.m_str ? out.m_str : u"";
}

std::u16string RowName(const XMLNodePtr& row) { return row.IsEmpty() ? u"<none>" : row.Peek()->NameRef(); }

class DecodeTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override { PrivateEnvTest::SetUp(); }
  void TearDown() override {
    parser.Release();
    PrivateEnvTest::TearDown();
  }
  // A fresh table filled from the defaults and the registry as it is now.
  void Open() {
    CDecodeParser* raw = nullptr;
    ASSERT_HR(S_OK, CDecodeParser::Instance(&raw));
    parser.Attach(raw);
    ASSERT_HR(S_OK, parser->InitDecode());
  }
  std::u16string File(const char* name, const std::string& bytes) {
    const auto path = Dir() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.u16string();
  }
  static void SetText(LPCWSTR name, const std::u16string& text) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Corvane\\Tessaly\\VxFile\\Decode", name,
                                             REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2)));
  }
  std::u16string Type(const std::u16string& name) { return RowName(parser->GetFileType_new(name.c_str())); }
  CComPtr<CDecodeParser> parser;
};

TEST_F(DecodeTest, DefaultRowsDecodeWithFfmpegExceptTheBridge) {
  Open();
  const XMLNodePtr table = parser->Table();
  std::vector<std::u16string> names;
  for (int i = 0;; ++i) {
    XMLNodePtr row;
    if (!table.Peek()->ChildGetByIndex(i, row)) break;
    names.push_back(row.Peek()->NameRef());
    const std::u16string decode = Attr(row, u"Decode");
    if (names.back() == u"FCC")
      EXPECT_EQ(u"<missing>", decode);
    else
      EXPECT_EQ(names.back() == u"ZRBRIDGE" ? u"dshow" : u"ffmpeg", decode) << corvane::test::Narrow(names.back());
  }
  const std::vector<std::u16string> expected = {u"WAV",     u"MP3",          u"ASF", u"ZRBRIDGE", u"ZR-TSE", u"FCC",
                                                u"MXF",     u"MPEG-PS",      u"MPEG-TS", u"MPEG-TS-H264", u"MP4",
                                                u"F4V",     u"MOV",          u"QT",  u"AVI",      u"DV",     u"MKV"};
  EXPECT_EQ(expected, names);
  // Attributes as written: lists, codes of a row, and rows that carry only Decode and Parameters.
  EXPECT_EQ(u"ZrASFReader=0", Attr(table, u"ASF::Parameters"));
  EXPECT_EQ(u"<missing>", Attr(table, u"ASF::Splitter"));
  EXPECT_EQ(u"", Attr(table, u"MKV::Parameters"));
  EXPECT_EQ(u"Corvane MPEG-2 Decoder", Attr(table, u"FCC::MPG2"));
  EXPECT_EQ(u"Microsoft DTV-DVD Video Decoder", Attr(table, u"F4V::avc1"));
  EXPECT_EQ(u"{64697678-0000-0010-8000-00AA00389B71}", Attr(table, u"MKV::XVID"));
  EXPECT_EQ(u"DV Video Decoder", Attr(table, u"AVI::DVSD"));
  EXPECT_EQ(Attr(table, u"MP4::AudioDecoder"), Attr(table, u"F4V::AudioDecoder"));

  // A second fill changes nothing.
  EXPECT_HR(S_FALSE, parser->InitDecode());
}

TEST_F(DecodeTest, NamesFindTheirRowByExtensionProtocolOrSignature) {
  Open();
  const std::string pad(64, 'x');
  const struct {
    std::u16string name;
    const char16_t* row;
  } cases[] = {
      {File("clip.bin", std::string("\0\0\0\x20" "ftypisom", 12).append(pad)), u"MP4"},
      {File("ps", std::string("\0\0\x01\xBA", 4).append(pad)), u"MPEG-PS"},
      {File("riff", std::string("RIFF\x10\0\0\0AVI LIST", 16).append(pad)), u"AVI"},
      {File("qt", std::string("\0\0\0\x08moov", 8).append(pad)), u"MOV"},
      {File("short", std::string("RIFF\x10\0\0\0AV", 10)), u"<none>"},  // the AVI pattern lies beyond the end
      {File("other", pad), u"<none>"},
      // By extension, whether the file exists or not, and before any signature.
      {File("fake.mp4", std::string("RIFF\x10\0\0\0AVI ", 12).append(pad)), u"MP4"},
      {u"/media/news.TS", u"MPEG-TS"},
      {u"C:\\clips\\A.MPG?part=2", u"MPEG-PS"},
      {u"/a.b/noext", u"<none>"},
      // By protocol with extension, then by protocol alone; never by extension alone.
      {u"http://host/show.wmv", u"ASF"},
      {u"mms://host/live", u"ASF"},
      {u"http://host/show.mp4", u"<none>"},
      {u"ZRBRIDGE://studio", u"ZRBRIDGE"},
      // Fixed sources have only the row the registry may add.
      {u"BARS", u"<none>"},
      {u"", u"<none>"},
  };
  LogCapture capture;
  for (const auto& c : cases) EXPECT_EQ(c.row, Type(c.name)) << corvane::test::Narrow(c.name);
  // The URL known only by its extension is looked for as a file before it is given up.
  EXPECT_EQ(1u, capture.Matching(u"GetFileTypeNew(http://host/show.mp4) - CreateFile() FAILED").size());
  EXPECT_EQ(1u, capture.Matching(u"FOUND 'MOV' Check:'0x04:moov'").size());
  EXPECT_FALSE(capture.Matching(u"CDecodeParser::GetFileTypeNew(http://host/show.mp4) - UNKNOWN FILE").empty());
}

TEST_F(DecodeTest, RegistryOverlayChangesBackEndRulesAndAddsRows) {
  SetText(u"MP4.Decode", u"dshow");
  SetText(u"MOV", u".xyz");
  SetText(u"IMG.Decode", u"img");
  SetText(u"NOPE", u".nope");  // a rule list for a row that does not exist is dropped
  SetText(u"FCC.avc1", u"Other Decoder");
  Open();
  EXPECT_EQ(u"dshow", Attr(parser->GetFileType_new(u"a.mp4"), u"Decode"));
  EXPECT_EQ(u"MOV", Type(u"a.xyz"));
  EXPECT_EQ(u"<none>", Type(u"a.mov"));
  EXPECT_EQ(u"IMG", Type(u"Bars"));
  EXPECT_EQ(u"IMG", Type(u""));
  EXPECT_EQ(u"<none>", Type(u"a.nope"));
  EXPECT_EQ(u"Other Decoder", Attr(parser->Table(), u"FCC::avc1"));
  // The defaults were written back under the key, so an installation finds every rule there.
  char16_t text[256] = {};
  DWORD bytes = sizeof(text) - 2;
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Corvane\\Tessaly\\VxFile\\Decode", u"WAV",
                                        RRF_RT_REG_SZ, nullptr, text, &bytes));
  EXPECT_EQ(std::u16string(u".wav"), text);
}

TEST_F(DecodeTest, OneTablePerProcessUntilTheLastReleaseGoes) {
  Open();
  CDecodeParser* second = nullptr;
  ASSERT_HR(S_OK, CDecodeParser::Instance(&second));
  EXPECT_EQ(parser.p, second);
  EXPECT_HR(S_FALSE, second->InitDecode());
  second->Release();
  parser.Release();
  SetText(u"MP4.Decode", u"dshow");  // read only by a fresh table
  Open();
  EXPECT_EQ(u"dshow", Attr(parser->GetFileType_new(u"a.mp4"), u"Decode"));
  EXPECT_HR(E_POINTER, CDecodeParser::Instance(nullptr));
}

TEST_F(DecodeTest, FiltersAreCreatedByClassIdMonikerOrFriendlyName) {
  Open();
  const struct {
    const char16_t* name;
    HRESULT hr;
    const char16_t* description;  // after the call, from "desc"
  } cases[] = {
      {u"{784AF22A-0C7E-4F20-B8B2-07A0EB37F9C9}", S_OK, u"desc - {784AF22A-0C7E-4F20-B8B2-07A0EB37F9C9}"},
      {u"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{784AF22A-0C7E-4F20-B8B2-07A0EB37F9C9}", S_OK,
       u"desc - @device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\{784AF22A-0C7E-4F20-B8B2-07A0EB37F9C9}"},
      {u"corvane VIDEO decoder", S_OK, u"corvane VIDEO decoder"},
      {u"{not a class id}", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"desc"},
      {u"{00000000-1111-2222-3333-444444444444}", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"desc"},
      {u"Haali Media Splitter", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"desc"},
  };
  for (const auto& c : cases) {
    CComBSTR description(u"desc");
    CComPtr<IBaseFilter> filter;
    EXPECT_HR(c.hr, parser->CreateFilter(c.name, &filter, &description.m_str)) << corvane::test::Narrow(c.name);
    EXPECT_EQ(SUCCEEDED(c.hr), filter != nullptr);
    EXPECT_EQ(std::u16string(c.description), std::u16string(description.m_str));
  }
  LogCapture capture;
  CComPtr<IBaseFilter> filter;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), parser->CreateFilter(u"{bad", &filter, nullptr));
  EXPECT_EQ(1u, capture.Matching(u"m_mapFilters.find({bad)  - NOT FOUND").size());
  EXPECT_HR(E_INVALIDARG, parser->CreateFilter(nullptr, &filter, nullptr));
  EXPECT_HR(E_INVALIDARG, parser->CreateFilter(u"x", nullptr, nullptr));
}

}  // namespace
