// The picture geometry of a frame on the media path: crop, mirror and quarter turn, on the GPU for
// frames whose pictures lie in textures (held against the CPU conversion and index arithmetic) and
// on the CPU otherwise.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "DXTestDevices.h"
#include "DirectX/DX11VideoProcessor.h"
#include "DirectX/DXFrameConvert.h"
#include "DirectX/DXTexture.h"
#include "XML/XMLProps.h"
#include "ippcc.h"

namespace {
using corvane::test::Bytes;

// The sides differ, so a quarter turn that forgot to swap width and height fails the size checks.
// Both are even, as the 4:2:0 chroma of NV12 needs.
constexpr int kW = 16, kH = 8;

// An empty list still gives a tree, just one without properties. That is not the same as a null
// XMLNodePtr, which FrameConvertDX11 refuses as its settings and accepts as its defaults.
XMLNodePtr Tree(std::initializer_list<std::pair<LPCWSTR, LPCWSTR>> values) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"props");
  const XMLParse::XMLPropsRoot raw(root);
  for (const auto& [k, v] : values) XMLParse::PropsStringSet(raw, k, v, true, false);
  return root;
}

// A negative height asks for a top-down picture, as NumberedCpu does. The aspect is 16:9 whatever
// the size, so a turn must visibly swap it to 9:16. Creation is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value; on failure the caller gets a null pointer.
CComPtr<IVxFrame> MemoryFrame(eQvCC fcc, LONG w, LONG h) {
  VX_AV_PROPS av{};
  av.vidProps.eVideoFormat = eVxVF_Custom;
  av.vidProps.fccType = fcc;
  av.vidProps.nWidth = w;
  av.vidProps.nHeight = h;
  av.vidProps.nAspectX = 16;
  av.vidProps.nAspectY = 9;
  av.vidProps.dblRate = 25.0;
  av.vidProps.nRowBytes = FourCCRowBytes(static_cast<DWORD>(fcc), w);
  CComPtr<IUnknown> made;
  EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &made, nullptr));
  return CComQIPtr<IVxFrame>(made);
}

// An NV12 picture with varied luma and chroma, and a BT.709 red 4x4 block at the top left.
struct Nv12Source {
  CComPtr<IVxFrame> cpu;
  std::vector<BYTE> luma, chroma;  // packed rows of kW bytes
  // Chroma has one Cb/Cr byte pair for each 2x2 block of pixels: kH / 2 rows of kW bytes, 64 bytes
  // beside 128 of luma.
  Nv12Source() : luma(kW * kH), chroma(kW * kH / 2) {
    // The modulus keeps luma within 16 to 235, the video range, while neighbours still differ
    // enough to expose a shifted or mirrored pixel. At x = 15, y = 7 the sum 398 leaves 178,
    // giving 194.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) luma[y * kW + x] = BYTE(16 + (x * 13 + y * 29) % 220);
    for (int y = 0; y < kH / 2; ++y)
      for (int x = 0; x < kW / 2; ++x) {
        // Cb comes first in each NV12 pair and Cr second; both stay within 16 to 240.
        chroma[y * kW + 2 * x] = BYTE(16 + (x * 37 + y * 11) % 225);
        chroma[y * kW + 2 * x + 1] = BYTE(16 + (x * 7 + y * 53) % 225);
      }
    // Written after the pattern so that it replaces it. Four by four luma samples and two by two
    // chroma pairs cover the same pixels.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) luma[y * kW + x] = 63;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) chroma[y * kW + 2 * x] = 102, chroma[y * kW + 2 * x + 1] = 240;
    cpu = MemoryFrame(eQvCC_NV12, kW, kH);
    QV_VID_PTR vp{};
    FrameVidPtrGet(&vp, cpu);
    // Rows are copied one at a time because the frame's row stride need not equal the packed kW
    // bytes of the vectors.
    for (int y = 0; y < kH; ++y)
      std::memcpy(reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + y * vp.cbVideoRowBytes[0], &luma[y * kW], kW);
    for (int y = 0; y < kH / 2; ++y)
      std::memcpy(reinterpret_cast<BYTE*>(vp.lpVideoPlanes[1]) + y * vp.cbVideoRowBytes[1], &chroma[y * kW], kW);
  }
  // The frame's picture uploaded into an NV12 texture.
  CComPtr<IVxFrame> Gpu() const {
    // Each call makes a full copy, so a test may let the conversion change its GPU frame in place
    // without touching the source or another test case's frame.
    CComPtr<IUnknown> clone;
    QvFactory_Get()->QvFrameClone(cpu, &clone, eVxFrameClone(eQvC_Full | eQvC_ForceGPU), eQvCC_Default);
    return CComQIPtr<IVxFrame>(clone);
  }
  // The CPU BT.709 conversion, BGRA rows of kW pixels.
  std::vector<BYTE> Bgra() const {
    std::vector<BYTE> out(kW * kH * 4);
    // The last argument fills the alpha channel with 255, which ExpectPixels compares as well.
    EXPECT_EQ(ippStsNoErr, ippiYCbCrToBGR_709_420_8u_P2C4R(luma.data(), kW, chroma.data(), kW, out.data(), kW * 4,
                                                           {kW, kH}, 255));
    return out;
  }
};

