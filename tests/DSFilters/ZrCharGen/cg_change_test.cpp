// Timed changes on frame times the tests choose: steps per frame or field, the move types, shows
// and hides with their effects, the opposite item, delayed shows and the transition events.
#include <cmath>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

class Transitions : public CRefCounted<Transitions, IZrCharGenCallback> {
 public:
  STDMETHOD(OnFrame)(LONGLONG, DOUBLE, LONG, LONG) override { return S_OK; }
  STDMETHOD(OnEndOfClip)(LONGLONG, BSTR) override { return S_OK; }
  STDMETHOD(OnTransitionDone)(LONGLONG, BSTR id, VARIANT_BOOL show) override {
    heard.push_back(std::u16string(id) + (show ? u":1" : u":0"));
    return S_OK;
  }
  STDMETHOD(OnFlashCallback)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  STDMETHOD(OnCGEvent)(LONGLONG, BSTR, BSTR, BSTR) override { return S_OK; }
  std::vector<std::u16string> heard;
};

class CharGenChangeTest : public CharGenSyncTest {
 protected:
  // 25 frames a second on a 200 x 100 output, progressive or field 1 first.
  void Output(eCG_Interlace interlace) {
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, 200, 100, interlace, 0, 0};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
    ASSERT_HR(S_OK, cg_->MixingStart());
    cg_->OutputTimingSet(interlace, 400000);
  }
  CGItem* Add(const char16_t* id, LONG show, const char16_t* desc = u"Text") {
    CComBSTR name(id);
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc), 10, 20, 0, show, &name));
    return cg_->FindItem(id);
  }
  void Frame() {
    ASSERT_HR(S_OK, cg_->OnSampleTime(frame_ * 400000));
    ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), nullptr, frame_ * 400000, 0, nullptr, nullptr));
    ++frame_;
  }
  // Frames until the item's change has ended (at most `limit`).
  int FramesUntilDone(CGItem* item, int limit = 200) {
    for (int n = 1; n <= limit; ++n) {
      Frame();
      if (!item->m_transition.running) return n;
    }
    return -1;
  }
  LONGLONG frame_ = 0;
};

// The steps of a change: one per frame, or one per field of an interlaced output.
TEST_F(CharGenChangeTest, StepsPerFrameOrField) {
  struct Case {
    const char* name;
    eCG_Interlace output;
    LONG showMs, moveMs;
    int showFrames, moveFrames;  // frames until the change has ended
  };
  const Case cases[] = {
      {"progressive", eCGI_Progressive, 500, -1, 13, 1},
      {"interlaced: two steps a frame", eCGI_Field1First, 500, -1, 13, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (cg_) cg_->Release();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
    Output(c.output);
    CGItem* item = Add(u"title", 0);
    Frame();
    ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"title"), 1, c.showMs));
    EXPECT_TRUE(item->Shown());
    EXPECT_EQ(0.0, item->m_cgProps.dblAlpha) << "a show without an entry effect fades in";
    const LONG steps = c.output == eCGI_Progressive ? 13 : 26;
    EXPECT_NEAR(255.0 / steps, item->m_transition.step.dblAlpha, 1e-9) << "500 ms: 12.5 frames, 13 steps a frame";
    EXPECT_EQ(c.showFrames, FramesUntilDone(item));
    EXPECT_EQ(255.0, item->m_cgProps.dblAlpha);
    ASSERT_HR(S_OK, cg_->SetItemPos(CComBSTR(u"title"), 50, 20, 0, c.moveMs));
    EXPECT_EQ(CGItem::kStill, item->m_transition.step.ptPos.y) << "an axis that does not move";
    EXPECT_EQ(c.moveFrames, FramesUntilDone(item));
    EXPECT_EQ(50.0, item->m_cgProps.ptPos.x);
  }
}

