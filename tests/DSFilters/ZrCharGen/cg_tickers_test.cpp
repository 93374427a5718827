// Tickers made through TickerAddNew with members joined by SetGroup: the starting places of crawl,
// roll and line-ticker pieces, the removal commands, and the motion of the frames the test runs:
// the members' speed and pause, the ticker's pause count-down and the line ticker's pages.
#include <cmath>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "Items/CGItem.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::LogCapture;

class CharGenTickersTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(1920, 1080);
  }
  // A ticker of the attributes at (100, 50), `width` x `height`.
  CGItem* Ticker(const std::u16string& attributes, double width, double height) {
    CComBSTR id;
    EXPECT_HR(S_OK, cg_->TickerAddNew(CComBSTR(attributes.c_str()), 100, 50, width, height, 0, 1, &id));
    CGItem* ticker = cg_->FindItem(id.m_str);
    if (ticker) ticker->m_cgProps.szItem = {width, height};
    return ticker;
  }
  // A filled rectangle whose "graphics" element gives its size, joined to the group.
  CGItem* Piece(CGItem* group, int width, int height) {
    CComBSTR id;
    const std::u16string desc = u"<graphics type='rect' color='red' width='" + Num(width) + u"' height='" + Num(height) + u"'/>";
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc.c_str()), 0, 0, 0, 1, &id));
    CGItem* item = cg_->FindItem(id.m_str);
    EXPECT_TRUE(item && item->SetGroup(group));
    return item;
  }
  static std::u16string Num(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return std::u16string(text.begin(), text.end());
  }
  static LONGLONG Internal(CGItem* item, const char16_t* name) {
    return XMLParse::PropsIntGet(item->Node(), (std::u16string(u"internal::") + name).c_str(), -999);
  }
  PIC_PROPS Format() { return cg_->DrawingFormat(); }
  // One call of the ticker's motion for the item; the speed it leaves.
  CG_DPOINT Move(CGItem* item, INT field = -1, HRESULT* result = nullptr, bool update = false) {
    CG_DPOINT speed{0, 0};
    CGItem* extentOf = nullptr;
    double distance = 0;
    HRESULT ended = 0;
    const PIC_PROPS format = Format();
    item->NextTicker(&format, speed, extentOf, ended, update, distance, field);
    if (result) *result = ended;
    return speed;
  }
};

// ---- placement ----

