// The scene drawing onto a GPU output frame: each video block overlaid where the last drawing
// without a frame placed it, its shown part, mirror and rotation passed as the overlay's property
// text, borders on the frame's textures, blocks without a picture skipped and not counted; the
// side-by-side scene matches the CPU drawing.
#include <cmath>
#include <string>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "DirectX/DXHelpers.h"
#include "LogCapture.h"
#include "MixerClips.h"
#include "VxBlockPrepare.h"
#include "VxSceneDrawCPU.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

using VxScenes::CoElement;
using VxScenes::ElementPtr;

constexpr LONG kW = 128, kH = 72;

VX_VID_PROPS Output() {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom;
  p.fccType = eQvCC_UYVY;
  p.nWidth = kW;
  p.nHeight = kH;
  p.nRowBytes = FourCCRowBytes(eQvCC_UYVY, kW);
  p.nAspectX = 16;
  p.nAspectY = 9;
  p.dblRate = 25;
  return p;
}

// A frame of the output format: smooth ramps (luma across and down, chroma across) or black.
CComPtr<IQvFrame> Picture(bool ramp) {
  VX_AV_PROPS av{};
  av.vidProps = Output();
  av.audProps.nChannels = -1;
  CComPtr<IUnknown> made;
  EXPECT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &made, nullptr));
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, made);
  for (int y = 0; y < kH; ++y) {
    BYTE* row = reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + ptrdiff_t(y) * vp.cbVideoRowBytes[0];
    for (int x = 0; x < kW; x += 2) {
      BYTE* p = row + 2 * x;
      p[0] = ramp ? BYTE(112 + x / 4) : 0x80;  // colours inside the RGB gamut
      p[1] = ramp ? BYTE(40 + x + y) : 0x10;
      p[2] = ramp ? BYTE(144 - x / 4) : 0x80;
      p[3] = ramp ? BYTE(41 + x + y) : 0x10;
    }
  }
  return CComPtr<IQvFrame>(CComQIPtr<IQvFrame>(made));
}

CComPtr<IQvFrame> OnGpu(IQvFrame* frame) {
  IUnknown* held = frame;
  held->AddRef();
  EXPECT_HR(S_OK, FrameMakeGPU(&held));
  CComPtr<IUnknown> gpu;
  gpu.Attach(held);
  return CComPtr<IQvFrame>(CComQIPtr<IQvFrame>(gpu));
}

// The frame's picture rows, read back into memory from a GPU frame.
std::vector<BYTE> Bytes(IQvFrame* frame) {
  CComPtr<IUnknown> local;
  QvFactory_Get()->QvFrameClone(frame, &local, eQvC_Full_ForceCPU, eQvCC_Default);
  QV_VID_PTR vp{};
  if (!local || !FrameVidPtrGet(&vp, local)) return {};
  std::vector<BYTE> bytes;
  for (int y = 0; y < kH; ++y) {
    const BYTE* row = reinterpret_cast<const BYTE*>(vp.lpVideoPlanes[0]) + ptrdiff_t(y) * vp.cbVideoRowBytes[0];
    bytes.insert(bytes.end(), row, row + 2 * kW);
  }
  return bytes;
}

using mixer_test::Psnr;

class Hook : public VxScenes::SceneEventHook {
 public:
  LPCWSTR EventChannel() override { return u"mixer-gpu-draw"; }
  IUnknown* EventObject() override { return nullptr; }
  bool EventSync() override { return true; }
  HRESULT EventFire(LPCWSTR, LPCWSTR, LPCWSTR, IUnknown*, bool) override { return S_OK; }
};

