// Live content: texts, CSV tables, feeds and XML made into item XML by ContentToXML and its routes,
// the paths inside content files, HTML texts as lines, feed items through templates (also from
// python's web server), and the change tracking of content files and feeds with its events, at a
// check and at a ticker's wrap.
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/VxClock.h"
#include "CharGenSyncTest.h"
#include "CharGenTestHelpers.h"
#include "Items/CGContent.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"
#include "support/Servers.h"
#include "win/testhooks.h"
#include "win/utf.h"

namespace {

namespace fs = std::filesystem;
using CGItem = CCoCharGen::CCGItem;
using corvane::test::LogCapture;
using corvane::test::Narrow;
using corvane::win::ToUtf16;
using corvane::win::ToUtf8;
using Rows = std::vector<std::vector<std::u16string>>;

// A null node gives "(none)" instead of a crash, so a node that was not found shows up as a plain
// mismatch in the comparison.
std::u16string Name(CoXMLNode* node) { return node ? std::u16string(node->NameRef()) : u"(none)"; }

// The text an element shows: its texts, "br" as a line feed, "tab" as a tab, other elements' texts.
std::u16string Shown(CoXMLNode* node) {
  // The loop tests the node on each pass, so a null node gives an empty string. Other elements are
  // read recursively: a cell holding "<text>x</text>" shows "x", just like one holding the bare
  // text "x".
  std::u16string out;
  for (int i = 0; node && i < node->ChildCount(); ++i) {
    XMLNodePtr child;
    if (!node->ChildAt(i, child) || !child.Peek()) continue;
    if (child.Peek()->IsText()) out += child.Peek()->TextRef();
    else if (child.Peek()->NameIs(u"br")) out += u'\n';
    else if (child.Peek()->NameIs(u"tab")) out += u'\t';
    else out += Shown(child.Peek());
  }
  return out;
}

// The cells of a table as their shown texts, row by row.
Rows Cells(CoXMLNode* table) {
  // One inner vector per element under "rows", one string per element under that row. Rows may
  // differ in length; nothing is padded to the widest one.
  Rows rows;
  for (const XMLNodePtr& row : Elements(Child(table, u"rows").Peek())) {
    rows.emplace_back();
    for (const XMLNodePtr& cell : Elements(row.Peek())) rows.back().push_back(Shown(cell.Peek()));
  }
  return rows;
}

// Tables are compared through this string, so a failure prints both tables readably. The brackets
// keep the shape visible: {{a, b}, {c}} gives "[{a}{b}][{c}]", and a row with one empty cell,
// "[{}]", differs from a row without cells, "[]".
std::string Print(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    out += "[";
    for (const auto& cell : row) out += "{" + Narrow(cell) + "}";
    out += "]";
  }
  return out;
}

// Binary mode keeps bytes such as CR LF and UTF-16 zeros as given. The stream is a temporary that
// closes at the end of the statement, so the file is complete before a following Touch sets its
// time.
void Write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// A client callback that keeps the item events (identifier, type, parameter).
class Events : public CGEventsCallback<Events> {
 public:
  // The three strings are joined with "|", so an event without a parameter ends in a bare bar, as
  // in "id|RSSUpdated|". The leading number is not recorded.
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR id, BSTR type, BSTR param) override {
    heard.push_back(Text(id) + u"|" + Text(type) + u"|" + Text(param));
    return S_OK;
  }
  // The events heard since the last call.
  std::vector<std::u16string> Take() { return std::exchange(heard, {}); }
  // Filled in the order the events arrive. Take() moves the contents out and leaves it empty, so
  // each expectation covers just the stretch since the previous Take().
  std::vector<std::u16string> heard;

 private:
  // A null BSTR is COM's other form of the empty string, and building a u16string from a null
  // pointer is undefined, so it is mapped to "" here.
  static std::u16string Text(BSTR text) { return text ? std::u16string(text) : u""; }
};

