// Transitions through the DirectX transforms of the DirectDraw module: every named transition
// starts at the first picture and ends at the second, parameters steer them, fields get their own
// progress, surfaces follow size changes, and only the known transforms are created.
#include <gtest/gtest.h>

#include "Picture.h"
#include "Video/DXTransitionsM.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using corvane::test::Picture;

constexpr LONG kW = 64, kH = 32;

// A top-down RGB32 picture of one colour (0xRRGGBB).
Picture Solid(DWORD rgb, LONG width = kW, LONG height = kH, eVxInterlace interlace = eVxI_Progressive) {
  Picture p(eQvCC_RGB32, width, -height, interlace);
  for (LONG y = 0; y < height; ++y)
    for (LONG x = 0; x < width; ++x) {
      BYTE* px = &p.At(0, y, 4 * x);
      px[0] = BYTE(rgb), px[1] = BYTE(rgb >> 8), px[2] = BYTE(rgb >> 16), px[3] = 255;
    }
  return p;
}
DWORD Rgb(const Picture& p, LONG x, LONG y) {
  const BYTE* px = &p.At(0, y, 4 * x);
  return (DWORD(px[2]) << 16) | (DWORD(px[1]) << 8) | px[0];
}
// Counts of pixels equal to each colour.
struct Counts {
  LONG first = 0, second = 0, other = 0;
};
Counts Count(const Picture& p, DWORD first, DWORD second) {
  Counts c;
  const LONG w = p.props.nWidth, h = std::abs(p.props.nHeight);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      const DWORD v = Rgb(p, x, y);
      (v == first ? c.first : v == second ? c.second : c.other)++;
    }
  return c;
}

constexpr DWORD kRed = 0xFF0000, kBlue = 0x0000FF;

LONG SurfaceWidth(IDXSurface* surface) {
  CComPtr<IDirectDrawSurface> dd;
  DDSURFACEDESC desc{};
  if (!surface || FAILED(surface->GetDirectDrawSurface(IID_IDirectDrawSurface, reinterpret_cast<void**>(&dd))) ||
      FAILED(dd->GetSurfaceDesc(&desc)))
    return -1;
  return static_cast<LONG>(desc.dwWidth);
}

class Transitions : public ::testing::Test {
 protected:
  HRESULT Step(CDXTransitions2& t, const Picture& out, double pos, LPCWSTR name, double delta = 0) {
    return t.MakeTransition(&a.ptr, &a.props, &b.ptr, &b.props, &out.ptr, nullptr, &out.props, 0, pos, delta, name);
  }
  Picture a = Solid(kRed), b = Solid(kBlue);
};

TEST_F(Transitions, EveryNamedTransitionGoesFromTheFirstPictureToTheSecond) {
  const LPCWSTR names[] = {u"barn", u"blinds", u"inset", u"gradientwipe", u"radialwipe", u"slide",
                           u"spiral", u"stretch", u"zigzag", u"pixelate", u"randombars", u"strips"};
  for (LPCWSTR name : names) {
    CDXTransitions2 t;
    Picture out = Solid(0x00FF00);
    const LONG all = kW * kH;
    ASSERT_HR(S_OK, Step(t, out, 0.0, name));
    EXPECT_EQ(Count(out, kRed, kBlue).first, all) << corvane::test::Narrow(name) << " at 0";
    ASSERT_HR(S_OK, Step(t, out, 1.0, name));
    EXPECT_EQ(Count(out, kRed, kBlue).second, all) << corvane::test::Narrow(name) << " at 1";
    ASSERT_HR(S_OK, Step(t, out, 0.5, name));
    const Counts half = Count(out, kRed, kBlue);
    if (std::u16string_view(name) == u"pixelate") continue;  // solid pictures stay solid when coarsened
    EXPECT_LT(half.first, all) << corvane::test::Narrow(name) << " at 0.5";
    EXPECT_LT(half.second, all) << corvane::test::Narrow(name) << " at 0.5";
  }
}