TEST_F(CharGenTickersTest, CrawlPiecesStartBeyondTheEdgeOneGapApart) {
  struct Case {
    const char* what;
    const char16_t* attributes;
    double first, second;
  } cases[] = {
      {"leftwards", u"type='crawl' speed='-2' distance='1'", 400 + 40, 540 + 40},
      {"leftwards without gaps", u"type='crawl' speed='-2' distance='1' gapless-crawl='yes'", 40, 140 + 40},
      {"rightwards", u"type='crawl' speed='2' distance='1'", -100 - 40, -140 - 60 - 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CGItem* ticker = Ticker(c.attributes, 400, 40);
    ASSERT_TRUE(ticker);
    CGItem* a = Piece(ticker, 100, 40);
    CGItem* b = Piece(ticker, 60, 40);
    ticker->UpdateGroupTicker(Format(), nullptr, nullptr, true, 0);
    EXPECT_DOUBLE_EQ(c.first, a->m_cgProps.ptPos.x) << "the gap is the inner height, 40";
    EXPECT_DOUBLE_EQ(c.second, b->m_cgProps.ptPos.x);
    EXPECT_DOUBLE_EQ(0, b->m_cgProps.ptPos.y);
    EXPECT_DOUBLE_EQ(40, b->m_cgProps.szItem.cy);
    EXPECT_TRUE(b->m_cgProps.bShowItem);
  }
  // A piece added alone follows the last one.
  CGItem* ticker = Ticker(u"type='crawl' speed='-2' distance='0.5'", 400, 40);
  ASSERT_TRUE(ticker);
  CGItem* a = Piece(ticker, 100, 40);
  ticker->UpdateGroupTicker(Format(), a, nullptr, true, 0);
  EXPECT_DOUBLE_EQ(420, a->m_cgProps.ptPos.x) << "the first piece of an empty ticker";
  CGItem* b = Piece(ticker, 60, 40);
  ticker->UpdateGroupTicker(Format(), b, nullptr, true, 0);
  EXPECT_DOUBLE_EQ(20 + 520, b->m_cgProps.ptPos.x);
}

TEST_F(CharGenTickersTest, LineTickerPiecesLieOnTheirLines) {
  struct Case {
    const char* what;
    const char16_t* lineHeight;
    double height, line, top;
  } cases[] = {
      {"whole height", u"1", 120, 30, 0},
      {"margins over 0.9 count as none", u"0.05", 120, 30, 0},
      {"margins of 0.1", u"0.8", 150, 30, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CGItem* ticker = Ticker(u"type='ticker' lines='3' distance='0.5' line-width='1' line-height='" +
                                std::u16string(c.lineHeight) + u"'",
                            300, c.height);
    ASSERT_TRUE(ticker);
    std::vector<CGItem*> pieces{Piece(ticker, 50, 10), Piece(ticker, 50, 10), Piece(ticker, 50, 10), Piece(ticker, 50, 10)};
    ticker->UpdateGroupTicker(Format(), nullptr, nullptr, true, 0);
    EXPECT_DOUBLE_EQ(c.line, pieces[0]->m_cgProps.szItem.cy) << "the usable height over 3 lines and 2 gaps of 0.5";
    EXPECT_DOUBLE_EQ(300, pieces[0]->m_cgProps.szItem.cx);
    EXPECT_DOUBLE_EQ(c.top, pieces[0]->m_cgProps.ptPos.y);
    EXPECT_DOUBLE_EQ(c.top + 45, pieces[1]->m_cgProps.ptPos.y);
    EXPECT_DOUBLE_EQ(c.top + 90, pieces[2]->m_cgProps.ptPos.y) << "the third piece 1.5 x 2 lines lower";
    EXPECT_DOUBLE_EQ(c.top, pieces[3]->m_cgProps.ptPos.y) << "the next page's first line";
    EXPECT_FALSE(pieces[0]->m_cgProps.bShowItem) << "pages come in by the schedule";
    EXPECT_EQ(cg_->FrameCounter(), Internal(ticker, u"counter-start"));
    EXPECT_EQ(32768, Internal(ticker, u"show-item"));
  }
  // Without a height the ticker grows to two member heights and the gap between them.
  CGItem* ticker = Ticker(u"type='ticker' lines='2' distance='0.5' line-height='1' line-width='1'", 300, 0);
  ASSERT_TRUE(ticker);
  ticker->m_cgProps.szItem.cy = 0;
  CGItem* a = Piece(ticker, 50, 30);
  CGItem* b = Piece(ticker, 50, 30);
  ticker->UpdateGroupTicker(Format(), nullptr, nullptr, false, 0);
  EXPECT_DOUBLE_EQ(75, ticker->m_cgProps.szItem.cy);
  EXPECT_DOUBLE_EQ(45, b->m_cgProps.ptPos.y - a->m_cgProps.ptPos.y);
}

TEST_F(CharGenTickersTest, RollPiecesStackBelowTheTicker) {
  CGItem* ticker = Ticker(u"type='roll' speed='-2' distance='0.5' line-width='1'", 300, 100);
  ASSERT_TRUE(ticker);
  ticker->m_cgProps.eAlign = eCGA_TopLeft;
  CGItem* a = Piece(ticker, 200, 20);
  CGItem* b = Piece(ticker, 100, 40);
  // A roll piece's height is its content's "item-height".
  XMLParse::PropsStringSet(a->Node(), u"graphics::item-height", u"20", true, false);
  XMLParse::PropsStringSet(b->Node(), u"graphics::item-height", u"40", true, false);
  ticker->UpdateGroupTicker(Format(), nullptr, nullptr, true, 0);
  EXPECT_DOUBLE_EQ(100 + 10, a->m_cgProps.ptPos.y) << "half the first piece's height below the ticker";
  EXPECT_DOUBLE_EQ(100 + 10 + 20 + 10, b->m_cgProps.ptPos.y);
  EXPECT_DOUBLE_EQ(0, b->m_cgProps.ptPos.x);
}

TEST_F(CharGenTickersTest, RemovalCommandsTakePiecesOutOrLeaveThemUntilTheyHaveScrolledOut) {
  CGItem* ticker = Ticker(u"type='crawl' speed='-2'", 400, 40);
  ASSERT_TRUE(ticker);
  CGItem* onScreen = Piece(ticker, 100, 40);
  CGItem* beyond = Piece(ticker, 100, 40);
  onScreen->m_cgProps.ptPos = {50, 0};
  beyond->m_cgProps.ptPos = {600, 0};
  const CComBSTR beyondId = beyond->m_cbsItemID;
  CGItem* added = Piece(ticker, 100, 40);
  ticker->UpdateGroupTicker(Format(), added, u"remove-first", true, 0);
  EXPECT_TRUE(onScreen->m_bRemove) << "on screen: it goes once it has scrolled out";
  EXPECT_EQ(ticker, onScreen->m_pItemGroup);
  ticker->UpdateGroupTicker(Format(), added, u"remove-all", true, 0);
  EXPECT_EQ(nullptr, cg_->FindItem(beyondId)) << "off the ticker: removed at once";
  EXPECT_EQ(onScreen, cg_->FindItem(onScreen->m_cbsItemID, true));

  // A hidden ticker loses every piece at once.
  CGItem* hidden = Ticker(u"type='crawl'", 400, 40);
  ASSERT_TRUE(hidden);
  std::vector<CComBSTR> ids;
  for (int i = 0; i < 3; ++i) {
    CGItem* piece = Piece(hidden, 100, 40);
    piece->m_cgProps.ptPos = {10.0 * i, 0};
    ids.push_back(piece->m_cbsItemID);
  }
  hidden->m_cgProps.bShowItem = 0;
  CGItem* fresh = Piece(hidden, 100, 40);
  hidden->UpdateGroupTicker(Format(), fresh, u"remove-all", true, 0);
  for (const CComBSTR& id : ids) EXPECT_EQ(nullptr, cg_->FindItem(id));
  ASSERT_EQ(1u, hidden->Members().size());
  EXPECT_EQ(fresh, hidden->Members()[0]);
}

// ---- motion ----

TEST_F(CharGenTickersTest, ACrawlPausesWhereThePieceReachesTheStopAndCountsThePauseDown) {
  struct Case {
    const char* what;
    INT field;
    double step, low, high;  // the motion of a call; the window of x' above the stop
  } cases[] = {{"frames", -1, 4, 4, 8}, {"fields", 0, 2, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CGItem* ticker = Ticker(u"type='crawl' speed='-2' distance='1' pause='2' pause-pos='1'", 400, 40);
    ASSERT_TRUE(ticker);
    ticker->m_cgProps.rcGroupIndent = {0, 0, 3, 0};
    CGItem* piece = Piece(ticker, 100, 40);
    piece->m_cgProps.ptPos = {301, 0};
    const double g = 40 * 1 / 2.0;  // half the gap of one member height
    int calls = 0;
    while (Internal(ticker, u"pause") <= 0 && calls < 200) {
      const double before = piece->m_cgProps.ptPos.x - 3;  // x' less the right group indent
      const CG_DPOINT speed = Move(piece, c.field);
      EXPECT_DOUBLE_EQ(-2, speed.x);
      if (Internal(ticker, u"pause") > 0) {
        EXPECT_GT(before, g + c.low);
        EXPECT_LE(before, g + c.high);
      }
      piece->m_cgProps.ptPos.x += speed.x * (c.field < 0 ? 2 : 1);
      ++calls;
    }
    ASSERT_EQ(50, Internal(ticker, u"pause")) << "2 s at 25 frames a second";
    // While it pauses the piece keeps its own speed; the ticker counts one a call.
    for (int i = 0; i < 50; ++i) {
      EXPECT_DOUBLE_EQ(0, Move(piece, c.field).x);
      Move(ticker, c.field);
    }
    EXPECT_EQ(-999, Internal(ticker, u"pause")) << "removed at 0";
    EXPECT_DOUBLE_EQ(-2, Move(piece, c.field).x);
  }
}

TEST_F(CharGenTickersTest, ARollPausesHalfAGapFromTheTop) {
  struct Case {
    INT field;
    double low, high;
  } cases[] = {{-1, 4, 8}, {1, 2, 4}};
  for (const Case& c : cases) {
    CGItem* ticker = Ticker(u"type='roll' speed='-2' distance='1' pause='1'", 300, 100);
    ASSERT_TRUE(ticker);
    CGItem* piece = Piece(ticker, 100, 20);
    piece->m_cgProps.ptPos = {0, 101};
    const double g = 10;
    int calls = 0;
    while (Internal(ticker, u"pause") <= 0 && calls < 200) {
      const double before = piece->m_cgProps.ptPos.y;
      const CG_DPOINT speed = Move(piece, c.field);
      ASSERT_DOUBLE_EQ(-2, speed.y);
      if (Internal(ticker, u"pause") > 0) {
        EXPECT_GT(before, g + c.low) << c.field;
        EXPECT_LE(before, g + c.high) << c.field;
      }
      piece->m_cgProps.ptPos.y += speed.y * (c.field < 0 ? 2 : 1);
      ++calls;
    }
    EXPECT_EQ(25, Internal(ticker, u"pause"));
  }
}

// ---- motion through the generator's pass ----

TEST_F(CharGenTickersTest, ACrawlMovesFourPixelsAFrameOrTwoAFieldAndPausesHalfAsManyFramesOnFields) {
  struct Case {
    const char* what;
    eCG_Interlace interlace;
    int pauseFrames;
  } cases[] = {{"progressive", eCGI_Progressive, 50}, {"interlaced", eCGI_Field1First, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cg_->OutputTimingSet(c.interlace, 400000);
    CGItem* ticker = Ticker(u"type='crawl' speed='-2' distance='1' pause='2' pause-pos='1'", 400, 40);
    ASSERT_TRUE(ticker);
    CGItem* piece = Piece(ticker, 100, 40);
    ticker->UpdateGroupTicker(Format(), nullptr, nullptr, true, 0);
    piece->m_cgProps.ptPos.x = 60;
    Frame();
    EXPECT_DOUBLE_EQ(56, piece->m_cgProps.ptPos.x);
    int frames = 0;
    while (Internal(ticker, u"pause") <= 0 && frames++ < 100) Frame();
    ASSERT_GT(Internal(ticker, u"pause"), 0);
    const double still = piece->m_cgProps.ptPos.x;
    frames = 0;
    while (Internal(ticker, u"pause") > 0 && frames < 100) {
      Frame();
      ++frames;
    }
    EXPECT_NEAR(c.pauseFrames, frames, 1);
    EXPECT_NEAR(still, piece->m_cgProps.ptPos.x, 4.0) << "still while it pauses";
    cg_->RemoveItem(ticker->m_cbsItemID, 0);
    Frame();
  }
}

TEST_F(CharGenTickersTest, AGaplessCrawlBringsAPieceBackBehindTheLastOne) {
  CGItem* ticker = Ticker(u"type='crawl' speed='-2' distance='1' gapless-crawl='yes'", 400, 40);
  ASSERT_TRUE(ticker);
  CGItem* a = Piece(ticker, 100, 40);
  CGItem* b = Piece(ticker, 500, 40);
  ticker->UpdateGroupTicker(Format(), nullptr, nullptr, true, 0);
  ASSERT_DOUBLE_EQ(40, a->m_cgProps.ptPos.x);
  ASSERT_DOUBLE_EQ(180, b->m_cgProps.ptPos.x);
  double last = a->m_cgProps.ptPos.x;
  for (int i = 0; i < 100 && a->m_cgProps.ptPos.x <= last; ++i) {
    last = a->m_cgProps.ptPos.x;
    Frame();
  }
  ASSERT_GT(a->m_cgProps.ptPos.x, last) << "it came round";
  // It left the ticker's left edge and stands one gap (a member's height) behind the other piece,
  // which moved on after it.
  EXPECT_DOUBLE_EQ(b->m_cgProps.ptPos.x + 500 + 4 + 40, a->m_cgProps.ptPos.x);
  EXPECT_LT(last - 4 + 100, 0.0);
}

TEST_F(CharGenTickersTest, APieceLeftToGoIsRemovedOnceItHasScrolledOut) {
  CGItem* ticker = Ticker(u"type='crawl' speed='-2' distance='1'", 400, 40);
  ASSERT_TRUE(ticker);
  CGItem* first = Piece(ticker, 100, 40);
  ticker->UpdateGroupTicker(Format(), nullptr, nullptr, true, 0);
  first->m_cgProps.ptPos.x = 24;
  Frame();
  const CComBSTR id = first->m_cbsItemID;
  CGItem* next = Piece(ticker, 100, 40);
  ticker->UpdateGroupTicker(Format(), next, u"remove-first", true, 0);
  ASSERT_TRUE(first->m_bRemove);
  int frames = 0;
  while (cg_->FindItem(id) && frames < 100) {
    EXPECT_GT(first->m_cgProps.ptPos.x + 100, -4.0) << "not before it has gone";
    Frame();
    ++frames;
  }
  EXPECT_EQ(nullptr, cg_->FindItem(id));
  EXPECT_NEAR(31, frames, 1) << "120 pixels at 4 a frame";
  EXPECT_EQ(next, ticker->Members()[0]);
}

// The outside check: a crawl drawn on 1080p UYVY frames that ffmpeg made; the ticker's strip of
// frame n is frame 0's moved 4 n pixels to the left, pixel for pixel, away from the strip's end.
TEST_F(CharGenTickersTest, ACrawlDrawnOnFramesMovesItsStripFourPixelsAFrame) {
  constexpr LONG W = 1920, H = 1080, top = 900, rows = 60;
  const std::string raw = (Dir() / "frame.uyvy").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=0x204080:s=1920x1080 -frames:v 1 "
                                        "-pix_fmt uyvy422 -f rawvideo '" + raw + "'"));
  std::vector<uint8_t> background(size_t(W) * H * 2);
  {
    FILE* f = std::fopen(raw.c_str(), "rb");
    ASSERT_TRUE(f);
    ASSERT_EQ(background.size(), std::fread(background.data(), 1, background.size(), f));
    std::fclose(f);
  }
  CComBSTR id;
  ASSERT_HR(S_OK, cg_->TickerAddNew(CComBSTR(u"type='crawl' speed='-2' distance='1'"), 0, top, W, rows, 0, 1, &id));
  CGItem* ticker = cg_->FindItem(id.m_str);
  ASSERT_TRUE(ticker);
  CComBSTR textId;
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<text face='DejaVu Sans' font-size='48' color='white'>Markets rise as "
                                           u"the evening crawl goes by - more at nine</text>"),
                                  0, 0, 0, 1, &textId));
  CGItem* text = cg_->FindItem(textId.m_str);
  ASSERT_TRUE(text && text->SetGroup(ticker));
  ticker->UpdateGroupTicker(Format(), nullptr, nullptr, true, 0);
  text->m_cgProps.ptPos.x = 200;  // on screen from the first frame
  const auto draw = [&](int n) {
    std::vector<uint8_t> frame = background;
    EXPECT_HR(S_OK, cg_->OnSampleTime(n * 400000LL));
    EXPECT_HR(S_OK, cg_->OverlayItems(Format(), frame.data(), n * 400000LL, 0, nullptr, nullptr));
    return frame;
  };
  const std::vector<uint8_t> first = draw(0);
  long inked = 0;
  for (size_t b = size_t(top) * W * 2; b < size_t(top + rows) * W * 2; ++b) inked += first[b] != background[b];
  ASSERT_GT(inked, 10000) << "the text was drawn in the strip";
  for (int n = 1; n <= 12; ++n) {
    const std::vector<uint8_t> frame = draw(n);
    if (n % 4 != 0) continue;
    const size_t shift = size_t(4 * n) * 2;
    long differing = 0;
    for (LONG y = top; y < top + rows; ++y) {
      const uint8_t* now = &frame[size_t(y) * W * 2];
      const uint8_t* then = &first[size_t(y) * W * 2];
      for (size_t b = 0; b + shift < size_t(W) * 2; ++b) differing += now[b] != then[b + shift];
    }
    EXPECT_EQ(0, differing) << "frame " << n;
  }
}

