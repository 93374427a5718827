// Transitions through the DirectX transforms of the DirectDraw module: every named transition
// starts at the first picture and ends at the second, parameters steer them, fields get their own
// progress, surfaces follow size changes, and only the known transforms are created.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Picture.h"
#include "Video/DXTransitionsM.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using corvane::test::Picture;

// Sizes that divide evenly: a quarter of the width is 16 columns, and four bands are 8 rows each.
constexpr LONG kW = 64, kH = 32;

// A top-down RGB32 picture of one colour (0xRRGGBB).
Picture Solid(DWORD rgb, LONG width = kW, LONG height = kH, eVxInterlace interlace = eVxI_Progressive) {
  // The negative height marks the picture as top-down, so row 0 is the top row.
  Picture p(eQvCC_RGB32, width, -height, interlace);
  for (LONG y = 0; y < height; ++y)
    for (LONG x = 0; x < width; ++x) {
      BYTE* px = &p.At(0, y, 4 * x);
      px[0] = BYTE(rgb), px[1] = BYTE(rgb >> 8), px[2] = BYTE(rgb >> 16), px[3] = 255;
    }
  return p;
}
// The fourth byte is left out, so comparisons made through this function say nothing about alpha.
DWORD Rgb(const Picture& p, LONG x, LONG y) {
  const BYTE* px = &p.At(0, y, 4 * x);
  return (DWORD(px[2]) << 16) | (DWORD(px[1]) << 8) | px[0];
}
// Counts of pixels equal to each colour.
struct Counts {
  LONG first = 0, second = 0, other = 0;
};
// Each pixel falls into exactly one class, so the three counts add up to the picture's area. The
// height is negative for top-down pictures, hence the absolute value.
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

// Gives -1 for a null surface or a failed call, so a comparison with an expected width fails as a
// normal test failure and no null pointer is used.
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
  // Draws one step from `a` to `b` into `out`. `delta` is added to the position for the second
  // field of an interlaced picture and is zero for progressive ones.
  HRESULT Step(CDXTransitions2& t, const Picture& out, double pos, LPCWSTR name, double delta = 0) {
    return t.MakeTransition(&a.ptr, &a.props, &b.ptr, &b.props, &out.ptr, nullptr, &out.props, 0, pos, delta, name);
  }
  // Tests replace these when they need another size or interlacing; `out` has to be changed along
  // with them.
  Picture a = Solid(kRed), b = Solid(kBlue);
};

TEST_F(Transitions, EveryNamedTransitionGoesFromTheFirstPictureToTheSecond) {
  const LPCWSTR names[] = {u"barn", u"blinds", u"inset", u"gradientwipe", u"radialwipe", u"slide",
                           u"spiral", u"stretch", u"zigzag", u"pixelate", u"randombars", u"strips"};
  for (LPCWSTR name : names) {
    // A new object per name, so no transform or surface is carried over from the previous one.
    CDXTransitions2 t;
    // Green is neither input's colour, so a pixel the transition left unwritten counts as `other`
    // and breaks the full counts.
    Picture out = Solid(0x00FF00);
    const LONG all = kW * kH;
    ASSERT_HR(S_OK, Step(t, out, 0.0, name));
    EXPECT_EQ(Count(out, kRed, kBlue).first, all) << corvane::test::Narrow(name) << " at 0";
    ASSERT_HR(S_OK, Step(t, out, 1.0, name));
    EXPECT_EQ(Count(out, kRed, kBlue).second, all) << corvane::test::Narrow(name) << " at 1";
    ASSERT_HR(S_OK, Step(t, out, 0.5, name));
    const Counts half = Count(out, kRed, kBlue);
    if (std::u16string_view(name) == u"pixelate") continue;  // solid pictures stay solid when coarsened
    // Only a picture made wholly of one input fails here. Mixed colours, as a gradual wipe
    // produces, count as `other` and are accepted.
    EXPECT_LT(half.first, all) << corvane::test::Narrow(name) << " at 0.5";
    EXPECT_LT(half.second, all) << corvane::test::Narrow(name) << " at 0.5";
  }
}

