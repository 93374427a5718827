// Content of a large size: a megabyte of ticker words laid out while the frames go on, a text too
// long for any picture refused in a moment, content files and feeds past the content limit refused
// before they are read, a wide CSV held at a cost near its size, content of a few megabytes whose
// cost lies in its shape answered in seconds, and the bounds of that shape.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CharGenSyncTest.h"
#include "CharGenTestHelpers.h"
#include "Items/CGContent.h"
#include "Items/CGItem.h"
#include "support/LargeContent.h"
#include "support/Servers.h"

namespace {

namespace fs = std::filesystem;
using CGItem = CCoCharGen::CCGItem;
using Clock = std::chrono::steady_clock;
using corvane::win::ToUtf16;

constexpr char16_t kTicker[] =
    u"<cg-item><ticker type='crawl' speed='2'/><default-text face='DejaVu Sans' color='white'/></cg-item>";

using corvane::test::SecondsSince;
constexpr auto Words = corvane::test::WordsText;

// The resident memory of the process, in bytes.
size_t ResidentBytes() { return corvane::test::StatusBytes("VmRSS:"); }

// Under AddressSanitizer each block carries its guard zones and freed ones wait in quarantine (up
// to 256 MiB, its default), and every step is slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSanitizerFactor = 3;
constexpr size_t kQuarantineBytes = size_t{256} << 20;
#else
constexpr size_t kSanitizerFactor = 1;
constexpr size_t kQuarantineBytes = 0;
#endif

class CharGenLargeContentTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(1920, 1080);
  }
  CGItem* Ticker(const char16_t* id) {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->TickerAddNew(CComBSTR(kTicker), 0, 900, 1920, 100, 0, 1, &name));
    return cg_->FindItem(id);
  }
  // Runs `call` while another thread runs the output's frames one after the other onto a picture,
  // as a playlist does; the longest frame, in seconds.
  double LongestFrameDuring(const std::function<void()>& call) {
    const PIC_PROPS format = cg_->DrawingFormat();
    std::vector<uint8_t> picture(static_cast<size_t>(format.nRowWidth) * 4 * std::abs(format.nHeight));
    std::atomic<bool> done{false};
    double longest = 0;
    std::thread frames([&] {
      for (LONGLONG n = 0; !done.load(); ++n) {
        const Clock::time_point start = Clock::now();
        cg_->OnSampleTime(n * 400000);
        cg_->OverlayItems(format, picture.data(), n * 400000, 0, nullptr, nullptr);
        longest = std::max(longest, SecondsSince(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    call();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the frames after it too
    done = true;
    frames.join();
    return longest;
  }
  std::u16string File(const std::string& name, const std::string& text) {
    const fs::path path = Dir() / name;
    std::ofstream(path, std::ios::binary) << text;
    return ToUtf16(path.string());
  }
  // A file of zeros one byte past the content limit (sparse: it takes no disk).
  fs::path TooLarge(const std::string& name) {
    const fs::path path = Dir() / name;
    std::ofstream(path, std::ios::binary).put(' ');
    fs::resize_file(path, static_cast<uintmax_t>(ZR_CONTENT_MAX_BYTES) + 1);
    return path;
  }
  static size_t ContentEntries(const CGItem* ticker) {
    return Elements(Child(ticker->Node(), u"ticker::content").Peek()).size();
  }
};

}  // namespace

// Before, the ticker's text was drawn under the items lock and the frames stood still for seconds
// (a card left without pictures); now they go on, and the call answers in a moment: the text is
// measured only as far as a picture could hold it.
TEST_F(CharGenLargeContentTest, AMegabyteOfTickerWordsIsLaidOutWhileTheFramesGoOnRealClock) {
  CGItem* ticker = Ticker(u"news");
  ASSERT_NE(ticker, nullptr);
  ASSERT_TRUE(ticker->Shown());
  double call = 0;
  HRESULT hr = E_FAIL;
  const double longest = LongestFrameDuring([&] {
    const Clock::time_point start = Clock::now();
    hr = cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(Words(1 << 20).c_str()), CComBSTR(u"remove-all"));
    call = SecondsSince(start);
  });
  EXPECT_HR(S_OK, hr);
  EXPECT_LT(longest, 1.0) << "the longest frame, s";
  EXPECT_LT(call, 3.0) << "the call, s";
  EXPECT_EQ(1u, ContentEntries(ticker));
  // The ticker runs on with its line (its text too long to be drawn) and takes new content.
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(u"short news"), CComBSTR(u"remove-all")));
  Frame();
  ASSERT_EQ(1u, ContentEntries(ticker));
  const std::vector<CGItem*> lines = ticker->Members();
  ASSERT_FALSE(lines.empty());
  EXPECT_GT(lines.back()->m_cgProps.szItem.cx, 10);
}