// The frames of the line ticker's schedule, run by the generator's pass; the frame (from the
// ticker's time 0) at which each member was given a show (or hide) and the frame it is due.
struct Arrival {
  LONGLONG set = -1, due = -1;
};

class CharGenLineTickerTest : public CharGenTickersTest {
 protected:
  CGItem* LineTicker(const std::u16string& attributes, int members, int lines = 2) {
    CGItem* ticker =
        Ticker(u"type='ticker' lines='" + Num(lines) + u"' line-width='1' line-height='1' " + attributes, 300, 100);
    if (!ticker) return nullptr;
    for (int i = 0; i < members; ++i) pieces_.push_back(Piece(ticker, 50, 10));
    ticker->UpdateGroupTicker(Format(), nullptr, nullptr, true, 0);
    start_ = cg_->FrameCounter();
    return ticker;
  }
  // Runs the frames up to `frames` after the ticker's time 0, the ticker paused from `pauseAt` for
  // `pauseFor` frames; shows and hides noted per member.
  void Run(CGItem* ticker, LONGLONG frames, LONGLONG pauseAt = -1, LONGLONG pauseFor = 0) {
    shows_.resize(pieces_.size());
    hides_.resize(pieces_.size());
    while (cg_->FrameCounter() - start_ < frames) {
      const LONGLONG k = cg_->FrameCounter() + 1 - start_;
      if (k == pauseAt) ticker->m_cgProps.bPauseItem = 1;
      if (k == pauseAt + pauseFor) ticker->m_cgProps.bPauseItem = 0;
      Frame();
      for (size_t i = 0; i < pieces_.size(); ++i) {
        const CGItem::DelayedShow& d = pieces_[i]->m_delayedShow;
        if (d.llDueFrame < 0) continue;
        Arrival& a = d.nAction >= 0 ? shows_[i] : hides_[i];
        if (a.set < 0 || a.due != d.llDueFrame - start_) a = {k, d.llDueFrame - start_};
      }
    }
  }
  std::vector<CGItem*> pieces_;
  std::vector<Arrival> shows_, hides_;
  LONGLONG start_ = 0;
};

