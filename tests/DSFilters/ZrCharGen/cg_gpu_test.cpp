// The generator's GPU drawing helpers on textures of the CPU Direct3D 11: borders on chosen sides
// against a CPU reference, the texel width of a packed 4:2:2 border, the field selector of frames
// with one or two textures, and the refusals.
#include <vector>

#include "CoZrCharGen.h"
#include "DXTestDevices.h"
#include "DirectX/DXTexture.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using corvane::test::Desc;
using corvane::test::MakeDevice;
using corvane::test::TextureOf;
using corvane::test::Texels;

// A GPU frame over one or two textures.
class GpuFrame : public CRefCounted<GpuFrame, IQvFrameGPU> {
 public:
  // Either texture may be null. The smart pointers keep their own references, so the frame holds
  // its textures however long the test keeps its own.
  GpuFrame(ID3D11Texture2D* first, ID3D11Texture2D* second) : first_(first), second_(second) {}
  // Field 0 gives the first texture and field 1 the second. Another number, or a slot holding
  // null, gives E_INVALIDARG with the output set to null.
  STDMETHOD(QvVideoGetTexture)(LONG field, IUnknown** texture, BSTR) override {
    ID3D11Texture2D* t = field == 0 ? first_.p : field == 1 ? second_.p : nullptr;
    *texture = t;
    if (!t) return E_INVALIDARG;
    // The caller receives a counted reference, so one is added for it; without this its release
    // would take away the frame's own.
    t->AddRef();
    return S_OK;
  }
  STDMETHOD(QvVideoLock)(eQvLockType, LONG, VX_VID_PROPS*, QV_VID_PTR*, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvVideoUnlock)() override { return E_NOTIMPL; }
  STDMETHOD(QvSettingsSet)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvSettingsGet)(BSTR, BSTR*) override { return E_NOTIMPL; }

 private:
  CComPtr<ID3D11Texture2D> first_, second_;
};

constexpr UINT kOld = 0xFF102030;  // the picture before: B 0x30, G 0x20, R 0x10 in BGRA
constexpr UINT kRed = 0xFF0000FF;  // opaque red in an RGBA texel read as a little-endian word

// Builds a w by h texture with the same word in each texel. The row pitch is w * 4 bytes, so the
// format must have 32-bit texels.
CComPtr<ID3D11Texture2D> Filled(ID3D11Device* device, UINT w, UINT h, DXGI_FORMAT format, UINT texel) {
  const std::vector<UINT> texels(size_t(w) * h, texel);
  return TextureOf(device, Desc(w, h, format), texels.data(), w * 4);
}

TEST(CharGenGpu, BorderSidesPaintTheirStripsOnly) {
  CComPtr<ID3D11Device> device = MakeDevice();
  ASSERT_TRUE(device);
  constexpr UINT W = 16, H = 8;
  constexpr LONG kWidth = 3;
  // Bits of the mask: 1 left, 2 top, 4 right, 8 bottom. So 15 is the full frame, 12 is right and
  // bottom together, and 0 must leave the picture as it was.
  for (const BYTE sides : {BYTE{15}, BYTE{1}, BYTE{2}, BYTE{12}, BYTE{0}}) {
    SCOPED_TRACE(int(sides));
    CComPtr<ID3D11Texture2D> texture = Filled(device, W, H, DXGI_FORMAT_R8G8B8A8_UNORM, kOld);
    // Opaque red: 0xAABBGGRR. An RGBA texture holds R in its first byte.
    ASSERT_HR(S_OK, CCoCharGen::TextureBorderDraw(texture, 0xFF0000FF, kWidth, 1.0, nullptr, sides));
    const std::vector<UINT> now = Texels(texture);
    for (UINT y = 0; y < H; ++y)
      for (UINT x = 0; x < W; ++x) {
        // The reference works per pixel. With 16 x 8 pixels and width 3, the strips are columns
        // 0-2 and 13-15 and rows 0-2 and 5-7, so with all sides rows 3-4 keep a gap in the middle.
        const bool border = ((sides & 1) && x < kWidth) || ((sides & 4) && x >= W - kWidth) ||
                            ((sides & 2) && y < kWidth) || ((sides & 8) && y >= H - kWidth);
        ASSERT_EQ(border ? kRed : kOld, now[y * W + x]) << x << "," << y;
      }
  }
}

TEST(CharGenGpu, BorderInsideARectangleAndHalfAlpha) {
  CComPtr<ID3D11Device> device = MakeDevice();
  CComPtr<ID3D11Texture2D> texture = Filled(device, 16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0xFF000000);
  // Right and bottom are exclusive: the one-pixel border lies in rows and columns 4 and 11, which
  // the samples at (6, 4) and (11, 8) hit.
  const RECT rect{4, 4, 12, 12};
  ASSERT_HR(S_OK, CCoCharGen::TextureBorderDraw(texture, 0xFFFFFFFF, 1, 0.5, &rect, 15));
  const std::vector<UINT> now = Texels(texture);
  EXPECT_EQ(0xFF000000u, now[3 * 16 + 3]) << "outside the rectangle";
  EXPECT_EQ(0xFF000000u, now[6 * 16 + 6]) << "inside the border";
  // White at alpha 0.5 over black gives 255 * 0.5 = 127.5, so the tolerance of 1 accepts either
  // rounding.
  EXPECT_NEAR(128, int(now[4 * 16 + 6] & 0xFF), 1) << "the border half way to white";
  EXPECT_NEAR(128, int(now[8 * 16 + 11] & 0xFF), 1);
  // Alpha 0 changes nothing anywhere.
  const std::vector<UINT> before = Texels(texture);
  ASSERT_HR(S_OK, CCoCharGen::TextureBorderDraw(texture, 0xFF00FF00, 4, 0.0, nullptr, 15));
  EXPECT_EQ(before, Texels(texture));
}