// The move types over 10 steps from 0 to 100: where the first step lands and that the last one
// lands on the target.
TEST_F(CharGenChangeTest, MoveTypesEndOnTheTarget) {
  struct Case {
    eCG_MoveType move;
    double firstStep;
  };
  // accel-stop starts at twice the mean speed: its first step is 20 less half a step of slowing.
  const Case cases[] = {{eCGMT_Linear, 10}, {eCGMT_AccelStop, 19}, {eCGMT_AccelStart, 1}, {eCGMT_AccelBoth, 2}};
  Output(eCGI_Progressive);
  CGItem* item = Add(u"mover", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    item->m_cgProps.ptPos = {0, 0};
    item->m_cgProps.eMoveType = c.move;
    CG_ITEM_PROPS_INT target = item->m_cgProps;
    target.ptPos.x = 100;
    ASSERT_HR(S_OK, cg_->SetItemProps_Int(item, target, -10));
    Frame();
    EXPECT_NEAR(c.firstStep, item->m_cgProps.ptPos.x, 1e-9);
    std::vector<double> path{item->m_cgProps.ptPos.x};
    while (item->m_transition.running && path.size() < 40) {
      Frame();
      path.push_back(item->m_cgProps.ptPos.x);
    }
    EXPECT_EQ(100.0, path.back());
    EXPECT_LE(path.size(), 11u) << "ten steps, one more at most for accel-both's turn";
    for (size_t i = 1; i < path.size(); ++i) EXPECT_GE(path[i], path[i - 1]) << "never back";
  }
}

// A hide to the left slides out and leaves the item hidden where it was: a later show brings it
// back in place; the opposite item goes the other way; the events tell the end of each.
TEST_F(CharGenChangeTest, HideWithAnEdgeAndShowBackInPlace) {
  Output(eCGI_Progressive);
  CComPtr<Transitions> events = Transitions::Make();
  ASSERT_HR(S_OK, cg_->AddCallback(events, 1));
  CGItem* item = Add(u"title", 1);
  CGItem* other = Add(u"other", 0);
  XMLParse::PropsStringSet(item->Node(), u"on-hide", u"left", true, false);
  XMLParse::PropsStringSet(item->Node(), u"opposite-id", u"other", true, false);
  Frame();
  events->heard.clear();
  item->m_cgProps.eMoveType = eCGMT_Linear;
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"title"), 0, -4));
  EXPECT_FALSE(item->Shown());
  EXPECT_TRUE(other->Shown()) << "the opposite item shows";
  EXPECT_HR(S_FALSE, cg_->ShowItem(CComBSTR(u"title"), 0, 0)) << "already on its way out";
  Frame();
  Frame();
  EXPECT_LT(item->m_cgProps.ptPos.x, 10.0);
  EXPECT_EQ(255.0, item->m_cgProps.dblAlpha) << "an edge slides without fading";
  EXPECT_EQ(2, FramesUntilDone(item)) << "four steps in all";
  EXPECT_EQ(0, item->m_cgProps.bShowItem);
  EXPECT_EQ(10.0, item->m_cgProps.ptPos.x) << "hidden where it was";
  EXPECT_EQ((std::vector<std::u16string>{u"title:0", u"other:1"}), events->heard);
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"title"), 1, 0));
  EXPECT_EQ(1, item->m_cgProps.bShowItem);
  EXPECT_EQ(10.0, item->m_cgProps.ptPos.x);
  EXPECT_EQ(0, other->m_cgProps.bShowItem) << "a show at once hides the opposite item at once";
  Frame();
  EXPECT_EQ((std::vector<std::u16string>{u"title:0", u"other:1", u"title:1", u"other:0"}), events->heard);
  ASSERT_HR(S_OK, cg_->RemoveCallback(events));
}

TEST_F(CharGenChangeTest, DelayedShowAndResults) {
  Output(eCGI_Progressive);
  CGItem* item = Add(u"later", 0);
  Frame();
  ASSERT_HR(S_OK, cg_->ShowItemWithDelay(CComBSTR(u"later"), 1, 1000, 0));
  int frames = 0;
  while (!item->Shown() && frames < 40) {
    Frame();
    ++frames;
  }
  EXPECT_EQ(25, frames) << "one second at 25 frames a second";
  EXPECT_HR(S_FALSE, cg_->ShowItemWithDelay(CComBSTR(u"later"), 1, 1000, 0));
  EXPECT_HR(S_FALSE, cg_->ShowItem(CComBSTR(u"later"), 1, 0));
  EXPECT_HR(E_INVALIDARG, cg_->ShowItem(nullptr, 1, 0));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), cg_->ShowItemWithDelay(CComBSTR(u""), 1, 10, 0));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), cg_->ShowItem(CComBSTR(u"nobody"), 1, 0));
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"later"), 0, 0));
  item->m_bRemove = true;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), cg_->ShowItem(CComBSTR(u"later"), 1, 0)) << "on its way out";
}

}  // namespace