// A text item of a megabyte on one line can be no picture: it is measured in a moment and
// refused, no item made. A long text that wraps into a picture's size is still drawn whole.
TEST_F(CharGenLargeContentTest, ATextTooLongForAPictureIsMeasuredInAMomentRealClock) {
  CComBSTR face(u"DejaVu Sans"), text(Words(1 << 20).c_str()), id(u"huge");
  CG_TEXT_PROPS props{};
  props.bsTextString = text;
  props.bsFontFace = face;
  props.nFontHeight = 32;
  props.nTextColor = -1;
  props.nDTFlags = eCGDT_WORDBREAK;
  const Clock::time_point start = Clock::now();
  ASSERT_HR(ZR_E_TEXT_TOO_LARGE, cg_->AddNewTextItem(&props, 0, 0, 0, 1, &id));
  EXPECT_LT(SecondsSince(start), 2.0) << "the add, s";
  EXPECT_EQ(nullptr, cg_->FindItem(u"huge"));

  // Ten thousand characters: on one line too long as well, wrapped at 1800 pixels about a hundred
  // lines, which are drawn.
  const std::u16string text10k = Words(10000);
  const std::u16string oneLine = u"<text face='DejaVu Sans' font-height='32' word-break='true'>" + text10k + u"</text>";
  CComBSTR longId(u"long");
  ASSERT_HR(ZR_E_TEXT_TOO_LARGE, cg_->AddNewItem(CComBSTR(oneLine.c_str()), 0, 0, 0, 1, &longId));
  const std::u16string wrapped = u"<cg-item><cg-props width='1800'/><text face='DejaVu Sans' font-height='32' "
                                 u"word-break='true'>" + text10k + u"</text></cg-item>";
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(wrapped.c_str()), 0, 0, 0, 1, &longId));
  CGItem* drawn = cg_->FindItem(u"long");
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(eCGIT_Text, drawn->Kind());
  EXPECT_GT(drawn->m_szOriginal.cy, 2000);
  EXPECT_LT(drawn->m_szOriginal.cy, 16384);
  EXPECT_LE(drawn->m_szOriginal.cx, 1800);
}

