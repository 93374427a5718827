// The generator's per-frame pass on frame times the tests choose: the basic schedule's window, the
// timelines' cycles, compositions due, OnFrame and its wait, automatic blinking, and the drawing of
// an item into each picture format, by field.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "XML/XMLMarkup.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/registry.h"
#include "win/utf.h"

namespace {

using corvane::test::LogCapture;
using CGItem = CCoCharGen::CCGItem;

// 1/16 s frames keep every window edge exact in binary.
constexpr LONGLONG kFrame = 625000;
// One frame in seconds: 625000 units of 100 ns are 0.0625 s. Schedule and timeline keys are in
// seconds while OnSampleTime takes 100 ns units, so both constants must change together, along
// with the 16.0 rate in Video.
constexpr double kFrameSec = 0.0625;

// Drives the inherited generator cg_ by hand: a test sets the video up, queues something, then
// steps frame by frame. No clock is involved except in the wait test, so results depend only on
// the frame numbers passed in.
class CharGenPassTest : public CharGenSyncTest {
 protected:
  // The timing is set after MixingStart so that frames last kFrame with the interlace asked for.
  // An ASSERT in here leaves only this helper; the calling test goes on after a failure.
  void Video(const char16_t* format, LONG width, LONG height, eCG_Interlace interlace = eCGI_Progressive) {
    CComBSTR name(format);
    CG_VIDEO_PROPS video{16.0, name, width, height, interlace, 0, 0};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
    ASSERT_HR(S_OK, cg_->MixingStart());
    cg_->OutputTimingSet(interlace, kFrame);
  }
  // Runs one whole frame: first the timing pass, then the overlay pass at the same time. The
  // picture pointer is null, so a test that looks at pixels calls OverlayItems itself with a
  // buffer.
  void Frame(int n) {
    ASSERT_HR(S_OK, cg_->OnSampleTime(n * kFrame));
    ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), nullptr, n * kFrame, 0, nullptr, nullptr));
  }
  static CGTask Task(const char16_t* name) {
    CGTask task;
    task.bsComposition = name;
    return task;
  }
  // The compositions of the queued tasks, in order.
  static std::vector<std::string> Scheduled(LogCapture& log) {
    std::vector<std::string> names;
    // The log is the only witness of what was queued, so the helpers depend on the wording of this
    // line. The 12 skips "Composition:" and the name ends at the next parenthesis:
    // "Composition:lower-third(Layer:news)" gives "lower-third".
    for (const std::u16string& line : log.Matching(u"AddTask() - SCHEDULE Composition:")) {
      const size_t from = line.find(u"Composition:") + 12;
      names.push_back(corvane::test::Narrow(line.substr(from, line.find(u'(', from) - from)));
    }
    return names;
  }
  std::u16string AddPicture(const char* colour, int size, double x, double y) {
    CComBSTR id;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the result may be the empty string.
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(Png(colour, size).c_str()), x, y, 0, 1, &id));
    return id.m_str ? std::u16string(id.m_str) : u"";
  }
  // An item from a description under the identifier asked for.
  CGItem* Add(const char16_t* desc, const char16_t* id, LONG show) {
    CComBSTR name(id);
    // The identifier goes in through the same variable the call can write to. The item is then
    // looked up under the name asked for, so a generator that chose another name would show up as
    // a failed lookup.
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc), 0, 0, 0, show, &name));
    return cg_->FindItem(id);
  }
};