// Three things are checked in turn: the flush mode that goes with a description, parameters that
// change what is drawn, and the exact columns and rows at known positions.
TEST_F(Transitions, FlushModesAndParameters) {
  struct Case {
    const char16_t* description;
    // The short name and the long class name of one transition give the same mode, and
    // `force_update` in the description sets it explicitly.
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
    // Read after the step, because the description is handed over and interpreted there.
    EXPECT_EQ(t.ForceUpdate(), c.flush) << corvane::test::Narrow(c.description);
    EXPECT_TRUE(t.HasTransform());
  }
  // Parameters reach the transform: barn moving in shows the second picture at the sides first.
  CDXTransitions2 t;
  Picture out = Solid(0);
  ASSERT_HR(S_OK, Step(t, out, 0.25, u"barn(motion=in orientation='vertical')"));
  EXPECT_EQ(Rgb(out, 0, 5), kBlue);
  EXPECT_EQ(Rgb(out, kW / 2, 5), kRed);
  // The same object is used again with a plain description. The opposite result shows that
  // `motion=in` from the previous step does not linger.
  ASSERT_HR(S_OK, Step(t, out, 0.25, u"barn"));
  EXPECT_EQ(Rgb(out, 0, 5), kRed);
  EXPECT_EQ(Rgb(out, kW / 2, 5), kBlue);
  // A quarter of a slide: the first picture has moved 16 columns left; the second lies still
  // beneath (hide) or follows from the right (push); a second band moves the other way.
  Picture columns = Solid(0);
  // Blue becomes four times the column, so a pixel tells which column of the second picture it
  // came from: column 50 gives 200, and the last one, 63, gives 252, which still fits a byte.
  for (LONG y = 0; y < kH; ++y)
    for (LONG x = 0; x < kW; ++x) (&columns.At(0, y, 4 * x))[0] = static_cast<BYTE>(x * 4);
  // Reuses `t` and `out`, so each call also switches the parameters of the object already in use.
  auto slide = [&](LPCWSTR description, LONG x, LONG y) {
    EXPECT_HR(S_OK, t.MakeTransition(&a.ptr, &a.props, &columns.ptr, &columns.props, &out.ptr, nullptr, &out.props, 0,
                                     0.25, 0, description));
    return Rgb(out, x, y);
  };
  EXPECT_EQ(slide(u"slide", 10, 0), kRed);
  // The first picture now covers columns 0 to 47. In the default style column 50 shows the second
  // picture's own column 50.
  EXPECT_EQ(slide(u"slide", 50, 0), 50u * 4);
  // With PUSH the second picture begins at column 48, so column 50 shows its column 50 - 48 = 2.
  EXPECT_EQ(slide(u"slide(slideStyle=PUSH)", 50, 0), 2u * 4);
  EXPECT_EQ(slide(u"slide(slideStyle=PUSH bands=2)", 50, kH - 1), kRed);
  // The last row lies in the second band, which moves right: the second picture enters from the
  // left with its columns 48 to 63, so column 2 shows column 50.
  EXPECT_EQ(slide(u"slide(slideStyle=PUSH bands=2)", 2, kH - 1), 50u * 4);
  // Four blinds at half way: the upper half of each band of 8 rows.
  ASSERT_HR(S_OK, Step(t, out, 0.5, u"blinds(bands=4)"));
  for (LONG y = 0; y < kH; ++y) EXPECT_EQ(Rgb(out, 3, y), (y % 8) < 4 ? kBlue : kRed) << y;
}

TEST_F(Transitions, FieldsGetTheirOwnProgressAndPositionsAreClamped) {
  // At 100 columns a difference of 0.02 in progress is two whole columns, enough to tell the
  // fields apart.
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
  // Rows 14 and 15 are both row 7 of their own field, so they switch together although their
  // progress differs.
  for (LONG y : {14, 15}) EXPECT_EQ(Rgb(out, 10, y), kBlue) << y;  // field row 7 of 16
  for (LONG y : {16, 17}) EXPECT_EQ(Rgb(out, 10, y), kRed) << y;   // field row 8: beyond 8.0 and 8.3

  CDXTransitions2 p;
  Picture whole = Solid(0);
  // Back to progressive pictures of the default size, to match `whole`.
  a = Solid(kRed), b = Solid(kBlue);
  // 1.3 has to act as 1 and -0.2 as 0, which gives the complete second and first picture.
  ASSERT_HR(S_OK, Step(p, whole, 1.3, u"inset"));
  EXPECT_EQ(Count(whole, kRed, kBlue).second, kW * kH);
  ASSERT_HR(S_OK, Step(p, whole, -0.2, u"inset"));
  EXPECT_EQ(Count(whole, kRed, kBlue).first, kW * kH);
}