TEST_F(CharGenLineTickerTest, PagesComeInStayAndGoOutOnTheirSchedule) {
  CGItem* ticker = LineTicker(
      u"start-time='0' intro-time='0.3' show-time='2' exit-time='0.3' line-intro-delay='0.1' line-exit-delay='0.1'", 4);
  ASSERT_TRUE(ticker);
  LogCapture log;
  Run(ticker, 126);
  // Page 0 comes in on the first frame, its second line 0.1 s (3 frames) later.
  EXPECT_EQ(1, shows_[0].set);
  EXPECT_EQ(shows_[0].due + 3, shows_[1].due);
  // It goes out at 0.1 + 0.3 + 4 = 4.4 s, line by line.
  EXPECT_NEAR(110, hides_[0].set, 1);
  EXPECT_EQ(hides_[0].due + 3, hides_[1].due);
  // The cycle is 4.8 s: page 1 comes in at 120 frames.
  EXPECT_NEAR(120, shows_[2].set, 1);
  EXPECT_EQ(shows_[2].due + 3, shows_[3].due);
  // At 5.0 s the second page is 0.2 s into its cycle.
  bool seen = false;
  for (const std::u16string& line : log.Matching(u"TICKER (GroupSize:4)Time: 5.000"))
    seen = seen || (line.find(u"Item Time:0.200") != std::u16string::npos && line.find(u"Cicle Time:4.800 Cur:1") != std::u16string::npos);
  EXPECT_TRUE(seen);
}

