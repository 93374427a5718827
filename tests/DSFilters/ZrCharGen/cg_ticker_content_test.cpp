// Ticker content through TickerAddContent: texts line by line, files with their tracking, an RSS
// feed from a local server with the built-in templates, CSV records, the line groups of a crawl;
// the tracked-content check thread stepped through its wait; AddNewItem's block content.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxClock.h"
#include "CharGenSyncTest.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/Servers.h"

namespace {

namespace fs = std::filesystem;
using CGItem = CCoCharGen::CCGItem;
using corvane::win::ToUtf16;

// A null BSTR is a valid empty string, but constructing a std::u16string from a null pointer is
// not allowed.
std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

// The events OnCGEvent brings, as "type:param".
class Events : public CRefCounted<Events, IZrCharGenCallback> {
 public:
  STDMETHOD(OnFrame)(LONGLONG, DOUBLE, LONG, LONG) override { return S_OK; }
  STDMETHOD(OnEndOfClip)(LONGLONG, BSTR) override { return S_OK; }
  STDMETHOD(OnTransitionDone)(LONGLONG, BSTR, VARIANT_BOOL) override { return S_OK; }
  STDMETHOD(OnFlashCallback)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  // Events may come from the check thread while the test thread reads the list, so both sides take
  // the lock. Just the type is kept.
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR, BSTR type, BSTR) override {
    std::lock_guard<std::mutex> lock(lock_);
    heard_.push_back(Text(type));
    return S_OK;
  }
  // Returns a copy, so the caller can search it after the lock is released while further events
  // arrive.
  std::vector<std::u16string> Heard() {
    std::lock_guard<std::mutex> lock(lock_);
    return heard_;
  }

 private:
  std::mutex lock_;
  std::vector<std::u16string> heard_;
};

// The check thread's wait, stepped by the test: each wait notes its time and returns when the
// test steps it (a check follows) or when the thread is woken to stop.
class SteppedWait {
 public:
  // Stands in for the real wait on the check thread. The time asked for is noted but never slept:
  // the call returns WAIT_TIMEOUT, as if the period had run out, once Step sets the flag, or
  // WAIT_OBJECT_0 when the wake handle is signalled.
  DWORD Wait(HANDLE wake, DWORD ms) {
    std::unique_lock<std::mutex> lock(lock_);
    // A new entry also tells Step that the check before it has finished, since the thread comes
    // back here after each check.
    waits_.push_back(ms);
    changed_.notify_all();
    while (!step_) {
      // The lock is let go during the 5 ms poll; held, it would keep Step from ever setting the
      // flag.
      lock.unlock();
      if (WaitForSingleObject(wake, 5) == WAIT_OBJECT_0) return WAIT_OBJECT_0;
      lock.lock();
    }
    // Cleared at once so that one step lets exactly one check through.
    step_ = false;
    return WAIT_TIMEOUT;
  }
  // Lets one check run and waits until the thread waits again.
  bool Step() {
    std::unique_lock<std::mutex> lock(lock_);
    // Read under the same lock that guards the flag, so the wait that follows the released check
    // cannot slip in before the count is taken.
    const size_t before = waits_.size();
    step_ = true;
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return waits_.size() > before; });
  }
  // Works whether the first wait is still to come or has already happened, because the condition
  // looks at the list and not at the notification alone.
  bool WaitedOnce() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !waits_.empty(); });
  }
  std::vector<DWORD> Waits() {
    std::lock_guard<std::mutex> lock(lock_);
    return waits_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<DWORD> waits_;
  bool step_ = false;
};

class CharGenTickerContentTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(1920, 1080);
  }
  void TearDown() override {
    // The hook is static and shared by all generators, and the function set in it refers to a
    // local of one test. Clearing it here also covers a test that left early on a failed
    // assertion.
    CCoCharGen::CheckWaitSet(nullptr);
    CharGenSyncTest::TearDown();
  }
  // Takes the generator as an argument because the check thread test makes one of its own instead
  // of using the fixture's.
  CGItem* Ticker(CComObject<CCoCharGen>* cg, const char16_t* id, const char16_t* desc) {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg->TickerAddNew(CComBSTR(desc), 0, 0, 800, 200, 0, 1, &name));
    return cg->FindItem(id);
  }
  CGItem* Ticker(const char16_t* id, const char16_t* desc) { return Ticker(cg_, id, desc); }
  // The texts of a line's text members joined by "|".
  static std::u16string LineText(const CGItem* line) {
    // The separator goes in only once there is text before it, so an empty first cell leaves no
    // mark: cells "" and "x" give "x", not "|x".
    std::u16string joined;
    for (const CGItem* cell : line->Members()) {
      // Members that are not real items carry no text of their own and are passed over.
      if (!cell->IsRealItem()) continue;
      const XMLNodePtr text = CGItem::DescriptionChildGet(cell->Node(), u"text");
      CComBSTR value;
      if (text.Peek()) text.Peek()->NodeValueGetStr(value);
      if (!joined.empty()) joined += u"|";
      joined += Text(value);
    }
    return joined;
  }
  // One string per line in member order, so a comparison checks the number of lines, their order
  // and their texts together.
  static std::vector<std::u16string> Lines(const CGItem* ticker) {
    std::vector<std::u16string> lines;
    for (const CGItem* line : ticker->Members())
      if (line->IsRealItem()) lines.push_back(LineText(line));
    return lines;
  }
  // The ticker's stored content entries, as opposed to the lines built from them. Text nodes
  // between the elements are skipped, and a ticker with no content list gives an empty result.
  static std::vector<XMLNodePtr> Entries(const CGItem* ticker) {
    std::vector<XMLNodePtr> entries;
    XMLNodePtr list;
    if (!ticker->Node()->NodeGetByPath(list, u"ticker::content", false) || !list.Peek()) return entries;
    for (int i = 0; i < list.Peek()->ChildCount(); ++i) {
      XMLNodePtr child;
      if (list.Peek()->ChildAt(i, child) && child.Peek() && !child.Peek()->IsText()) entries.push_back(child);
    }
    return entries;
  }
  static std::u16string AttrOf(const XMLNodePtr& node, LPCWSTR name) {
    return XMLParse::PropsStrGetBuf(node.Peek(), name, u"");
  }
  // Binary mode writes the bytes as given, so line breaks and an empty file reach the reader
  // unchanged.
  std::u16string File(const std::string& name, const std::string& text) {
    const fs::path path = Dir() / name;
    std::ofstream(path, std::ios::binary) << text;
    return ToUtf16(path.string());
  }
  // The file rewritten with a modification time a few seconds later.
  void Rewrite(const std::u16string& path, const std::string& text) {
    const fs::path file(corvane::win::ToUtf8(path));
    // The old time is read before writing, and the new one is set after the temporary stream has
    // closed, as writing would replace it. The step of five seconds makes the change visible even
    // when both writes fall within one tick of the file system's clock.
    const auto before = fs::last_write_time(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(file, before + std::chrono::seconds(5));
  }
};

// ---- ticker content ----

TEST_F(CharGenTickerContentTest, MultilineRemoveAllReplacesTheContentLineByLine) {
  CGItem* ticker = Ticker(u"news", u"roll");
  ASSERT_TRUE(ticker);
  // Fills the ticker first, so that the next call has three old lines to remove.
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(u"a\nb\nc"), CComBSTR(u"multiline")));
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), Lines(ticker));
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(u"x\ny\nz\n\nnot this"),
                                        CComBSTR(u"multiline, remove-all")));
  EXPECT_EQ((std::vector<std::u16string>{u"x", u"y", u"z"}), Lines(ticker)) << "up to the first empty line";
  const std::vector<XMLNodePtr> entries = Entries(ticker);
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ(u"multiline, remove-all", AttrOf(entries[0], u"add-param")) << "the first line only";
  // The add type is stored once for the whole addition. Repeated on each entry, "remove-all" would
  // make every line of a refill wipe out the one before it.
  EXPECT_EQ(u"", AttrOf(entries[1], u"add-param"));
  // The ticker is held still while content goes in, so the mark must read "no" again afterwards.
  EXPECT_EQ(u"no", std::u16string(XMLParse::PropsStrGetBuf(ticker->Node(), u"internal::ignore-ticker", u"")));
  EXPECT_HR(ZR_E_NO_ITEM, cg_->TickerAddContent(CComBSTR(u"nothing"), CComBSTR(u"a"), nullptr));
  CComBSTR text(u"plain");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"Plain"), 0, 0, 0, 1, &text));
  // The item is found this time but is no ticker, which gives a different error from an unknown
  // identifier.
  EXPECT_HR(E_INVALIDARG, cg_->TickerAddContent(CComBSTR(u"plain"), CComBSTR(u"a"), nullptr)) << "no ticker";
}