TEST_F(CharGenPassTest, BasicScheduleRunsTasksOfTheFrameWindowAndDropsOlderOnes) {
  Video(u"UYVY", 64, 32);
  LogCapture log;
  {
    // The inner scope gives the lock back before the frames run, so the pass is not entered with
    // the schedule held by the test.
    std::lock_guard<std::recursive_mutex> lock(cg_->ScheduleLock());
    // Frame 2 covers 0.125 s up to, but not including, 0.1875 s. The entries at 0.125 and 0.135
    // fall inside; the one at 0.1875 sits exactly on the end and belongs to frame 3.
    cg_->BasicSchedule().emplace(2 * kFrameSec, Task(u"at-start"));
    cg_->BasicSchedule().emplace(2 * kFrameSec + 0.01, Task(u"inside"));
    cg_->BasicSchedule().emplace(3 * kFrameSec, Task(u"next-frame"));
  }
  Frame(0);
  Frame(1);
  EXPECT_TRUE(Scheduled(log).empty());
  {
    std::lock_guard<std::recursive_mutex> lock(cg_->ScheduleLock());
    // 0.03125 s lies in the window of frame 0, which has already passed. Frame 2 must drop this
    // entry without queueing it, so its name is absent from the lists below.
    cg_->BasicSchedule().emplace(0.5 * kFrameSec, Task(u"late"));  // before the last window
  }
  Frame(2);
  EXPECT_EQ((std::vector<std::string>{"at-start", "inside"}), Scheduled(log));
  Frame(3);
  EXPECT_EQ((std::vector<std::string>{"at-start", "inside", "next-frame"}), Scheduled(log));
  std::lock_guard<std::recursive_mutex> lock(cg_->ScheduleLock());
  EXPECT_TRUE(cg_->BasicSchedule().empty()) << "run entries and the late one are gone";
  // The log rounds to three digits, so the end 0.1875 reads 0.188. The square bracket and the
  // parenthesis mark the half-open window; only "at-start" has the time 0.125.
  EXPECT_EQ(1u, log.Matching(u"SCHEDULED TIME:0.125 [0.125 - 0.188)").size());
}

TEST_F(CharGenPassTest, RunningTimelineWrapsAtItsCycleAndKeepsItsEntries) {
  Video(u"UYVY", 64, 32);
  LogCapture log;
  {
    std::lock_guard<std::recursive_mutex> lock(cg_->ScheduleLock());
    CGTimeline timeline;
    timeline.bsName = u"loop";
    // A cycle of 0.25 s is four frames, so timeline time is back at 0 on frames 4 and 8.
    timeline.dblCycle = 4 * kFrameSec;
    timeline.eState = eCGTS_Running;
    // Marks the first pass after a start. The entry at -1.0 runs once on that pass and does not
    // come back when the cycle wraps.
    timeline.bJustStarted = true;
    timeline.entries.emplace(-1.0, Task(u"before-start"));
    timeline.entries.emplace(0.0, Task(u"zero"));
    timeline.entries.emplace(2 * kFrameSec, Task(u"half"));
    cg_->Timelines().push_back(timeline);
    // The copy has the same entries and differs only in name and state. If a paused timeline ran,
    // each name would appear twice in the log.
    CGTimeline paused = timeline;
    paused.bsName = u"paused";
    paused.eState = eCGTS_Paused;
    cg_->Timelines().push_back(paused);
  }
  for (int n = 0; n < 9; ++n) Frame(n);
  // Frame by frame: 0 gives "before-start" and "zero", 2 gives "half", 4 "zero", 6 "half" and 8
  // "zero" again.
  EXPECT_EQ((std::vector<std::string>{"before-start", "zero", "half", "zero", "half", "zero"}), Scheduled(log));
  std::lock_guard<std::recursive_mutex> lock(cg_->ScheduleLock());
  // Unlike the basic schedule, which erases what it has run, a timeline must keep its entries, or
  // the second cycle would be empty.
  EXPECT_EQ(3u, cg_->Timelines()[0].entries.size());
}