TEST_F(CharGenLineTickerTest, NegativeIntroDelaysBringTheLinesInTogether) {
  CGItem* ticker = LineTicker(u"start-time='0' line-intro-delay='-0.1'", 3, 3);
  ASSERT_TRUE(ticker);
  Run(ticker, 3);
  ASSERT_GE(shows_[0].set, 0);
  EXPECT_EQ(shows_[0].due, shows_[1].due);
  EXPECT_EQ(shows_[0].due, shows_[2].due);
}

TEST_F(CharGenLineTickerTest, AStartTimeHoldsThePagesBack) {
  CGItem* ticker = LineTicker(u"start-time='2' show-time='1'", 2);
  ASSERT_TRUE(ticker);
  Run(ticker, 50);
  EXPECT_EQ(-1, shows_[0].set) << "nothing before 2 s";
  Run(ticker, 51);
  EXPECT_EQ(51, shows_[0].set);
}

TEST_F(CharGenLineTickerTest, AOneTimeTickerEndsAfterItsLastPage) {
  CGItem* ticker = LineTicker(u"start-time='0' show-time='0.5' intro-time='0.2' exit-time='0.2'", 3);
  ASSERT_TRUE(ticker);
  ticker->m_cgProps.ePlayingMode = eCGPM_OneTime;
  // A cycle of 0.2 + 0.2 + 1 + 0.2 + 0.2 = 1.8 s, 45 frames a page.
  Run(ticker, 88);
  EXPECT_FALSE(ticker->m_bEndReported);
  EXPECT_EQ(1, shows_[0].set);
  EXPECT_NEAR(45, shows_[2].set, 1) << "page 1 holds the third member";
  Run(ticker, 95);
  EXPECT_TRUE(ticker->m_bEndReported) << "page 2 has no members";
  HRESULT result = 0;
  Move(ticker, -1, &result);
  EXPECT_EQ(CGItem::kClipEnded, result) << "on every call";
}