// Fixture for content and change tracking: it starts the generator at 1920 by 1080 and listens to
// its item events. Tests build items with ItemWith, set file times with Touch, ask for updates
// with Check and read the outcome from events_.
class CharGenLiveContentTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(1920, 1080);
    events_ = Events::Make();
    ASSERT_HR(S_OK, cg_->AddCallback(events_, 1));
  }
  void TearDown() override {
    // The clock shift and the wait hook are not members of this fixture, so they are put back
    // here; otherwise a test that changed them would influence the tests after it.
    CorvaneTestSetSystemTimeShift(0);
    // cg_ can be null here: RestartWithIdleCheckThread clears it before it creates the new
    // generator, and a failed assertion there leaves it so.
    if (cg_) cg_->RemoveCallback(events_);
    events_.Release();
    CharGenSyncTest::TearDown();
    // Cleared after the base class's teardown, so a hook set by RestartWithIdleCheckThread stays
    // in place while that teardown runs.
    CCoCharGen::CheckWaitSet(nullptr);
  }
  // The fixture's generator made again with the check thread running; its wait ends only at the
  // stop, so no reload ever comes.
  void RestartWithIdleCheckThread() {
    // The hook ignores the period it is handed and waits on the wake handle alone. It is set
    // before the new generator exists, so the new check thread cannot begin with an ordinary timed
    // wait.
    CCoCharGen::CheckWaitSet([](HANDLE wake, DWORD) { return WaitForSingleObject(wake, INFINITE); });
    const DWORD period = 1;
    // The period has to be in the registry before CreateInstance: the thread is expected to be
    // running directly after creation, before Start.
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(HKEY_CURRENT_USER, kCharGenRegistryKey, u"CheckFile.Sec", REG_DWORD, &period, 4));
    // The callback leaves the old generator before that one is released, and is added to the new
    // one below. The pointer is cleared so that TearDown does not touch a released object if
    // creation fails.
    cg_->RemoveCallback(events_);
    cg_->Release();
    cg_ = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    // CreateInstance of an ATL CComObject returns an object with a reference count of zero, so the
    // fixture takes its own reference here, matching the Release above.
    cg_->AddRef();
    ASSERT_TRUE(cg_->CheckThreadRunning());
    Start(1920, 1080);
    ASSERT_HR(S_OK, cg_->AddCallback(events_, 1));
  }
  std::u16string Path(const std::string& name) const { return ToUtf16((Dir() / name).string()); }
  // ContentToXML into a fresh node; its result, the node in `out`.
  bool Content(const std::u16string& content, XMLNodePtr& out, INT mode = 0, std::u16string* file = nullptr) {
    // The node starts with a name that no case expects. ContentToXML renames it on success, for
    // example to "block" or "table", so a check of the name also proves that the node was filled.
    out = XMLParse::XMLNodeNew(u"content");
    return cg_->ContentToXML(content.c_str(), out.Peek(), nullptr, file, mode);
  }
  // A text item whose description gets the XML as a child.
  CGItem* ItemWith(const std::u16string& xml) {
    CComBSTR id;
    // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
    // this function returns a pointer. Callers that go on to use the item assert that it is not
    // null.
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<text face='DejaVu Sans'>x</text>"), 0, 0, 0, 1, &id));
    CGItem* item = cg_->FindItem(id.m_str);
    // The XML becomes a sibling of whatever the description already holds. It goes straight into
    // the node tree and not through a generator call, so a test decides itself when the first
    // check happens.
    if (item && !xml.empty()) Append(item->Node(), xml);
    return item;
  }
  static void Append(CoXMLNode* parent, const std::u16string& xml) {
    // The name "child" is a placeholder: ParseElement gives the node the name of the parsed
    // element, which is how a later lookup such as "ticker::content" finds it.
    XMLNodePtr child = XMLParse::XMLNodeNew(u"child");
    ASSERT_HR(S_OK, child.Peek()->ParseElement(xml.c_str(), nullptr, false));
    ASSERT_TRUE(parent->ChildAppend(child));
  }
  // Sets a file's modification time to a UTC time (seconds since 1970 and milliseconds).
  static void Touch(const std::u16string& file, std::int64_t seconds, int ms = 0) {
    // Times are set explicitly because two writes in quick succession may get the same or an
    // unpredictable modification time. Touch(file, kMarch1 + 1, 250) gives exactly 12:00:01.250.
    const auto utc = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::seconds(seconds)) +
                     std::chrono::milliseconds(ms);
    fs::last_write_time(ToUtf8(file), std::chrono::file_clock::from_sys(utc));
  }
  // With fromThread true the check acts as the check thread's and looks at sources tracked by
  // time; with false it acts as a ticker's wrap and looks at the "yes" sources too.
  bool Check(CGItem* item, bool fromThread) { return cg_->TickerUpdatesCheck(item, fromThread); }

  CComPtr<Events> events_;
};

constexpr std::int64_t kMarch1 = 1772366400;  // 2026-03-01 12:00:00 UTC

// ---- content into item XML ----

TEST_F(CharGenLiveContentTest, ContentIsRoutedByItsNameAndItsLeadingElement) {
  std::string utf16 = "\xFF\xFE";  // "one", CR LF, "two" in UTF-16 with its mark
  // Little-endian order: the low byte first, then a zero, so "o" becomes 6F 00. This works for
  // ASCII characters only.
  for (char c : std::string("one\r\ntwo")) utf16 += c, utf16 += '\0';
  Write(Dir() / "news.txt", utf16);
  Write(Dir() / "scores.csv", "a,b\nc,d\n");
  Write(Dir() / "two.xml", "<!-- two lines --><line><text>a</text></line><line><text>b</text></line>");
  Write(Dir() / "table.xml", "<table columns='2'><rows/></table>");
  const std::u16string news = Path("news.txt");
  // The fields after "filled" matter only when it is true. "children" counts elements: a table
  // made from CSV has two, "columns" and "rows", and the schedule has none because only its name
  // is set here.
  struct Case {
    std::u16string content;
    bool filled;
    const char16_t* name = nullptr;  // the node's name when filled
    size_t children = 0;             // its element children when filled
    bool fromFile = false;
  } const cases[] = {
      {news, true, u"block", 2, true},
      {u"'" + news + u"'", false},                     // quoted: a text, and plain
      {u"\"" + news + u"\"", false},
      {u"Breaking news", false},
      {u"<cg-item><text>x</text></cg-item>", false},  // a lone item description
      {u"<cg-item id='a'/>", false},
      {u"<text>x</text>", false},
      {u"<img path='a.png'/>", false},
      {u"<text>x</text> and more", true, u"block", 1, false},
      {u"<line><text>a</text></line>", true, u"line", 1, false},
      {u"<cg-schedule><task/></cg-schedule>", true, u"timeline", 0, false},  // the caller loads it
      {u"<cvs/>a;b;c\nd", true, u"table", 2, false},
      {u"<param csv='true'/>a,b", true, u"table", 2, false},
      {u"<table><rows/></table>", true, u"table", 1, false},
      {Path("scores.csv"), true, u"table", 2, true},
      {Path("two.xml"), true, u"block", 2, true},
      {Path("table.xml"), true, u"table", 1, true},
      {Path("missing.txt"), false},
      {u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.content));
    XMLNodePtr out;
    // Preset to a value that no case expects, so content that does not come from a file must
    // actively clear it to "", and a file must report its own path.
    std::u16string file = u"unchanged";
    ASSERT_EQ(c.filled, Content(c.content, out, 0, &file));
    // When nothing was filled, neither the node nor the file name is looked at, so their state
    // after a refusal is not fixed by this test.
    if (!c.filled) continue;
    EXPECT_EQ(std::u16string(c.name), Name(out.Peek()));
    EXPECT_EQ(c.children, Elements(out.Peek()).size()) << Narrow(Saved(out.Peek()));
    EXPECT_EQ(c.fromFile ? c.content : u"", file);
  }
  XMLNodePtr out;
  ASSERT_TRUE(Content(news, out));
  // Lines from a text file come with a slower transition than a CSV table: 0.5 here against 0.2
  // below. The CR of the CR LF pair must not end up in the first line, hence the exact "one".
  EXPECT_EQ(u"0.5", Attr(out.Peek(), u"transition-time"));
  EXPECT_EQ((std::vector<std::u16string>{u"one", u"two"}),
            (std::vector<std::u16string>{Shown(Elements(out.Peek())[0].Peek()), Shown(Elements(out.Peek())[1].Peek())}));
  ASSERT_TRUE(Content(Path("scores.csv"), out));
  // Only the first pair needs its type spelled out; it fixes the element type of the list, and the
  // braces after it convert to that type.
  for (const auto& [name, value] : {std::pair{u"cell-bg", u"black(80)"}, {u"row-show", u"right,fade"},
                                    {u"cell-hide", u"top"}, {u"transition-time", u"0.2"}})
    EXPECT_EQ(std::u16string(value), Attr(out.Peek(), name)) << Narrow(name);
  // Below 0 a name is only a text (and plain); mode 1 reads it as a file.
  EXPECT_FALSE(Content(news, out, -1));
  // The CSV file gives the same kind of table as under mode 0.
  ASSERT_TRUE(Content(Path("scores.csv"), out, 1));
  EXPECT_EQ(u"table", Name(out.Peek()));
}

