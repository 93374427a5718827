// Timed changes of a property node evaluated at given stream times: the change record and its
// clock, the eased curve, a change that replaces a running one, continuous motion ("add"),
// oscillation ("vary"), completion over a subtree, and the values against a plain reference of the
// formulas.
#include <cmath>
#include <string>
#include <vector>

#include "XML/XMLNodeEx.h"
#include "XmlTestNodes.h"
#include "support/Support.h"

namespace {

using xml_test::AddElement;
using xml_test::RawOf;
using xml_test::Ref;
using namespace XMLParse;

// The animatable attributes of the scene elements the tests stand in for, and one text-valued one.
constexpr XMLAttrDefault kAnimatable[] = {
    {u"show", u"true"}, {u"x", u"0.0"}, {u"y", u"0.0"},         {u"w", u"1.0"},
    {u"h", u"1.0"},     {u"alpha", u"1.0"}, {u"color", u"white(255)"},
};
const XMLChangeTable kTable{kAnimatable, std::size(kAnimatable)};
const LPCWSTR kDrawable[] = {u"group", u"video", nullptr};

// Plain forms of the curve and of the values, written from the formulas alone.
double EaseReference(double p, double a) {
  if (a <= 0) return p;
  const double y = p <= 0.5 ? 0.5 * std::pow(2 * p, a + 1) : 1 - 0.5 * std::pow(2 * (1 - p), a + 1);
  const double s = (1 - std::cos(M_PI * y)) / 2;
  return a < 1 ? (1 - a) * y + a * s : s;
}
double PosReference(double t, double start, double duration, double delay, double accel) {
  const double p = t - start > delay ? (t - start - delay) / duration : 0;
  return p <= 1 ? EaseReference(p, accel) : p;
}
double SwingReference(double amplitude, double period, double t) {
  return amplitude * std::cos(2 * M_PI * (t - std::trunc(t / period) * period) / period);
}

class TimedChange : public ::testing::Test {
 protected:
  TimedChange() : root_(XMLNodeNew(u"m_scene")), r_(root_), video_(AddElement(r_.get(), u"video")), v_(video_) {}

  // Starts a change of `node` to the attribute list with the time; false when nothing animates.
  bool Begin(CoXMLNode* node, const char16_t* list, double time) {
    const XMLNodePtr values = XMLNodeNew(u"set");
    Ref set(values);
    // S_FALSE: the list held pairs.
    EXPECT_HR(S_FALSE, static_cast<IVxAttributes*>(set.get())->AttributesMultipleSet(CComBSTR(list), eVxUT_Update));
    XMLNodePtr record;
    bool accelOnly = false;
    EXPECT_HR(S_OK, XMLNodeChanges::ChangeRecordOpen(node, set.get(), kTable, record, accelOnly));
    return XMLNodeChanges::ChangeRecordSettle(node, RawOf(record), 0, accelOnly, time, kTable);
  }
  void Set(CoXMLNode* node, const char16_t* name, const char16_t* value) {
    ASSERT_TRUE(node->AttrStringSet(name, value, true));
  }
  std::u16string Text(CoXMLNode* node, const char16_t* name) {
    CComBSTR text;
    if (!node->AttrTextGet(name, text)) return u"<absent>";
    return text.m_str ? std::u16string(text.m_str) : std::u16string();
  }
  // One frame as the drawing evaluates it: the progress first, then the value.
  double Frame(double t, const char16_t* name = u"x", double def = 0, double rate = 25, double wrap = 0) {
    last_ = XMLNodeChanges::ElementChangeProgress(v_.get(), t);
    return XMLNodeChanges::ElementValueAt(v_.get(), name, def, t, wrap, rate);
  }
  bool HasRecord(CoXMLNode* node, LPCWSTR which = kChangeFrom) {
    return !XMLNodeChanges::Record(node, which).IsEmpty();
  }