TEST_F(CharGenLineTickerTest, ALoopingTickerStartsAgainAfterItsLastPage) {
  CGItem* ticker = LineTicker(u"start-time='0' show-time='0.5' intro-time='0.2' exit-time='0.2'", 2);
  ASSERT_TRUE(ticker);
  ASSERT_TRUE(cg_->Settings().Set(u"Ticker.LoopEOS", u"1"));
  // Page 0 holds both members; page 1, at 45 frames, has none: the ticker is laid out again, its
  // time 0 now, and the end of its content is an end of clip.
  corvane::test::LogCapture log;
  Run(ticker, 47);
  EXPECT_FALSE(ticker->m_bEndReported) << "a looping ticker does not end";
  EXPECT_NEAR(start_ + 46, Internal(ticker, u"counter-start"), 1);
  EXPECT_FALSE(log.Matching(u"Put_OnEndOfClip(").empty());
  EXPECT_NEAR(47, shows_[0].set, 1) << "page 0 again, a frame into the new time";
}

TEST_F(CharGenLineTickerTest, APauseDelaysTheLaterPages) {
  const std::u16string times = u"start-time='0' show-time='0.5' intro-time='0.2' exit-time='0.2'";
  CGItem* ticker = LineTicker(times, 4);
  ASSERT_TRUE(ticker);
  Run(ticker, 60, 10, 100);
  EXPECT_EQ(-1, shows_[2].set) << "not at 45 frames";
  Run(ticker, 160, 10, 100);
  EXPECT_NEAR(45 + 100, shows_[2].set, 1) << "100 frames later";
}

