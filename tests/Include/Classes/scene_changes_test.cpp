// Scene element verbs evaluated as the drawing evaluates them, frame by frame at given stream times
// through a recording host: timed attribute changes with "trans-done", show and hide effects with
// staggered children, the cross-fade of a new description, selection, views with queued steps, and a
// client changing attributes while the drawing thread evaluates them.
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Classes/VxSceneHost.h"
#include "Classes/VxSceneImpl2.h"
#include "XML/XMLNodeEx.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using namespace VxScenes;
using XMLParse::eChangeState;

constexpr HRESULT kNotView = static_cast<HRESULT>(0x8007007B);
constexpr double kFrame = 0.04;

ElementPtr NewElement(const char16_t* type) { return CoElement::ElementCreate(type, nullptr); }

CoElement* Add(CoElement* parent, const char16_t* id, const char16_t* type, const char16_t* props = nullptr) {
  CComPtr<IVxElement> child;
  EXPECT_HR(S_OK, parent->ElementsAdd(id ? CComBSTR(id) : CComBSTR(), CComBSTR(type),
                                      props ? CComBSTR(props) : CComBSTR(), &child, 0));
  return CoElement::FromUnknown(child);  // the parent holds it
}

std::u16string Attr(CoElement* element, const char16_t* name) {
  CComBSTR value;
  if (element->AttributesStringGet(CComBSTR(name), &value) != S_OK) return u"<absent>";
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

bool HasObject(CoElement* element, const char16_t* name) {
  ElementPtr object;
  return element->ObjectValGet(name, object) && !object.IsEmpty();
}

// The drawing object's hook: records every event it is asked to raise.
class RecordingHook : public SceneEventHook {
 public:
  struct Event {
    std::u16string name, param;
    bool sync;
    double t;
  };
  LPCWSTR EventChannel() override { return u"mixer-1"; }
  IUnknown* EventObject() override { return nullptr; }
  bool EventSync() override { return sync; }
  HRESULT EventFire(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown*, bool eventSync) override {
    EXPECT_EQ(std::u16string(u"mixer-1"), channel);
    events.push_back({name, param, eventSync, now});
    return S_OK;
  }
  std::vector<std::u16string> Params() const {
    std::vector<std::u16string> out;
    for (const Event& e : events) out.push_back(e.param);
    return out;
  }
  bool sync = false;
  double now = 0;
  std::vector<Event> events;
};

// A scene with the drawing's per-frame steps over it.
class SceneChanges : public ::testing::Test {
 protected:
  SceneChanges() : rootHolder_(NewElement(u"m_scene")), root_(rootHolder_.Peek()), steps_(&hook_) {
    SceneTraitsSet(kMixerSceneTraits);
    foreground_ = Add(root_, u"foreground", u"foreground");
  }
  ~SceneChanges() override { SceneTraitsSet(kMixerSceneTraits); }

  // One frame at stream time `t`: under the root's step lock, the view step left from the frame
  // before, then every element in document order.
  void Draw(double t) {
    hook_.now = t;
    CComCritSecLock<CComAutoCriticalSection> hold(root_->StepLock());
    steps_.FrameBegin(root_);
    std::vector<CoElement*> pending{root_};
    while (!pending.empty()) {
      CoElement* element = pending.back();
      pending.pop_back();
      if (element != root_) steps_.ElementStep(element, t);
      LONG count = 0;
      element->ElementsGetCount(&count);
      for (LONG i = count - 1; i >= 0; --i) {
        CComPtr<IVxElement> child;
        if (element->ElementsGetByIndex(i, &child) == S_OK) pending.push_back(CoElement::FromUnknown(child));
      }
    }
  }
  // Frames from `from` up to `to` (inclusive) at 25 a second.
  void DrawUntil(double from, double to) {
    for (double t = from; t <= to + 1e-9; t += kFrame) Draw(t);
  }
  static double Value(CoElement* element, const char16_t* name, double def, double t) {
    return element->ElementValueAt(name, def, t, 0, 25);
  }

  ElementPtr rootHolder_;
  CoElement* root_;
  CoElement* foreground_ = nullptr;
  RecordingHook hook_;
  SceneChangeSteps steps_;
};

TEST_F(SceneChanges, ADoubleChangeMovesOverItsTimeAndEndsWithOneTransDone) {
  CoElement* video = Add(foreground_, u"cam1", u"video", u"x=0");
  EXPECT_HR(S_OK, video->ElementDoubleSet(CComBSTR(u"x"), 0.5, 2));
  EXPECT_EQ(u"0.5", Attr(video, u"x"));
  Draw(100);
  EXPECT_EQ(0.0, Value(video, u"x", 0, 100));
  Draw(101);
  EXPECT_NEAR(0.25, Value(video, u"x", 0, 101), 1e-12);
  Draw(102);
  EXPECT_NEAR(0.5, Value(video, u"x", 0, 102), 1e-12);
  EXPECT_TRUE(hook_.events.empty());
  Draw(102 + kFrame);
  EXPECT_FALSE(HasObject(video, XMLParse::kChangeFrom));
  EXPECT_EQ(0.5, Value(video, u"x", 0, 103));
  DrawUntil(103, 104);
  ASSERT_EQ(1u, hook_.events.size());
  EXPECT_EQ(u"trans-done", hook_.events[0].name);
  EXPECT_EQ(u"foreground::cam1", hook_.events[0].param);
  EXPECT_FALSE(hook_.events[0].sync);
}

TEST_F(SceneChanges, AListWithAccelerationZeroIsLinearAndTheSameValueStartsNothing) {
  CoElement* video = Add(foreground_, u"cam1", u"video", u"x=0 stream_id=a");
  EXPECT_HR(S_OK, video->ElementMultipleSet(CComBSTR(u"_change_accel_=0 x=0.5 on_select::x=0.1"), 2));
  Draw(10);
  Draw(10.5);
  EXPECT_NEAR(0.125, Value(video, u"x", 0, 10.5), 1e-12);
  // A value for a node below the element is written there at once, not kept as a name of its own.
  EXPECT_EQ(u"0.1", Attr(video, u"on_select::x"));
  CComBSTR literal;
  EXPECT_FALSE(video->AttrTextGet(XMLParse::XMLName(u"on_select::x"), literal));
  // The same text again: nothing to do, and no change begins.
  CoElement* other = Add(foreground_, u"cam2", u"video", u"x=0.3");
  EXPECT_HR(S_FALSE, other->ElementStringSet(CComBSTR(u"x"), CComBSTR(u"0.3"), 1));
  EXPECT_FALSE(HasObject(other, XMLParse::kChangeFrom));
  // A second change mid-way goes on from the value drawn last.
  EXPECT_HR(S_OK, video->ElementDoubleSet(CComBSTR(u"x"), 0, 2));
  Draw(11);
  EXPECT_NEAR(0.125, Value(video, u"x", 0, 11), 1e-12);
}

TEST_F(SceneChanges, HidingWithoutOnHideFadesAlphaWhileTheElementStaysShown) {
  CoElement* video = Add(foreground_, u"cam1", u"video", u"alpha=0.8");
  EXPECT_HR(S_OK, video->ElementBoolSet(CComBSTR(u"show"), 0, 1));
  EXPECT_EQ(u"false", Attr(video, u"show"));
  Draw(0);
  EXPECT_TRUE(video->ElementIsShown());
  EXPECT_NEAR(0.8, Value(video, u"alpha", 1, 0), 1e-12);
  Draw(0.5);
  EXPECT_NEAR(0.4, Value(video, u"alpha", 1, 0.5), 1e-12);
  EXPECT_TRUE(video->ElementIsShown());
  DrawUntil(0.5 + kFrame, 1.04);
  EXPECT_FALSE(video->ElementIsShown());
  EXPECT_FALSE(HasObject(video, XMLParse::kChangeHide));
  EXPECT_EQ(1u, hook_.events.size());
  // Shown again: it fades in from transparent.
  EXPECT_HR(S_OK, video->ElementBoolSet(CComBSTR(u"show"), 1, 1));
  Draw(5);
  Draw(5.5);
  EXPECT_NEAR(0.4, Value(video, u"alpha", 1, 5.5), 1e-12);
}

TEST_F(SceneChanges, ANewChildShownWithATimeFadesIn) {
  CComPtr<IVxElement> added;
  ASSERT_HR(S_OK, foreground_->ElementsAdd(CComBSTR(u"cam1"), CComBSTR(u"video"), CComBSTR(u"show=true alpha=0.6"),
                                           &added, 1));
  CoElement* video = CoElement::FromUnknown(added);
  EXPECT_EQ(u"true", Attr(video, u"show"));
  Draw(0);
  EXPECT_EQ(0.0, Value(video, u"alpha", 1, 0));
  Draw(0.5);
  EXPECT_NEAR(0.3, Value(video, u"alpha", 1, 0.5), 1e-12);
  DrawUntil(0.54, 1.1);
  EXPECT_EQ((std::vector<std::u16string>{u"foreground::cam1"}), hook_.Params());
}

TEST_F(SceneChanges, AnEmptyOnHideHidesAtOnceAndAComposerHideKeepsTheMotion) {
  CoElement* quick = Add(foreground_, u"cam1", u"video");
  ASSERT_FALSE(quick->ElementNodeGet(u"on_hide", true).IsEmpty());
  EXPECT_HR(S_OK, quick->ElementBoolSet(CComBSTR(u"show"), 0, 1));
  EXPECT_FALSE(quick->ElementIsShown());
  // A composer element that moves keeps moving while it fades out.
  SceneTraitsSet(kComposerSceneTraits);
  CoElement* moving = Add(foreground_, u"cam2", u"video", u"x=0");
  EXPECT_HR(S_OK, moving->AttributesDoubleSet(CComBSTR(u"add::x"), 0.5));
  EXPECT_HR(S_OK, moving->AttributesDoubleSet(CComBSTR(u"vary::time::y"), 4));
  EXPECT_HR(S_OK, moving->ElementBoolSet(CComBSTR(u"show"), 0, 2));
  // The hide values hold the motion nodes whole.
  ElementPtr hide;
  ASSERT_TRUE(moving->ObjectValGet(XMLParse::kChangeHide, hide) && !hide.IsEmpty());
  EXPECT_EQ(u"0.5", Attr(hide.Peek(), u"add::x"));
  EXPECT_EQ(u"4.0", Attr(hide.Peek(), u"vary::time::y"));
  double x = 0;
  for (int frame = 0; frame < 25; ++frame) {
    Draw(frame * kFrame);
    x = Value(moving, u"x", 0, frame * kFrame);
  }
  EXPECT_NEAR(0.5, x, 1e-9);
  EXPECT_TRUE(moving->ElementIsShown());
}

TEST_F(SceneChanges, NestedShowStartsTheChildrenOneAfterAnother) {
  CoElement* group = Add(foreground_, u"g", u"group", u"show=false on_show::nested=true on_show::delay=0.5");
  std::vector<CoElement*> children;
  for (const char16_t* id : {u"a", u"b", u"c"}) children.push_back(Add(group, id, u"video"));
  EXPECT_HR(S_OK, group->ElementBoolSet(CComBSTR(u"show"), 1, 1));
  // The group starts at once; the children 0.5 s apart, each fading in over 1 s: the first frame
  // that shows each child lies just past its start.
  std::vector<double> firstShown(children.size(), -1);
  for (int frame = 0; frame <= 75; ++frame) {
    const double t = frame * kFrame;
    Draw(t);
    for (size_t i = 0; i < children.size(); ++i)
      if (firstShown[i] < 0 && Value(children[i], u"alpha", 1, t) > 0) firstShown[i] = t;
  }
  // Within one frame after the time it is due (the frame exactly at it still shows the start).
  const auto justAfter = [](double due, double t) { return t > due - 1e-9 && t <= due + kFrame + 1e-9; };
  const double starts[] = {0.5, 1.0, 1.5};
  for (size_t i = 0; i < children.size(); ++i) EXPECT_TRUE(justAfter(starts[i], firstShown[i])) << i << " " << firstShown[i];
  // Each child's change ends one second after its start; the group's ended first, while its
  // children still ran, so it raises none.
  EXPECT_EQ((std::vector<std::u16string>{u"foreground::g::a", u"foreground::g::b", u"foreground::g::c"}),
            hook_.Params());
  ASSERT_EQ(3u, hook_.events.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(justAfter(starts[i] + 1, hook_.events[i].t)) << i << " " << hook_.events[i].t;
}

// Runs `check(case, expected, id)` for every case under the mixer's rule and then the composer's,
// with a new element id each time.
template <class Case, size_t N, class Check>
void UnderBothRules(const Case (&cases)[N], char16_t stem, Check check) {
  int serial = 0;
  for (const SceneModuleTraits* traits : {&kMixerSceneTraits, &kComposerSceneTraits}) {
    SceneTraitsSet(*traits);
    const bool mixer = traits == &kMixerSceneTraits;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (mixer ? " (mixer)" : " (composer)"));
      const std::u16string id{stem, static_cast<char16_t>(u'a' + serial++)};
      check(c, mixer ? c.mixer : c.composer, id);
    }
  }
}