TEST_F(Transitions, FlushModesAndParameters) {
  struct Case {
    const char16_t* description;
    INT flush;
  } cases[] = {
      {u"slide", 2},
      {u"DXImageTransform.Microsoft.Slide", 2},
      {u"pixelate", 1},
      {u"barn(force_update=0)", 0},
      {u"Strips(motion=rightup)", 1},
      {u"dxname=blinds bands=4", 2},
      {u"{C3BDF742-0B58-11D2-A484-00C04F8EFB69}", 0},  // inset by class id: no name, no flush
  };
  for (const Case& c : cases) {
    CDXTransitions2 t;
    Picture out = Solid(0);
    ASSERT_HR(S_OK, Step(t, out, 0.5, c.description)) << corvane::test::Narrow(c.description);
    EXPECT_EQ(t.ForceUpdate(), c.flush) << corvane::test::Narrow(c.description);
    EXPECT_TRUE(t.HasTransform());
  }
  // Parameters reach the transform: barn moving in shows the second picture at the sides first.
  CDXTransitions2 t;
  Picture out = Solid(0);
  ASSERT_HR(S_OK, Step(t, out, 0.25, u"barn(motion=in orientation='vertical')"));
  EXPECT_EQ(Rgb(out, 0, 5), kBlue);
  EXPECT_EQ(Rgb(out, kW / 2, 5), kRed);
  ASSERT_HR(S_OK, Step(t, out, 0.25, u"barn"));
  EXPECT_EQ(Rgb(out, 0, 5), kRed);
  EXPECT_EQ(Rgb(out, kW / 2, 5), kBlue);
  // A quarter of a slide: the first picture has moved 16 columns left; the second lies still
  // beneath (hide) or follows from the right (push); a second band moves the other way.
  Picture columns = Solid(0);
  for (LONG y = 0; y < kH; ++y)
    for (LONG x = 0; x < kW; ++x) (&columns.At(0, y, 4 * x))[0] = static_cast<BYTE>(x * 4);
  auto slide = [&](LPCWSTR description, LONG x, LONG y) {
    EXPECT_HR(S_OK, t.MakeTransition(&a.ptr, &a.props, &columns.ptr, &columns.props, &out.ptr, nullptr, &out.props, 0,
                                     0.25, 0, description));
    return Rgb(out, x, y);
  };
  EXPECT_EQ(slide(u"slide", 10, 0), kRed);
  EXPECT_EQ(slide(u"slide", 50, 0), 50u * 4);
  EXPECT_EQ(slide(u"slide(slideStyle=PUSH)", 50, 0), 2u * 4);
  EXPECT_EQ(slide(u"slide(slideStyle=PUSH bands=2)", 50, kH - 1), kRed);
  EXPECT_EQ(slide(u"slide(slideStyle=PUSH bands=2)", 2, kH - 1), 50u * 4);
  // Four blinds at half way: the upper half of each band of 8 rows.
  ASSERT_HR(S_OK, Step(t, out, 0.5, u"blinds(bands=4)"));
  for (LONG y = 0; y < kH; ++y) EXPECT_EQ(Rgb(out, 3, y), (y % 8) < 4 ? kBlue : kRed) << y;
}

TEST_F(Transitions, FieldsGetTheirOwnProgressAndPositionsAreClamped) {
  a = Solid(kRed, 100, 32, eVxI_Field1First);
  b = Solid(kBlue, 100, 32, eVxI_Field1First);
  Picture out = Solid(0, 100, 32, eVxI_Field1First);
  CDXTransitions2 t;
  // Inset: field 0 (even rows) at 0.5 covers 50 columns and 8 of its 16 rows; field 1 at 0.52
  // covers 52 columns.
  ASSERT_HR(S_OK, Step(t, out, 0.5, u"inset", 0.02));
  EXPECT_EQ(Rgb(out, 49, 2), kBlue);
  EXPECT_EQ(Rgb(out, 50, 2), kRed);
  EXPECT_EQ(Rgb(out, 51, 3), kBlue);
  EXPECT_EQ(Rgb(out, 52, 3), kRed);
  for (LONG y : {14, 15}) EXPECT_EQ(Rgb(out, 10, y), kBlue) << y;  // field row 7 of 16
  for (LONG y : {16, 17}) EXPECT_EQ(Rgb(out, 10, y), kRed) << y;   // field row 8: beyond 8.0 and 8.3

  CDXTransitions2 p;
  Picture whole = Solid(0);
  a = Solid(kRed), b = Solid(kBlue);
  ASSERT_HR(S_OK, Step(p, whole, 1.3, u"inset"));
  EXPECT_EQ(Count(whole, kRed, kBlue).second, kW * kH);
  ASSERT_HR(S_OK, Step(p, whole, -0.2, u"inset"));
  EXPECT_EQ(Count(whole, kRed, kBlue).first, kW * kH);
}