// The frame's texture, which must be B8G8R8A8 of the size.
std::vector<BYTE> TexturePixels(IUnknown* frame, UINT w, UINT h) {
  CComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(DX_FrameTextureGet(0, frame, &texture), S_OK);
  // An empty result makes the size check in ExpectPixels fail, so a missing texture is reported
  // without reading any pixel.
  if (!texture) return {};
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(desc.Width, w);
  EXPECT_EQ(desc.Height, h);
  return Bytes(texture);
}

// Each channel of `got` within `tolerance` of the pixel of `want` that `from` maps out-pixel i to.
template <class Map>
void ExpectPixels(const std::vector<BYTE>& got, const std::vector<BYTE>& want, int outW, int outH, Map from,
                  int tolerance) {
  // Checked before the loops, which index got by the expected size. ASSERT leaves this function
  // but not the calling test.
  ASSERT_EQ(got.size(), size_t(outW * outH * 4));
  // Counts each channel out of tolerance, but the loop prints just the first five, so a wholly
  // wrong picture does not flood the log.
  int bad = 0;
  for (int y = 0; y < outH; ++y)
    for (int x = 0; x < outW; ++x) {
      // The map returns a pixel index into the source picture, not a byte offset; the factor 4
      // turns both indices into BGRA byte positions.
      const size_t i = size_t(y * outW + x) * 4, j = size_t(from(x, y)) * 4;
      for (int c = 0; c < 4; ++c)
        if (std::abs(int(got[i + c]) - int(want[j + c])) > tolerance && bad++ < 5)
          ADD_FAILURE() << "pixel (" << x << "," << y << ") channel " << c << ": " << int(got[i + c]) << " vs "
                        << int(want[j + c]);
    }
  EXPECT_EQ(bad, 0);
}

// The structure starts zeroed and the call's result is not checked, so a failed query would show
// up as zero sizes in the callers' comparisons.
VX_VID_PROPS PropsOf(IVxFrame* frame) {
  VX_AV_PROPS av{};
  frame->FrameAVPropsGet(&av);
  return av.vidProps;
}
}  // namespace

TEST(FrameConvertDX11, Nv12TextureConvertsLikeTheCpuBt709Conversion) {
  const Nv12Source source;
  CComPtr<IVxFrame> gpu = source.Gpu();
  ASSERT_TRUE(gpu);
  CComPtr<ID3D11Texture2D> nv12;
  ASSERT_EQ(DX_FrameTextureGet(0, gpu, &nv12), S_OK);
  // Makes sure the input really is NV12; with an RGB texture the comparison below would not
  // exercise the colour conversion.
  ASSERT_EQ(DX_TextureDescGet(nv12).Format, DXGI_FORMAT_NV12);
  CComPtr<DXV11Processor> processor(new DXV11Processor);
  CComPtr<DX11Texture> converted;
  ASSERT_EQ(processor->DXV_Convert(nv12, &converted, nullptr), S_OK);
  CComPtr<ID3D11Texture2D> texture;
  converted->TextureGet(&texture);
  const std::vector<BYTE> got = Bytes(texture), want = source.Bgra();
  // The identity map compares each pixel with itself; one step of tolerance allows for different
  // rounding on the two paths.
  ExpectPixels(got, want, kW, kH, [](int x, int y) { return y * kW + x; }, 1);
  // BT.709 red: full red, where BT.601 would give about 233.
  EXPECT_GE(got[2], 254);
  // Bytes are in BGRA order, so index 1 is the green of the top-left pixel and index 2 above is
  // its red.
  EXPECT_LE(got[1], 1);
}