// The preparation of a show or hide effect alone, under each module's rule: the answer, the effect
// time, the delay of the element's own change ("_delay_time_" of its record, -1 when absent) and
// whether "node_hide" carries the motion nodes.
TEST_F(SceneChanges, ShowHidePreparationFollowsTheModulesRule) {
  struct Expect {
    int result;
    double extra;
    double ownDelay;
    bool hideMotion;
  };
  struct Case {
    const char* what;
    const char16_t* type;
    const char16_t* props;  // the target state
    const char16_t* emptyEffect;  // an effect node made empty, or null
    bool children;  // three video children
    bool wasShown;
    double delay;
    Expect mixer, composer;
  };
  const Case cases[] = {
      {"empty on_hide", u"video", u"show=false", u"on_hide", false, true, 0.3, {0, 0, -1, false}, {-1, 0, -1, false}},
      {"empty on_show", u"video", u"show=true", u"on_show", false, false, 0.3, {0, 0, -1, false}, {1, 0, -1, false}},
      {"fade out", u"video", u"show=false", nullptr, false, true, 0.3, {-1, 1, 0.3, false}, {-1, 1, 0.3, false}},
      {"fade in", u"video", u"show=true", nullptr, false, false, 0.3, {1, 1, 0.3, false}, {1, 1, 0.3, false}},
      {"effect show", u"video", u"show=true on_show::alpha=0.2", nullptr, false, false, 0.3, {1, 1, 0.3, false},
       {1, 1, 0.3, false}},
      {"nested show", u"group", u"show=true on_show::nested=true on_show::delay=0.5", nullptr, true, false, 0.3,
       {1, 2, 0, false}, {1, 2, 0.3, false}},
      {"nested hide", u"group", u"show=false on_hide::nested=true on_hide::delay=0.5", nullptr, true, true, 0.3,
       {-1, 2, 1.8, false}, {-1, 2, 1.8, false}},
      {"moving hide", u"video", u"show=false x=0 add::x=0.5 vary::time::y=4", nullptr, false, true, 0, {-1, 1, 0, false},
       {-1, 1, 0, true}},
  };
  UnderBothRules(cases, u'e', [&](const Case& c, const Expect& want, const std::u16string& id) {
    CoElement* element = Add(foreground_, id.c_str(), c.type, c.props);
    if (c.emptyEffect) {
      ASSERT_FALSE(element->ElementNodeGet(c.emptyEffect, true).IsEmpty());
    }
    if (c.children)
      for (const char16_t* child : {u"a", u"b", u"c"}) Add(element, child, u"video");
    const ElementPtr recordHolder = NewElement(u"set");
    CoElement* record = recordHolder.Peek();
    record->AttrStringSet(XMLParse::XMLName(u"show"), c.wasShown ? u"true" : u"false", true);
    double extra = -1;
    EXPECT_EQ(want.result, element->ElementShowHideBegin(record, 1, c.delay, &extra));
    EXPECT_NEAR(want.extra, extra, 1e-12);
    EXPECT_NEAR(want.ownDelay, record->ElementDoubleGet(XMLParse::kChangeDelay, -1), 1e-12);
    ElementPtr hide;
    const bool hides = element->ObjectValGet(XMLParse::kChangeHide, hide) && !hide.IsEmpty();
    EXPECT_EQ(want.result < 0 && want.extra > 0, hides);
    if (hides) {
      EXPECT_EQ(want.hideMotion, !hide.Peek()->ElementNodeGet(XMLParse::kChangeAdd, false).IsEmpty());
      EXPECT_EQ(want.hideMotion, !hide.Peek()->ElementNodeGet(XMLParse::kChangeVary, false).IsEmpty());
    }
    if (c.emptyEffect) {
      EXPECT_EQ(u"<absent>", Attr(record, u"show"));
    }
  });
}