// A CSV file and a feed one byte past the limit are refused with ZR_E_CONTENT_TOO_LARGE before they
// are read: the ticker keeps what it had, and AddNewItem makes no item of the file.
TEST_F(CharGenLargeContentTest, ContentPastTheLimitIsRefusedBeforeItIsRead) {
  CGItem* ticker = Ticker(u"news");
  ASSERT_NE(ticker, nullptr);
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(u"kept"), CComBSTR(u"remove-all")));
  const size_t before = ticker->Members().size();
  const std::u16string csv = ToUtf16(TooLarge("wide.csv").string());
  const CComBSTR news(u"news"), replace(u"remove-all");
  EXPECT_HR(ZR_E_CONTENT_TOO_LARGE, cg_->TickerAddContent(news, CComBSTR(csv.c_str()), replace));
  EXPECT_EQ(1u, ContentEntries(ticker));
  EXPECT_EQ(before, ticker->Members().size());
  CComBSTR id(u"table");
  EXPECT_HR(ZR_E_CONTENT_TOO_LARGE, cg_->AddNewItem(CComBSTR(csv.c_str()), 0, 0, 0, 1, &id));
  EXPECT_EQ(nullptr, cg_->FindItem(u"table"));

  const fs::path served = Dir() / "served";
  fs::create_directories(served);
  fs::rename(TooLarge("feed.rss"), served / "feed.rss");
  corvane::test::HttpServer server;
  ASSERT_TRUE(server.Start(served));
  const std::u16string url = ToUtf16(server.Url("/feed.rss"));
  const Clock::time_point start = Clock::now();
  EXPECT_HR(ZR_E_CONTENT_TOO_LARGE, cg_->TickerAddContent(news, CComBSTR(url.c_str()), replace));
  EXPECT_LT(SecondsSince(start), 30.0) << "the read stops at the limit";
  EXPECT_EQ(1u, ContentEntries(ticker));
  EXPECT_EQ(1, server.Requests("/feed.rss"));
}

// Before, every cell of a CSV kept a parser's block of its own (about 5 KB a cell). A row of as
// many cells as content may hold now costs well under that; its cells come in their order, plain
// texts beside elements and markup.
TEST_F(CharGenLargeContentTest, ACsvIsHeldAtACostNearItsSize) {
  constexpr int kCells = ZR_CONTENT_MAX_CELLS;
  std::string text;
  for (int i = 0; i < kCells; ++i) text += (i ? "," : "") + std::string("cell") + std::to_string(i);
  const std::u16string path = File("wide.csv", text + "\n");
  XMLNodePtr table = XMLParse::XMLNodeNew(u"block");
  const size_t before = ResidentBytes();
  ASSERT_TRUE(cg_->ContentToXML(path.c_str(), table.Peek(), nullptr, nullptr, 1));
  const size_t grown = ResidentBytes() - std::min(before, ResidentBytes());
  // A block a cell would take about 5 KB a cell.
  EXPECT_LT(grown, kSanitizerFactor * size_t{kCells} * 1024) << "bytes for " << text.size() << " bytes of CSV";
  const std::vector<XMLNodePtr> rows = Elements(Child(table.Peek(), u"rows").Peek());
  ASSERT_EQ(1u, rows.size());
  const std::vector<XMLNodePtr> cells = Elements(rows[0].Peek());
  ASSERT_EQ(size_t{kCells}, cells.size());
  EXPECT_EQ(size_t{kCells}, Elements(Child(table.Peek(), u"columns").Peek()).size());
  CComBSTR last;
  cells.back().Peek()->NodeValueGetStr(last);
  EXPECT_EQ(u"cell" + ToUtf16(std::to_string(kCells - 1)), std::u16string(last.m_str));

  XMLNodePtr mixed = XMLParse::XMLNodeNew(u"table");
  cg_->CSVToTableXML(u"one,[[logo.png]],two,<text color='red'>x</text> and more,three", mixed.Peek());
  const std::vector<XMLNodePtr> row = Elements(Elements(Child(mixed.Peek(), u"rows").Peek())[0].Peek());
  std::vector<std::u16string> names;
  for (const XMLNodePtr& cell : row) names.push_back(cell.Peek()->NameRef());
  EXPECT_EQ((std::vector<std::u16string>{u"text", u"img", u"text", u"line", u"text"}), names);
  std::vector<std::u16string> plain;
  for (size_t i : {0, 2, 4}) {
    CComBSTR value;
    row[i].Peek()->NodeValueGetStr(value);
    plain.push_back(value.m_str ? value.m_str : u"");
  }
  EXPECT_EQ((std::vector<std::u16string>{u"one", u"two", u"three"}), plain);
}