TEST(FrameConvertDX11, GpuMirrorAndTurnMatchTheCpuPicture) {
  const Nv12Source source;
  const std::vector<BYTE> want = source.Bgra();
  struct Case {
    const char* name;
    LPCWSTR key, value;
    int outW, outH;
    // Gives, for an output pixel, the index of the source pixel expected there. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    int (*from)(int x, int y);
    LONG aspectX, aspectY;
  };
  // Output pixel (0,0) shows the idea: mirroring both ways fetches index 7 * 16 + 15 = 127, the
  // bottom-right corner, and a right turn fetches 7 * 16 + 0 = 112, the bottom-left one. The turns
  // list kH before kW because the sides swap.
  const Case cases[] = {
      {"mirror both", u"mirror", u"both", kW, kH, [](int x, int y) { return (kH - 1 - y) * kW + (kW - 1 - x); }, 16, 9},
      {"flip horz", u"flip", u"horz", kW, kH, [](int x, int y) { return y * kW + (kW - 1 - x); }, 16, 9},
      // A left turn: the top-right corner lands at the top left.
      {"rotate left", u"rotate", u"Left", kH, kW, [](int x, int y) { return x * kW + (kW - 1 - y); }, 9, 16},
      {"rotate right", u"rotate", u"right", kH, kW, [](int x, int y) { return (kH - 1 - x) * kW + y; }, 9, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh frame for each case, since the conversion replaces the picture of the frame it is
    // given and the next case would start from a mirrored one.
    CComPtr<IVxFrame> gpu = source.Gpu();
    ASSERT_TRUE(gpu);
    CComPtr<IVxFrame> out;
    ASSERT_EQ(FrameConvertDX11(gpu, nullptr, &out, Tree({{c.key, c.value}}), XMLNodePtr()), S_OK);
    EXPECT_TRUE(out.IsEqualObject(gpu));  // the frame keeps its identity, its picture changes
    ExpectPixels(TexturePixels(out, UINT(c.outW), UINT(c.outH)), want, c.outW, c.outH, c.from, 1);
    const VX_VID_PROPS props = PropsOf(out);
    EXPECT_EQ(props.nWidth, c.outW);
    // The sign of the height tells the row order, not the size, so it is dropped here.
    EXPECT_EQ(std::abs(props.nHeight), c.outH);
    // Mirrors and turns leave the NV12 layout: the picture now lies in a B8G8R8A8 texture and the
    // properties must say so.
    EXPECT_EQ(props.fccType, eQvCC_ARGB32);
    EXPECT_EQ(props.nAspectX, c.aspectX);
    EXPECT_EQ(props.nAspectY, c.aspectY);
  }
}

TEST(FrameConvertDX11, PackedGpuPicturesAreConvertedBeforeTheirGeometry) {
  // A grey UYVY picture whose luma grows along each row: mirrored, the rows run the other way.
  CComPtr<IVxFrame> cpu = MemoryFrame(eQvCC_UYVY, kW, kH);
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, cpu);
  // Peaks at 16 + 195 + 7 = 218, so no value overflows a byte or leaves the video range.
  auto luma = [](int x, int y) { return BYTE(16 + x * 13 + y); };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      BYTE* row = reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + y * vp.cbVideoRowBytes[0];
      // UYVY stores two bytes for each pixel, chroma first and then luma. Chroma 128 is neutral,
      // which makes the picture grey.
      row[2 * x] = 128, row[2 * x + 1] = luma(x, y);
    }
  CComPtr<IUnknown> clone;
  QvFactory_Get()->QvFrameClone(cpu, &clone, eVxFrameClone(eQvC_Full | eQvC_ForceGPU), eQvCC_Default);
  CComQIPtr<IVxFrame> gpu(clone);
  ASSERT_TRUE(gpu);
  CComPtr<IVxFrame> out;
  ASSERT_EQ(FrameConvertDX11(gpu, nullptr, &out, Tree({{u"mirror", u"horz"}}), XMLNodePtr()), S_OK);
  const std::vector<BYTE> got = TexturePixels(out, kW, kH);
  ASSERT_EQ(got.size(), size_t(kW * kH * 4));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Expands video-range luma to full range. For the output's top-left pixel the source column
      // is 15, luma 211, and 195 * 255 / 219 is about 227.
      const double grey = (luma(kW - 1 - x, y) - 16) * 255.0 / 219.0;
      // Blue, green and red must all equal the grey; alpha is left out. The expected value is not
      // rounded, hence a tolerance of 1.5 instead of 1.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[size_t(y * kW + x) * 4 + c], grey, 1.5) << x << "," << y;
    }
  EXPECT_EQ(PropsOf(out).fccType, eQvCC_ARGB32);
  EXPECT_EQ(PropsOf(out).nWidth, kW);
}