// Paths inside a content file are made absolute beside it; absolute paths and addresses stay, and
// the relative direction gives the written ones back.
TEST_F(CharGenLiveContentTest, PathsInsideAFileAreMadeAbsoluteBesideIt) {
  // The first image mixes in a backslash, the second climbs one directory, and the others hold a
  // rooted path, an address and a drive path. "path", "link-path" and "src" are all represented.
  Write(Dir() / "news.xml",
        "<block><line><img path='pics\\a.png'/><text>x</text></line>"
        "<line><img path='pics/b.png' link-path='../up.png'/><img path='/srv/c.png'/>"
        "<img path='http://host/d.png' src='C:\\e.png'/></line></block>");
  XMLNodePtr out;
  std::u16string file;
  ASSERT_TRUE(Content(Path("news.xml"), out, 0, &file));
  const std::vector<XMLNodePtr> lines = Elements(out.Peek());
  ASSERT_EQ(2u, lines.size());
  const std::u16string dir = ToUtf16(Dir().string());
  // The last slash marks the parent directory. With a directory of "/tmp/x", "../up.png" has to
  // resolve to "/tmp/" + "up.png", without a ".." left in the result.
  const size_t slash = dir.find_last_of(u'/');
  // Only the directory is put in front; the backslash written inside the path is kept as it
  // stands. "img::path" reads the attribute from the line's "img" child.
  EXPECT_EQ(dir + u"/pics\\a.png", Attr(lines[0].Peek(), u"img::path"));
  const std::vector<XMLNodePtr> second = Elements(lines[1].Peek());
  ASSERT_EQ(3u, second.size());
  EXPECT_EQ(dir + u"/pics/b.png", Attr(second[0].Peek(), u"path"));
  EXPECT_EQ(dir.substr(0, slash + 1) + u"up.png", Attr(second[0].Peek(), u"link-path"));
  EXPECT_EQ(u"/srv/c.png", Attr(second[1].Peek(), u"path"));
  EXPECT_EQ(u"http://host/d.png", Attr(second[2].Peek(), u"path"));
  // A drive letter counts as absolute even where the directory itself uses forward slashes, so
  // nothing is put before it.
  EXPECT_EQ(u"C:\\e.png", Attr(second[2].Peek(), u"src"));
  // The third argument false turns the direction round: the directory of the content file is taken
  // off again. The file name ContentToXML returned serves as the base.
  XMLPathsRebase(out.Peek(), file.c_str(), false);
  EXPECT_EQ(u"pics\\a.png", Attr(lines[0].Peek(), u"img::path"));
  EXPECT_EQ(u"pics/b.png", Attr(second[0].Peek(), u"path"));
  // The step up comes back with a backslash although the file had "../up.png", so the round trip
  // gives an equivalent path here, not the same characters.
  EXPECT_EQ(u"..\\up.png", Attr(second[0].Peek(), u"link-path"));
  EXPECT_EQ(u"http://host/d.png", Attr(second[2].Peek(), u"path"));
}