TEST_F(Transitions, ASizeChangeRebuildsTheSurfacesAndTheTransform) {
  CDXTransitions2 t;
  Picture out = Solid(0);
  ASSERT_HR(S_OK, Step(t, out, 0.5, u"gradientwipe"));
  // Holding a reference keeps the old surface alive. Otherwise a new surface could get the same
  // address, and the inequality check further down would prove nothing.
  CComPtr<IDXSurface> before = t.OutputSurface();
  ASSERT_HR(S_OK, Step(t, out, 0.6, u"gradientwipe"));
  EXPECT_EQ(t.OutputSurface(), before.p);  // kept while nothing changes
  EXPECT_EQ(SurfaceWidth(t.OutputSurface()), kW);

  // Both inputs and the output change size together.
  a = Solid(kRed, 96, 48), b = Solid(kBlue, 96, 48);
  Picture bigger = Solid(0, 96, 48);
  ASSERT_HR(S_OK, Step(t, bigger, 1.0, u"gradientwipe"));
  EXPECT_NE(t.OutputSurface(), before.p);
  EXPECT_EQ(SurfaceWidth(t.OutputSurface()), 96);
  EXPECT_TRUE(t.HasTransform());
  // At position 1 the whole enlarged area must be blue, so a surface that kept the old 64 x 32
  // size would show.
  EXPECT_EQ(Count(bigger, kRed, kBlue).second, 96 * 48);

  // Closing drops the transform along with the surfaces; the next step has to build both without
  // further setup.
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
    // A colour found in neither input, so the check below notices output written before the
    // refusal.
    Picture out = Solid(0x123456);
    EXPECT_HR(E_INVALIDARG, Step(t, out, 0.5, name)) << corvane::test::Narrow(name);
    EXPECT_FALSE(t.HasTransform());
    EXPECT_EQ(Rgb(out, 0, 0), 0x123456u);  // nothing written
  }
  CDXTransitions2 t;
  Picture out = Solid(0);
  // The same key form as the refused factory id, this time with the id of a transform, so it is
  // the id that decides and not the form.
  EXPECT_HR(S_OK, Step(t, out, 1.0, u"clsid={C3BDF745-0B58-11D2-A484-00C04F8EFB69}"));
  EXPECT_EQ(Count(out, kRed, kBlue).second, kW * kH);
}

// A description is a name with optional parameters in parentheses, or a plain list in which
// `dxname` or `clsid` supplies the name. A lone value, as in `pixelate(20)`, is stored under
// `value`, and quotes protect parentheses inside a value.
TEST(TransitionDescriptions, ParseIntoANameAndParameters) {
  struct Case {
    const char16_t* text;
    const char16_t* name;
    // Null when only the name is checked.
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
    // A null string counts as empty, so a missing name is reported as a mismatch and not read
    // through a null pointer.
    EXPECT_EQ(std::u16string(name.m_str ? name.m_str : u""), c.name) << corvane::test::Narrow(c.text);
    if (!c.attribute) continue;
    CComBSTR value;
    XMLParse::PropsGetStr(node.Peek(), c.attribute, value);
    EXPECT_EQ(std::u16string(value.m_str ? value.m_str : u""), c.value) << corvane::test::Narrow(c.text);
  }
}

}  // namespace

namespace {

// The transforms on their own, through the DirectDraw module as the transitions load it: an
// inset at progress 1 draws the whole second input, so what lands on the output, and where, shows
// what Execute was asked to draw.
class TransformExecute : public ::testing::Test {
 protected:
  // Small enough for row and column to fit in one byte each, which Make relies on to mark the
  // pixels.
  static constexpr LONG kInW = 16, kInH = 8;