TEST(FrameConvertDX11, TwoThreadsConvertOnTwoProcessors) {
  const Nv12Source source;
  const std::vector<BYTE> want = source.Bgra();
  // Both threads finish uploading their frames before either starts to convert, so that the
  // conversions overlap.
  std::barrier meet(2);
  // Each thread writes its own slot and the joins come before the comparison, so no lock is
  // needed. After the joins the pointers are compared and not dereferenced.
  DXV11Processor* used[2] = {};
  auto work = [&](int i) {
    CComPtr<IVxFrame> gpu = source.Gpu();
    meet.arrive_and_wait();
    for (int n = 0; n < 4; ++n) {  // an even count: upright again
      CComPtr<IVxFrame> out;
      EXPECT_EQ(FrameConvertDX11(gpu, nullptr, &out, Tree({{u"mirror", u"vert"}}), XMLNodePtr()), S_OK);
    }
    // Reads gpu instead of the last out: the mirror works in place, so all four flips have
    // accumulated in this one frame.
    ExpectPixels(TexturePixels(gpu, kW, kH), want, kW, kH, [](int x, int y) { return y * kW + x; }, 1);
    // Must run on the worker itself, since the processor handed out belongs to the calling thread.
    CAutoObj<DXV11Processor> mine = DXV11ProcessorThreadGet();
    used[i] = mine.Peek();
    EXPECT_TRUE(used[i] && used[i]->_IsInit());
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_NE(used[0], used[1]);
}

namespace {
// A top-down ARGB32 CPU frame whose pixel i holds the value i + 1.
CComPtr<IVxFrame> NumberedCpu(LONG w, LONG h) {
  // The negative height makes the rows top-down, so row y in memory is row y of the picture.
  CComPtr<IVxFrame> frame = MemoryFrame(eQvCC_ARGB32, w, -h);
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, frame);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) {
      // Counting from 1 keeps 0 out of the picture, so a black border or an unwritten pixel cannot
      // pass for a picture pixel.
      const UINT v = UINT(y * w + x + 1);
      std::memcpy(reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + y * vp.cbVideoRowBytes[0] + x * 4, &v, 4);
    }
  return frame;
}

// The pixel values of a CPU ARGB32 frame, top row first.
std::vector<UINT> Numbers(IVxFrame* frame) {
  const VX_VID_PROPS p = PropsOf(frame);
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, frame);
  const LONG h = std::abs(p.nHeight);
  std::vector<UINT> out(size_t(p.nWidth * h));
  for (LONG y = 0; y < h; ++y) {
    // With a height of +2, picture row 0 is read from stored row 1; with -2 it is read from stored
    // row 0.
    const LONG row = p.nHeight > 0 ? h - 1 - y : y;  // positive heights store the bottom row first
    std::memcpy(&out[size_t(y * p.nWidth)], reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + row * vp.cbVideoRowBytes[0],
                size_t(p.nWidth) * 4);
  }
  return out;
}
}  // namespace