TEST_F(CharGenTickerContentTest, ContentFilesAreTrackedByTheirAddType) {
  CGItem* ticker = Ticker(u"news", u"roll");
  ASSERT_TRUE(ticker);
  const std::u16string txt = File("lines.txt", "first\nsecond");
  struct Case {
    const char16_t* addType;
    // Without a word about tracking a file is tracked with "yes"; "track-time" changes that to
    // "by-time", and "not-track-file" leaves the attribute out. Each case also says "remove-all",
    // so exactly one entry is left to look at.
    const char16_t* track;  // null: none
  } cases[] = {{u"remove-all", u"yes"}, {u"remove-all, track-time", u"by-time"}, {u"remove-all, not-track-file", nullptr}};
  for (const Case& c : cases) {
    ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(txt.c_str()), CComBSTR(c.addType)));
    const std::vector<XMLNodePtr> entries = Entries(ticker);
    ASSERT_EQ(1u, entries.size()) << "remove-all";
    EXPECT_EQ(txt, AttrOf(entries[0], u"path"));
    EXPECT_EQ(c.track ? c.track : u"", AttrOf(entries[0], u"track-file"));
    EXPECT_EQ((std::vector<std::u16string>{u"first", u"second"}), Lines(ticker));
  }
  // An empty file is not an error: the add answers S_FALSE, while a file that cannot be opened
  // answers a failure code.
  EXPECT_HR(S_FALSE, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(File("empty.txt", "").c_str()), nullptr));
  EXPECT_TRUE(FAILED(cg_->TickerAddContent(CComBSTR(u"news"),
                                           CComBSTR(ToUtf16((Dir() / "missing.txt").string()).c_str()), nullptr)))
      << "the read error";
}

TEST_F(CharGenTickerContentTest, ACsvFileGivesALinePerRecord) {
  const fs::path csv = Dir() / "table.csv";
  // The file comes from Python's own csv writer, so the quoting is that of an independent tool.
  // The records hold a comma, doubled quotes and a line break inside a field.
  ASSERT_TRUE(corvane::test::RunCommand(
      "python3 -c \"import csv,sys; w=csv.writer(open(sys.argv[1],'w',newline='')); "
      "w.writerow(['name','note']); w.writerow(['a, b','say \\\"hi\\\"']); w.writerow(['two\\nlines','x'])\" '" +
      csv.string() + "'"));
  CGItem* ticker = Ticker(u"news", u"roll");
  ASSERT_TRUE(ticker);
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(ToUtf16(csv.string()).c_str()), nullptr));
  const std::vector<std::u16string> lines = Lines(ticker);
  // A reader that ended the record at the quoted break would give four lines.
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(u"name|note", lines[0]);
  EXPECT_EQ(u"a, b|say \"hi\"", lines[1]);
  // The break inside the field stays in its cell (the text before it is read here): one record.
  EXPECT_EQ(u"two|x", lines[2]);
}