  // The order matters: the library has to be loaded before its entry point can be looked up, and
  // the surface factory is obtained from the transform factory. A failed ASSERT here skips the
  // test body, but TearDown still runs.
  void SetUp() override {
    library_ = LoadLibraryW(u"DDRAW.DLL");
    ASSERT_TRUE(library_);
    // Looked up at run time, so the test has no link-time dependency on the function.
    const auto create = reinterpret_cast<LPDIRECTDRAWCREATE>(GetProcAddress(library_, "DirectDrawCreate"));
    ASSERT_TRUE(create);
    ASSERT_HR(S_OK, create(nullptr, &ddraw_, nullptr));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_DXTransformFactory, nullptr, CLSCTX_ALL, IID_IDXTransformFactory,
                                     reinterpret_cast<void**>(&factory_)));
    ASSERT_HR(S_OK, factory_->QueryService(SID_SDXSurfaceFactory, IID_IDXSurfaceFactory,
                                           reinterpret_cast<void**>(&surfaces_)));
  }
  // The smart pointers would otherwise release their objects in the fixture's destructor, after
  // FreeLibrary, when the module's code may be gone. The transform goes first, then the surfaces,
  // then the objects that made them.
  void TearDown() override {
    transform_.Release(), first_.Release(), second_.Release(), out_.Release();
    surfaces_.Release(), factory_.Release(), ddraw_.Release();
    if (library_) FreeLibrary(library_);
  }

  // Creates a DirectDraw surface in system memory and wraps it for the transforms as 32-bit ARGB.
  // The local reference to the DirectDraw surface ends here; Visit gets it back from the wrapper.
  CComPtr<IDXSurface> Surface(LONG w, LONG h) {
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY;
    desc.dwWidth = static_cast<DWORD>(w), desc.dwHeight = static_cast<DWORD>(h);
    CComPtr<IDirectDrawSurface> dd;
    CComPtr<IDXSurface> dx;
    // EXPECT and not ASSERT, because GoogleTest's fatal checks can only be used in functions that
    // return void.
    EXPECT_HR(S_OK, ddraw_->CreateSurface(&desc, &dd, nullptr));
    EXPECT_HR(S_OK, surfaces_->CreateFromDDSurface(dd, &DDPF_ARGB32, 0, nullptr, IID_IDXSurface,
                                                   reinterpret_cast<void**>(&dx)));
    return dx;
  }
  // Every pixel of the surface from `pixel(x, y)` (B, G, R, A in memory), or read back into `out`.
  template <class F>
  static void Visit(IDXSurface* surface, F&& visit) {
    // Calls `visit` with column, row and a pointer to the pixel's four bytes, row by row. The
    // pointer is good only until Unlock. A failed ASSERT leaves this function alone; the calling
    // test goes on.
    CComPtr<IDirectDrawSurface> dd;
    ASSERT_HR(S_OK, surface->GetDirectDrawSurface(IID_IDirectDrawSurface, reinterpret_cast<void**>(&dd)));
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof(desc);
    ASSERT_HR(S_OK, dd->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr));
    for (LONG y = 0; y < LONG(desc.dwHeight); ++y)
      for (LONG x = 0; x < LONG(desc.dwWidth); ++x)
        visit(x, y, static_cast<BYTE*>(desc.lpSurface) + y * desc.lPitch + 4 * x);
    dd->Unlock(nullptr);
  }
  // Takes a plain function pointer, so it accepts lambdas without captures. Callers that need
  // captured values use Visit directly.
  static void Fill(IDXSurface* surface, DWORD (*pixel)(LONG, LONG)) {
    Visit(surface, [&](LONG x, LONG y, BYTE* p) {
      const DWORD v = pixel(x, y);
      // Copied low byte first, so 0xAARRGGBB lands as B, G, R, A.
      std::memcpy(p, &v, 4);
    });
  }
  // Follows Visit's order, so pixel (x, y) of a surface w wide is at index y * w + x.
  static std::vector<DWORD> Pixels(IDXSurface* surface) {
    std::vector<DWORD> out;
    Visit(surface, [&](LONG, LONG, BYTE* p) {
      DWORD v = 0;
      std::memcpy(&v, p, 4);
      out.push_back(v);
    });
    return out;
  }
  // An inset over two inputs and an output of the given size, replacing or blending.
  void Make(LONG outW, LONG outH, bool blend) {
    // The surfaces are filled before the transform is created on them. The inputs keep a fixed
    // size while the output may be larger or smaller.
    first_ = Surface(kInW, kInH), second_ = Surface(kInW, kInH), out_ = Surface(outW, outH);
    Fill(first_, [](LONG, LONG) { return DWORD(0xFF101010); });
    // Each pixel records where it came from: column 2, row 1 is 0xFF000102. The first input is one
    // flat grey, so any of it on the output is recognised as well.
    Fill(second_, [](LONG x, LONG y) { return DWORD(0xFF000000 | (y << 8) | x); });  // G = row, B = column
    Fill(out_, [](LONG, LONG) { return kUntouched; });
    IUnknown* inputs[] = {first_, second_};
    IUnknown* outputs[] = {out_};
    transform_.Release();  // each case makes its own
    ASSERT_HR(S_OK, factory_->CreateTransform(inputs, 2, outputs, 1, nullptr, nullptr, CLSID_DXTInset,
                                              IID_IDXTransform, reinterpret_cast<void**>(&transform_)));
    ASSERT_HR(S_OK, transform_->SetMiscFlags(blend ? DXTMF_BLEND_WITH_OUTPUT : 0));
    CComQIPtr<IDXEffect> effect(transform_);
    ASSERT_HR(S_OK, effect->put_Progress(1.0f));
  }

  // Opaque green. The inputs' green values stay at 0x10 or below, so this cannot be mistaken for a
  // drawn pixel.
  static constexpr DWORD kUntouched = 0xFF00FF00;
  HMODULE library_ = nullptr;
  CComPtr<IDirectDraw> ddraw_;
  CComPtr<IDXTransformFactory> factory_;
  CComPtr<IDXSurfaceFactory> surfaces_;
  CComPtr<IDXTransform> transform_;
  CComPtr<IDXSurface> first_, second_, out_;
};