TEST_F(SceneChanges, AValueSetFollowsTheModulesRule) {
  struct Expect {
    HRESULT hr;
    const char16_t* x;  // the element's "x" after the set (it starts at 1)
    bool child;         // its child is still there
    bool object;        // its attached object is still there
  };
  struct Case {
    const char* what;
    const char16_t* name;
    const char16_t* value;
    bool clear;
    Expect mixer, composer;
  };
  const Case cases[] = {
      {"named", u"x", u"5", true, {S_OK, u"5", true, true}, {S_OK, u"5", true, false}},
      {"new attribute", u"y", u"5", false, {S_OK, u"1", true, true}, {S_OK, u"1", true, true}},
      {"list", nullptr, u"x=2", false, {S_OK, u"2", true, true}, {S_OK, u"2", true, true}},
      {"list, clear", nullptr, u"x=2", true, {S_OK, u"2", false, true}, {S_OK, u"2", true, false}},
      {"list setting nothing", nullptr, u"=2", false, {S_OK, u"1", true, true}, {E_INVALIDARG, u"1", true, true}},
      {"empty", nullptr, u"", false, {E_INVALIDARG, u"1", true, true}, {S_OK, u"<absent>", false, false}},
      {"plain text", nullptr, u"plain", false, {E_INVALIDARG, u"1", true, true}, {S_OK, u"1", false, true}},
      {"xml", nullptr, u"<video x='3'/>", false, {S_OK, u"3", false, true}, {S_OK, u"3", false, true}},
      {"broken xml", nullptr, u"<video x='3'", false, {E_INVALIDARG, u"1", true, true},
       {E_INVALIDARG, u"1", true, true}},
      // A refused value with the clear flag leaves the children.
      {"broken xml, clear", nullptr, u"<video x='3'", true, {E_INVALIDARG, u"1", true, true},
       {E_INVALIDARG, u"1", true, false}},
      {"plain text, clear", nullptr, u"plain", true, {E_INVALIDARG, u"1", true, true}, {S_OK, u"1", false, false}},
  };
  UnderBothRules(cases, u'v', [&](const Case& c, const Expect& want, const std::u16string& id) {
    CoElement* element = Add(foreground_, id.c_str(), u"video", u"x=1");
    Add(element, u"inner", u"video");
    ASSERT_TRUE(element->ObjectValSet(u"clone", NewElement(u"clone")));
    EXPECT_HR(want.hr, element->ElementDescriptionApply(c.name, c.value, c.clear));
    EXPECT_EQ(want.x, Attr(element, u"x"));
    if (c.name && c.name[0] == u'y') {
      EXPECT_EQ(u"5", Attr(element, u"y"));
    }
    LONG count = 0;
    element->ElementsGetCount(&count);
    EXPECT_EQ(want.child, count == 1);
    EXPECT_EQ(want.object, HasObject(element, u"clone"));
    EXPECT_EQ(id, Attr(element, u"id"));  // the element keeps its name
  });
}