TEST_F(CharGenTickerContentTest, ACrawlThatMovesByItselfTakesEachAdditionAsALineGroup) {
  // With no pause the crawl never stops between lines, so additions are kept in groups; the
  // distance given here turns up as each group's line spacing.
  CGItem* ticker = Ticker(u"crawl", u"type='crawl' pause='0' distance='0.5'");
  ASSERT_TRUE(ticker);
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"crawl"), CComBSTR(u"one"), nullptr));
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"crawl"), CComBSTR(u"two"), nullptr));
  std::vector<std::u16string> ids;
  for (const CGItem* member : ticker->Members())
    if (member->IsRealItem()) ids.push_back(member->m_cbsItemID.m_str);
  // Two adds give two groups, numbered in order under the ticker's identifier.
  EXPECT_EQ((std::vector<std::u16string>{u"crawl:line-000", u"crawl:line-001"}), ids);
  const CGItem* group = cg_->FindItem(u"crawl:line-000");
  ASSERT_TRUE(group);
  EXPECT_EQ(u"line", std::u16string(XMLParse::PropsStrGetBuf(group->Node(), u"group-type", u"")));
  EXPECT_EQ(u"0.5", std::u16string(XMLParse::PropsStrGetBuf(group->Node(), u"line::spacing", u"")));
  EXPECT_FALSE(group->m_bIgnore);
  // The ticker holds the group and the group holds the line, so the text is one level deeper than
  // in a roll.
  ASSERT_EQ(1u, group->Members().size());
  EXPECT_EQ(u"one", LineText(group->Members()[0]));
}

TEST_F(CharGenTickerContentTest, AFeedFromTheServerGetsTheCrawlTemplatesAndItsTimeToLive) {
  const fs::path site = Dir() / "site";
  fs::create_directories(site);
  std::ofstream(site / "feed.rss") << "<?xml version='1.0'?><rss version='2.0'><channel><title>Channel</title>"
                                      "<ttl>10</ttl><item><title>First</title><description>One</description></item>"
                                      "<item><title>Second</title><description>Two</description></item></channel></rss>";
  corvane::test::HttpServer server;
  ASSERT_TRUE(server.Start(site));
  CGItem* ticker = Ticker(u"feed", u"crawl");
  ASSERT_TRUE(ticker);
  // Taken before the add, and the clock is read again after it: the end time is counted from some
  // moment in between, so it has to lie between the two bounds.
  const LONGLONG before = FileTimeNow();
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"feed"), CComBSTR(ToUtf16(server.Url("/feed.rss")).c_str()), nullptr));
  // The header and both entries come from a single download.
  EXPECT_EQ(1, server.Requests("/feed.rss"));
  XMLNodePtr header, item, rss;
  ASSERT_TRUE(ticker->Node()->NodeGetByPath(rss, u"ticker::rss", false) && rss.Peek());
  ASSERT_TRUE(rss.Peek()->NodeGetByPath(header, u"rss-header", false) && header.Peek());
  ASSERT_TRUE(rss.Peek()->NodeGetByPath(item, u"rss-item", false) && item.Peek());
  // A bare "crawl" is enough to pick the template; no rss element was set up by the test.
  EXPECT_EQ(u"30,0", std::u16string(XMLParse::PropsStrGetBuf(header.Peek(), u"block::title::indent", u"")))
      << "the crawl's header: its title only";
  EXPECT_EQ(u"true", std::u16string(XMLParse::PropsStrGetBuf(rss.Peek(), u"ttl-update", u"")));
  EXPECT_EQ(u"true", std::u16string(XMLParse::PropsStrGetBuf(rss.Peek(), u"rewind-update", u"")));
  const LONGLONG end = _wcstoi64(XMLParse::PropsStrGetBuf(rss.Peek(), u"ttl-end", u"0"), nullptr, 10);
  // The feed asks for 10 minutes: 10 * 60 seconds * 10,000,000 units of 100 ns is 6,000,000,000.
  EXPECT_GE(end, before + 6000000000LL);
  EXPECT_LE(end, FileTimeNow() + 6000000000LL);
  EXPECT_EQ(3u, Lines(ticker).size()) << "the header and a line per entry, no line group";
  // A time to live past any file time ends at the largest one.
  std::ofstream(site / "far.rss") << "<rss version='2.0'><channel><title>Far</title><ttl>1e300</ttl>"
                                     "<item><title>Only</title></item></channel></rss>";
  // 1e300 minutes cannot be held in 64 bits, so the end time has to be limited before it is
  // converted, not wrapped round to a time in the past.
  CGItem* far = Ticker(u"far", u"crawl");
  ASSERT_TRUE(far);
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"far"), CComBSTR(ToUtf16(server.Url("/far.rss")).c_str()), nullptr));
  ASSERT_TRUE(far->Node()->NodeGetByPath(rss, u"ticker::rss", false) && rss.Peek());
  EXPECT_EQ(std::numeric_limits<LONGLONG>::max(),
            _wcstoi64(XMLParse::PropsStrGetBuf(rss.Peek(), u"ttl-end", u"0"), nullptr, 10));
  server.Stop();
}

