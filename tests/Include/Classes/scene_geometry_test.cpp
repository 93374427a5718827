// Element geometry in output pixels: the drawn rectangles the drawing records on an element, and
// the absolute positions read from them and written back into the element's relative attributes,
// with the correction to the source's aspect ratio.
#include <string>

#include "Classes/VxSceneGeometry.h"
#include "LogCapture.h"
#include "XML/XMLNodeEx.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using namespace VxScenes;
using corvane::test::LogCapture;

constexpr HRESULT kNotDrawn = static_cast<HRESULT>(0x80070015);

VX_VID_PROPS Props(LONG width, LONG height, SHORT aspectX = 0, SHORT aspectY = 0) {
  VX_VID_PROPS props{};
  props.fccType = eQvCC_UYVY;
  props.nWidth = width;
  props.nHeight = height;
  props.nAspectX = aspectX;
  props.nAspectY = aspectY;
  return props;
}

// 1920 / 1080 equals 16 / 9, so pixels on this output are square and a size in pixels has the same
// shape on screen.
const VX_VID_PROPS kHd = Props(1920, 1080, 16, 9);
const GLRect kFrame{0, 0, 1920, 1080};

// The fallback of -1000 lies far from all expected values, so an attribute that was not written
// fails the comparison. A fallback of 0 would pass in the cases that expect 0.
double Number(CoElement* element, const char16_t* name) { return element->ElementDoubleGet(name, -1000); }

// A video element drawn full-frame on a 1920 x 1080 output with the attributes `props`.
class DrawnElement : public ::testing::Test {
 protected:
  // Builds a new tree on each call, so a loop over cases carries over no attributes or attached
  // objects. Attach must therefore follow Make. The ASSERT macros return from Make only, not from
  // the calling test.
  void Make(const char16_t* props, const GLRect& drawn = kFrame) {
    root_ = CoElement::ElementCreate(u"scene", nullptr);
    CComPtr<IVxElement> child;
    ASSERT_HR(S_OK, root_.Peek()->ElementsAdd(CComBSTR(u"v"), CComBSTR(u"video"), CComBSTR(props), &child, 0));
    element_ = CoElement::FromUnknown(child);
    ASSERT_TRUE(DrawnRectSet(kHd, element_, &drawn, &kFrame));
  }
  void Attach(const char16_t* name, const VX_VID_PROPS& props) {
    ElementHolderGet<VxVidPropsAuto>(element_, name, true).Peek()->Set(props);
  }
  HRESULT Place(double x, double y, double w, double h) {
    return element_->ElementAbsolutePosSet(x, y, w, h);
  }

  // Keeps alive the tree that element_ points into. element_ holds no reference of its own, so it
  // is valid only until the next Make replaces root_.
  ElementPtr root_;
  CoElement* element_ = nullptr;
};

TEST(DrawnRectTest, RecordsOnlyForAnOutputWithASizeAndKeepsWhatANullSideLeaves) {
  ElementPtr element = CoElement::ElementCreate(u"video", nullptr);
  const GLRect self{10, 20, 110, 220}, parent{0, 0, 1920, 1080};
  GLRect a, b;
  EXPECT_FALSE(DrawnRectGet(element.Peek(), &a, &b));
  EXPECT_FALSE(DrawnRectSet(Props(0, 1080), element.Peek(), &self, &parent));
  EXPECT_FALSE(DrawnRectSet(Props(1920, 0), element.Peek(), &self, &parent));
  EXPECT_FALSE(DrawnRectGet(element.Peek(), &a, &b));

  ASSERT_TRUE(DrawnRectSet(kHd, element.Peek(), &self, &parent));
  ASSERT_TRUE(DrawnRectGet(element.Peek(), &a, &b));
  EXPECT_EQ(self, a);
  EXPECT_EQ(parent, b);
  // The next frame records only the element's rectangle: the parent's stays.
  const GLRect moved{20, 20, 120, 220};
  ASSERT_TRUE(DrawnRectSet(kHd, element.Peek(), &moved, nullptr));
  ASSERT_TRUE(DrawnRectGet(element.Peek(), &a, nullptr));
  ASSERT_TRUE(DrawnRectGet(element.Peek(), nullptr, &b));
  EXPECT_EQ(moved, a);
  EXPECT_EQ(parent, b);
  // Dropping the attached objects drops the record.
  element.Peek()->ElementObjectsRemove(nullptr);
  EXPECT_FALSE(DrawnRectGet(element.Peek(), &a, &b));
}

TEST(DrawnRectTest, TheComposerHasNoAbsolutePositions) {
  // The traits are global state, so the mixer's are put back at the end for later tests. The
  // element has a drawn record here, which leaves the traits as the reason for E_NOTIMPL.
  SceneTraitsSet(kComposerSceneTraits);
  ElementPtr element = CoElement::ElementCreate(u"video", nullptr);
  ASSERT_TRUE(DrawnRectSet(kHd, element.Peek(), &kFrame, &kFrame));
  double x = 0;
  EXPECT_HR(E_NOTIMPL, element.Peek()->ElementAbsolutePosGet(&x, nullptr, nullptr, nullptr));
  EXPECT_HR(E_NOTIMPL, element.Peek()->ElementAbsolutePosSet(0, 0, 1, 1));
  SceneTraitsSet(kMixerSceneTraits);
}