TEST_F(CharGenPassTest, PendingCompositionsQueueDisplayThenExit) {
  Video(u"UYVY", 64, 32);
  LogCapture log;
  {
    // This lock is a plain mutex, not a recursive one like the schedule's. Locking it twice on one
    // thread is undefined, so the scope has to end before any frame that may take it.
    std::lock_guard<std::mutex> lock(cg_->CompositionsLock());
    CGComposition show;
    show.bsName = u"lower-third";
    show.bsLayer = u"news";
    show.llPendingDisplay = 0;
    show.bsParam = u"title::text=Hi";
    // Display and exit are both pending at 0 for this composition. The display wins and cancels
    // the exit; otherwise a third task would be logged and the count of two below would fail.
    show.llPendingExit = 0;
    show.dblIntro = 0.5;
    CGComposition exit;
    exit.bsName = u"bug";
    exit.llPendingExit = 1;
    exit.dblExit = 0.25;
    exit.bsParam = u"logo::text=On";
    cg_->Compositions().push_back(show);
    cg_->Compositions().push_back(exit);
  }
  Frame(0);  // the counter is 0 while this frame's timing runs: nothing is due yet
  EXPECT_TRUE(Scheduled(log).empty());
  Frame(1);
  Frame(2);
  const std::vector<std::u16string> lines = log.Matching(u"AddTask() - SCHEDULE");
  ASSERT_EQ(2u, lines.size());
  // The sign of the logged duration tells the two kinds of task apart: the intro of 0.5 s appears
  // as 0.500, the exit of 0.25 s as -0.250.
  EXPECT_NE(std::u16string::npos, lines[0].find(u"Composition:lower-third(Layer:news) (0.500-"));
  EXPECT_NE(std::u16string::npos, lines[0].find(u"Param:title::text=Hi")) << "the display takes its parameters along";
  EXPECT_NE(std::u16string::npos, lines[1].find(u"Composition:bug(Layer:) (-0.250-"));
  EXPECT_NE(std::u16string::npos, lines[1].find(u"Param:logo::text=On")) << "the exit takes them along too";
  std::lock_guard<std::mutex> lock(cg_->CompositionsLock());
  // -1 means that nothing is pending. Zero could not serve for this, since it is a valid frame
  // counter.
  EXPECT_EQ(-1, cg_->Compositions()[0].llPendingExit) << "a display clears the exit too";
}

// OnFrame's (t, n, n): n counts the calls and adds the time offset in frames.
class FrameClient : public CRefCounted<FrameClient, IZrCharGenCallback> {
 public:
  STDMETHOD(OnFrame)(LONGLONG, DOUBLE time, LONG media, LONG number) override {
    frames.push_back({time, media, number});
    return S_OK;
  }
  STDMETHOD(OnEndOfClip)(LONGLONG, BSTR) override { return S_OK; }
  STDMETHOD(OnTransitionDone)(LONGLONG, BSTR id, VARIANT_BOOL show) override {
    // Keeps the order and direction of transitions in one string each: the item's identifier
    // followed by + when shown or - when hidden.
    transitions.push_back(std::u16string(id) + (show ? u"+" : u"-"));
    return S_OK;
  }
  STDMETHOD(OnFlashCallback)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  struct Seen {
    double time;
    LONG media, number;
  };
  std::vector<Seen> frames;
  std::vector<std::u16string> transitions;
};

TEST_F(CharGenPassTest, OnFrameCarriesTimeAndNumberWithTheOffset) {
  Video(u"UYVY", 64, 32);
  CComPtr<FrameClient> client = FrameClient::Make();
  ASSERT_HR(S_OK, cg_->AddCallback(client, 1));
  // 0.125 s is two frames. The offset moves the numbers reported to the callback but not the time.
  ASSERT_HR(S_OK, cg_->SetTimeOffset(2 * kFrameSec, 0));
  // Starting at frame 100 separates the two values: the time follows the argument (6.25 s), while
  // the number counts calls from 0 and so gives 2, not 102.
  ASSERT_HR(S_OK, cg_->OnSampleTime(100 * kFrame));
  ASSERT_HR(S_OK, cg_->OnSampleTime(101 * kFrame));
  ASSERT_EQ(2u, client->frames.size());
  EXPECT_DOUBLE_EQ(100 * kFrameSec, client->frames[0].time);
  EXPECT_EQ(2, client->frames[0].number) << "call counter 0 plus two frames of offset";
  EXPECT_EQ(2, client->frames[0].media);
  EXPECT_EQ(3, client->frames[1].number);
  ASSERT_HR(S_OK, cg_->RemoveCallback(client));
}