TEST_F(CharGenLineTickerTest, ACycleOfZeroBringsNothing) {
  CGItem* ticker = LineTicker(
      u"start-time='0' show-time='0' intro-time='0' exit-time='0' line-intro-delay='0' line-exit-delay='0'", 2);
  ASSERT_TRUE(ticker);
  Run(ticker, 10);
  EXPECT_EQ(-1, shows_[0].set);
  EXPECT_FALSE(ticker->m_bEndReported);
}

TEST_F(CharGenLineTickerTest, NewContentWaitsForThePageOnScreenWhichGoesOut) {
  CGItem* ticker = LineTicker(u"start-time='0' show-time='0.5' intro-time='0.2' exit-time='0.2'", 2);
  ASSERT_TRUE(ticker);
  Run(ticker, 10);
  ASSERT_TRUE(pieces_[0]->m_cgProps.bShowItem) << "page 0 is on screen";
  ASSERT_EQ(0, Internal(ticker, u"show-item"));
  CGItem* fresh = Piece(ticker, 50, 10);
  ticker->UpdateGroupTicker(Format(), fresh, u"remove-all", true, 0);
  EXPECT_TRUE(pieces_[0]->m_bRemove && pieces_[1]->m_bRemove) << "shown: they leave by the schedule";
  EXPECT_TRUE(XMLParse::PropsBoolGet(ticker->Node(), u"internal::rewind-at-show", 0));
  const LONGLONG now = cg_->FrameCounter();
  Frame();
  EXPECT_EQ(-999, Internal(ticker, u"rewind-at-show"));
  // The running page goes out when it would have (at 1.4 s, 35 frames), and the new content starts
  // once its cycle of 1.8 s (45 frames) has passed.
  const LONGLONG rest = 35 - (now + 1 - start_);
  EXPECT_NEAR(now + 1 + rest, pieces_[0]->m_delayedShow.llDueFrame, 1);
  EXPECT_LT(pieces_[0]->m_delayedShow.nAction, 0);
  EXPECT_NEAR(start_ + 45, Internal(ticker, u"counter-start"), 1);
  EXPECT_EQ(fresh, ticker->Members()[0]) << "the leaving pieces went to the end";
  pieces_ = {fresh};  // the old ones go once hidden
  start_ = Internal(ticker, u"counter-start");
  shows_.clear();
  hides_.clear();
  Run(ticker, 3);
  EXPECT_EQ(1, shows_[0].set) << "the new page comes in at the new time 0";
  for (int i = 0; i < 30; ++i) Frame();
  EXPECT_EQ(1u, ticker->Members().size()) << "the old pieces are gone once hidden";
}

}  // namespace