TEST_F(SceneChanges, ANewDescriptionWithATimeCrossFadesThroughAClone) {
  CoElement* video = Add(foreground_, u"cam1", u"video", u"x=0.1 stream_id=old");
  EXPECT_HR(S_OK, video->ElementSet(nullptr, CComBSTR(u"<video x='0.6' stream_id='new'/>"), 1));
  EXPECT_EQ(u"new", Attr(video, u"stream_id"));
  EXPECT_EQ(u"cam1", Attr(video, u"id"));  // the ID stays
  ElementPtr clone;
  ASSERT_TRUE(video->ObjectValGet(u"clone", clone) && !clone.IsEmpty());
  EXPECT_EQ(u"old", Attr(clone.Peek(), u"stream_id"));
  EXPECT_EQ(u"true", Attr(clone.Peek(), u"_remove_"));
  Draw(0);
  Draw(0.5);
  EXPECT_NEAR(0.5, Value(clone.Peek(), u"alpha", 1, 0.5), 1e-12);  // the old content fades out
  EXPECT_EQ(0.0, Value(video, u"alpha", 1, 0.5));                   // the new one waits
  DrawUntil(0.5 + kFrame, 1.5);
  EXPECT_FALSE(HasObject(video, u"clone"));
  EXPECT_NEAR(0.5, Value(video, u"alpha", 1, 1.5), 1e-9);
  DrawUntil(1.5 + kFrame, 2.2);
  EXPECT_EQ(1.0, Value(video, u"alpha", 1, 2.2));
  EXPECT_EQ((std::vector<std::u16string>{u"foreground::cam1"}), hook_.Params());
  // A description the parser refuses changes nothing and starts no cross-fade.
  EXPECT_HR(E_INVALIDARG, video->ElementSet(nullptr, CComBSTR(u"<video x='0.9'"), 1));
  EXPECT_EQ(u"0.6", Attr(video, u"x"));
  EXPECT_FALSE(HasObject(video, u"clone"));
  EXPECT_FALSE(HasObject(video, XMLParse::kChangeFrom));
}