// An event sink whose events window (this thread's) is never pumped: OnFrame stays queued.
class SilentSink : public CRefCounted<SilentSink, IDispatch> {
 public:
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return S_OK; }
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    // The events interface is answered with the object's own IDispatch pointer, as events are
    // delivered through Invoke. Without this answer Advise could not obtain the sink under that
    // identifier.
    if (IsEqualIID(riid, IID_IZrCharGenEvents)) return Answer(static_cast<IDispatch*>(this), ppv);
    return E_NOINTERFACE;
  }
};

TEST_F(CharGenPassTest, UnansweredOnFrameWaitsItsMaximumAndStopReleasesIt) {
  Video(u"UYVY", 64, 32);
  cg_->EventsSyncSet(false);  // queued, not fired on this thread
  CComPtr<SilentSink> sink = SilentSink::Make();
  DWORD cookie = 0;
  ASSERT_HR(S_OK, cg_->Advise(sink, &cookie));
  CComQIPtr<IZrProperties> props(cg_->GetUnknown());
  ASSERT_HR(S_OK, props->SetZrProps(CComBSTR(u"OnFrameEvent.MaxWait"), CComBSTR(u"40")));
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, cg_->OnSampleTime(0));
  // One millisecond less than the maximum leaves room for timer granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(39));
  EXPECT_EQ(1u, log.Matching(u"BEGIN EVENT WAIT (40)").size());
  // 258 is WAIT_TIMEOUT: nobody answered the queued event, so the wait ran to its end. The 0
  // expected after the stop is WAIT_OBJECT_0, a wait ended by a signal.
  EXPECT_EQ(1u, log.Matching(u"WARNING !!! CCoCharGen::OnSampleTime - WAIT DONE res = 258").size());

  // Ten minutes cannot run out during the test, so the second wait can end in time only if
  // MixingStop releases it.
  ASSERT_HR(S_OK, props->SetZrProps(CComBSTR(u"OnFrameEvent.MaxWait"), CComBSTR(u"600000")));
  // The call blocks, so it needs its own thread while this one issues the stop.
  std::thread frame([&] { cg_->OnSampleTime(kFrame); });
  // The stop must come after the wait has begun, and the log line is the sign of that. Stopping
  // earlier would not exercise the release of a waiting frame.
  ASSERT_TRUE(corvane::test::Eventually([&] { return log.Matching(u"BEGIN EVENT WAIT (600000)").size() == 1; }));
  ASSERT_HR(S_OK, cg_->MixingStop());
  // Joining comes before the last check, because the closing log line is written by that thread as
  // its wait ends.
  frame.join();
  EXPECT_EQ(1u, log.Matching(u"OnSampleTime - WAIT DONE res = 0").size());
}