TEST_F(CharGenLiveContentTest, CSVCellsByDelimiterQuotesAndLineEnds) {
  // Beyond the delimiter choice the cases fix these rules: a doubled quote inside quotes is one
  // quote, an apostrophe opens nothing, a comma inside a tag's attribute does not split, a loose
  // "<" or "&" is text, and a quoted nothing is an empty cell while an empty text has no rows.
  struct Case {
    const char16_t* text;
    Rows rows;
  } const cases[] = {
      {u"a;b,c", {{u"a;b", u"c"}}},            // one ";" and one ",": ","
      {u"a;b;c,d", {{u"a", u"b", u"c,d"}}},    // two ";": ";"
      {u"\"x,\"\"y\"\"\",z", {{u"x,\"y\"", u"z"}}},
      {u"a,b\r\n\r\n\r\nc,d\r\n", {{u"a", u"b"}, {u"c", u"d"}}},  // no CR left, no blank rows
      {u"\"two\nlines\",b\nc", {{u"two\nlines", u"b"}, {u"c"}}},
      {u"Today's news,5\nIt's over,6", {{u"Today's news", u"5"}, {u"It's over", u"6"}}},
      {u"<text color='red, 50'>x</text>,2", {{u"x", u"2"}}},
      {u"x < y & z,\"\"", {{u"x < y & z", u""}}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    // The name "any" shows that the call renames the node itself, even for a text without rows.
    XMLNodePtr table = XMLParse::XMLNodeNew(u"any");
    // The return value is the number of rows, so the two blank lines between "a,b" and "c,d" must
    // not be counted.
    EXPECT_EQ(static_cast<INT>(c.rows.size()), cg_->CSVToTableXML(c.text, table.Peek()));
    EXPECT_EQ(u"table", Name(table.Peek()));
    EXPECT_EQ(Print(c.rows), Print(Cells(table.Peek())));
  }
  XMLNodePtr table = XMLParse::XMLNodeNew(u"table");
  // The rows have one, three and two cells, so a column count taken from the first or the last row
  // would fail. The third row also holds the "[[...]]" form of an image and a cell written as
  // markup.
  cg_->CSVToTableXML(u"a\nb,c,d\n[[logo.png]],<text color='red, 50'>x</text>", table.Peek());
  EXPECT_EQ(3u, Elements(Child(table.Peek(), u"columns").Peek()).size()) << "the widest row";
  // Index 2 is the third row. Its cells are checked as nodes because Shown() would hide the
  // image's path and the text's attributes.
  const std::vector<XMLNodePtr> last = Elements(Elements(Child(table.Peek(), u"rows").Peek())[2].Peek());
  ASSERT_EQ(2u, last.size());
  EXPECT_EQ(u"img", Name(last[0].Peek()));
  EXPECT_EQ(u"logo.png", Attr(last[0].Peek(), u"path"));
  EXPECT_EQ(u"text", Name(last[1].Peek()));
  EXPECT_EQ(u"red, 50", Attr(last[1].Peek(), u"color"));
}

// The outside check: files written by python's csv module, with quotes, both delimiters and line
// breaks inside fields, give the rows and cells csv.reader reads from them.
TEST_F(CharGenLiveContentTest, CSVGivesTheCellsOfPythonsReader) {
  const fs::path script = Dir() / "csv_check.py";
  // The script writes both files, reads them back and prints one line per row: file name, then the
  // cells, parted by tabs. Line breaks in cells are printed as a backslash and "n" so a row stays
  // on one line. For the semicolon file the commas in cells become semicolons, which forces
  // quoting there too.
  Write(script, R"(import csv, sys
rows = [["Title", "Score", "Note"],
        ["Markets, rise", "5", 'He said "up" today'],
        ["Two\nlines", "", "It's done"],
        ["x < y & z", " padded ", '""'],
        ["last"]]
for name, delimiter in (("comma.csv", ","), ("semicolon.csv", ";")):
    data = [[cell.replace(",", delimiter) if delimiter == ";" else cell for cell in row] for row in rows]
    with open(sys.argv[1] + "/" + name, "w", newline="") as f:
        csv.writer(f, delimiter=delimiter).writerows(data)
    with open(sys.argv[1] + "/" + name, newline="") as f:
        for row in csv.reader(f, delimiter=delimiter):
            print(name + "\t" + "\t".join(cell.replace("\n", "\\n") for cell in row))
)");
  std::string printed;
  // Both paths are in single quotes so that the shell takes a directory with spaces as one
  // argument.
  ASSERT_TRUE(corvane::test::RunCommand("python3 '" + script.string() + "' '" + Dir().string() + "'", &printed));
  std::map<std::string, Rows> expected;
  std::istringstream lines(printed);
  // The printed rows are grouped by file name. The third data row prints as name, "Two\nlines", an
  // empty field and "It's done"; getline keeps the empty field in the middle, so the cells stay in
  // their columns.
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
    Rows& rows = expected[fields[0]];
    rows.emplace_back();
    // Field 0 is the file name, so the cells start at 1.
    for (size_t i = 1; i < fields.size(); ++i) {
      std::string cell = fields[i];
      // Each replacement removes one escaped line break and inserts a real one, which no longer
      // matches the search, so the loop ends.
      for (size_t at; (at = cell.find("\\n")) != std::string::npos;) cell.replace(at, 2, "\n");
      rows.back().push_back(ToUtf16(cell));
    }
    if (line.back() == '\t') rows.back().push_back(u"");  // getline drops a last empty field
  }
  // Without this check a script that printed nothing would leave the loop below empty and the test
  // would pass without comparing a cell.
  ASSERT_EQ(2u, expected.size()) << printed;
  for (const auto& [name, rows] : expected) {
    SCOPED_TRACE(name);
    std::u16string text;
    // The file goes through the generator's own text reader, so the CR LF row ends that csv.writer
    // produces are part of what is tested.
    ASSERT_HR(S_OK, ReadTextFileOrURL(Path(name).c_str(), text));
    XMLNodePtr table = XMLParse::XMLNodeNew(u"table");
    EXPECT_EQ(static_cast<INT>(rows.size()), cg_->CSVToTableXML(text, table.Peek()));
    EXPECT_EQ(Print(rows), Print(Cells(table.Peek())));
  }
}

TEST_F(CharGenLiveContentTest, RSS1AndRSS2GiveTheSameFeed) {
  // The same channel and items are placed in both layouts: RSS 2 keeps the items inside the
  // channel, RSS 1 puts them beside it and adds an "items" list of references to the channel.
  const std::u16string channel = u"<title>News</title><link>http://news/</link><description>All</description><ttl>5</ttl>";
  const std::u16string items = u"<item><title>One</title><description>First</description></item>"
                               u"<item><title>Two</title><description>Second</description></item>";
  const std::u16string rss2 = u"<?xml version='1.0'?><rss version='2.0'><channel>" + channel + items + u"</channel></rss>";
  const std::u16string rss1 = u"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><channel>" + channel +
                              u"<items><rdf:Seq><rdf:li resource='1'/></rdf:Seq></items></channel>" + items + u"</rdf:RDF>";
  XMLNodePtr one = XMLParse::XMLNodeNew(u"x"), two = XMLParse::XMLNodeNew(u"x");
  ASSERT_TRUE(RSS2XML(rss1, one.Peek()));
  ASSERT_TRUE(RSS2XML(rss2, two.Peek()));
  // Comparing the saved XML covers the whole tree, names, order and texts alike, so the RSS 1
  // reference list must leave no trace.
  EXPECT_EQ(Saved(two.Peek()), Saved(one.Peek()));
  EXPECT_EQ(u"rss-feed", Name(two.Peek()));
  // The four are title, link, description and ttl. The items are not among them: they are gathered
  // under "content", checked next.
  EXPECT_EQ(4u, Elements(Child(two.Peek(), u"rss-channel").Peek()).size());
  EXPECT_EQ(2u, Elements(Child(two.Peek(), u"content").Peek()).size());
  // The middle text is well-formed and has the right root but no channel, so being parseable is
  // not enough to count as a feed.
  for (const char16_t* bad : {u"not xml", u"<rss version='2.0'><item/></rss>", u""}) {
    XMLNodePtr out = XMLParse::XMLNodeNew(u"x");
    EXPECT_FALSE(RSS2XML(bad, out.Peek())) << Narrow(bad);
  }
}