TEST_F(TransformExecute, ASurfaceServesItsLockAndDescriptionAndNothingElse) {
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  desc.ddsCaps.dwCaps = DDSCAPS_SYSTEMMEMORY;
  desc.dwWidth = 8, desc.dwHeight = 4;
  CComPtr<IDirectDrawSurface> dd;
  ASSERT_HR(S_OK, ddraw_->CreateSurface(&desc, &dd, nullptr));
  DDSURFACEDESC got{};
  got.dwSize = sizeof(got);
  ASSERT_HR(S_OK, dd->GetSurfaceDesc(&got));
  // The size of the structure with eight-byte pointers, alignment padding included.
  EXPECT_EQ(120u, got.dwSize);
  EXPECT_EQ(8u, got.dwWidth);
  EXPECT_EQ(4u, got.dwHeight);
  ASSERT_HR(S_OK, dd->Lock(nullptr, &got, DDLOCK_WAIT, nullptr));
  EXPECT_NE(nullptr, got.lpSurface);
  // Eight pixels of four bytes, with no padding at the end of the row.
  EXPECT_EQ(32, got.lPitch);
  EXPECT_HR(S_OK, dd->Unlock(nullptr));
  HDC dc = nullptr;
  // The calls run while this array is being built; the loop below only compares their results.
  const std::pair<const char*, HRESULT> others[] = {
      {"GetDC", dd->GetDC(&dc)},          {"ReleaseDC", dd->ReleaseDC(dc)}, {"IsLost", dd->IsLost()},
      {"Flip", dd->Flip(nullptr, 0)},     {"Restore", dd->Restore()},
      {"Blt", dd->Blt(nullptr, nullptr, nullptr, 0, nullptr)}, {"UpdateOverlayZOrder", dd->UpdateOverlayZOrder(0, nullptr)},
  };
  for (const auto& [name, hr] : others) EXPECT_EQ(E_NOTIMPL, hr) << name;
}