TEST_F(CharGenPassTest, AutoBlendShowsHidesAndRestartsItsCycle) {
  Video(u"UYVY", 64, 32);
  CComPtr<FrameClient> client = FrameClient::Make();
  ASSERT_HR(S_OK, cg_->AddCallback(client, 1));
  CComBSTR id;
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"Blink"), 0, 0, 0, 0, &id));
  CGItem* item = cg_->FindItem(id);
  // The numbers give the expected frames: 10 of ramp and 50 of hold end at 60, where hiding
  // begins; another 10 of ramp and 20 hidden end at 90, where the count restarts. The new showing
  // is then seen on frame 91.
  item->m_autoBlend = {true, 0, 10, 50, 20, true, false, 0};
  std::vector<int> flips;
  bool shown = item->Shown();
  bool hiddenAfterRamp = false;
  // 105 frames go past the second showing at 91 but stop well before the next hiding, which would
  // come about 60 frames after the restart. That is why exactly three flips and three transitions
  // are expected.
  for (int n = 0; n < 105; ++n) {
    Frame(n);
    // Shown() turns false as soon as hiding starts at 60, while bShowItem stays set until the ramp
    // is over at 70. Frame 75 lies after that and before the next showing.
    if (n == 75) hiddenAfterRamp = item->m_cgProps.bShowItem == 0;
    if (item->Shown() != shown) {
      shown = !shown;
      flips.push_back(n);
    }
  }
  EXPECT_EQ((std::vector<int>{0, 60, 91}), flips) << "shown at counter 0, hidden at 60, counted again from 90";
  EXPECT_TRUE(hiddenAfterRamp) << "hidden once its ten frames of ramp ended";
  EXPECT_EQ((std::vector<std::u16string>{id.m_str + std::u16string(u"+"), id.m_str + std::u16string(u"-"),
                                         id.m_str + std::u16string(u"+")}),
            client->transitions);
  ASSERT_HR(S_OK, cg_->RemoveCallback(client));
}

TEST_F(CharGenPassTest, DelayedShowHidesAfterItsPeriod) {
  Video(u"UYVY", 64, 32);
  CComBSTR id;
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"Later"), 0, 0, 0, 0, &id));
  CGItem* item = cg_->FindItem(id);
  item->m_delayedShow = {3, 0, 2, 0};  // shown at frame 3, hidden two frames later
  std::vector<int> shownAt;
  for (int n = 0; n < 8; ++n) {
    Frame(n);
    // Records the generator's own counter and not n, since the due frame is compared with that
    // counter. Shown from 3 for two frames gives 3 and 4, and nothing at 5.
    if (item->m_cgProps.bShowItem) shownAt.push_back(static_cast<int>(cg_->FrameCounter()));
  }
  EXPECT_EQ((std::vector<int>{3, 4}), shownAt);
  // -1 disarms the delay, so the item is not shown a second time.
  EXPECT_EQ(-1, item->m_delayedShow.llDueFrame);
}

// A missing attribute and an empty one both come back as the empty string, so comparing with an
// empty string also covers an attribute that was never set.
std::u16string Attr(CGItem* item, const char16_t* path) {
  CComBSTR value;
  XMLParse::PropsGetStr(item->Node(), path, value);
  return value.m_str ? std::u16string(value.m_str) : u"";
}

std::u16string TextOf(CGItem* item) {
  XMLNodePtr text;
  // The marker text keeps an item without a text node distinct from one whose text is empty.
  if (!item->Node()->NodeGetByPath(text, u"text", false) || !text.Peek()) return u"<none>";
  std::u16string plain;
  XMLParse::MarkupToText(text.Peek(), plain);
  return plain;
}

