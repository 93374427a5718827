// A playlist of recording items (no media behind them) whose frames the test hands to the
// playlist's receiver face itself: 16x8 pictures at 25 fps, with audio when asked.
#pragma once
#include <vector>

#include "ItemFakes.h"
#include "PlayingPlaylist.h"
#include "active_objects.h"

namespace play_test {

class FakeListTest : public PlayingPlaylist {
 protected:
  // A listed item around a recording file of `seconds`, named by `name`.
  CComPtr<CCoVxItem> Item(const char16_t* name, double seconds = 10) {
    CComPtr<item_test::FakeInner> inner = item_test::FakeInner::Make();
    inner->objectI = true;
    inner->setInterfaceResult = S_OK;
    inner->name = name;
    inner->duration = seconds;
    inner->state = eVxS_Stopped;
    inner->startResult = S_OK;
    inners.push_back(inner);
    CCoVxItem* made = nullptr;
    EXPECT_HR(S_OK, playlist->CreateVxItem(item_test::Face(inner), nullptr, nullptr, false, &made));
    CComPtr<CCoVxItem> item;
    item.Attach(made);
    LONG at = -1;
    EXPECT_HR(S_OK, playlist->PlaylistAdd_I(item, &at));
    return item;
  }
  // A recording clip of one second to play as a break.
  static CComPtr<item_test::FakeInner> BreakClip() {
    CComPtr<item_test::FakeInner> clip = item_test::FakeInner::Make();
    clip->objectI = true;
    clip->setInterfaceResult = S_OK;
    clip->startResult = S_OK;
    clip->duration = 1;
    clip->name = u"break.mov";
    return clip;
  }
  // A background item around a recording clip, set on the playlist.
  CComPtr<item_test::FakeInner> Background() {
    CComPtr<item_test::FakeInner> back = item_test::FakeInner::Make();
    back->objectI = true;
    back->setInterfaceResult = S_OK;
    back->name = u"background.mov";
    back->startResult = S_OK;
    CCoVxItem* made = nullptr;
    EXPECT_HR(S_OK, playlist->CreateVxItem(item_test::Face(back), nullptr, nullptr, true, &made));
    CComPtr<CCoVxItem> background;
    background.Attach(made);
    playlist->BackgroundItem_I().Set(background);
    return back;
  }
  IUnknown* Sender(size_t i) { return item_test::Face(inners[i]); }
  HRESULT Send(IUnknown* sender, LONGLONG start, LONGLONG end, LONG flags = 0, LONG samples = 0,
               CComPtr<IQvFrame>* made = nullptr) {
    CComPtr<IQvFrame> frame = corvane::test::active::Frame(corvane::test::active::Props(25.0), start, end, flags, samples);
    if (made) *made = frame;
    return playlist->MediaReceive(CComBSTR(u"ch"), sender, frame);
  }
  // Frames of 40 ms from `from` (100 ns) on.
  HRESULT SendRun(IUnknown* sender, LONGLONG from, int count, LONG flags = 0) {
    HRESULT hr = S_OK;
    for (int i = 0; i < count && SUCCEEDED(hr); ++i) hr = Send(sender, from + i * 400000LL, from + (i + 1) * 400000LL, i ? 0 : flags);
    return hr;
  }
  void Start() {
    ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
    ASSERT_HR(S_OK, playlist->FilePlayPause_I(-1.0));
  }
  bool Is(CVxItemRef& ref, CCoVxItem* item) { return ref.IsEqualObject(item); }
  // A fresh playlist with fresh logs and no items, for the next case of a table.
  void Renew() {
    TearDown();
    inners.clear();
    events = EventLog::Make();
    output = FrameLog::Make();
    SetUp();
  }

  std::vector<CComPtr<item_test::FakeInner>> inners;
};

}  // namespace play_test