TEST_F(TransformExecute, AClipAndAPlacementPutThatPartOfThePictureThere) {
  struct Case {
    const char* name;
    LONG outW, outH;
    // Each axis has a lower bound and an excluded upper one: {2, 6} and {1, 4} are 4 columns and 3
    // rows. When absent, the whole picture is drawn.
    std::optional<DXBNDS> clip;
    // Where the clip's lower corner goes, even if that corner lies outside the picture. With the
    // clip at (-2, -1) placed at (5, 5), the picture's own corner lands at (5 + 2, 5 + 1) = (7,
    // 6). When absent, the clip stays in its own place.
    std::optional<DXVEC> placement;
    LONG fromX, fromY, toX, toY, w, h;  // the part of the second input expected on the output
  } cases[] = {
      {"whole picture", kInW, kInH, {}, {}, 0, 0, 0, 0, kInW, kInH},
      {"clip in its place", kInW, kInH, DXBNDS{{2, 6}, {1, 4}}, {}, 2, 1, 2, 1, 4, 3},
      {"clip placed elsewhere", kInW, kInH, DXBNDS{{2, 6}, {1, 4}}, DXVEC{10, 5}, 2, 1, 10, 5, 4, 3},
      {"placement past the output's edge", kInW, kInH, DXBNDS{{0, 8}, {0, 8}}, DXVEC{12, 6}, 0, 0, 12, 6, 4, 2},
      {"negative placement", kInW, kInH, {}, DXVEC{-3, -2}, 3, 2, 0, 0, kInW - 3, kInH - 2},
      {"clip past the picture's corner", kInW, kInH, DXBNDS{{-2, 3}, {-1, 2}}, {}, 0, 0, 0, 0, 3, 2},
      {"clip past the corner, placed", kInW, kInH, DXBNDS{{-2, 3}, {-1, 2}}, DXVEC{5, 5}, 0, 0, 7, 6, 3, 2},
      {"larger output", 24, 12, {}, DXVEC{4, 3}, 0, 0, 4, 3, kInW, kInH},
      {"smaller output", 10, 4, {}, {}, 0, 0, 0, 0, 10, 4},
      {"empty clip", kInW, kInH, DXBNDS{{3, 3}, {0, 8}}, {}, 0, 0, 0, 0, 0, 0},
      {"placed beyond the output", kInW, kInH, {}, DXVEC{kInW, 0}, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the output back to the untouched colour for every case, so pixels outside the expected
    // part can be checked too.
    Make(c.outW, c.outH, false);
    // An empty optional becomes a null pointer, which is how Execute is told that there is no clip
    // or placement.
    ASSERT_HR(S_OK, transform_->Execute(nullptr, c.clip ? &*c.clip : nullptr, c.placement ? &*c.placement : nullptr));
    const std::vector<DWORD> got = Pixels(out_);
    ASSERT_EQ(got.size(), size_t(c.outW * c.outH));
    for (LONG y = 0; y < c.outH; ++y)
      for (LONG x = 0; x < c.outW; ++x) {
        // With a width and height of zero nothing is inside, so the call must succeed and leave
        // the whole output as it was.
        const bool inside = x >= c.toX && x < c.toX + c.w && y >= c.toY && y < c.toY + c.h;
        // For the clip placed at (10, 5), output pixel (10, 5) gives row 1 + 5 - 5 = 1 and column
        // 2 + 10 - 10 = 2, that is 0xFF000102.
        const DWORD want = inside ? 0xFF000000 | ((c.fromY + y - c.toY) << 8) | (c.fromX + x - c.toX) : kUntouched;
        ASSERT_EQ(got[size_t(y * c.outW + x)], want) << "at " << x << "," << y;
      }
  }
  Make(kInW, kInH, false);
  // Lower bound 6 above upper bound 2 is an error, unlike the empty clip {3, 3}, which draws
  // nothing and succeeds.
  const DXBNDS reversed{{6, 2}, {0, 8}};
  EXPECT_HR(E_INVALIDARG, transform_->Execute(nullptr, &reversed, nullptr));
  // Inputs of two sizes cannot be drawn together.
  CComPtr<IDXSurface> small = Surface(8, 8);
  IUnknown* inputs[] = {first_, small};
  IUnknown* outputs[] = {out_};
  // Setup binds the existing transform to other surfaces. It accepts the unequal sizes; the error
  // comes from Execute.
  ASSERT_HR(S_OK, transform_->Setup(inputs, 2, outputs, 1, 0));
  EXPECT_HR(E_INVALIDARG, transform_->Execute(nullptr, nullptr, nullptr));
}

// Colours are not premultiplied by alpha. For 0x800064C8 over opaque red the weights are 128/255
// and 127/255: red 127 (0x7F), green 100 * 128/255 = 50 (0x32), blue 200 * 128/255 = 100 (0x64).
// Half over half has alpha 128 + 128 * 127/255, rounded to 192 (0xC0), and the colours are divided
// by that alpha, which gives red 170 (0xAA) and blue 85 (0x55).
TEST_F(TransformExecute, BlendingLaysTheStepOverTheOutputByItsAlpha) {
  struct Case {
    DWORD drawn, output, want;  // 0xAARRGGBB
  } cases[] = {
      {0xFF123456, 0xFFFF0000, 0xFF123456},  // opaque: replaces
      {0x00123456, 0xFFFF0000, 0xFFFF0000},  // transparent: leaves the output
      {0x800064C8, 0xFFFF0000, 0xFF7F3264},  // half over opaque red
      {0x800064C8, 0x00000000, 0x800064C8},  // over nothing: the drawn pixel as it is
      {0x00000000, 0x00000000, 0x00000000},
      {0x80FF0000, 0x800000FF, 0xC0AA0055},  // half over half
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.drawn << " over " << c.output);
    Make(kInW, kInH, true);
    // Make's marked pixels are replaced by one colour after the transform exists; it reads the
    // surfaces only when Execute runs.
    Visit(second_, [&](LONG, LONG, BYTE* p) { std::memcpy(p, &c.drawn, 4); });
    Visit(out_, [&](LONG, LONG, BYTE* p) { std::memcpy(p, &c.output, 4); });
    ASSERT_HR(S_OK, transform_->Execute(nullptr, nullptr, nullptr));
    for (DWORD v : Pixels(out_)) ASSERT_EQ(v, c.want) << std::hex << v;
  }
  // A blended part: only the placed pixels change.
  Make(kInW, kInH, true);
  const DWORD half = 0x800064C8, red = 0xFFFF0000;
  Visit(second_, [&](LONG, LONG, BYTE* p) { std::memcpy(p, &half, 4); });
  Visit(out_, [&](LONG, LONG, BYTE* p) { std::memcpy(p, &red, 4); });
  // Two columns and one row placed at (5, 3), so only pixels (5, 3) and (6, 3) may change.
  const DXBNDS clip{{0, 2}, {0, 1}};
  const DXVEC at{5, 3};
  ASSERT_HR(S_OK, transform_->Execute(nullptr, &clip, &at));
  const std::vector<DWORD> got = Pixels(out_);
  for (LONG y = 0; y < kInH; ++y)
    for (LONG x = 0; x < kInW; ++x)
      EXPECT_EQ(got[size_t(y * kInW + x)], y == 3 && (x == 5 || x == 6) ? 0xFF7F3264u : red) << x << "," << y;
}

}  // namespace