TEST_F(CharGenLiveContentTest, HTMLTextsBecomeLines) {
  struct Case {
    // With breaks ignored, one between words turns into a space ("First Second"), but after an
    // image it leaves none. Breaks at either end vanish in both modes. A link loses its tag, href,
    // class and id, while its title moves to the line; a table becomes a block of lines with one
    // block per cell.
    const char16_t* html;
    bool ignoreBR;
    const char16_t* xml;  // the line as written
  } const cases[] = {
      {u"plain words", true, u"<line>plain words</line>"},
      {u"<p>First<br/>Second</p>", true, u"<line>First Second</line>"},
      {u"<p>First<br/>Second</p>", false, u"<line>First<br/>Second</line>"},
      {u"<br/>Hi<br/>", false, u"<line>Hi</line>"},
      {u"<br/>Hi<br/>", true, u"<line>Hi</line>"},
      {u"<p>a<br/></p>b <img src='i.png'/><br/>c", true, u"<line>a b <img src='i.png'/>c</line>"},
      {u"<a href='x' class='c' id='i' title='t'>Link</a> more", true, u"<line title='t'>Link more</line>"},
      {u"Hello <b>World</b>", true, u"<line>Hello World</line>"},
      {u"<table><tr><td>a</td><td>b</td></tr></table>", true,
       u"<line><block><line><block>a</block><block>b</block></line></block></line>"},
      {u"<p>x <img src='i.png'/></p>", true, u"<line>x <img src='i.png'/></line>"},
      {u"Prices < 5 & falling", true, u"<line>Prices &lt; 5 &amp; falling</line>"},  // no markup: the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.html));
    // The setting lives in the generator, which is shared by the cases, so it is written for each
    // one and none depends on its predecessor.
    cg_->Settings().Set(u"Ticker.IgnoreBR", c.ignoreBR ? u"1" : u"0");
    XMLNodePtr line = XMLParse::XMLNodeNew(u"line");
    cg_->HTMLTextToLine(c.html, line.Peek());
    EXPECT_EQ(std::u16string(c.xml), Saved(line.Peek()));
  }
}

// ---- change tracking ----

// A rewind looks at the ticker's tracked content: a change is reported and, with the check
// thread running, the ticker waits for the reload.
TEST_F(CharGenLiveContentTest, ARewindLooksForNewTickerContent) {
  // The pass without the thread has to come first: RestartWithIdleCheckThread replaces the
  // generator for the rest of the test.
  for (const bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "check thread" : "no check thread");
    if (thread) RestartWithIdleCheckThread();
    const std::u16string news = Path("rewound.txt");
    Write(Dir() / "rewound.txt", "a");
    // The second pass uses the same file again, so its time is set back to the start before the
    // new item is primed.
    Touch(news, kMarch1);
    CGItem* item = ItemWith(u"<ticker><content><content-item path='" + news + u"' track-file='yes'/></content></ticker>");
    ASSERT_TRUE(item);
    // This check stores the file's time and reports nothing. Without it the rewind would be the
    // first look at the file and would have no earlier time to compare with.
    EXPECT_FALSE(Check(item, false)) << "primed";
    Touch(news, kMarch1 + 5);
    ASSERT_HR(S_OK, cg_->RewindItem(item->m_cbsItemID));
    EXPECT_EQ(std::vector<std::u16string>{std::u16string(item->m_cbsItemID.m_str) + u"|TickerModified|" + news},
              events_->Take());
    // The flag is set only when a thread exists that could do the reload. The idle thread never
    // carries it out, so the flag is still there to be read.
    EXPECT_EQ(thread, item->m_bRelayoutPending);
  }
}

TEST_F(CharGenLiveContentTest, AnEntryIsPrimedByItsFirstCheckAndReportsEachChangeOnce) {
  const std::u16string yes = Path("yes.txt"), timed = Path("timed.txt");
  Write(Dir() / "yes.txt", "a");
  Write(Dir() / "timed.txt", "b");
  Touch(yes, kMarch1);
  Touch(timed, kMarch1);
  // Four entries: tracked at wraps, tracked by time, tracked by time but missing on disk, and the
  // first file again without tracking. The last one shows that the mode belongs to the entry and
  // not to the file.
  CGItem* item = ItemWith(u"<ticker><content><content-item path='" + yes + u"' track-file='yes'/><content-item path='" +
                          timed + u"' track-file='by-time'/><content-item path='" + Path("gone.txt") +
                          u"' track-file='by-time'/><content-item path='" + yes + u"'/></content></ticker>");
  ASSERT_TRUE(item);
  LogCapture log;
  EXPECT_FALSE(Check(item, false)) << "the first check stores the times";
  const std::vector<XMLNodePtr> entries = Elements(Child(item->Node(), u"ticker::content").Peek());
  // A FILETIME counts 100 ns steps from 1601, which is 11644473600 seconds before 1970:
  // (1772366400 + 11644473600) * 10000000 = 134168400000000000.
  EXPECT_EQ(u"134168400000000000", Attr(entries[0].Peek(), u"modification-time"));
  EXPECT_EQ(u"(absent)", Attr(entries[2].Peek(), u"modification-time")) << "a missing file";
  EXPECT_EQ(u"(absent)", Attr(entries[3].Peek(), u"modification-time")) << "not tracked";
  // A second check with nothing changed stays quiet too, so neither storing the times nor finding
  // them equal raises an event.
  EXPECT_FALSE(Check(item, false));
  EXPECT_TRUE(events_->Take().empty());

  // The 250 ms are there for the log line below, where the fraction is written for 12:00:01.250
  // but left out of the whole second 12:00:00.
  Touch(yes, kMarch1 + 1, 250);
  // Passing over the entry must not store its new time either, or the wrap check on the next line
  // would find no change.
  EXPECT_FALSE(Check(item, true)) << "the thread looks only at sources tracked by time";
  EXPECT_TRUE(Check(item, false)) << "a wrap looks at every tracked source";
  EXPECT_FALSE(Check(item, false)) << "once per change";
  const std::u16string id(item->m_cbsItemID.m_str);
  // One event although two entries name this file, because the second of them is not tracked.
  EXPECT_EQ(std::vector<std::u16string>{id + u"|TickerModified|" + yes}, events_->Take());
  EXPECT_EQ(1u, log.Matching(u"CCGItem::CheckFileTimes() - FILE:" + yes +
                             u" Last Time:2026-03-01 12:00:00 Mod time:2026-03-01 12:00:01.250 - UPDATE SCROLL\n")
                    .size());

  Touch(timed, kMarch1 + 7);
  // The thread's check does report this entry, as its mode is "by-time".
  EXPECT_TRUE(Check(item, true));
  EXPECT_EQ(std::vector<std::u16string>{id + u"|TickerModified|" + timed}, events_->Take());
  // One line for each of the two reported changes.
  EXPECT_EQ(2u, log.Matching(u"CCGItem::CheckFileTimes()").size()) << "nothing for the missing file";
  // A null item is answered with false and a logged assertion, not a crash.
  EXPECT_FALSE(cg_->TickerUpdatesCheck(nullptr, false));
  EXPECT_EQ(1u, log.Matching(u"ASSERT( \"pItem\" )").size());
}