TEST(FrameConvertDX11, SettingsChooseMirrorAndTurnOnTheCpu) {
  // A 3x2 picture 1 2 3 / 4 5 6.
  struct Case {
    const char* name;
    std::initializer_list<std::pair<LPCWSTR, LPCWSTR>> props, def;
    std::vector<UINT> want;  // empty: the same frame back
  };
  // A left turn of 1 2 3 / 4 5 6 is two wide and three high: 3 6 / 2 5 / 1 4. The last case fixes
  // the order of the steps: mirroring first gives 3 2 1 / 6 5 4 and then 6 3 / 5 2 / 4 1, whereas
  // turning first would end in 1 4 / 2 5 / 3 6.
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"mirror HORZ", {{u"mirror", u"HORZ"}}, {}, {3, 2, 1, 6, 5, 4}},
      {"flip wins over mirror", {{u"mirror", u"horz"}, {u"flip", u"vert"}}, {}, {4, 5, 6, 1, 2, 3}},
      {"flip outside the list falls back to mirror", {{u"mirror", u"horz"}, {u"flip", u"up"}}, {}, {3, 2, 1, 6, 5, 4}},
      {"empty mirror stops the defaults", {{u"mirror", u""}}, {{u"mirror", u"both"}}, {}},
      {"mirror outside the list counts as unset", {{u"mirror", u"sideways"}}, {{u"mirror", u"both"}},
       {6, 5, 4, 3, 2, 1}},
      {"the defaults' flip is not read", {}, {{u"flip", u"both"}}, {}},
      {"rotate Left", {{u"rotate", u"Left"}}, {}, {3, 6, 2, 5, 1, 4}},
      {"rotate outside the list falls back", {{u"rotate", u"up"}}, {{u"rotate", u"right"}}, {4, 1, 5, 2, 6, 3}},
      {"mirror then turn", {{u"mirror", u"horz"}, {u"rotate", u"right"}}, {}, {6, 3, 5, 2, 4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IVxFrame> frame = NumberedCpu(3, 2);
    // A case without defaults passes a null node, not an empty tree, so that form is covered too.
    XMLNodePtr def = c.def.size() ? Tree(c.def) : XMLNodePtr();
    CComPtr<IVxFrame> out;
    ASSERT_EQ(FrameConvertDX11(frame, nullptr, &out, Tree(c.props), def), S_OK);
    if (c.want.empty()) {
      EXPECT_TRUE(out.IsEqualObject(frame));
      continue;
    }
    // On the CPU a changed picture comes back in a new frame, unlike the GPU path, where a mirror
    // or turn keeps the frame.
    EXPECT_FALSE(out.IsEqualObject(frame));
    EXPECT_EQ(Numbers(out), c.want);
    EXPECT_EQ(Numbers(frame), (std::vector<UINT>{1, 2, 3, 4, 5, 6}));  // the input is left alone
  }
}