TEST_F(TransformExecute, LargePicturesAreDrawnWholeInBands) {
  // Pictures of many rows are drawn in bands on several threads: every row, and every square of a
  // pixelation, as one thread would draw it.
  constexpr LONG w = 300, h = 700;
  // A row number above 255 needs two bytes: row 600 is stored as 0x58 in red and 0x02 in green.
  // All 700 rows therefore differ, and a band drawn from the wrong rows is noticed.
  auto firstPixel = [](LONG x, LONG y) { return DWORD(0xFF000000 | (y & 0xFF) << 16 | (y >> 8) << 8 | (x & 0xFF)); };
  // Alpha 0x80 sets these pixels apart from the first picture's 0xFF.
  auto secondPixel = [](LONG x, LONG y) {
    return DWORD(0x80000000 | (x * 7 & 0xFF) << 16 | (y * 3 & 0xFF) << 8 | (x >> 8));
  };
  struct Case {
    const char* name;
    const CLSID* clsid;
    // Set by name before the progress; an empty list leaves the transform's defaults.
    std::vector<std::pair<const char16_t*, CComVariant>> params;
    float progress;
    // Computes the expected pixel on its own, without the transform, for any output position.
    std::function<DWORD(LONG, LONG)> expected;
  };
  // 0.37 * 300 = 111 columns.
  const LONG shift = std::lround(0.37 * w);
  // At half way a pixelation shows squares of 50 of the second picture, each its rounded mean.
  std::vector<DWORD> means(size_t(w / 50) * (h / 50));
  // 300 and 700 are multiples of 50, so there are 6 by 14 full squares and none is cut off at an
  // edge.
  for (LONG by = 0; by < h / 50; ++by)
    for (LONG bx = 0; bx < w / 50; ++bx) {
      // One sum per byte of the pixel, alpha included. The largest possible, 2500 * 255 = 637,500,
      // fits easily.
      DWORD sum[4] = {0, 0, 0, 0};
      for (LONG j = by * 50; j < by * 50 + 50; ++j)
        for (LONG i = bx * 50; i < bx * 50 + 50; ++i)
          for (int c = 0; c < 4; ++c) sum[c] += (secondPixel(i, j) >> (8 * c)) & 0xFF;
      // Adding 1250, half of the 2500 pixels in a square, makes the integer division round to
      // nearest.
      for (int c = 0; c < 4; ++c) means[size_t(by) * (w / 50) + bx] |= ((sum[c] + 1250) / 2500) << (8 * c);
    }
  auto squareMean = [&](LONG x, LONG y) { return means[size_t(y / 50) * (w / 50) + x / 50]; };
  const Case cases[] = {
      {"slide", &CLSID_DXTSlide, {{u"bands", CComVariant(3L)}, {u"slideStyle", CComVariant(u"PUSH")}}, 0.37f,
       [&](LONG x, LONG y) {
         // The three bands cover rows 0 to 233, 234 to 466 and 467 to 699. The first and third
         // move left: columns 0 to 188 show the first picture from its column 111 on, and the
         // second follows from column 189.
         if (y * 3 / h % 2 == 0) return x < w - shift ? firstPixel(x + shift, y) : secondPixel(x - (w - shift), y);
         // The middle band moves right: the second picture's last 111 columns come in at the left,
         // and the first picture begins at column 111.
         return x >= shift ? firstPixel(x - shift, y) : secondPixel(w - shift + x, y);
       }},
      {"inset", &CLSID_DXTInset, {}, 0.5f,
       [&](LONG x, LONG y) { return x < w / 2 && y < h / 2 ? secondPixel(x, y) : firstPixel(x, y); }},
      {"pixelate", &CLSID_DXTPixelate, {{u"maxSquare", CComVariant(50L)}}, 0.5f, squareMean},
  };
  for (const Case& c : cases) {
    first_ = Surface(w, h), second_ = Surface(w, h), out_ = Surface(w, h);
    Visit(first_, [&](LONG x, LONG y, BYTE* p) { const DWORD v = firstPixel(x, y); std::memcpy(p, &v, 4); });
    Visit(second_, [&](LONG x, LONG y, BYTE* p) { const DWORD v = secondPixel(x, y); std::memcpy(p, &v, 4); });
    IUnknown* inputs[] = {first_, second_};
    IUnknown* outputs[] = {out_};
    // The pointer has to be empty before its address is passed as an output; otherwise the
    // previous case's transform would leak or trip an assertion.
    transform_.Release();
    ASSERT_HR(S_OK, factory_->CreateTransform(inputs, 2, outputs, 1, nullptr, nullptr, *c.clsid, IID_IDXTransform,
                                              reinterpret_cast<void**>(&transform_)));
    // Replace, don't blend: the second picture is half transparent, and its pixels have to arrive
    // unchanged to match the expected values.
    ASSERT_HR(S_OK, transform_->SetMiscFlags(0));
    CComQIPtr<IDispatch> dispatch(transform_);
    for (const auto& [name, value] : c.params) {
      LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
      DISPID id = DISPID_UNKNOWN;
      ASSERT_HR(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id));
      // The arguments structure needs a VARIANT that is not const, and the cases are const, so a
      // copy is passed.
      CComVariant argument = value;
      // Automation requires the new value of a property put to be a named argument with this id.
      DISPID named = DISPID_PROPERTYPUT;
      DISPPARAMS args{&argument, &named, 1, 1};
      ASSERT_HR(S_OK, dispatch->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYPUT, &args, nullptr,
                                       nullptr, nullptr));
    }
    CComQIPtr<IDXEffect> effect(transform_);
    ASSERT_HR(S_OK, effect->put_Progress(c.progress));
    ASSERT_HR(S_OK, transform_->Execute(nullptr, nullptr, nullptr));
    const std::vector<DWORD> got = Pixels(out_);
    int wrong = 0;
    // Every mismatch is counted but only the first three are printed, so a wholly wrong picture of
    // 210,000 pixels does not flood the output.
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x)
        if (got[size_t(y) * w + x] != c.expected(x, y) && ++wrong <= 3)
          ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << std::hex << got[size_t(y) * w + x]
                        << " for " << c.expected(x, y);
    EXPECT_EQ(wrong, 0) << c.name;
  }
}