// A "track-file" node of an item (its "type" when it has no "track-file" mode) raises
// "FileModified" after the content entries had their say.
TEST_F(CharGenLiveContentTest, AChangedTrackFileRaisesFileModified) {
  const std::u16string rows = Path("rows.csv");
  Write(Dir() / "rows.csv", "a,b");
  Touch(rows, kMarch1);
  // The node has no "track-file" attribute, so its "type" supplies the mode; "by-time" is what
  // lets the thread's check below see it.
  CGItem* item = ItemWith(u"<track-file path='" + rows + u"' type='by-time'/>");
  ASSERT_TRUE(item);
  // The first look only stores the time, as it does for content entries.
  EXPECT_FALSE(Check(item, true));
  Touch(rows, kMarch1 + 60);
  EXPECT_TRUE(Check(item, true));
  EXPECT_EQ(std::vector<std::u16string>{std::u16string(item->m_cbsItemID.m_str) + u"|FileModified|" + rows},
            events_->Take());
  // The new time was stored with the report, so the same change is not raised twice.
  EXPECT_FALSE(Check(item, true));
}

// A feed read again at every wrap never expires by time; one without that is stale once its time
// to live (5 minutes here) has passed on the system clock.
TEST_F(CharGenLiveContentTest, AFeedIsStaleAtEveryWrapOrAfterItsTimeToLive) {
  // In the 100 ns steps of the system clock five minutes are 5 * 60 * 10000000 = 3000000000.
  // "ttl-end" holds the absolute end, not a duration.
  const LONGLONG end = FileTimeNow() + 5LL * 60 * 10000000;
  const std::u16string ttlEnd = ToUtf16(std::to_string(end));
  CGItem* rewind = ItemWith(u"<ticker><rss rewind-update='true' ttl-update='true' ttl-end='" + ttlEnd + u"'/></ticker>");
  CGItem* timed = ItemWith(u"<ticker><rss rewind-update='false' ttl-update='true' ttl-end='" + ttlEnd + u"'/></ticker>");
  // Its end time is the same as the others', but "ttl-update" is false, so passing that time must
  // not make it stale.
  CGItem* never = ItemWith(u"<ticker><rss ttl-update='false' ttl-end='" + ttlEnd + u"'/></ticker>");
  ASSERT_TRUE(rewind && timed && never);
  // Stale at a wrap straight away, though its time to live has not begun to run out.
  EXPECT_TRUE(Check(rewind, false));
  EXPECT_FALSE(Check(rewind, true));
  EXPECT_FALSE(Check(timed, false));
  EXPECT_FALSE(Check(timed, true));
  CorvaneTestSetSystemTimeShift(4LL * 60 * 10000000);
  EXPECT_FALSE(Check(timed, true)) << "four minutes on";
  // This also covers the rewind feed, which answered true at its wrap above: that answer comes
  // without an event.
  EXPECT_TRUE(events_->Take().empty());
  // One second past the end, so the result does not hang on the exact instant.
  CorvaneTestSetSystemTimeShift(5LL * 60 * 10000000 + 10000000);
  EXPECT_TRUE(Check(timed, true));
  // True again: unlike a file change, which is reported once, an expired feed stays stale while
  // its "ttl-end" is unchanged. That is why two events are expected below.
  EXPECT_TRUE(Check(timed, false));
  EXPECT_FALSE(Check(rewind, true)) << "a feed read at its wraps does not expire";
  EXPECT_FALSE(Check(never, true));
  const std::u16string id(timed->m_cbsItemID.m_str);
  EXPECT_EQ((std::vector<std::u16string>{id + u"|RSSUpdated|", id + u"|RSSUpdated|"}), events_->Take());
}