// A scene over two input streams; the blocks are placed by a drawing without a frame, made
// visible by the occlusion pass and prepared from one picture of the input (CPU or GPU).
class GpuSceneDraw : public ::testing::Test {
 protected:
  GpuSceneDraw() : root_(CoElement::ElementCreate(u"scene", nullptr)), draw_(&hook_, true) {
    inputs_.push_back({0, u"a", CAutoObj<VxMixerStream>(new VxMixerStream)});
    inputs_.push_back({1, u"b", CAutoObj<VxMixerStream>(new VxMixerStream)});
  }
  CoElement* Add(const char16_t* id, const char16_t* props) {
    CComPtr<IVxElement> child;
    EXPECT_HR(S_OK, root_.Peek()->ElementsAdd(CComBSTR(id), CComBSTR(u"video"), CComBSTR(props), &child, 0));
    elements_.push_back(CoElement::FromUnknown(child));
    return elements_.back();
  }
  // Places and prepares every block from `input` (each element of `bare` keeps no picture).
  void Place(IQvFrame* input, const CoElement* bare = nullptr) {
    const VX_VID_PROPS output = Output();
    draw_.DrawScene(root_.Peek(), output, 0, inputs_);
    std::vector<VxVideoBlock*> topmostFirst;
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) topmostFirst.push_back(VideoBlockFind(*it).Peek());
    BlocksCoverageUpdate(topmostFirst.data(), topmostFirst.size(), Output(), true);
    for (CoElement* e : elements_) {
      if (e == bare) continue;
      VX_MIX_FIELD field;
      field.cpFrameSrc = input;
      ASSERT_TRUE(SUCCEEDED(PrepareBlock(field, &output, VideoBlockFind(e).Peek(), converter_, 2)));
    }
  }
  // The scene drawn onto a black output: on its planes (CPU) or through the frame (GPU).
  std::vector<BYTE> Drawn(bool gpu) {
    CComPtr<IQvFrame> out = Picture(false);
    if (gpu) {
      out = OnGpu(out);
      draw_.DrawScene(root_.Peek(), Output(), 0, inputs_, nullptr, out);
    } else {
      QV_VID_PTR planes{};
      EXPECT_HR(S_OK, out->QvVideoGetBytesEx(&planes));
      draw_.DrawScene(root_.Peek(), Output(), 0, inputs_, &planes);
    }
    return Bytes(out);
  }

  ElementPtr root_;
  Hook hook_;
  CSceneDrawXML_CPU draw_;
  VxDrawInputs inputs_;
  std::vector<CoElement*> elements_;
  VxConverter::CVxConvEngine engine_;
  CComAutoCriticalSection lock_;
  VX_MIX_CONVERTER converter_{&engine_, &lock_};
};

TEST_F(GpuSceneDraw, TheSideBySideSceneOnTheGpuMatchesTheCpu) {
  Add(u"left", u"stream_idx=0 x=-0.25 w=0.5");
  Add(u"right", u"stream_idx=1 x=0.25 w=0.5 sw=0.5");
  Place(Picture(true));
  const std::vector<BYTE> cpu = Drawn(false);
  Place(OnGpu(Picture(true)));
  const std::vector<BYTE> gpu = Drawn(true);
  ASSERT_EQ(size_t(kW * kH * 2), gpu.size());
  EXPECT_GE(Psnr(cpu, gpu), 40.0);
  EXPECT_EQ(2, draw_.VideosDrawn());
  // Each half shows the ramp squeezed: the left the whole picture, the right its middle half.
  const BYTE* mid = gpu.data() + 36 * 2 * kW;
  EXPECT_NEAR(40 + 2 * 10 + 36, mid[10 * 2 + 1], 3);
  EXPECT_NEAR(40 + 32 + 10 + 36, mid[(64 + 10) * 2 + 1], 3);
}

// A block without a picture is skipped with its warning and not counted as served; a border is
// drawn on the frame in the element's first colour.
TEST_F(GpuSceneDraw, ABlockWithoutAPictureIsNotServedAndBordersGoOnTheFrame) {
  CoElement* empty = Add(u"left", u"stream_idx=0 x=-0.25 w=0.5");
  Add(u"right", u"stream_idx=1 x=0.25 w=0.5 borders=4 borders_color=red");
  Place(OnGpu(Picture(true)), empty);
  corvane::test::LogCapture log;
  const std::vector<BYTE> gpu = Drawn(true);
  EXPECT_EQ(1, draw_.VideosDrawn());
  EXPECT_EQ(1u, log.Matching(u"OnDrawVideo() EMPTY Block").size());
  EXPECT_EQ(1u, log.Matching(u"OnDrawVideo() Draw Block(").size());
  ASSERT_EQ(size_t(kW * kH * 2), gpu.size());
  const BYTE* mid = gpu.data() + 36 * 2 * kW;
  EXPECT_EQ(0x10, mid[10 * 2 + 1]);  // the empty half stays black
  // BT.601 studio-range red (Cb, Y, Cr, Y) in the band, the picture inside it.
  const BYTE* band = mid + 64 * 2;
  EXPECT_NEAR(90, band[0], 2);
  EXPECT_NEAR(81, band[1], 2);
  EXPECT_NEAR(240, band[2], 2);
  EXPECT_NEAR(40 + 2 * 10 + 36, mid[(64 + 10) * 2 + 1], 3);
}