TEST_F(Transitions, ASizeChangeRebuildsTheSurfacesAndTheTransform) {
  CDXTransitions2 t;
  Picture out = Solid(0);
  ASSERT_HR(S_OK, Step(t, out, 0.5, u"gradientwipe"));
  CComPtr<IDXSurface> before = t.OutputSurface();
  ASSERT_HR(S_OK, Step(t, out, 0.6, u"gradientwipe"));
  EXPECT_EQ(t.OutputSurface(), before.p);  // kept while nothing changes
  EXPECT_EQ(SurfaceWidth(t.OutputSurface()), kW);

  a = Solid(kRed, 96, 48), b = Solid(kBlue, 96, 48);
  Picture bigger = Solid(0, 96, 48);
  ASSERT_HR(S_OK, Step(t, bigger, 1.0, u"gradientwipe"));
  EXPECT_NE(t.OutputSurface(), before.p);
  EXPECT_EQ(SurfaceWidth(t.OutputSurface()), 96);
  EXPECT_TRUE(t.HasTransform());
  EXPECT_EQ(Count(bigger, kRed, kBlue).second, 96 * 48);

  t.CloseSurfaces();
  EXPECT_FALSE(t.HasTransform());
  EXPECT_EQ(t.OutputSurface(), nullptr);
  ASSERT_HR(S_OK, Step(t, bigger, 0.0, u"gradientwipe"));  // made again
  EXPECT_EQ(Count(bigger, kRed, kBlue).first, 96 * 48);
}

TEST_F(Transitions, OnlyKnownTransformsAreCreated) {
  const char16_t* refused[] = {
      u"nosuchthing",
      u"Some.Other.Class",
      u"{00000000-0000-0000-0000-000000000001}",
      u"clsid={D1FE6762-FC48-11D0-883A-3C8B00C10000}",  // the factory itself is no transform
      u"",
  };
  for (const char16_t* name : refused) {
    CDXTransitions2 t;
    Picture out = Solid(0x123456);
    EXPECT_HR(E_INVALIDARG, Step(t, out, 0.5, name)) << corvane::test::Narrow(name);
    EXPECT_FALSE(t.HasTransform());
    EXPECT_EQ(Rgb(out, 0, 0), 0x123456u);  // nothing written
  }
  CDXTransitions2 t;
  Picture out = Solid(0);
  EXPECT_HR(S_OK, Step(t, out, 1.0, u"clsid={C3BDF745-0B58-11D2-A484-00C04F8EFB69}"));
  EXPECT_EQ(Count(out, kRed, kBlue).second, kW * kH);
}

TEST(TransitionDescriptions, ParseIntoANameAndParameters) {
  struct Case {
    const char16_t* text;
    const char16_t* name;
    const char16_t* attribute;
    const char16_t* value;
  } cases[] = {
      {u"slide", u"slide", nullptr, nullptr},
      {u"blinds(bands=5 direction=up)", u"blinds", u"bands", u"5"},
      {u"blinds(bands=5 direction=up)", u"blinds", u"direction", u"up"},
      {u"pixelate(20)", u"pixelate", u"value", u"20"},
      {u"slide(slideStyle='a(b)c')", u"slide", u"slideStyle", u"a(b)c"},
      {u"dxname=barn motion=in", u"barn", u"motion", u"in"},
      {u"clsid={C3BDF745-0B58-11D2-A484-00C04F8EFB69}", u"{C3BDF745-0B58-11D2-A484-00C04F8EFB69}", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    CComBSTR name;
    XMLNodePtr node;
    DXTransitions::ParseTransition(c.text, name, node);
    EXPECT_EQ(std::u16string(name.m_str ? name.m_str : u""), c.name) << corvane::test::Narrow(c.text);
    if (!c.attribute) continue;
    CComBSTR value;
    XMLParse::PropsGetStr(node.Peek(), c.attribute, value);
    EXPECT_EQ(std::u16string(value.m_str ? value.m_str : u""), c.value) << corvane::test::Narrow(c.text);
  }
}

}  // namespace