// A failed add leaves the ticker running with what it had: it stands still only while an add
// is under way.
TEST_F(CharGenTickerContentTest, AFailedAddLeavesTheTickerRunning) {
  CGItem* ticker = Ticker(u"news", u"roll");
  ASSERT_TRUE(ticker);
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(u"kept"), nullptr));
  struct Case {
    std::u16string content;
    // A test for the result instead of a fixed code: the empty file must answer exactly S_FALSE,
    // while for the missing one any failure will do.
    bool (*answer)(HRESULT);
  } cases[] = {{File("empty.txt", ""), [](HRESULT hr) { return hr == S_FALSE; }},
               {ToUtf16((Dir() / "missing.txt").string()), [](HRESULT hr) { return FAILED(hr); }}};
  for (const Case& c : cases) {
    const HRESULT hr = cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(c.content.c_str()), nullptr);
    EXPECT_TRUE(c.answer(hr)) << std::hex << hr;
    // Checked after both kinds of failure, since each leaves the add by a different path.
    EXPECT_EQ(u"no", std::u16string(XMLParse::PropsStrGetBuf(ticker->Node(), u"internal::ignore-ticker", u"")))
        << corvane::win::ToUtf8(c.content);
    EXPECT_EQ((std::vector<std::u16string>{u"kept"}), Lines(ticker));
  }
}

// A feed's header line goes in with no add type: with "remove-first" each entry's line takes the
// ticker's first line away, the header none.
TEST_F(CharGenTickerContentTest, AFeedsHeaderLineTakesNoAddType) {
  CGItem* ticker = Ticker(u"news", u"roll");
  ASSERT_TRUE(ticker);
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(u"a\nb"), CComBSTR(u"multiline")));
  const std::u16string feed = File("one.rss", "<rss version='2.0'><channel><title>Channel</title>"
                                              "<item><title>Entry</title></item></channel></rss>");
  // The ticker holds a and b. The header joins at the end and removes nothing, then the entry
  // takes a away, leaving b, header, entry. Had the header taken the add type too, b would be gone
  // as well and two lines would remain.
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(feed.c_str()), CComBSTR(u"remove-first")));
  const std::vector<std::u16string> lines = Lines(ticker);
  ASSERT_EQ(3u, lines.size()) << "b, the header line and the entry's line";
  EXPECT_EQ(u"b", lines[0]);
}

// Every line starts with the separator the ticker names (a reference to the line's copy of it), a
// feed's header line as well.
TEST_F(CharGenTickerContentTest, EveryLineStartsWithTheSeparator) {
  CComBSTR sep(u"sep");
  // Added hidden: the item serves as a pattern, and the lines show their copies of it.
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"|"), 0, 0, 0, 0, &sep));
  CGItem* ticker = Ticker(u"news", u"type='roll' separator-id='sep'");
  ASSERT_TRUE(ticker);
  const std::u16string feed = File("two.rss", "<rss version='2.0'><channel><title>Channel</title>"
                                              "<item><title>One</title></item><item><title>Two</title></item>"
                                              "</channel></rss>");
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(feed.c_str()), nullptr));
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"news"), CComBSTR(u"plain"), nullptr));
  // The walk uses plain pointers to members and their references, so the items must not change
  // until it ends.
  std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
  std::vector<std::u16string> firsts;
  for (const CGItem* line : ticker->Members()) {
    if (!line->IsRealItem()) continue;
    const std::vector<CGItem*> cells = line->Members();
    // The first cell is not the separator itself but a reference; what it refers to is the line's
    // own copy, whose identifier has the line number between the ticker's and the separator's. A
    // line without one is noted as "none", so the list still has one entry per line.
    const CGItem* ref = cells.empty() ? nullptr : cells.front()->RefItem();
    firsts.push_back(ref ? std::u16string(ref->m_cbsItemID.m_str) : u"none");
  }
  EXPECT_EQ((std::vector<std::u16string>{u"news:000:sep", u"news:001:sep", u"news:002:sep", u"news:003:sep"}), firsts)
      << "the header, two entries and the plain line";
}