// A ticker's link item that appears hands its picture and text to the targets the ticker names:
// the nearest ticker above it, through plain groups between, or the default target without one.
TEST_F(CharGenPassTest, LinkItemHandsItsContentToTheTickersTargets) {
  struct Case {
    const char* name;
    bool nested;        // the link item is in a plain group inside the ticker, not in the ticker itself
    bool refId;         // the link names an item for the picture instead of a file
    bool pictureShown;  // the picture target is shown before
  };
  const Case cases[] = {
      {"ticker names the targets", false, false, false},
      {"nearest ticker through a plain group", true, false, true},
      {"a reference in place of the picture", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a generator of its own: the identifiers repeat and the frame counter must
    // start again. CreateInstance returns an object with a reference count of zero, hence the
    // AddRef that follows.
    if (cg_) cg_->Release();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    Video(u"UYVY", 64, 32);
    // The ticker names the targets "logo" and "caption".
    CGItem* ticker = Add(u"<ticker/>", u"news", 1);
    XMLParse::PropsStringSet(ticker->Node(), u"ticker::link::image-id", u"logo", true, false);
    XMLParse::PropsStringSet(ticker->Node(), u"ticker::link::text-id", u"caption", true, false);
    CGItem* line = Add(u"<group/>", u"line", 1);
    // The parent pointers are set directly. In the nested case the search for a ticker goes from
    // "headline" to "line" and only then to "news"; otherwise it finds "news" at once.
    line->m_pItemGroup = ticker;
    CGItem* link = Add(u"Headline", u"headline", 0);
    link->m_pItemGroup = c.nested ? line : ticker;
    const std::u16string story = Png("blue", 6);
    XMLParse::PropsStringSet(link->Node(), u"link::text", u"Full story", true, false);
    XMLParse::PropsStringSet(link->Node(), u"link::image-path", story.c_str(), true, false);
    // The file path stays set as well, so this case also shows that a reference takes precedence
    // over a path: the target receives ref-id and keeps its old img::path.
    if (c.refId) XMLParse::PropsStringSet(link->Node(), u"link::ref-id", u"story-logo", true, false);
    // The old picture is 4 pixels wide and the new one 6. The sizes differ so that the width check
    // below can tell fitting into the target from taking over the new size.
    const std::u16string old = Png("red", 4);
    CGItem* logo = Add(old.c_str(), u"logo", c.pictureShown ? 1 : 0);
    CGItem* caption = Add(u"Old caption", u"caption", 1);
    ASSERT_TRUE(logo && caption);
    // Kept while hidden, so that the old picture is there to compare.
    XMLParse::PropsStringSet(logo->Node(), u"keep-alive", u"true", true, false);

    Frame(0);  // the link item stays hidden: nothing moves
    EXPECT_EQ(u"Old caption", TextOf(caption));
    ASSERT_HR(S_OK, cg_->ShowItem_Int(u"headline", true, 0, true));
    Frame(1);
    EXPECT_EQ(u"Full story", TextOf(caption));
    EXPECT_EQ(c.refId ? u"story-logo" : u"", Attr(logo, u"ref-id"));
    EXPECT_EQ(c.refId ? old : story, Attr(logo, u"img::path"));
    // The target keeps its place and size in the ticker: the new picture is fitted into it.
    EXPECT_EQ(4 + 2 * CGItem::kBorder, logo->Picture().nWidth);
    // Points at the first pixel inside the border: skip kBorder rows of nRowWidth pixels, then
    // kBorder pixels, at 4 bytes each. Byte 0 is blue and byte 2 is red. The address is taken
    // after the frame, since the frame may rebuild the picture.
    const uint8_t* inside = logo->PictureBytes().data() +
                            (static_cast<size_t>(CGItem::kBorder) * logo->Picture().nRowWidth + CGItem::kBorder) * 4;
    EXPECT_EQ(c.refId ? 0 : 255, inside[0]) << "the picture is taken again (blue)";
    EXPECT_EQ(c.refId ? 255 : 0, inside[2]) << "or the old one stays (red)";
    EXPECT_EQ(u"headline", Attr(logo, u"internal::link-owner"));
    EXPECT_EQ(u"headline", Attr(caption, u"internal::link-owner"));
    EXPECT_EQ(1, logo->m_cgProps.bShowItem) << "a hidden target is shown with its new content";
    EXPECT_EQ(1, caption->m_cgProps.bShowItem);

    // Taking the link item off hands nothing on.
    ASSERT_HR(S_OK, cg_->SetItemProperties_Int(caption, u"text", u"Later", nullptr, 0));
    ASSERT_HR(S_OK, cg_->ShowItem_Int(u"headline", false, 0, true));
    Frame(2);
    EXPECT_EQ(u"Later", TextOf(caption));
  }
}

// Without a ticker above it the link goes to the item named "ticker-id", which takes both.
TEST_F(CharGenPassTest, LinkItemWithoutTickerUsesTheDefaultTarget) {
  Video(u"UYVY", 64, 32);
  CGItem* target = Add(u"Old", u"ticker-id", 0);
  CGItem* link = Add(u"Headline", u"headline", 0);
  // Only a text is given, no picture. The single target could take both, so the check on its kind
  // shows that the text decides.
  XMLParse::PropsStringSet(link->Node(), u"link::text", u"New", true, false);
  ASSERT_HR(S_OK, cg_->ShowItem_Int(u"headline", true, 0, true));
  Frame(0);
  EXPECT_EQ(u"New", TextOf(target));
  EXPECT_EQ(u"headline", Attr(target, u"internal::link-owner"));
  EXPECT_EQ(1, target->m_cgProps.bShowItem);
  EXPECT_EQ(eCGIT_Text, target->Kind()) << "the text comes after the picture the link did not give";
}

// An opaque red square drawn into each format: red inside, the background untouched beside it.
struct FormatCase {
  const char16_t* name;
  int bytesPerPixel;  // 0 for planar 4:2:0
  bool bottomUp;
  uint8_t inside[4];  // B G R (RGB) or Y U V
};

TEST_F(CharGenPassTest, DrawsIntoEachPictureFormat) {
  // Red is 81, 90, 240 in limited-range BT.601. HDYC has the byte order of UYVY but BT.709
  // colours, hence 63, 102, 240; mixing up the matrices fails here.
  const FormatCase cases[] = {
      {u"RGB32", 4, true, {0, 0, 255}},   {u"RGB24", 3, true, {0, 0, 255}},   {u"UYVY", 2, false, {81, 90, 240}},
      {u"YUY2", 2, false, {81, 90, 240}}, {u"HDYC", 2, false, {63, 102, 240}}, {u"I420", 0, false, {81, 90, 240}},
      {u"YV12", 0, false, {81, 90, 240}},
  };
  constexpr LONG W = 32, H = 16;
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.name));
    if (cg_) cg_->Release();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    // The sign of the height goes with the row order: RGB gets a positive height and is read back
    // bottom row first, the YUV formats a negative one and are read top row first.
    Video(c.name, W, c.bottomUp ? H : -H);
    AddPicture("red", 8, 4, 2);  // columns 4..11, rows 2..9 (top row first)
    // Planar 4:2:0 has W * H luma bytes and two chroma planes of a quarter each: 512 + 128 + 128 =
    // 768 for 32 by 16.
    const size_t bytes = c.bytesPerPixel ? static_cast<size_t>(W) * H * c.bytesPerPixel : W * H * 3 / 2;
    // Luma (or every RGB byte) 16, chroma 128.
    const bool yuv = c.bytesPerPixel == 2 || c.bytesPerPixel == 0;
    const bool yuy2 = std::u16string(c.name) == u"YUY2";
    std::vector<uint8_t> picture(bytes, 16);
    // UYVY and HDYC hold chroma in the even bytes, YUY2 in the odd ones, so the fill starts at 0
    // or 1 and leaves luma at 16.
    if (c.bytesPerPixel == 2)
      for (size_t i = yuy2 ? 1 : 0; i < bytes; i += 2) picture[i] = 128;
    if (c.bytesPerPixel == 0) std::memset(picture.data() + W * H, 128, W * H / 2);
    LONG drawn = 0;
    ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), picture.data(), 0, 0, nullptr, &drawn));
    EXPECT_EQ(1, drawn);
    // The values at (x, y) of the picture: B G R, or Y U V.
    auto at = [&](LONG x, LONG y) {
      std::vector<int> v(3);
      if (c.bytesPerPixel >= 3) {
        // Row 4 from the top is stored as row 16 - 1 - 4 = 11, so in RGB32 pixel (6, 4) starts at
        // byte (11 * 32 + 6) * 4 = 1432.
        const uint8_t* p = &picture[(static_cast<size_t>(c.bottomUp ? H - 1 - y : y) * W + x) * c.bytesPerPixel];
        v = {p[0], p[1], p[2]};
      } else if (c.bytesPerPixel == 2) {
        // Two neighbouring pixels share four bytes and one chroma pair. Clearing the low bit of x
        // finds the start of the pair; that bit then selects the first or second luma.
        const uint8_t* p = &picture[(static_cast<size_t>(y) * W + (x & ~1)) * 2];
        v = yuy2 ? std::vector<int>{p[(x & 1) * 2], p[1], p[3]} : std::vector<int>{p[1 + (x & 1) * 2], p[0], p[2]};
      } else {
        // One chroma sample serves a 2 by 2 block: (6, 4) maps to 2 * 16 + 3 = 35. I420 stores U
        // before V and YV12 the reverse, hence the swap of the planes below.
        const size_t chroma = static_cast<size_t>(y / 2) * (W / 2) + x / 2;
        const uint8_t* first = &picture[W * H];
        const uint8_t* second = first + W * H / 4;
        const bool yv12 = std::u16string(c.name) == u"YV12";
        v = {picture[static_cast<size_t>(y) * W + x], (yv12 ? second : first)[chroma], (yv12 ? first : second)[chroma]};
      }
      return v;
    };
    // (6, 4) is in the square, (20, 4) to its right and (6, 12) under it. With the rows upside
    // down the square would cover rows 6 to 13, so the first point would be background and the
    // last one red.
    const std::vector<int> inside = at(6, 4), outside = at(20, 4), below = at(6, 12);
    // A difference of 1 allows for rounding in the colour conversion.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.inside[i], inside[i], 1) << "component " << i;
    EXPECT_EQ(yuv ? std::vector<int>({16, 128, 128}) : std::vector<int>({16, 16, 16}), outside);
    EXPECT_EQ(outside, below);
  }
}