// A ticker whose content file changed stops at its wrap while the check thread runs: the frame
// pass raises the event, marks the ticker for the reload and does not lay it out again. Without
// the thread nothing would reload it, so it comes round as it is (the event raised all the same).
TEST_F(CharGenLiveContentTest, AChangedEntryHoldsTheTickerAtItsWrapForTheCheckThread) {
  // As in the rewind test, the pass with the thread comes last because it replaces the generator.
  // Each pass also has its own file name.
  for (const bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "check thread" : "no check thread");
    if (thread) RestartWithIdleCheckThread();
    const std::string name = thread ? "news1.txt" : "news2.txt";
    Write(Dir() / name, "a");
    const std::u16string news = Path(name);
    Touch(news, kMarch1);
    CComBSTR id;
    // The negative speed moves the content towards smaller x, which is what lets runToWrap
    // recognise a wrap by x growing.
    ASSERT_HR(S_OK, cg_->TickerAddNew(CComBSTR(u"type='crawl' speed='-2' distance='1'"), 100, 50, 400, 40, 0, 1, &id));
    CGItem* ticker = cg_->FindItem(id.m_str);
    ASSERT_TRUE(ticker);
    ticker->m_cgProps.szItem = {400, 40};
    // Added to the finished ticker's description by hand: the entry is there to be tracked, while
    // the picture on screen is the separate piece made below.
    Append(Child(ticker->Node(), u"ticker").Peek(),
           u"<content><content-item path='" + news + u"' track-file='yes'/></content>");
    CComBSTR pieceId;
    ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<graphics type='rect' color='red' width='100' height='40'/>"), 0, 0, 0,
                                    1, &pieceId));
    CGItem* piece = cg_->FindItem(pieceId.m_str);
    ASSERT_TRUE(piece && piece->SetGroup(ticker));
    // Lays the piece out in the ticker before the first frame, so runToWrap starts from a settled
    // position.
    ticker->UpdateGroupTicker(cg_->DrawingFormat(), nullptr, nullptr, true, 0);
    EXPECT_FALSE(Check(ticker, false)) << "primed";
    // Runs frames until the piece has come round (its x grew) or `limit` frames passed; the frames run.
    const auto runToWrap = [&](int limit) {
      // A result equal to `limit` means that no wrap was seen. A piece that is held still or has
      // moved out of view without being laid out again never grows in x, so it runs through the
      // full count.
      double last = piece->m_cgProps.ptPos.x;
      int n = 0;
      for (; n < limit; ++n) {
        Frame();
        if (piece->m_cgProps.ptPos.x > last) break;
        last = piece->m_cgProps.ptPos.x;
      }
      return n;
    };
    // This shows that 400 frames are enough for a wrap; without it, the 400 expected of the held
    // ticker would prove nothing.
    ASSERT_LT(runToWrap(400), 400) << "it comes round while nothing changed";
    EXPECT_FALSE(ticker->m_bRelayoutPending);
    Touch(news, kMarch1 + 30);
    // The entry's mode is "yes", so the thread's check passes over the change and leaves it for
    // the wrap to find.
    EXPECT_FALSE(cg_->TickerUpdatesCheck(ticker, true)) << "tracked at a wrap only";
    if (thread) {
      // The thread is idle by design, so the reload never arrives and the ticker stays held for
      // the whole run.
      EXPECT_EQ(400, runToWrap(400)) << "held for the reload";
      EXPECT_TRUE(ticker->m_bRelayoutPending);
    } else {
      EXPECT_LT(runToWrap(400), 400) << "nothing reloads it: it comes round";
      EXPECT_FALSE(ticker->m_bRelayoutPending);
    }
    // Exactly one event in both passes: the held ticker does not raise it again on the frames
    // after its wrap, and the other one has come round with the new time stored.
    EXPECT_EQ(std::vector<std::u16string>{std::u16string(id.m_str) + u"|TickerModified|" + news}, events_->Take());
  }
}

// ---- content descriptions applied again ----

TEST_F(CharGenLiveContentTest, StoredEntriesAreGivenBackWithTheirAddTypes) {
  // One entry of each form: a path beside the description file, an address, a plain value, and XML
  // as the entry's child.
  const std::u16string desc =
      u"<ticker id='t'><content><content-item path='news.txt' add-param='track-time'/>"
      u"<content-item path='http://host/feed' add-param='remove-first'/><content-item value='Plain words'/>"
      u"<content-item><line><text>x</text></line></content-item></content></ticker>";
  XMLNodePtr node = XMLParse::XMLNodeNew(u"x");
  ASSERT_HR(S_OK, node.Peek()->ParseElement(desc.c_str(), nullptr, false));
  // The second argument is the file the description came from. Relative paths are resolved beside
  // it, so "news.txt" becomes "/srv/show/news.txt", while the address is left alone.
  const auto entries = cg_->TickerContentEntries(node.Peek(), u"/srv/show/list.xml");
  ASSERT_EQ(4u, entries.size());
  EXPECT_EQ(u"/srv/show/news.txt", entries[0].text);
  // The entry's own add type is kept and the clearing is appended to it.
  EXPECT_EQ(u"track-time, remove-all-hard", entries[0].addType);
  EXPECT_EQ(u"http://host/feed", entries[1].text);
  EXPECT_EQ(u"remove-first", entries[1].addType) << "only the first entry clears the ticker";
  EXPECT_EQ(u"Plain words", entries[2].text);
  // An entry with neither path nor value gives its child XML as the text.
  EXPECT_NE(std::u16string::npos, entries[3].text.find(u"<line>")) << Narrow(entries[3].text);
  // The clearing is added only where it is absent: an empty type becomes just "remove-all-hard",
  // and one that already has it is not given a second.
  for (const auto& [given, expected] : {std::pair{u"", u"remove-all-hard"}, {u"remove-all-hard", u"remove-all-hard"},
                                        {u"multiline, remove-all-hard", u"multiline, remove-all-hard"}}) {
    XMLNodePtr one = XMLParse::XMLNodeNew(u"x");
    // Here the ticker sits inside an "item" element, whereas above it was the root; the entries
    // are found in both positions.
    const std::u16string xml = u"<item><ticker><content><content-item value='v' add-param='" + std::u16string(given) +
                               u"'/></content></ticker></item>";
    ASSERT_HR(S_OK, one.Peek()->ParseElement(xml.c_str(), nullptr, false));
    const auto first = cg_->TickerContentEntries(one.Peek(), nullptr);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(std::u16string(expected), first[0].addType);
  }
  // What the description brings and the item takes decides the answer; an item it does not name
  // takes nothing, and a text item no ticker content.
  CGItem* text = ItemWith(u"");
  ASSERT_TRUE(text);
  // The item is passed in directly, so the id "t" in the description does not matter; the text
  // item is refused because it is no ticker.
  EXPECT_EQ(0, cg_->TickerContentApply(node.Peek(), text, nullptr, 0.5));
  CComBSTR tickerId;
  ASSERT_HR(S_OK, cg_->TickerAddNew(CComBSTR(u"type='crawl'"), 0, 0, 400, 40, 0, 1, &tickerId));
  CGItem* item = cg_->FindItem(tickerId.m_str);
  ASSERT_TRUE(item);
  // The answer tells what was applied: 1 for ticker content, 2 for the block below, 0 for nothing.
  EXPECT_EQ(1, cg_->TickerContentApply(node.Peek(), item, nullptr, 0.5));
  XMLNodePtr block = XMLParse::XMLNodeNew(u"x");
  ASSERT_HR(S_OK, block.Peek()->ParseElement(u"<item><block><line><text>a</text></line></block></item>", nullptr, false));
  EXPECT_EQ(2, cg_->TickerContentApply(block.Peek(), item, nullptr, 0.5));
  // Without an item the generator has to look one up by the description's id.
  EXPECT_EQ(0, cg_->TickerContentApply(node.Peek(), nullptr, nullptr, 0.5)) << "no item 't'";
  XMLNodePtr empty = XMLParse::XMLNodeNew(u"x");
  EXPECT_EQ(0, cg_->TickerContentApply(empty.Peek(), item, nullptr, 0.5));
}