// Before, each of these files took the call minutes without an answer and the process a gigabyte
// or more: every row, cell and feed item became items and XML nodes at kilobytes each, and the
// ticker's lines were laid out against each other. Now content past the bounds of its shape is
// refused at a glance, the item keeping what it had, and the cell of 16 MiB is taken at a cost near
// its bytes.
TEST_F(CharGenLargeContentTest, ContentOfEachShapeIsAnsweredInSecondsAtACostNearItsSizeRealClock) {
  CGItem* ticker = Ticker(u"news");
  ASSERT_NE(ticker, nullptr);
  const CComBSTR news(u"news"), replace(u"remove-all");
  ASSERT_HR(S_OK, cg_->TickerAddContent(news, CComBSTR(u"kept"), replace));
  for (const corvane::test::ContentShape& shape : corvane::test::ContentShapesWrite(Dir())) {
    const std::vector<CGItem*> before = ticker->Members();
    corvane::test::PeakResidentReset();
    const size_t resident = corvane::test::StatusBytes("VmRSS:");
    const Clock::time_point start = Clock::now();
    const HRESULT hr = cg_->TickerAddContent(news, CComBSTR(ToUtf16(shape.file.string()).c_str()), replace);
    const double seconds = SecondsSince(start);
    const size_t peak = corvane::test::StatusBytes("VmHWM:") - std::min(resident, corvane::test::StatusBytes("VmHWM:"));
    EXPECT_HR(shape.refused, hr) << shape.name;
    EXPECT_LT(seconds, 5.0 * kSanitizerFactor) << shape.name << ": the call, s";
    EXPECT_LT(peak, kSanitizerFactor * (size_t{300} << 20)) << shape.name << ": the peak, bytes";
    EXPECT_EQ(1u, ContentEntries(ticker)) << shape.name;
    if (FAILED(shape.refused)) {
      EXPECT_EQ(before, ticker->Members()) << shape.name << ": the old content stays";
    }
  }
}

namespace {

std::string Repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

std::string Feed(int items, const std::string& item) {
  return "<rss><channel><title>news</title>" + Repeated(item, items) + "</channel></rss>";
}

}  // namespace

// Content is taken up to each bound of its shape and refused one past it, whatever its kind: the
// refusal leaves the ticker as it was.
TEST_F(CharGenLargeContentTest, ContentIsTakenUpToTheBoundsOfItsShapeAndRefusedPastThem) {
  constexpr int kLines = ZR_CONTENT_MAX_LINES, kCells = ZR_CONTENT_MAX_CELLS;
  const std::string item = "<item><title>t</title><description>d</description></item>";
  const struct {
    const char* name;
    std::string text;  // the file's text, or an inline text for a name without an extension
    HRESULT hr;
    size_t lines;  // the ticker's lines when taken
  } cases[] = {
      {"rows.csv", Repeated("a;b\n", kLines), S_OK, kLines},
      {"more-rows.csv", Repeated("a;b\n", kLines + 1), ZR_E_CONTENT_TOO_MANY_LINES, 0},
      {"cells.csv", Repeated("a;", kCells - 1) + "a\n", S_OK, 1},
      {"more-cells.csv", Repeated("a;", kCells) + "a\n", ZR_E_CONTENT_TOO_MANY_CELLS, 0},
      {"grid.csv", Repeated(Repeated("a;", 19) + "a\n", kCells / 20), S_OK, kCells / 20},
      {"more-grid.csv", Repeated(Repeated("a;", 19) + "a\n", kCells / 20) + "k\n", ZR_E_CONTENT_TOO_MANY_CELLS, 0},
      {"feed.rss", Feed(kLines, item), S_OK, kLines + 1},
      {"more-feed.rss", Feed(kLines + 1, item), ZR_E_CONTENT_TOO_MANY_LINES, 0},
      {"tags.rss", Feed(ZR_CONTENT_MAX_ELEMENTS, "<item/>"), ZR_E_CONTENT_TOO_MANY_ELEMENTS, 0},
      {"lines.txt", Repeated("news\n", kLines - 1) + "news", S_OK, kLines},
      {"more-lines.txt", Repeated("news\n", kLines), ZR_E_CONTENT_TOO_MANY_LINES, 0},
      {"block.xml", "<block>" + Repeated("<line><text>a</text></line>", kLines) + "</block>", S_OK, kLines},
      {"more-block.xml", "<block>" + Repeated("<line><text>a</text></line>", kLines + 1) + "</block>",
       ZR_E_CONTENT_TOO_MANY_LINES, 0},
      {"inline", Repeated("news\n", kLines), ZR_E_CONTENT_TOO_MANY_LINES, 0},
      {"inline block", "<block>" + Repeated("<line>a</line>", kLines + 1) + "</block>", ZR_E_CONTENT_TOO_MANY_LINES,
       0},
  };
  CGItem* ticker = Ticker(u"news");
  ASSERT_NE(ticker, nullptr);
  const CComBSTR news(u"news"), replace(u"remove-all");
  for (const auto& c : cases) {
    ASSERT_HR(S_OK, cg_->TickerAddContent(news, CComBSTR(u"kept"), replace));
    const std::vector<CGItem*> before = ticker->Members();
    const bool inline_ = std::string(c.name).find('.') == std::string::npos;
    const std::u16string content = inline_ ? ToUtf16(c.text) : File(c.name, c.text);
    EXPECT_HR(c.hr, cg_->TickerAddContent(news, CComBSTR(content.c_str()), replace)) << c.name;
    EXPECT_EQ(1u, ContentEntries(ticker)) << c.name;
    if (FAILED(c.hr)) {
      EXPECT_EQ(before, ticker->Members()) << c.name << ": the old content stays";
    } else {
      EXPECT_EQ(c.lines, ticker->Members().size()) << c.name;
    }
  }
}