TEST(CharGenGpu, PackedBorderCountsTwoPixelsToATexel) {
  CComPtr<ID3D11Device> device = MakeDevice();
  constexpr UINT T = 8, H = 12;  // 16 x 12 pixels of UYVY
  // In memory the word 0x10801080 is the bytes 80 10 80 10: as UYVY, neutral chroma with luma 16
  // for both pixels, which is black.
  CComPtr<ID3D11Texture2D> texture = Filled(device, T, H, DXGI_FORMAT_R8G8B8A8_UNORM, 0x10801080);
  // The texture's format is the same as in the RGBA tests, so this attached colour type is what
  // marks its texels as pixel pairs.
  ASSERT_HR(S_OK, DX_DataSet(texture, static_cast<LONG>(eQvCC_UYVY)));
  ASSERT_HR(S_OK, CCoCharGen::TextureBorderDraw(texture, 0xFFFFFFFF, 4, 1.0, nullptr, 15));
  const std::vector<UINT> now = Texels(texture);
  for (UINT y = 0; y < H; ++y)
    for (UINT t = 0; t < T; ++t) {
      // A width of 4 pixels is 2 texels across but still 4 rows down, since packing halves the
      // horizontal count alone.
      const bool border = t < 2 || t >= T - 2 || y < 4 || y >= H - 4;
      const UINT texel = now[y * T + t];
      if (border)
        EXPECT_EQ(235u, (texel >> 8) & 0xFF) << "white luma at texel " << t << " row " << y;
      else
        EXPECT_EQ(0x10801080u, texel) << t << "," << y;
    }
}

TEST(CharGenGpu, FieldSelectorAndRefusals) {
  CComPtr<ID3D11Device> device = MakeDevice();
  auto texture = [&] { return Filled(device, 4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, 0xFF000000); };
  struct Case {
    INT field;
    bool two;
    bool firstPainted, secondPainted;
  };
  // Field -1 paints both textures, 0 the first, 1 the second. With a single texture, field 1 still
  // paints the first, although the frame itself refuses that field.
  for (const Case& c : {Case{-1, true, true, true}, Case{0, true, true, false}, Case{1, true, false, true},
                        Case{1, false, true, false}, Case{-1, false, true, false}}) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << (c.two ? " two textures" : " one texture"));
    CComPtr<ID3D11Texture2D> first = texture(), second = c.two ? texture() : nullptr;
    CComPtr<GpuFrame> frame = GpuFrame::Make(first, second);
    ASSERT_HR(S_OK, CCoCharGen::FrameColorFill(frame, 0xFFFFFFFF, 1.0, nullptr, c.field));
    // Texel 5 of a 4 x 4 texture is (1, 1), clear of the left column that the border below paints;
    // texel 4 is (0, 1), inside it.
    EXPECT_EQ(c.firstPainted ? 0xFFFFFFFFu : 0xFF000000u, Texels(first)[5]);
    if (second) {
      EXPECT_EQ(c.secondPainted ? 0xFFFFFFFFu : 0xFF000000u, Texels(second)[5]);
    }
    ASSERT_HR(S_OK, CCoCharGen::FrameBorderDraw(frame, 0xFF0000FF, 1, 1.0, nullptr, 1, c.field));
    EXPECT_EQ(c.firstPainted ? kRed : 0xFF000000u, Texels(first)[4]) << "left column";
  }
  EXPECT_HR(E_INVALIDARG, CCoCharGen::TextureBorderDraw(nullptr, 0, 1, 1.0, nullptr, 15));
  CComPtr<IUnknown> cpu;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreatePlain(16, &cpu));
  EXPECT_HR(E_NOINTERFACE, CCoCharGen::FrameTexturesGet(cpu, nullptr));
  EXPECT_HR(E_NOINTERFACE, CCoCharGen::FrameBorderDraw(cpu, 0, 1, 1.0, nullptr, 15, -1));
  // This frame does have the GPU interface but no texture to give, so it fails with other codes
  // than the CPU frame above.
  CComPtr<GpuFrame> empty = GpuFrame::Make(nullptr, nullptr);
  EXPECT_HR(HRESULT_FROM_WIN32(4306), CCoCharGen::FrameTexturesGet(empty, nullptr));
  EXPECT_HR(E_POINTER, CCoCharGen::FrameColorFill(empty, 0, 1.0, nullptr, 0));
}

}  // namespace