TEST_F(SceneChanges, AComposerElementWithoutMaskContrastStartsFromOne) {
  SceneTraitsSet(kComposerSceneTraits);
  CoElement* video = Add(foreground_, u"cam1", u"video");
  EXPECT_HR(S_OK, video->ElementDoubleSet(CComBSTR(u"mask_contrast"), 0.5, 2));
  Draw(0);
  Draw(1);
  EXPECT_NEAR(0.75, Value(video, u"mask_contrast", 1, 1), 1e-12);
}

TEST_F(SceneChanges, SelectFillsTheParentAndASecondSelectRestores) {
  CoElement* video = Add(foreground_, u"cam1", u"video", u"x=0.2 y=0.3 w=0.5 h=0.4");
  EXPECT_HR(S_OK, video->ElementInvoke(CComBSTR(u"select"), nullptr, 1));
  EXPECT_EQ(u"true", Attr(video, u"selected"));
  for (const auto& [name, value] : {std::pair{u"x", u"0"}, {u"y", u"0"}, {u"w", u"1"}, {u"h", u"1"}})
    EXPECT_EQ(value, Attr(video, name)) << corvane::test::Narrow(name);
  DrawUntil(0, 0.5);
  EXPECT_LT(Value(video, u"x", 0, 0.5), 0.2);
  DrawUntil(0.54, 1.2);
  EXPECT_HR(S_OK, video->ElementInvoke(CComBSTR(u"select"), nullptr, 1));
  EXPECT_EQ(u"<absent>", Attr(video, u"selected"));
  EXPECT_EQ(u"0.2", Attr(video, u"x"));
  EXPECT_EQ(u"0.4", Attr(video, u"h"));
  EXPECT_FALSE(HasObject(video, u"_sel_restore_"));
  Draw(2);
  Draw(2.5);
  EXPECT_NEAR(0.1, Value(video, u"x", 0, 2.5), 1e-12);
  // Deselecting an element that is not selected changes nothing but still makes its "on_select".
  CoElement* plain = Add(foreground_, u"cam2", u"video", u"x=0.3");
  EXPECT_HR(S_FALSE, plain->ElementInvoke(CComBSTR(u"SELECT"), CComBSTR(u"0"), 1));
  EXPECT_EQ(u"0.3", Attr(plain, u"x"));
  EXPECT_FALSE(HasObject(plain, u"_sel_restore_"));
  EXPECT_FALSE(plain->ElementNodeGet(u"on_select", false).IsEmpty());
}