TEST_F(DrawnElement, BeforeADrawingThereIsNoPosition) {
  ElementPtr fresh = CoElement::ElementCreate(u"video", nullptr);
  double x = 0;
  EXPECT_HR(kNotDrawn, fresh.Peek()->ElementAbsolutePosGet(&x, nullptr, nullptr, nullptr));
  EXPECT_HR(kNotDrawn, fresh.Peek()->ElementAbsolutePosSet(0, 0, 10, 10));
  EXPECT_FALSE(fresh.Peek()->ElementHasAttribute(u"x"));
}

TEST_F(DrawnElement, GetReadsTheDrawnRectangleNormalised) {
  // Left 1440 exceeds right 480, and top 810 exceeds bottom 270. The smaller edges become the
  // origin, and the sizes turn positive: 1440 - 480 = 960 and 810 - 270 = 540.
  Make(u"", GLRect{1440, 810, 480, 270});  // mirrored both ways
  double x = 0, y = 0, w = 0, h = 0;
  EXPECT_HR(S_OK, element_->ElementAbsolutePosGet(&x, &y, &w, &h));
  EXPECT_DOUBLE_EQ(480, x);
  EXPECT_DOUBLE_EQ(270, y);
  EXPECT_DOUBLE_EQ(960, w);
  EXPECT_DOUBLE_EQ(540, h);
  EXPECT_HR(S_OK, element_->ElementAbsolutePosGet(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DrawnElement, SetWritesRelativeValuesMeasuredFromTheAnchor) {
  struct Case {
    const char16_t* props;
    double x, y, w, h;  // the absolute placement
    double rx, ry, rw, rh;
  };
  // Without "pos" the centres are compared: 480 + 960 / 2 = 960 is also the frame's centre, so x
  // is 0. With bottom-right the gap to the right edge counts: 1920 - (480 + 960) = 480, and 480 /
  // 1920 = 0.25.
  const Case cases[] = {
      {u"", 480, 270, 960, 540, 0, 0, 0.5, 0.5},
      {u"pos=top-left", 480, 270, 960, 540, 0.25, 0.25, 0.5, 0.5},
      {u"pos=bottom-right", 480, 270, 960, 540, 0.25, 0.25, 0.5, 0.5},
      {u"pos=BOTTOM-RIGHT", 0, 0, 960, 540, 0.5, 0.5, 0.5, 0.5},
      {u"", 480, 270 - 324, 960, 540, 0, 0.3, 0.5, 0.5},  // centre 324 px above: positive upwards
      {u"w=-1", 480, 270, 960, 540, 0, 0, -0.5, 0.5},     // mirrored stays mirrored
  };
  for (const Case& c : cases) {
    // The "w=-1" text only marks and labels its row; the element gets no attributes. The sign
    // comes from the drawn rectangle, whose left edge 1920 lies beyond its right edge 0. Top and
    // bottom are in order, so h stays positive.
    const std::u16string props = c.props[0] == u'w' ? u"" : c.props;
    Make(props.c_str(), c.props[0] == u'w' ? GLRect{1920, 0, 0, 1080} : kFrame);
    EXPECT_HR(S_OK, Place(c.x, c.y, c.w, c.h));
    const std::string label = corvane::test::Narrow(c.props);
    EXPECT_NEAR(c.rx, Number(element_, u"x"), 1e-6) << label;
    EXPECT_NEAR(c.ry, Number(element_, u"y"), 1e-6) << label;
    EXPECT_NEAR(c.rw, Number(element_, u"w"), 1e-6) << label;
    EXPECT_NEAR(c.rh, Number(element_, u"h"), 1e-6) << label;
  }
}

TEST_F(DrawnElement, SetEndsARunningChange) {
  Make(u"");
  ElementPtr from = CoElement::ElementCreate(u"from", nullptr);
  // The check after this line proves that the object was attached; otherwise the final IsEmpty
  // would also hold if nothing had been stored.
  element_->ObjectValSet(XMLParse::kChangeFrom, from);
  ASSERT_FALSE(element_->ElementObjectGet(XMLParse::kChangeFrom).IsEmpty());
  EXPECT_HR(S_OK, Place(0, 0, 960, 540));
  EXPECT_TRUE(element_->ElementObjectGet(XMLParse::kChangeFrom).IsEmpty());
}

TEST_F(DrawnElement, ShrinkingIntoATallerBoxKeepsTheWidthAndCorrectsTheHeight) {
  Make(u"maintain_ar=true");
  Attach(kSourceProps, kHd);
  Attach(kMixProps, kHd);
  LogCapture log;
  // Both sides shrink from 1920 x 1080, and the height follows the width: 960 * 9 / 16 = 540. The
  // 180 surplus pixels are split evenly, so the top moves by 90, from 180 to 270, and the centre
  // stays at 540.
  EXPECT_HR(S_OK, Place(480, 180, 960, 720));  // 4:3 box
  EXPECT_NEAR(0.5, Number(element_, u"w"), 1e-6);
  EXPECT_NEAR(0.5, Number(element_, u"h"), 1e-6);  // 540 of 1080: 16:9 again
  EXPECT_NEAR(0, Number(element_, u"y"), 1e-6);    // centred in the box
  const auto lines = log.Matching(u"Correct AR");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::u16string::npos, lines[0].find(u"960.000x720.000 -> 960.000x540.000 (COR HEIGHT Top:180.000->270.000)"))
      << corvane::test::Narrow(lines[0]);
}

TEST_F(DrawnElement, GrowingCoversTheBoxAndSquarePixelsCountOnAnamorphicOutput) {
  // A 4:3 source on a 16:9 output: growing to the full frame makes the smallest 4:3 box around it.
  Make(u"maintain_ar=true", GLRect{800, 400, 1120, 640});
  Attach(kSourceProps, Props(720, 576, 4, 3));
  Attach(kMixProps, kHd);
  // The drawn size was 320 x 240, so both sides grow. Width 1920 needs height 1920 * 3 / 4 = 1440,
  // which covers the box; keeping height 1080 would give a width of only 1440. The relative height
  // may therefore exceed 1.
  EXPECT_HR(S_OK, Place(0, 0, 1920, 1080));
  EXPECT_NEAR(1920.0 * 3 / 4 / 1080, Number(element_, u"h"), 1e-5);
  EXPECT_NEAR(1, Number(element_, u"w"), 1e-6);
  // The same on a 1440 x 1080 output shown at 16:9 (pixels 4/3 wide): a 16:9 source fills it.
  Make(u"maintain_ar=true", GLRect{0, 0, 720, 540});
  Attach(kSourceProps, kHd);
  Attach(kMixProps, Props(1440, 1080, 16, 9));
  // Null rectangles keep what Make recorded, so only the output's properties are new. With pixels
  // 4/3 wide, 1440 x 1080 looks like 1920 x 1080, the source's 16:9. Counted as square pixels, it
  // would be 4:3 and need a correction.
  DrawnRectSet(Props(1440, 1080, 16, 9), element_, nullptr, nullptr);
  LogCapture log;
  EXPECT_HR(S_OK, Place(0, 0, 1440, 1080));
  EXPECT_TRUE(log.Matching(u"Correct AR").empty());
}

TEST_F(DrawnElement, NoCorrectionBelowAThousandthOrWithoutItsInputs) {
  struct Case {
    const char16_t* props;
    bool sourceProps;
    double w, h;
  };
  // The first row differs from the drawn size by 0.0005 pixel per side. The others ask for a 4:3
  // box, which a 16:9 source would have corrected to 540, so an uncorrected 720 / 1080 shows that
  // the missing condition was enough.
  const Case cases[] = {
      {u"maintain_ar=true", true, 1920.0005, 1080.0005},  // no size change
      {u"maintain_ar=false", true, 960, 720},
      {u"", true, 960, 720},
      {u"maintain_ar=true", false, 960, 720},  // no source properties
  };
  for (const Case& c : cases) {
    Make(c.props);
    if (c.sourceProps) Attach(kSourceProps, kHd);
    Attach(kMixProps, kHd);
    LogCapture log;
    EXPECT_HR(S_OK, Place(0, 0, c.w, c.h));
    EXPECT_TRUE(log.Matching(u"Correct AR").empty()) << corvane::test::Narrow(c.props);
    EXPECT_NEAR(c.h / 1080, Number(element_, u"h"), 1e-6);
  }
}

TEST_F(DrawnElement, ThePlacementIsLogged) {
  Make(u"");
  LogCapture log;
  EXPECT_HR(S_OK, Place(480, 270, 960, 540));
  double x = 0;
  // The getter still reports the full frame: placing the element changes its attributes, not the
  // drawn record, which waits for the next DrawnRectSet.
  EXPECT_HR(S_OK, element_->ElementAbsolutePosGet(&x, nullptr, nullptr, nullptr));
  EXPECT_EQ(1u, log.Matching(u"ElementAbsolutePosSet(v (0.000, 0.000, 1920.000, 1080.000)->480.000, 270.000, "
                             u"960.000, 540.000)")
                    .size());
  EXPECT_EQ(1u, log.Matching(u"ElementAbsolutePosGet(v, 0.000, 0.000, 1920.000, 1080.000)").size());
}

TEST(DrawnRectTest, AZeroSizedParentWritesZeroRelativeValues) {
  ElementPtr element = CoElement::ElementCreate(u"video", nullptr);
  // Only the width is 0, so a plain division for x and w would have no finite result. The fallback
  // of -1 in the reads below shows that the zeros were really written.
  const GLRect empty{0, 0, 0, 1080};
  ASSERT_TRUE(DrawnRectSet(kHd, element.Peek(), &kFrame, &empty));
  EXPECT_HR(S_OK, element.Peek()->ElementAbsolutePosSet(10, 10, 100, 100));
  EXPECT_EQ(0, element.Peek()->ElementDoubleGet(u"w", -1));
  EXPECT_EQ(0, element.Peek()->ElementDoubleGet(u"x", -1));
}

}  // namespace