// A feed read again counts its time to live from this read; the "rss" element a ticker gets is
// its second child.
TEST_F(CharGenTickerContentTest, AFeedReadAgainCountsItsTimeToLiveAnew) {
  CGItem* ticker = Ticker(u"feed", u"roll");
  ASSERT_TRUE(ticker);
  XMLNodePtr element, own;
  ASSERT_TRUE(ticker->Node()->NodeGetByPath(element, u"ticker", false) && element.Peek());
  // Creates a first child before the feed is read. Without it, "rss" in second place could not be
  // told from "rss" simply put at the end or the start.
  ASSERT_TRUE(element.Peek()->NodeGetByPath(own, u"default-text", true) && own.Peek());
  const std::u16string feed = File("ttl.rss", "<rss version='2.0'><channel><title>Channel</title><ttl>10</ttl>"
                                              "<item><title>Entry</title></item></channel></rss>");
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"feed"), CComBSTR(feed.c_str()), nullptr));
  std::vector<std::u16string> names;
  for (int i = 0; i < element.Peek()->ChildCount(); ++i) {
    XMLNodePtr child;
    if (!element.Peek()->ChildAt(i, child) || !child.Peek() || child.Peek()->IsText()) continue;
    CComBSTR name;
    child.Peek()->NameGet(name);
    names.push_back(Text(name));
  }
  // "content" comes after "rss", so the feed's element was placed behind the first child and not
  // at the end.
  EXPECT_EQ((std::vector<std::u16string>{u"default-text", u"rss", u"content"}), names);
  XMLNodePtr rss;
  ASSERT_TRUE(element.Peek()->NodeGetByPath(rss, u"rss", false) && rss.Peek());
  // An end time that long ago makes the check below fail if the second read keeps the old value.
  // The pointer is used again afterwards, so the read has to update this same element.
  XMLParse::PropsStringSet(rss.Peek(), u"ttl-end", u"1", true, false);  // long past
  const LONGLONG before = FileTimeNow();
  ASSERT_HR(S_OK, cg_->TickerAddContent(CComBSTR(u"feed"), CComBSTR(feed.c_str()), CComBSTR(u"remove-all")));
  EXPECT_GE(_wcstoi64(XMLParse::PropsStrGetBuf(rss.Peek(), u"ttl-end", u"0"), nullptr, 10), before + 6000000000LL);
}

// ---- tracked content ----