TEST(GpuOverlayPropsTest, ThePartMirrorAndRotationOfTheBlock) {
  VX_VID_PROPS pic{};
  pic.nWidth = 1920;
  pic.nHeight = 1080;
  const struct {
    GLRect part;
    int flip;
    const char16_t* attrs;
    const char16_t* expected;
  } kCases[] = {
      {{0, 0, 1, 1}, 0, u"", u"audio=false"},
      {{0.25, 0.5, 0.75, 1}, 0, u"", u"audio=false src.x=480 src.y=540 src.w=960 src.h=540"},
      {{0, 0, 1, 1}, 1, u"", u"audio=false flip=horz"},
      {{0, 0, 1, 1}, 2, u"", u"audio=false flip=vert"},
      {{0, 0, 1, 1}, 3, u"", u"audio=false flip=both"},
      {{0, 0, 1, 1}, 0, u"rotate.angle=30 rotate.scale=0",
       u"audio=false rotate.horz=0 rotate.vert=0 rotate.angle=30 rotate.scale=0 rotate.crop=false"},
  };
  for (const auto& c : kCases) {
    ElementPtr element = CoElement::ElementCreate(u"video", nullptr);
    if (*c.attrs) {
      ASSERT_HR(S_OK, element.Peek()->ElementMultipleSet(CComBSTR(c.attrs), 0));
    }
    const std::u16string props = GpuOverlayProps(c.part, pic, c.flip, element.Peek());
    EXPECT_EQ(std::u16string(c.expected), props) << std::string(c.expected, c.expected + 20);
  }
}

}  // namespace

namespace {
// An ARGB32 frame of 64 x 32: a ramp of red across over blue (or plain blue).
CComPtr<IQvFrame> ArgbPicture(bool ramp) {
  VX_AV_PROPS av{};
  av.vidProps.eVideoFormat = eVxVF_Custom;
  av.vidProps.fccType = eQvCC_ARGB32;
  av.vidProps.nWidth = 64;
  av.vidProps.nHeight = 32;
  av.vidProps.dblRate = 25;
  av.audProps.nChannels = -1;
  CComPtr<IUnknown> made;
  EXPECT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &made, nullptr));
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, made);
  for (int y = 0; y < 32; ++y) {
    BYTE* row = reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + ptrdiff_t(y) * vp.cbVideoRowBytes[0];
    for (int x = 0; x < 64; ++x) {
      BYTE* p = row + 4 * x;  // B, G, R, A
      p[0] = ramp ? 0 : 255, p[1] = 0, p[2] = ramp ? BYTE(x * 4) : 0, p[3] = 255;
    }
  }
  return OnGpu(CComQIPtr<IQvFrame>(made));
}

// The red channel of a middle row of an ARGB32 GPU frame, read back.
std::vector<BYTE> RedRow(IQvFrame* frame) {
  CComPtr<IUnknown> local;
  QvFactory_Get()->QvFrameClone(frame, &local, eQvC_Full_ForceCPU, eQvCC_Default);
  QV_VID_PTR vp{};
  if (!local || !FrameVidPtrGet(&vp, local)) return {};
  const BYTE* row = reinterpret_cast<const BYTE*>(vp.lpVideoPlanes[0]) + ptrdiff_t(16) * vp.cbVideoRowBytes[0];
  std::vector<BYTE> red(64);
  for (int x = 0; x < 64; ++x) red[size_t(x)] = row[4 * x + 2];
  return red;
}
}  // namespace

// RGB textures on one device take the transform copy: the block's picture blended at its alpha
// over the output, mirrored as its target is; a turned element goes through the overlay instead,
// with the same result for no angle.
TEST(GpuDeviceDraw, RgbTexturesTakeTheTransformCopyBlendedAtTheAlpha) {
  const struct {
    const char* name;
    double alpha;
    bool mirrored;
  } kCases[] = {{"opaque", 1.0, false}, {"half", 0.5, false}, {"half, mirrored", 0.5, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ElementPtr element = CoElement::ElementCreate(u"video", nullptr);
    const CAutoObj<VxVideoBlock> block = VideoBlockGet(element.Peek());
    const CComPtr<IQvFrame> picture = ArgbPicture(true);
    CComPtr<IQvFrame> output = ArgbPicture(false);
    VX_AV_PROPS outAv{};
    output->QvAVPropsGet(&outAv, nullptr);
    block.Peek()->SetRects({0, 0, 1, 1}, c.mirrored ? GLRect{64, 0, 0, 32} : GLRect{0, 0, 64, 32}, nullptr);
    block.Peek()->SetAlpha(c.alpha);
    VxVideoBlock* one[] = {block.Peek()};
    BlocksCoverageUpdate(one, 1, outAv.vidProps, true);
    VxConverter::CVxConvEngine engine;
    CComAutoCriticalSection lock;
    VX_MIX_FIELD field;
    field.cpFrameSrc = picture;
    ASSERT_HR(S_OK, PrepareBlock(field, &outAv.vidProps, block.Peek(), VX_MIX_CONVERTER{&engine, &lock}, 2));
    ASSERT_HR(S_OK, VideoBlockDrawGpu(element.Peek(), output, outAv.vidProps, 1.0, nullptr));
    const std::vector<BYTE> red = RedRow(output);
    ASSERT_EQ(64u, red.size());
    for (int x = 0; x < 64; x += 7) {
      const int source = c.mirrored ? 63 - x : x;
      EXPECT_NEAR(c.alpha * source * 4, red[size_t(x)], 2) << x;
    }
  }
}