// Before, every cell too wide for a picture left an empty text that was drawn glyph by glyph in the
// default face, its kerning pairs walked twice (15 ms a cell): a table of 1,990 rows of two such
// cells took a minute, these 400 rows 13 s. The call answers in a moment now, every cell an empty
// text.
TEST_F(CharGenLargeContentTest, ATableOfTooWideCellsIsAnsweredInAMomentRealClock) {
  CGItem* ticker = Ticker(u"news");
  ASSERT_NE(ticker, nullptr);
  const std::string cell = corvane::win::ToUtf8(Words(2500));
  const std::u16string path = File("wide.csv", Repeated(cell + ";" + cell + "\n", 400));
  const Clock::time_point start = Clock::now();
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(path.c_str()), CComBSTR(u"remove-all")));
  EXPECT_LT(SecondsSince(start), 5.0 * kSanitizerFactor) << "the call, s";
  const std::vector<CGItem*> lines = ticker->Members();
  ASSERT_EQ(400u, lines.size());
  for (const CGItem* line : {lines.front(), lines.back()}) {
    const std::vector<CGItem*> cells = line->Members();
    ASSERT_EQ(2u, cells.size());
    for (const CGItem* member : cells) {
      CComBSTR text;
      ASSERT_HR(S_OK, cg_->GetItemProperties(member->m_cbsItemID, CComBSTR(u"text"), &text));
      EXPECT_EQ(u"<text/>", std::u16string(text.m_str)) << "an empty text";
    }
  }
}

// Before, a file was decoded into a buffer of twice its bytes in wide characters and copied from
// there: seven times its size at the peak. Now it is decoded in place.
TEST_F(CharGenLargeContentTest, AFileIsReadAtTheCostOfItsText) {
  constexpr size_t kBytes = size_t{16} << 20;
  const std::u16string path = File("words.txt", std::string(kBytes, 'w'));
  corvane::test::PeakResidentReset();
  const size_t resident = corvane::test::StatusBytes("VmRSS:");
  std::u16string text;
  ASSERT_HR(S_OK, ReadTextFileOrURL(path.c_str(), text));
  const size_t peak = corvane::test::StatusBytes("VmHWM:") - resident;
  EXPECT_EQ(kBytes, text.size());
  // The bytes read, their text and what the read takes on the way: about five times the file (the
  // buffer of wide characters took two more).
  EXPECT_LT(peak, 6 * kBytes) << "bytes at the peak";
}