TEST_F(CharGenTickerContentTest, TheCheckThreadRunsEveryCheckPeriodAndRefillsChangedTickers) {
  EXPECT_FALSE(cg_->CheckThreadRunning()) << "CheckFile.Sec 0: no thread";
  SteppedWait stepped;
  // Set before the generator is created, because its check thread starts during creation and waits
  // at once.
  CCoCharGen::CheckWaitSet([&stepped](HANDLE wake, DWORD ms) { return stepped.Wait(wake, ms); });
  const DWORD period = 2;
  // The period is read when a generator is created, so the fixture's own one, made earlier, stays
  // without a thread.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kCharGenRegistryKey, u"CheckFile.Sec", REG_DWORD, &period, 4));
  CComObject<CCoCharGen>* cg = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg));
  cg->AddRef();
  EXPECT_TRUE(cg->CheckThreadRunning());
  // Step needs the thread to be waiting already.
  ASSERT_TRUE(stepped.WaitedOnce());
  CComPtr<Events> events = Events::Make();
  ASSERT_HR(S_OK, cg->AddCallback(events, 1));
  CGItem* ticker = Ticker(cg, u"news", u"roll");
  ASSERT_TRUE(ticker);
  const std::u16string txt = File("tracked.txt", "one");
  // "track-time" follows the file by its modification time, which Rewrite moves forward.
  ASSERT_HR(S_OK, cg->TickerAddContent(CComBSTR(u"news"), CComBSTR(txt.c_str()), CComBSTR(u"track-time")));
  EXPECT_EQ(std::vector<std::u16string>{u"one"}, Lines(ticker));
  // A check with nothing changed comes first, so the refill after the rewrite is known to be
  // caused by the rewrite.
  ASSERT_TRUE(stepped.Step());
  EXPECT_EQ(std::vector<std::u16string>{u"one"}, Lines(ticker)) << "nothing changed";
  Rewrite(txt, "two\nthree");
  ASSERT_TRUE(stepped.Step());
  EXPECT_EQ((std::vector<std::u16string>{u"two", u"three"}), Lines(ticker));
  const std::vector<std::u16string> heard = events->Heard();
  EXPECT_NE(heard.end(), std::find(heard.begin(), heard.end(), u"TickerModified"));
  const std::vector<DWORD> waits = stepped.Waits();
  // The number of checks is left open; what matters is that each wait asked for the 2 seconds from
  // the registry, 2000 ms.
  EXPECT_EQ(std::vector<DWORD>(waits.size(), 2000), waits);
  cg->RemoveCallback(events);
  // The last reference goes while the stepped wait is still in scope, since the check thread calls
  // into it until it stops.
  cg->Release();
}

TEST_F(CharGenTickerContentTest, ARefillTakesEachEntryWithItsAddTypeTheFirstReplacing) {
  CGItem* ticker = Ticker(u"news", u"roll");
  ASSERT_TRUE(ticker);
  XMLNodePtr list;
  ASSERT_TRUE(ticker->Node()->NodeGetByPath(list, u"ticker::content", true));
  // The entries are parsed in a detached element and then copied over the ticker's list, so no
  // line exists for them until the update builds it.
  XMLNodePtr entries = XMLParse::XMLNodeNew(u"content");
  ASSERT_HR(S_OK, entries.Peek()->ParseElement(u"<content><content-item value='first' add-param='multiline, remove-all'/>"
                                               u"<content-item>x<br/>y<tab/>z</content-item>"
                                               u"</content>",
                                               nullptr, false));
  entries.Peek()->CopyTo(list.Peek(), false, eVxUT_ClearDest);
  // S_FALSE is what a completed refill answers here, not a sign that nothing was done; the entries
  // and lines below show the result.
  EXPECT_HR(S_FALSE, cg_->TrackedContentUpdate(u"news"));
  const std::vector<XMLNodePtr> now = Entries(ticker);
  ASSERT_EQ(2u, now.size());
  EXPECT_EQ(u"remove-all", AttrOf(now[0], u"add-param")) << "the first replaces what the ticker held";
  EXPECT_EQ(u"", AttrOf(now[1], u"add-param"));
  const std::vector<std::u16string> lines = Lines(ticker);
  // One line from the first entry and two from the second, as the break tag in its markup splits
  // it.
  ASSERT_EQ(3u, lines.size()) << "the inner markup's break made two lines";
  EXPECT_EQ(u"first", lines[0]);
  EXPECT_EQ(u"x", lines[1]);
  // Compares the first character alone, leaving open what the tab and the text behind it become.
  EXPECT_EQ(u'y', lines[2].front());
  EXPECT_HR(ZR_E_NO_ITEM, cg_->TrackedContentUpdate(u"missing"));

  // "multiline" on the first entry is kept, with "remove-all" added.
  entries.Peek()->ParseElement(u"<content><content-item value='a' add-param='multiline'/></content>", nullptr, false);
  // The copy clears the list first, so the entries left by the update above play no part in this
  // one.
  entries.Peek()->CopyTo(list.Peek(), false, eVxUT_ClearDest);
  cg_->TrackedContentUpdate(u"news");
  ASSERT_EQ(1u, Entries(ticker).size());
  EXPECT_EQ(u"multiline, remove-all", AttrOf(Entries(ticker)[0], u"add-param"));
}