TEST(FrameConvertDX11, CropCutsTheMarginsAndLeavesNoBorderColour) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<LPCWSTR, LPCWSTR>> props, def;
    LONG w, h;  // 0: the same frame back
    std::vector<UINT> want;
  };
  // The picture is 4x4 with values 1 to 16, so one pixel off each side leaves 6 7 / 10 11, and 25%
  // of 4 is the same single pixel. With two values the first cuts left and right and the second
  // top and bottom.
  const Case cases[] = {
      {"zero margins", {{u"crop", u"0"}}, {}, 0, 0, {}},
      {"one pixel all round", {{u"crop", u"1px"}}, {}, 2, 2, {6, 7, 10, 11}},
      {"left/right and top/bottom", {{u"crop", u"1 0"}}, {}, 2, 4, {2, 3, 6, 7, 10, 11, 14, 15}},
      {"from the defaults", {}, {{u"crop", u"25%"}, {u"border_color", u"red"}}, 2, 2, {6, 7, 10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IVxFrame> frame = NumberedCpu(4, 4);
    XMLNodePtr def = c.def.size() ? Tree(c.def) : XMLNodePtr();
    CComPtr<IVxFrame> out;
    ASSERT_EQ(FrameConvertDX11(frame, nullptr, &out, Tree(c.props), def), S_OK);
    if (!c.w) {
      EXPECT_TRUE(out.IsEqualObject(frame));
      continue;
    }
    const VX_VID_PROPS p = PropsOf(out);
    EXPECT_EQ(p.nWidth, c.w);
    EXPECT_EQ(std::abs(p.nHeight), c.h);
    EXPECT_EQ(Numbers(out), c.want);
    LONG size = 0;
    LONGLONG value = 0;
    // The lookup must fail even for the case whose defaults name a border colour, since a cut
    // inside the picture adds no border.
    EXPECT_TRUE(FAILED(CComQIPtr<IQvSideData>(out)->QvDataGet(CComBSTR(u"border_color"), &size, &value)));
  }
}

TEST(FrameConvertDX11, NegativeMarginsAddABorderInTheBorderColour) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<LPCWSTR, LPCWSTR>> props, def;
    // Four crop values are left, top, right and bottom. For "-2 0 1 0" the left edge moves out to
    // -2 and the right one in to 3 - 1 = 2, a picture 4 wide and 2 high.
    LONG left, top, right, bottom;  // the cut rectangle over the 3 x 2 picture
    UINT border;                    // its colour's red, green and blue (0x00RRGGBB)
  } cases[] = {
      {"one pixel all round", {{u"crop", u"-1px"}, {u"border_color", u"red"}}, {}, -1, -1, 4, 3, 0xFF0000},
      {"grown on the left, cut on the right",
       {{u"crop", u"-2 0 1 0"}, {u"border_color", u"#0000FF"}}, {}, -2, 0, 2, 2, 0x0000FF},
      {"grown at the bottom only", {{u"crop", u"0 0 0 -2"}}, {{u"border_color", u"#00FF00"}}, 0, 0, 3, 4, 0x00FF00},
      {"no border colour", {{u"crop", u"-1px"}}, {}, -1, -1, 4, 3, 0x000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IVxFrame> frame = NumberedCpu(3, 2);
    VX_AV_PROPS square{};
    frame->FrameAVPropsGet(&square);
    // Replaces the 16:9 that MemoryFrame sets. With 3:2 on 3x2 pixels, the aspect of the result
    // must equal its width to height.
    square.vidProps.nAspectX = 3, square.vidProps.nAspectY = 2;  // square pixels
    ASSERT_EQ(S_OK, frame->FrameAVPropsSet(&square));
    XMLNodePtr def = c.def.size() ? Tree(c.def) : XMLNodePtr();
    CComPtr<IVxFrame> out;
    ASSERT_EQ(FrameConvertDX11(frame, nullptr, &out, Tree(c.props), def), S_OK);
    const VX_VID_PROPS p = PropsOf(out);
    const LONG w = c.right - c.left, h = c.bottom - c.top;
    ASSERT_EQ(p.nWidth, w);
    ASSERT_EQ(std::abs(p.nHeight), h);
    const std::vector<UINT> got = Numbers(out);
    for (LONG y = 0; y < h; ++y)
      for (LONG x = 0; x < w; ++x) {
        // Back from the output to source coordinates: with left = -2, output columns 0 and 1
        // become -2 and -1, outside the picture and so border.
        const LONG sx = x + c.left, sy = y + c.top;
        const UINT v = got[size_t(y * w + x)];
        if (sx >= 0 && sx < 3 && sy >= 0 && sy < 2)
          EXPECT_EQ(v, UINT(sy * 3 + sx + 1)) << "picture at " << x << "," << y;
        else
          EXPECT_EQ(v & 0xFFFFFF, c.border) << std::hex << v << " border at " << std::dec << x << "," << y;
      }
    // Multiplied crosswise, so 5:4 and an unreduced 10:8 both pass for a 5x4 result.
    EXPECT_EQ(p.nAspectX * h, p.nAspectY * w) << p.nAspectX << ":" << p.nAspectY;  // the pixels stay square
    LONG size = 0;
    LONGLONG value = 0;
    EXPECT_TRUE(FAILED(CComQIPtr<IQvSideData>(out)->QvDataGet(CComBSTR(u"border_color"), &size, &value)));
    EXPECT_EQ(Numbers(frame), (std::vector<UINT>{1, 2, 3, 4, 5, 6}));  // the input is left alone
  }
}