namespace {

// A crawl described as the engine's ticker operation writes it, with a band: the band's colour
// runs from the edge colour through the middle one and back. Every spelling of a colour draws it
// over the whole strip, text or none; without the band the rows beside the text stay as they were.
TEST_F(CharGenTickersTest, ACrawlsBandCoversItsStripInEveryColourSpelling) {
  constexpr LONG W = 1920, H = 1080, top = 900, rows = 60;
  struct Case {
    const char16_t* band;  // the graphics element's colour, empty for none
    bool drawn;
  };
  const Case cases[] = {{u"#000080-#000080-#000080", true},
                        {u"blue-blue-blue", true},
                        {u"#0000FF(255)-#0000FF(255)-#0000FF(255)", true},
                        {u"#000080-#0000FF-#000080", true},
                        {u"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.band));
    const std::vector<uint8_t> background(size_t(W) * H * 2, 0x80);
    std::u16string desc = u"<cg-item><ticker type='crawl' speed='-2' />";
    if (*c.band) desc += u"<graphics color='" + std::u16string(c.band) + u"'/>";
    desc += u"<default-text face='DejaVu Sans' color='white'/></cg-item>";
    CComBSTR id;
    ASSERT_HR(S_OK, cg_->TickerAddNew(CComBSTR(desc.c_str()), 0, top, W, rows, 0, 1, &id));
    ASSERT_HR(S_OK, cg_->TickerAddContent(id, CComBSTR(u"News"), CComBSTR(u"remove-all")));
    std::vector<uint8_t> frame = background;
    for (int n = 0; n < 3; ++n) {
      frame = background;
      EXPECT_HR(S_OK, cg_->OnSampleTime(n * 400000LL));
      EXPECT_HR(S_OK, cg_->OverlayItems(Format(), frame.data(), n * 400000LL, 0, nullptr, nullptr));
    }
    // Rows of the strip whose every pixel changed.
    int covered = 0;
    for (LONG y = top; y < top + rows; ++y) {
      bool all = true;
      for (size_t b = size_t(y) * W * 2; b < size_t(y + 1) * W * 2 && all; ++b) all = frame[b] != background[b];
      covered += all;
    }
    if (c.drawn)
      EXPECT_GE(covered, rows - 2) << "rows of the strip covered by the band";
    else
      EXPECT_EQ(covered, 0);
    EXPECT_HR(S_OK, cg_->RemoveItem(id, 0));
  }
}

}  // namespace