// Before, each crawl piece walked all the ticker's pieces every frame for their extent (a crawl of
// 2000 lines took 640 ms a frame), and every cell kept its drawn picture while the content was
// made (a table of 2000 rows took 325 MB). Now a frame costs each line once, and a line outside
// the picture is not held drawn: a crawl at the bound of lines, moving either way, is made in
// seconds at a cost near its bytes and runs well within a frame; the lines that come into view
// are drawn.
TEST_F(CharGenLargeContentTest, ACrawlAtTheBoundOfLinesIsMadeInSecondsAndAFrameCostsEachLineOnceRealClock) {
  constexpr int kLines = ZR_CONTENT_MAX_LINES;
  std::string text;
  for (int i = 0; i < kLines; ++i) text += "headline " + std::to_string(i) + ";more words " + std::to_string(i) + "\n";
  const std::u16string path = File("lines.csv", text);
  const PIC_PROPS format = cg_->DrawingFormat();
  std::vector<uint8_t> picture(static_cast<size_t>(format.nRowWidth) * 4 * std::abs(format.nHeight));
  LONGLONG frame = 0;
  for (const char16_t* speed : {u"2", u"-2"}) {
    SCOPED_TRACE(corvane::win::ToUtf8(speed));
    const std::u16string id = std::u16string(u"news") + speed;
    CComBSTR name(id.c_str());
    const std::u16string desc = u"<cg-item><ticker type='crawl' speed='" + std::u16string(speed) +
                                u"'/><default-text face='DejaVu Sans' color='white'/></cg-item>";
    ASSERT_HR(S_OK, cg_->TickerAddNew(CComBSTR(desc.c_str()), 0, 900, 1920, 100, 0, 1, &name));
    corvane::test::PeakResidentReset();
    const size_t resident = ResidentBytes();
    const Clock::time_point start = Clock::now();
    ASSERT_HR(S_OK, cg_->TickerAddContent(name, CComBSTR(path.c_str()), CComBSTR(u"remove-all")));
    EXPECT_LT(SecondsSince(start), 10.0 * kSanitizerFactor) << "the call, s";
    const size_t peak = corvane::test::StatusBytes("VmHWM:") - std::min(resident, corvane::test::StatusBytes("VmHWM:"));
    EXPECT_LT(peak, kSanitizerFactor * (size_t{150} << 20) + kQuarantineBytes) << "the peak, bytes";
    double total = 0;
    constexpr int kFrames = 20;
    for (int n = 0; n < kFrames; ++n, ++frame) {
      const Clock::time_point at = Clock::now();
      cg_->OnSampleTime(frame * 400000);
      cg_->OverlayItems(format, picture.data(), frame * 400000, 0, nullptr, nullptr);
      total += SecondsSince(at);
    }
    EXPECT_LT(total / kFrames, 0.025 * kSanitizerFactor) << "a frame, s";
    // The lines that come into view are drawn.
    std::ptrdiff_t drawn = 0;
    for (int n = 0; n < 400 && drawn < 1000; ++n, ++frame) {
      const bool look = n % 20 == 19;
      if (look) std::fill(picture.begin(), picture.end(), 0);
      cg_->OnSampleTime(frame * 400000);
      cg_->OverlayItems(format, look ? picture.data() : nullptr, frame * 400000, 0, nullptr, nullptr);
      if (look) drawn = std::count_if(picture.begin(), picture.end(), [](uint8_t b) { return b != 0; });
    }
    EXPECT_GE(drawn, 1000) << "bytes drawn";
    ASSERT_HR(S_OK, cg_->RemoveItem(name, 0));
  }
}