// ---- feeds from the web server ----

class CharGenFeedTest : public CharGenLiveContentTest {
 protected:
  // The directory has to exist before the server starts on it. The generator comes first, and
  // TearDown runs the other way round: the server stops before the generator goes.
  void SetUp() override {
    CharGenLiveContentTest::SetUp();
    site_ = Dir() / "site";
    fs::create_directories(site_);
    ASSERT_TRUE(server_.Start(site_));
  }
  void TearDown() override {
    server_.Stop();
    CharGenLiveContentTest::TearDown();
  }
  std::u16string Url(const std::string& path) const { return ToUtf16(server_.Url(path)); }
  // Each item of the feed through the template; the lines made, written as XML.
  std::vector<std::u16string> Lines(CoXMLNode* feed, const std::u16string& templ) {
    // The template is parsed once and used for each item in turn, so the expected lines also show
    // that filling it for one item leaves no trace in the next.
    XMLNodePtr t = XMLParse::XMLNodeNew(u"rss-item");
    EXPECT_HR(S_OK, t.Peek()->ParseElement(templ.c_str(), nullptr, false));
    std::vector<std::u16string> out;
    for (const XMLNodePtr& item : Elements(Child(feed, u"content").Peek())) {
      XMLNodePtr line = XMLParse::XMLNodeNew(u"line");
      cg_->RSSItemToTicker(t.Peek(), item.Peek(), line.Peek(), -1);
      out.push_back(Saved(line.Peek()));
    }
    return out;
  }

  // The root of the server: a file written to site_ / "feed.txt" is requested as "/feed.txt".
  fs::path site_;
  corvane::test::HttpServer server_;
};

TEST_F(CharGenFeedTest, AFeedFromTheServerGivesItsItemsThroughTheTemplate) {
  // The items differ in where a picture comes from: an image enclosure, a media:content address,
  // an img tag inside escaped HTML, and an enclosure that is audio and so must not count as a
  // picture.
  Write(site_ / "feed.txt",
        "<?xml version='1.0' encoding='UTF-8'?><rss version='2.0' xmlns:media='http://search.yahoo.com/mrss/'>"
        "<channel><title>Evening</title><ttl>5</ttl>"
        "<item><title>One</title><description>First &amp; foremost</description>"
        "<enclosure url='http://pics/one.jpg' type='image/jpeg'/></item>"
        "<item><title>Two</title><description>See #logo# now</description><media:content url='http://pics/two.png'/>"
        "</item>"
        "<item><title>Three</title><description>&lt;p&gt;&lt;img src='http://pics/three.png'/&gt;Third&lt;/p&gt;"
        "</description></item>"
        "<item><title>Four</title><enclosure url='http://a/four.mp3' type='audio/mpeg'/></item>"
        "</channel></rss>");
  XMLNodePtr feed;
  std::u16string file;
  ASSERT_TRUE(Content(Url("/feed.txt"), feed, 0, &file)) << "an address is a feed whatever its extension";
  EXPECT_EQ(u"rss-feed", Name(feed.Peek()));
  EXPECT_EQ(Url("/feed.txt"), file);
  // A single request: the content is not fetched once to find out its kind and again to read it.
  EXPECT_EQ(1, server_.Requests("/feed.txt"));
  const std::u16string templ =
      u"<rss-item><image indent='2'/><block><title style='uppercase'/><description word-break='true'/></block></rss-item>";
  // The template's attributes carry over to the elements made from it, and parts the item lacks
  // are left out: "Four" has neither picture nor description, so its line holds just the title.
  // Without the links setting "#logo#" stays plain text.
  EXPECT_EQ((std::vector<std::u16string>{
                u"<line><img indent='2' path='http://pics/one.jpg'/><block><text style='uppercase'>One</text>"
                u"<text word-break='true'>First &amp; foremost</text></block></line>",
                u"<line><img indent='2' path='http://pics/two.png'/><block><text style='uppercase'>Two</text>"
                u"<text word-break='true'>See #logo# now</text></block></line>",
                u"<line><img indent='2' path='http://pics/three.png'/><block><text style='uppercase'>Three</text>"
                u"<text word-break='true'>Third</text></block></line>",
                u"<line><block><text style='uppercase'>Four</text></block></line>"}),
            Lines(feed.Peek(), templ));

  // Without an "image" in the template the pictures of the texts stay.
  EXPECT_EQ(u"<line><block><line><img src='http://pics/three.png'/>Third</line></block></line>",
            Lines(feed.Peek(), u"<rss-item><block><description/></block></rss-item>")[2]);

  // The setting acts when the template is filled, not when the feed is read, so the same feed node
  // is used again without a new request.
  cg_->Settings().Set(u"RSS.IgnoreImage", u"1");
  const std::vector<std::u16string> plain = Lines(feed.Peek(), templ);
  ASSERT_EQ(4u, plain.size());
  for (const std::u16string& line : plain) EXPECT_EQ(std::u16string::npos, line.find(u"<img")) << Narrow(line);

  // Pictures are allowed again first, as the next expectation contains two of them.
  cg_->Settings().Set(u"RSS.IgnoreImage", u"0");
  cg_->Settings().Set(u"RSS.UseSharpForLinks", u"1");
  // "See #logo# now" is cut at the marks into text, image and text, wrapped in a line of their
  // own. The name between the marks becomes the "ref-id", "logo.png" is made from it as the path,
  // and the template's "word-break" is repeated on each part.
  EXPECT_EQ(u"<line><img indent='2' path='http://pics/two.png'/><block><text style='uppercase'>Two</text>"
            u"<line word-break='true'><text word-break='true'>See </text><img ref-id='logo' path='logo.png' "
            u"word-break='true'/><text word-break='true'> now</text></line></block></line>",
            Lines(feed.Peek(), templ)[1]);
}

}  // namespace