TEST(FrameConvertDX11, TurnTakesTheTargetLayoutOnlyInThePublicForm) {
  // Twice the 2x3 size that the turned picture has, so the two forms of the call give different
  // sizes.
  const VX_VID_PROPS target = PropsOf(NumberedCpu(4, 6));
  CComPtr<IVxFrame> frame = NumberedCpu(3, 2);
  CComPtr<IVxFrame> out;
  ASSERT_EQ(FrameConvertDX11(frame, &target, &out, Tree({{u"rotate", u"left"}}), XMLNodePtr()), S_OK);
  EXPECT_EQ(PropsOf(out).nWidth, 4);
  EXPECT_EQ(std::abs(PropsOf(out).nHeight), 6);

  // The type of the output pointer picks the overload. This one ignores the target and returns the
  // turned 2x3 picture unscaled.
  CComPtr<IVxFrame_I> internal;
  ASSERT_EQ(FrameConvertDX11(frame, &target, &internal, Tree({{u"rotate", u"left"}}), XMLNodePtr()), S_OK);
  EXPECT_EQ(Numbers(internal), (std::vector<UINT>{3, 6, 2, 5, 1, 4}));
}

TEST(FrameConvertDX11, RefusesMissingTreeOrFrame) {
  CComPtr<IVxFrame> frame = NumberedCpu(2, 2), out;
  // Defaults do not stand in for missing settings: the call fails although a defaults tree is
  // given.
  EXPECT_EQ(FrameConvertDX11(frame, nullptr, &out, XMLNodePtr(), Tree({})), E_INVALIDARG);
  EXPECT_EQ(FrameConvertDX11(nullptr, nullptr, &out, Tree({}), XMLNodePtr()), E_NOINTERFACE);
  EXPECT_FALSE(out);
}

TEST(FrameConvertDX11, GpuFramesAreCutOnTheGpuBeforeTheirGeometry) {
  const Nv12Source source;
  const std::vector<BYTE> want = source.Bgra();
  CComPtr<IVxFrame> gpu = source.Gpu();
  CComPtr<IVxFrame> out;
  ASSERT_EQ(FrameConvertDX11(gpu, nullptr, &out, Tree({{u"crop", u"2px 0"}, {u"mirror", u"horz"}}), XMLNodePtr()),
            S_OK);
  // A crop yields a new frame even on the GPU, so gpu keeps its full picture and can be cut again
  // below.
  ASSERT_FALSE(out.IsEqualObject(gpu));
  VX_VID_PROPS p = PropsOf(out);
  EXPECT_NE(p.eGPUFlags, eGTF_CPU_Frame);
  EXPECT_EQ(p.nWidth, kW - 4);
  // Columns 2 to kW-3 of the picture, mirrored.
  ExpectPixels(TexturePixels(out, kW - 4, kH), want, kW - 4, kH,
               [](int x, int y) { return y * kW + (kW - 3 - x); }, 1);

  // A cut alone keeps the NV12 picture.
  CComPtr<IVxFrame> cut;
  // Starts from the uncut 16x8 frame. Two rows go from the top and two from the bottom, leaving 4,
  // and with no mirror or turn there is no conversion to ARGB32.
  ASSERT_EQ(FrameConvertDX11(gpu, nullptr, &cut, Tree({{u"crop", u"0 2px"}}), XMLNodePtr()), S_OK);
  p = PropsOf(cut);
  EXPECT_EQ(p.fccType, eQvCC_NV12);
  EXPECT_EQ(std::abs(p.nHeight), kH - 4);
}