TEST_F(SceneChanges, SelectingAnotherElementDeselectsTheFirstUnlessMultiple) {
  CoElement* a = Add(foreground_, u"a", u"video", u"x=0.2");
  CoElement* b = Add(foreground_, u"b", u"video", u"x=0.4");
  CoElement* c = Add(foreground_, u"c", u"video", u"x=0.6");
  EXPECT_HR(S_OK, a->ElementInvoke(CComBSTR(u"select"), CComBSTR(u"1"), 0));
  EXPECT_HR(S_FALSE, a->ElementInvoke(CComBSTR(u"select"), CComBSTR(u"true"), 0));  // already selected
  EXPECT_HR(S_OK, b->ElementInvoke(CComBSTR(u"select"), CComBSTR(u"1"), 0));
  EXPECT_EQ(u"<absent>", Attr(a, u"selected"));
  EXPECT_EQ(u"0.2", Attr(a, u"x"));
  EXPECT_EQ(u"true", Attr(b, u"selected"));
  EXPECT_HR(S_OK, c->ElementInvoke(CComBSTR(u"select"), CComBSTR(u"1 multiple_select=true"), 0));
  EXPECT_EQ(u"true", Attr(b, u"selected"));
  EXPECT_EQ(u"true", Attr(c, u"selected"));
}