TEST_F(CharGenTickerContentTest, ATrackedFileIsRebuiltOverItsTransitionTime) {
  const std::u16string txt = File("block.txt", "one\ntwo");
  CComBSTR id;
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(txt.c_str()), 0, 0, 0, 1, &id));
  CGItem* block = cg_->FindItem(id);
  ASSERT_TRUE(block);
  // A text file added as an item is tracked without being asked to, and its path is kept for the
  // later reads.
  EXPECT_EQ(txt, std::u16string(XMLParse::PropsStrGetBuf(block->Node(), u"track-file::path", u"")));
  EXPECT_EQ(2u, block->Members().size());
  auto framesToShow = [&]() {
    int frames = 0;
    // The limit of 200 frames, 8 seconds at 25 per second, turns a transition that never ends into
    // a failed comparison instead of an endless loop.
    while (block->m_transition.running && frames < 200) {
      Frame();
      ++frames;
    }
    return frames;
  };
  Rewrite(txt, "three\nfour\nfive");
  EXPECT_HR(S_FALSE, cg_->TrackedContentUpdate(id));
  // Counted before any frame has run: the new lines are in place at once, while the transition to
  // them is still to be played.
  EXPECT_EQ(3, block->GetRealItemsCount());
  // With no time set the change takes half a second, and a frame lasts 40 ms: 500 / 40 is 12.5, so
  // 12 to 14 frames pass.
  EXPECT_NEAR(13, framesToShow(), 1) << "500 ms";
  // The attribute is in seconds: 2 gives 2000 ms, or 50 frames.
  XMLParse::PropsStringSet(block->Node(), u"block::transition-time", u"2", true, false);
  Rewrite(txt, "six");
  EXPECT_HR(S_FALSE, cg_->TrackedContentUpdate(id));
  EXPECT_NEAR(50, framesToShow(), 1) << "2000 ms";
}

// ---- AddNewItem ----

TEST_F(CharGenTickerContentTest, AddNewItemMakesABlockGroupOfBlockContent) {
  CComBSTR id;
  // Position and opacity come from the block's own attributes, although the call passes 0 for both
  // coordinates.
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<block h-pos='100' v-pos='50' alpha='50%'><line>One</line><line>Two</line>"
                                           u"<line>Three</line></block>"),
                                  0, 0, 0, 1, &id));
  // The identifier went in null, so one was generated from the content's kind; the named line
  // below keeps the one it was given.
  EXPECT_EQ(u"block-000", Text(id));
  CGItem* block = cg_->FindItem(id);
  ASSERT_TRUE(block);
  EXPECT_EQ(u"block", std::u16string(XMLParse::PropsStrGetBuf(block->Node(), u"group-type", u"")));
  EXPECT_EQ(3u, block->Members().size());
  EXPECT_DOUBLE_EQ(100, block->m_cgProps.ptPos.x);
  EXPECT_DOUBLE_EQ(50, block->m_cgProps.ptPos.y);
  // 50% of 255 is 127.5; the tolerance accepts that value as well as 128.
  EXPECT_NEAR(128, block->m_cgProps.dblAlpha, 0.5);
  EXPECT_TRUE(block->m_cgProps.bShowItem);
  // The markup names no effects, so these two are defaults given to a new block.
  EXPECT_EQ(u"right", std::u16string(XMLParse::PropsStrGetBuf(block->Node(), u"on-show", u"")));
  EXPECT_EQ(u"left", std::u16string(XMLParse::PropsStrGetBuf(block->Node(), u"on-hide", u"")));
  CComBSTR named(u"lower");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<line><text>A</text><text>B</text></line>"), 10, 20, 0, 0, &named));
  EXPECT_EQ(u"lower", Text(named));
  ASSERT_TRUE(cg_->FindItem(u"lower"));
  // The show argument was 0 here and 1 for the block above, which covers both values.
  EXPECT_FALSE(cg_->FindItem(u"lower")->m_cgProps.bShowItem);
}

}  // namespace
