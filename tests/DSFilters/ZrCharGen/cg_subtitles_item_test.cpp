// Subtitles items: an SRT file of any encoding becomes a text item holding its entries; a file
// that cannot be read, decodes to nothing or holds no subtitle fails the item, and an item that
// has entries keeps them when a reload fails.
#include <fstream>
#include <string>

#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
// Item times count in units of 100 ns, so one second is 10,000,000; 25 * kSec / 10 below is 2.5 s
// in whole numbers.
constexpr LONGLONG kSec = 10000000;

class CharGenSubtitlesItemTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    // CreateInstance hands back an object with a reference count of zero, so the AddRef after it
    // takes the fixture's own reference, which TearDown gives back.
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, 1920, 1080, eCGI_Auto, 16, 9};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  }
  void TearDown() override {
    if (cg_) cg_->Release();
    PrivateEnvTest::TearDown();
  }
  std::u16string Write(const char* name, const std::string& bytes) {
    std::ofstream(Dir() / name, std::ios::binary) << bytes;
    return corvane::win::ToUtf16((Dir() / name).string());
  }
  // Returns the result instead of asserting it, so a test can look at both outcomes; an identifier
  // that was not filled in comes back as an empty string.
  HRESULT Add(const std::u16string& path, std::u16string* id = nullptr) {
    CComBSTR bsId;
    const HRESULT hr = cg_->AddNewItem(CComBSTR(path.c_str()), 0, 0, 0, 1, &bsId);
    if (id) *id = bsId.m_str ? std::u16string(bsId.m_str) : u"";
    return hr;
  }
  // "(none)" stands for a time at which no entry is shown, which keeps it apart from an entry with
  // empty text.
  std::u16string Shown(CGItem* item, LONGLONG time) {
    CComBSTR text;
    return item->m_timedText.GetTextForShow(time, &text) ? std::u16string(text.m_str) : u"(none)";
  }

  CComObject<CCoCharGen>* cg_ = nullptr;
};

const char kSrt[] = "1\r\n00:00:01,000 --> 00:00:02,000\r\nfirst\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nsecond\r\n";

TEST_F(CharGenSubtitlesItemTest, AFileBecomesATextItemWithItsEntries) {
  // The UTF-16 little-endian byte order mark, then each character followed by a zero byte. That
  // widening is valid because kSrt is plain ASCII.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string(kSrt)) utf16 += std::string{c, '\0'};
  for (const auto& [name, bytes] : {std::pair{"utf16.SRT", utf16}, std::pair{"utf8.srt", std::string(kSrt)}}) {
    SCOPED_TRACE(name);
    std::u16string id;
    ASSERT_HR(S_OK, Add(Write(name, bytes), &id));
    CGItem* item = cg_->FindItem(id.c_str());
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(eCGIT_Text, item->Kind());
    EXPECT_EQ(2u, item->m_timedText.EntryCount());
    EXPECT_EQ(u"first", Shown(item, kSec));
    EXPECT_EQ(u"second", Shown(item, 3 * kSec));
    // 2.5 s lies in the gap between the first entry's end at 2 s and the second one's start at 3
    // s.
    EXPECT_EQ(u"(none)", Shown(item, 25 * kSec / 10));
    CComBSTR type, content;
    XMLParse::PropsGetStr(item->Node(), u"text::type", type);
    EXPECT_THAT(type.m_str, corvane::test::U16Eq(u"subtitles"));
    XMLNodePtr text = item->ContentElement();
    ASSERT_TRUE(text.Peek());
    text.Peek()->NodeValueGetStr(content);
    // The element holds a fixed word; the entries themselves live in m_timedText.
    EXPECT_THAT(content.m_str, corvane::test::U16Eq(u"Subtitles"));
  }
}

TEST_F(CharGenSubtitlesItemTest, UnreadableFilesFailAndAReloadKeepsTheEntries) {
  std::u16string id;
  ASSERT_HR(S_OK, Add(Write("live.srt", kSrt), &id));
  CGItem* item = cg_->FindItem(id.c_str());
  ASSERT_NE(nullptr, item);
  const struct {
    const char* bytes;  // null: no file
    HRESULT expected;
  } cases[] = {
      {"1\nthe file lost its times\n", E_FAIL},
      {"", E_INVALIDARG},  // decodes to nothing
      {nullptr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  // Each pass changes the same path the item was made from, then has Init read it again. The case
  // without a file comes last, and the entries must survive all three failures in a row.
  for (const auto& c : cases) {
    if (c.bytes) Write("live.srt", c.bytes);
    else std::filesystem::remove(Dir() / "live.srt");
    EXPECT_HR(c.expected, item->Init(nullptr));
    EXPECT_EQ(u"first", Shown(item, kSec)) << "the subtitles read before stay";
  }

  // adding a file that fails leaves a picture item marked as not loaded
  ASSERT_HR(S_OK, Add(Write("words.srt", "no time lines at all\n"), &id));
  CComBSTR error;
  // AddNewItem still answers S_OK here, so the attribute is where the failed load shows.
  XMLParse::PropsGetStr(cg_->FindItem(id.c_str())->Node(), u"img::load_error", error);
  EXPECT_THAT(error.m_str, corvane::test::U16Eq(u"true"));
}

}  // namespace