TEST_F(SceneChanges, AViewWithTwoViewsToPassThroughRunsThreeStepsFrameAfterFrame) {
  CoElement* cam = Add(foreground_, u"cam", u"video", u"x=0");
  // The scene's "view" node holds the views; children of a view take no automatic ID.
  CoElement* views = root_->ElementNodeGet(u"view", true).Peek();
  for (const auto& [id, x] : {std::pair{u"v1", u"0.1"}, {u"v2", u"0.2"}, {u"v3", u"0.3"}}) {
    CoElement* view = Add(views, nullptr, u"view", (std::u16string(u"id=") + id).c_str());
    Add(view, nullptr, u"video", (std::u16string(u"target_id=foreground::cam x=") + x).c_str());
  }
  CComPtr<IVxElement> v3;
  ASSERT_HR(S_OK, views->ElementsGetByID(CComBSTR(u"v3"), &v3));
  EXPECT_HR(S_OK, v3->AttributesStringSet(CComBSTR(u"on_invoke"), CComBSTR(u"v1, v2")));
  EXPECT_HR(S_FALSE, v3->ElementInvoke(CComBSTR(u"go"), nullptr, 1));
  EXPECT_EQ(u"0.1", Attr(cam, u"x"));  // the first step at once
  // Each step takes the whole time; the next begins on the frame after the one that ended it.
  std::vector<std::pair<double, std::u16string>> seen;
  std::u16string last = Attr(cam, u"x");
  for (double t = 0; t < 4; t += kFrame) {
    Draw(t);
    if (Attr(cam, u"x") != last) seen.emplace_back(t, last = Attr(cam, u"x"));
  }
  ASSERT_EQ(2u, seen.size());
  ASSERT_EQ(3u, hook_.events.size());
  EXPECT_EQ(u"0.2", seen[0].second);
  EXPECT_NEAR(hook_.events[0].t + kFrame, seen[0].first, 1e-9);
  EXPECT_EQ(u"0.3", seen[1].second);
  EXPECT_NEAR(hook_.events[1].t + kFrame, seen[1].first, 1e-9);
  // The children keep their target for the next invocation.
  CComPtr<IVxElement> step;
  ASSERT_HR(S_OK, views->ElementsGetByID(CComBSTR(u"v1"), &step));
  CComPtr<IVxElement> stepChild;
  ASSERT_HR(S_OK, CoElement::FromUnknown(step)->ElementsGetByIndex(0, &stepChild));
  EXPECT_EQ(u"foreground::cam", Attr(CoElement::FromUnknown(stepChild), u"target_id"));
}

TEST_F(SceneChanges, AViewAppliesItsParameterPairsAndCommandsNeedTheRightElement) {
  CoElement* cam = Add(foreground_, u"cam", u"video", u"x=0 y=0");
  CoElement* views = root_->ElementNodeGet(u"view", true).Peek();
  CoElement* view = Add(views, nullptr, u"view", u"id=v1");
  EXPECT_HR(S_OK, view->ElementInvoke(nullptr, CComBSTR(u"foreground::cam::y=0.7 foreground::cam='x=0.4'"), 0));
  EXPECT_EQ(u"0.7", Attr(cam, u"y"));
  EXPECT_EQ(u"0.4", Attr(cam, u"x"));
  EXPECT_HR(kNotView, cam->ViewApply(root_, nullptr, 1));
  EXPECT_HR(E_NOTIMPL, cam->ElementInvoke(CComBSTR(u"zoom"), nullptr, 1));
  // A view outside a scene has no root to apply to.
  ElementPtr lone = NewElement(u"view");
  EXPECT_HR(E_UNEXPECTED, lone.Peek()->ElementInvoke(nullptr, nullptr, 1));
}

TEST_F(SceneChanges, AClientChangingWhileTheDrawingEvaluatesSeesOnlyRecordedValues) {
  CoElement* video = Add(foreground_, u"cam1", u"video", u"x=0 alpha=1");
  constexpr int kChanges = 400, kFrames = 4000;
  std::atomic<bool> bad{false};
  std::thread client([&] {
    for (int i = 0; i < kChanges; ++i) {
      video->ElementDoubleSet(CComBSTR(u"x"), (i % 5) * 0.25, 0.2);
      video->ElementBoolSet(CComBSTR(u"show"), i % 2, 0.1);
    }
  });
  for (int frame = 0; frame < kFrames; ++frame) {
    const double t = frame * 0.01;
    Draw(t);
    // Every value lies between values the client wrote (0 to 1), whichever record it came from.
    const double x = Value(video, u"x", 0, t), alpha = Value(video, u"alpha", 1, t);
    if (!(x >= -1e-9 && x <= 1 + 1e-9) || !(alpha >= -1e-9 && alpha <= 1 + 1e-9)) bad = true;
  }
  client.join();
  EXPECT_FALSE(bad);
}

}  // namespace