  XMLNodePtr root_;
  Ref r_;
  XMLNodePtr video_;
  Ref v_;
  eChangeState last_ = eChangeState::None;
};

TEST_F(TimedChange, MovesFromStartToTargetOverItsTimeFromTheFirstEvaluation) {
  Set(v_.get(), u"x", u"0");
  ASSERT_TRUE(Begin(v_.get(), u"x=0.5", 2));
  EXPECT_EQ(u"0.5", Text(v_.get(), u"x"));  // the node holds the target at once
  // The clock starts at the first evaluation (stream time 10), not at the call.
  struct Step {
    double t, x;
    eChangeState state;
  };
  const Step steps[] = {
      {10.0, 0.0, eChangeState::Running},
      {11.0, 0.25, eChangeState::Running},
      {12.0, 0.5, eChangeState::Running},
      {12.04, 0.5, eChangeState::Ended},
  };
  for (const Step& step : steps) {
    EXPECT_NEAR(step.x, Frame(step.t), 1e-12) << step.t;
    EXPECT_EQ(step.state, last_) << step.t;
  }
  EXPECT_FALSE(HasRecord(v_.get()));
  EXPECT_EQ(eChangeState::None, XMLNodeChanges::ElementChangeProgress(v_.get(), 13));
  EXPECT_EQ(0.5, Frame(20));
}

TEST_F(TimedChange, AccelerationZeroIsLinearAndStaysOutOfTheTargets) {
  Set(v_.get(), u"x", u"0");
  ASSERT_TRUE(Begin(v_.get(), u"_change_accel_=0 x=0.5", 2));
  EXPECT_EQ(u"<absent>", Text(v_.get(), u"_change_accel_"));
  EXPECT_EQ(0.0, Frame(3));
  EXPECT_NEAR(0.125, Frame(3.5), 1e-12);
  EXPECT_NEAR(0.375, Frame(4.5), 1e-12);
}

TEST_F(TimedChange, ASecondChangeStartsFromTheValueDrawnLast) {
  Set(v_.get(), u"x", u"0");
  ASSERT_TRUE(Begin(v_.get(), u"x=1", 2));
  Frame(0);
  EXPECT_NEAR(0.5, Frame(1), 1e-12);
  // Drawn last at 0.5 (eased): the new change goes from there, with a new clock.
  ASSERT_TRUE(Begin(v_.get(), u"x=0", 2));
  EXPECT_EQ(u"0", Text(v_.get(), u"x"));
  EXPECT_NEAR(0.5, Frame(1.5), 1e-12);
  EXPECT_NEAR(0.25, Frame(2.5), 1e-12);
  EXPECT_NEAR(0.0, Frame(3.5), 1e-12);
  EXPECT_EQ(eChangeState::Running, last_);
  Frame(3.6);
  EXPECT_EQ(eChangeState::Ended, last_);
}

TEST_F(TimedChange, AChangeNeverDrawnIsReplacedFromItsOwnStart) {
  Set(v_.get(), u"x", u"0");
  ASSERT_TRUE(Begin(v_.get(), u"x=1", 2));
  ASSERT_TRUE(Begin(v_.get(), u"x=0.5 y=0.2", 2));
  Frame(0);
  EXPECT_NEAR(0.25, Frame(1), 1e-12);  // from 0, not from 1
  EXPECT_NEAR(0.1, XMLNodeChanges::ElementValueAt(v_.get(), u"y", 0, 1, 0, 25), 1e-12);  // y absent: its default
}

TEST_F(TimedChange, NothingAnimatableLeavesNoRecord) {
  ASSERT_FALSE(Begin(v_.get(), u"stream_id=cam1", 2));
  EXPECT_FALSE(HasRecord(v_.get()));
  EXPECT_EQ(u"cam1", Text(v_.get(), u"stream_id"));
  ASSERT_FALSE(Begin(v_.get(), u"_change_accel_=0 stream_id=cam2", 2));
  EXPECT_FALSE(HasRecord(v_.get()));
}

TEST_F(TimedChange, TextStartValuesStayTextsWhenFrozen) {
  Set(v_.get(), u"x", u"0");
  ASSERT_TRUE(Begin(v_.get(), u"x=1 color=red", 2));
  Frame(0);
  Frame(1);
  ASSERT_TRUE(Begin(v_.get(), u"x=0", 2));
  const XMLNodePtr record = XMLNodeChanges::Record(v_.get(), kChangeFrom);
  EXPECT_EQ(u"white(255)", Text(RawOf(record), u"color"));
  EXPECT_EQ(u"0.5", Text(RawOf(record), u"x"));
  EXPECT_EQ(u"<absent>", Text(RawOf(record), u"_start_"));
}

TEST_F(TimedChange, HideValuesAreTheTargetsAndTheirStartsJoinTheRecord) {
  Set(v_.get(), u"alpha", u"1");
  ASSERT_TRUE(Begin(v_.get(), u"x=0", 1));  // x was absent: its start is the default
  const XMLNodePtr hide = XMLNodeNew(u"video");
  RawOf(hide)->AttrStringSet(u"alpha", u"0", true);
  ASSERT_TRUE(v_->ObjectValSet(kChangeHide, hide));
  XMLNodePtr record = XMLNodeChanges::Record(v_.get(), kChangeFrom);
  ASSERT_TRUE(XMLNodeChanges::ChangeRecordSettle(v_.get(), RawOf(record), -1, false, 1, kTable));
  EXPECT_EQ(u"1", Text(RawOf(record), u"alpha"));
  EXPECT_EQ(u"0.0", Text(RawOf(record), u"x"));
  Frame(0, u"alpha", 1);
  EXPECT_NEAR(0.5, Frame(0.5, u"alpha", 1), 1e-12);
  Frame(1.1, u"alpha", 1);
  EXPECT_EQ(eChangeState::Ended, last_);
  EXPECT_FALSE(HasRecord(v_.get(), kChangeHide));  // both records go at the end
  EXPECT_NEAR(1.0, Frame(2, u"alpha", 1), 1e-12);
}

TEST_F(TimedChange, AddMovesByItsRatePerSecondAtAnyFrameRate) {
  for (const double rate : {25.0, 50.0}) {
    Set(v_.get(), u"x", u"0");
    const XMLNodePtr add = AddElement(v_.get(), u"add");
    Set(RawOf(add), u"x", u"0.1");
    double x = 0;
    for (int frame = 1; frame <= static_cast<int>(rate); ++frame) x = Frame(frame / rate, u"x", 0, rate);
    EXPECT_NEAR(0.1, x, 1e-9) << rate;
    EXPECT_NEAR(0.1, XMLNodeChanges::Number(v_.get(), u"x", -1), 1e-9);  // the motion accumulates in the node
    v_->ChildRemove(RawOf(add));
  }
}

TEST_F(TimedChange, AddStaysWithinANegativeWrapEitherWay) {
  const XMLNodePtr add = AddElement(v_.get(), u"add");
  for (const char16_t* speed : {u"0.1", u"-0.1"}) {
    Set(v_.get(), u"x", u"0");
    Set(RawOf(add), u"x", speed);
    double low = 1, high = -1;
    for (int frame = 1; frame <= 200; ++frame) {
      const double x = Frame(frame / 25.0, u"x", 0, 25, -0.05);
      low = std::min(low, x);
      high = std::max(high, x);
    }
    EXPECT_GE(low, -0.05 - 1e-12) << corvane::test::Narrow(speed);
    EXPECT_LT(high, 0.05) << corvane::test::Narrow(speed);
    EXPECT_LT(low, -0.04) << corvane::test::Narrow(speed);  // it went round the whole range
    EXPECT_GT(high, 0.04) << corvane::test::Narrow(speed);
  }
}

TEST_F(TimedChange, VarySwingsAroundTheValueWithItsPeriod) {
  Set(v_.get(), u"alpha", u"0.5");
  const XMLNodePtr vary = AddElement(v_.get(), u"vary");
  Set(RawOf(vary), u"alpha", u"0.2");
  Set(RawOf(vary), u"time", u"2");
  struct Point {
    double t, alpha;
  };
  for (const Point& point : {Point{0, 0.7}, Point{0.5, 0.5}, Point{1, 0.3}, Point{1.5, 0.5}, Point{2, 0.7}, Point{3, 0.3}})
    EXPECT_NEAR(point.alpha, Frame(point.t, u"alpha", 1), 1e-9) << point.t;
  // A period of the attribute's own in the child "time"; a period of 0 does not swing.
  const XMLNodePtr periods = AddElement(RawOf(vary), u"time");
  Set(RawOf(periods), u"alpha", u"4");
  EXPECT_NEAR(0.5, Frame(1, u"alpha", 1), 1e-9);
  Set(RawOf(periods), u"alpha", u"0");
  EXPECT_NEAR(0.5, Frame(1, u"alpha", 1), 1e-9);
  // An amplitude below 0.0001 does nothing.
  Set(RawOf(vary), u"alpha", u"0.00005");
  EXPECT_EQ(0.5, Frame(0, u"alpha", 1));
}

TEST_F(TimedChange, ValuesMatchThePlainFormulasOnATableOfPoints) {
  EXPECT_EQ(0.0, ChangeEase(0, 1));
  EXPECT_EQ(1.0, ChangeEase(1, 1));
  for (const double a : {-1.0, 0.0, 0.3, 0.5, 1.0, 2.0, 4.5})
    for (double p = 0; p <= 1.0; p += 0.0625) EXPECT_NEAR(EaseReference(p, a), ChangeEase(p, a), 1e-12) << p << " " << a;

  struct Case {
    const char16_t* accel;  // null: absent
    double accelValue, duration, delay;
    bool add, vary;
  };
  const Case cases[] = {
      {nullptr, 1, 2, 0, false, false}, {u"0", 0, 2, 0, false, false},  {u"0.4", 0.4, 1.5, 0.5, false, false},
      {u"3", 3, 4, 0, false, true},     {u"2", 2, 1, 0.25, true, false}, {nullptr, 1, 0.5, 0, true, true},
  };
  for (const Case& c : cases) {
    const XMLNodePtr node = AddElement(r_.get(), u"video");
    CoXMLNode* n = RawOf(node);
    Set(n, u"x", u"-0.2");
    std::u16string list = u"x=0.6";
    if (c.accel) list += std::u16string(u" _change_accel_=") + c.accel;
    ASSERT_TRUE(Begin(n, list.c_str(), c.duration));
    if (c.delay > 0) RawOf(XMLNodeChanges::Record(n, kChangeFrom))->AttrDoubleSet(kChangeDelay, c.delay, true);
    if (c.add) Set(RawOf(AddElement(n, u"add")), u"x", u"0.3");
    if (c.vary) {
      const XMLNodePtr vary = AddElement(n, u"vary");
      Set(RawOf(vary), u"x", u"0.05");
      Set(RawOf(vary), u"time", u"0.7");
    }
    double from = -0.2, to = 0.6;
    const double start = 5;
    for (double t = start; t <= start + c.delay + c.duration + 0.5; t += 0.04) {
      const eChangeState state = XMLNodeChanges::ElementChangeProgress(n, t);
      const double got = XMLNodeChanges::ElementValueAt(n, u"x", 0, t, 0, 25);
      const double pos = PosReference(t, start, c.duration, c.delay, c.accelValue);
      if (c.add) {
        // Both ends move on every frame at the target's rate.
        from += 0.3 / 25;
        to += 0.3 / 25;
      }
      double want = pos > 1 || state == eChangeState::Ended ? to : (1 - pos) * from + pos * to;
      if (c.vary) want += SwingReference(0.05, 0.7, t);
      ASSERT_NEAR(want, got, 1e-9) << "t=" << t << " accel=" << c.accelValue << " delay=" << c.delay;
    }
    EXPECT_FALSE(HasRecord(n));
  }
}

TEST_F(TimedChange, CompletionLooksThroughDrawableChildren) {
  const XMLNodePtr group = AddElement(r_.get(), u"group");
  const XMLNodePtr child = AddElement(RawOf(group), u"video");
  const XMLNodePtr other = AddElement(RawOf(group), u"set");  // not drawable: its changes do not count
  ASSERT_TRUE(Begin(RawOf(group), u"x=1", 1));
  ASSERT_TRUE(Begin(RawOf(child), u"x=1", 2));
  ASSERT_TRUE(Begin(RawOf(other), u"x=1", 5));
  struct Step {
    double t;
    eChangeState state;
  };
  // The group ends at 1.04 while its child still runs; the child ends at 2.04.
  const Step steps[] = {{0, eChangeState::Running},
                        {1.04, eChangeState::Running},
                        {2.04, eChangeState::Ended},
                        {2.08, eChangeState::None}};
  for (const Step& step : steps)
    EXPECT_EQ(step.state, XMLNodeChanges::ElementChangesUpdate(RawOf(group), step.t, kDrawable)) << step.t;
  EXPECT_FALSE(HasRecord(RawOf(group)));
  EXPECT_FALSE(HasRecord(RawOf(child)));
  EXPECT_TRUE(HasRecord(RawOf(other)));
  EXPECT_EQ(eChangeState::None, XMLNodeChanges::ElementChangeProgress(RawOf(group), -1));
}

}  // namespace