// A half-transparent item on an interlaced output: each row is blended once, whether the item is
// drawn per field (interlaced item) or once for the frame (progressive item).
TEST_F(CharGenPassTest, InterlacedOutputDrawsEachRowOnce) {
  constexpr LONG W = 32, H = 16;
  // Filled by the first combination, progressive output with an automatic item; the later ones
  // must match it byte for byte.
  std::vector<uint8_t> expected;
  for (const eCG_Interlace output : {eCGI_Progressive, eCGI_Field1First, eCGI_Field2First}) {
    for (const eCG_Interlace own : {eCGI_Auto, eCGI_Progressive}) {
      SCOPED_TRACE(std::to_string(output) + "/" + std::to_string(own));
      if (cg_) cg_->Release();
      ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
      cg_->AddRef();
      Video(u"UYVY", W, H, output);
      CGItem* item = cg_->FindItem(AddPicture("white", 8, 4, 2).c_str());
      // About half on a scale of 255: white over black gives 16 + 219 * 128 / 255, about 126. A
      // row blended twice would reach about 181, so drawing a field again cannot go unnoticed.
      item->m_cgProps.dblAlpha = 128;
      item->m_cgProps.eInterlace = own;
      std::vector<uint8_t> picture(static_cast<size_t>(W) * H * 2, 16);
      for (size_t i = 0; i < picture.size(); i += 2) picture[i] = 128;
      ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), picture.data(), 0, 0, nullptr, nullptr));
      if (expected.empty()) {
        expected = picture;
        // The index is the luma byte of pixel (6, 4), inside the item. This check ties the
        // reference itself to one blend, as the comparisons alone would accept the same error in
        // all combinations.
        EXPECT_NEAR(126, picture[(4 * W + 6) * 2 + 1], 2) << "luma half way between 16 and 235";
      }
      EXPECT_EQ(expected, picture);
    }
  }
}

}  // namespace
