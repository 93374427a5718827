// GPU frames of the factory: pictures uploaded by clones that force the GPU and read back by those
// that do not, frames made from textures, their textures and CPU locks.
#include "Base/VxPlanes.h"
#include "DirectX/DXBase.h"
#include "DirectX/DXTexture.h"
#include "RuntimeTest.h"

namespace {

using namespace corvane::test;

// The rows of each plane of a frame's picture, top to bottom (as its plane record walks them).
std::vector<std::vector<BYTE>> Rows(const QV_VID_PTR& planes) {
  std::vector<std::vector<BYTE>> rows;
  for (int p = 0; p < 4 && planes.lpVideoPlanes[p]; ++p) {
    const LONG step = planes.cbVideoRowBytes[p];
    for (LONG r = 0; r < planes.szVideoPlanes[p].cy; ++r) {
      // The plane address is that of the top row and the step may be negative, so a bottom-up
      // picture is walked backwards in memory. Two pictures that differ just in their row order in
      // memory therefore compare equal.
      const BYTE* row = Ptr(planes.lpVideoPlanes[p]) + ptrdiff_t(r) * step;
      rows.emplace_back(row, row + std::abs(step));
    }
  }
  return rows;
}

// Works for a picture in memory; GPU frames report no video address, so the tests clone them with
// eQvC_Full first. The frame must not be null.
std::vector<std::vector<BYTE>> Rows(IQvFrame* frame) {
  QV_VID_PTR planes{};
  frame->QvVideoGetBytesEx(&planes);
  return Rows(planes);
}

// kind is a LONG so that flags such as eQvC_Full | eQvC_ForceGPU can be passed and cast once here.
// eQvCC_Default keeps the pixel format. A failed clone gives null, which callers must test before
// use. The source is often a temporary, so the clone must not depend on the caller keeping it.
CComPtr<IQvFrame> Clone(IQvFrame* frame, LONG kind) {
  CComPtr<IUnknown> clone;
  if (FAILED(Factory()->QvFrameClone(frame, &clone, eVxFrameClone(kind), eQvCC_Default))) return nullptr;
  CComQIPtr<IQvFrame> qv(clone);
  return CComPtr<IQvFrame>(qv);
}

// Builds the same bytes for the same format and size on each call, with 480 stereo samples of
// sound. The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
// 256 is 3328 + 36, which is 36 after the cast.
CComPtr<IQvFrame> Patterned(eQvCC fcc, LONG width, LONG height, eVxInterlace interlace = eVxI_Progressive) {
  VX_AV_PROPS props = AVProps(fcc, width, height, 2);
  props.vidProps.eInterlace = interlace;
  std::vector<BYTE> picture(VidPropsBufferSize(&props.vidProps));
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = BYTE(i * 13 + i / 7);
  std::vector<SHORT> sound(2 * 480, 77);
  return MakeFrame(props, picture.data(), 480, sound.data());
}

// Gives the texture of field 0, or null when the frame has no GPU interface or hands out no
// texture. The returned pointer holds its own reference, so it stays valid after the frame goes.
CComPtr<ID3D11Texture2D> FieldTexture(IUnknown* frame) {
  CComQIPtr<IQvFrameGPU> gpu(frame);
  CComPtr<IUnknown> object;
  if (gpu) gpu->QvVideoGetTexture(0, &object, nullptr);
  CComQIPtr<ID3D11Texture2D> texture(object);
  return CComPtr<ID3D11Texture2D>(texture);
}

}  // namespace

TEST(FrameGpu, PicturesGoToTheGpuAndComeBackUnchanged) {
  struct Case {
    eQvCC fcc;
    DXGI_FORMAT format;
    // Width in texels, not pixels: the packed 4:2:2 formats put two pixels in one four-byte texel,
    // so 8 pixels need 4 texels.
    UINT texelWidth;
  } cases[] = {
      {eQvCC_ARGB32, DXGI_FORMAT_B8G8R8A8_UNORM, 8}, {eQvCC_RGB32, DXGI_FORMAT_B8G8R8X8_UNORM, 8},
      {eQvCC_UYVY, DXGI_FORMAT_R8G8B8A8_UNORM, 4},   {eQvCC_YUY2, DXGI_FORMAT_R8G8B8A8_UNORM, 4},
      {eQvCC_HDYC, DXGI_FORMAT_R8G8B8A8_UNORM, 4},   {eQvCC_NV12, DXGI_FORMAT_NV12, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fcc);
    CComPtr<IQvFrame> cpu = Patterned(c.fcc, 8, 4);
    ASSERT_TRUE(cpu);
    CComPtr<IQvFrame> gpu = Clone(cpu, eQvC_Reference_ForceGPU);
    ASSERT_TRUE(gpu);
    const QV_FRAME_INFO info = Info(gpu);
    // While the picture is on the GPU there is no memory address, and eGPUFlags carries the
    // texture's DXGI format; after the read-back below the flags are 0 and the address is set
    // again.
    EXPECT_EQ(info.lpVideo, 0);
    EXPECT_EQ(info.avProps.vidProps.fccType, c.fcc);
    EXPECT_EQ(info.avProps.vidProps.nWidth, 8);
    EXPECT_EQ(std::abs(info.avProps.vidProps.nHeight), 4);
    EXPECT_EQ(info.avProps.vidProps.eGPUFlags, LONG(c.format));
    EXPECT_EQ(info.avProps.vidProps.dblRate, 25.0);
    EXPECT_EQ(info.lAudioSamples, 480);  // the rest of the frame comes along
    CComPtr<ID3D11Texture2D> texture = FieldTexture(gpu);
    ASSERT_TRUE(texture);
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.Width, c.texelWidth);

    // Read back into memory: the same rows, top to bottom.
    CComPtr<IQvFrame> back = Clone(gpu, eQvC_Full);
    ASSERT_TRUE(back);
    EXPECT_EQ(Info(back).avProps.vidProps.eGPUFlags, 0);
    EXPECT_NE(Info(back).lpVideo, 0);
    EXPECT_EQ(Rows(back), Rows(cpu));
  }
  // A picture format without a texture layout is refused.
  CComPtr<IQvFrame> planar = Patterned(eQvCC_I420, 8, 4);
  CComPtr<IUnknown> none;
  EXPECT_HR(static_cast<HRESULT>(0x80040201), Factory()->QvFrameClone(planar, &none, eQvC_Reference_ForceGPU,
                                                                         eQvCC_Default));
}

TEST(FrameGpu, ClonesShareOrCopyTheTexture) {
  CComPtr<IQvFrame> gpu = Clone(Patterned(eQvCC_UYVY, 8, 4), eQvC_Reference_ForceGPU);
  ASSERT_TRUE(gpu);
  CComPtr<IQvFrame> shared = Clone(gpu, eQvC_Reference_ForceGPU);
  CComPtr<IQvFrame> copied = Clone(gpu, eQvC_Full | eQvC_ForceGPU);
  ASSERT_TRUE(shared && copied);
  // eQvC_Reference_ForceGPU on a frame already on the GPU shares its texture, while eQvC_Full |
  // eQvC_ForceGPU makes a new one. Comparing raw pointers tells the two apart, and comparing rows
  // shows that the copy holds the same picture.
  EXPECT_EQ(FieldTexture(shared).p, FieldTexture(gpu).p);
  EXPECT_NE(FieldTexture(copied).p, FieldTexture(gpu).p);
  EXPECT_EQ(Rows(Clone(copied, eQvC_Full)), Rows(Clone(gpu, eQvC_Full)));
  // The frame's own clone is the factory's.
  CComPtr<IQvFrame> own;
  ASSERT_HR(S_OK, gpu->QvClone(eQvC_Full, eQvCC_Default, &own));
  EXPECT_NE(Info(own).lpVideo, 0);
  EXPECT_EQ(Rows(own), Rows(Clone(gpu, eQvC_Full)));
  // Into another pixel format: read back and converted as the picture in memory would be; on the
  // GPU that conversion is not built.
  CComPtr<IUnknown> yuy2, fromMemory, onGpu;
  ASSERT_HR(S_OK, Factory()->QvFrameClone(gpu, &yuy2, eQvC_Full, eQvCC_YUY2));
  // The measure for the direct clone: the GPU picture is first read back unconverted and then
  // converted in memory. Cloning the GPU frame straight into YUY2 must give the same bytes.
  ASSERT_HR(S_OK, Factory()->QvFrameClone(Clone(gpu, eQvC_Full), &fromMemory, eQvC_Full, eQvCC_YUY2));
  EXPECT_EQ(Info(yuy2).avProps.vidProps.fccType, eQvCC_YUY2);
  EXPECT_EQ(Rows(CComQIPtr<IQvFrame>(yuy2)), Rows(CComQIPtr<IQvFrame>(fromMemory)));
  // Forced onto the GPU, the converted picture is uploaded again.
  ASSERT_HR(S_OK, Factory()->QvFrameClone(gpu, &onGpu, eQvC_Reference_ForceGPU, eQvCC_YUY2));
  EXPECT_TRUE(CComQIPtr<IQvFrameGPU>(onGpu));
  EXPECT_EQ(Info(onGpu).avProps.vidProps.fccType, eQvCC_YUY2);
  EXPECT_EQ(Rows(Clone(CComQIPtr<IQvFrame>(onGpu), eQvC_Full)), Rows(CComQIPtr<IQvFrame>(fromMemory)));
  CComPtr<IUnknown> planar;
  EXPECT_HR(static_cast<HRESULT>(0x80040201), Factory()->QvFrameClone(gpu, &planar, eQvC_Reference_ForceGPU, eQvCC_I420));
}

TEST(FrameGpu, LocksReadAndWriteThePicture) {
  CComPtr<IQvFrame> gpu = Clone(Patterned(eQvCC_ARGB32, 4, 2), eQvC_Reference_ForceGPU);
  CComQIPtr<IQvFrameGPU> face(gpu);
  ASSERT_TRUE(face);
  VX_VID_PROPS props{};
  QV_VID_PTR planes{};
  // A refused lock must not leave the frame locked: the write lock on the next line has to
  // succeed. Format 0 asks for the frame's own format.
  EXPECT_HR(static_cast<HRESULT>(0x80040201), face->QvVideoLock(eQvLT_Read, eQvCC_UYVY, &props, &planes, nullptr));
  ASSERT_HR(S_OK, face->QvVideoLock(eQvLT_Write, 0, &props, &planes, nullptr));
  EXPECT_EQ(props.fccType, eQvCC_ARGB32);
  // One lock at a time: even a read is refused while the write lock is held, until QvVideoUnlock.
  EXPECT_HR(E_UNEXPECTED, face->QvVideoLock(eQvLT_Read, 0, &props, &planes, nullptr));
  std::memset(Ptr(planes.lpVideoPlanes[0]), 0x5A, 16);  // the top row
  // The written bytes must be in the texture once the unlock returns, which the clone below relies
  // on; planes must not be used after this. A second unlock finds no lock and gives S_FALSE.
  ASSERT_HR(S_OK, face->QvVideoUnlock());
  EXPECT_HR(S_FALSE, face->QvVideoUnlock());
  const auto rows = Rows(Clone(gpu, eQvC_Full));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], std::vector<BYTE>(16, 0x5A));
  EXPECT_NE(rows[1], std::vector<BYTE>(16, 0x5A));
}

// Settings given to a GPU frame: read by name without regard to case, a name set again takes the
// new value, and they are the frame's own (a clone sharing its texture starts without).
TEST(FrameGpu, SettingsAreTheFramesOwnAndTheLatestValueHolds) {
  CComPtr<IQvFrame> frame = Clone(Patterned(eQvCC_UYVY, 8, 4), eQvC_Reference_ForceGPU);
  CComQIPtr<IQvFrameGPU> gpu(frame);
  ASSERT_TRUE(gpu);
  // Reads one setting and checks the result code; a name that was not set gives S_FALSE and no
  // text. The string is copied out because text frees its buffer when the lambda returns.
  const auto value = [](IQvFrameGPU* face, LPCWSTR name, HRESULT expected) {
    CComBSTR text;
    EXPECT_HR(expected, face->QvSettingsGet(CComBSTR(name), &text.m_str)) << Narrow(name);
    return text.m_str ? std::u16string(text.m_str) : std::u16string();
  };
  EXPECT_EQ(u"", value(gpu, u"remote", S_FALSE));
  ASSERT_HR(S_OK, gpu->QvSettingsSet(CComBSTR(u"remote=true")));
  EXPECT_EQ(u"true", value(gpu, u"Remote", S_OK));
  ASSERT_HR(S_OK, gpu->QvSettingsSet(CComBSTR(u"other=1 remote=false")));
  EXPECT_EQ(u"false", value(gpu, u"remote", S_OK));
  EXPECT_EQ(u"1", value(gpu, u"other", S_OK));
  CComQIPtr<IQvFrameGPU> clone(Clone(frame, eQvC_Reference_ForceGPU));
  ASSERT_TRUE(clone);
  EXPECT_EQ(u"", value(clone, u"remote", S_FALSE));
}

TEST(FrameGpu, FramesFromTextures) {
  CComPtr<ID3D11Device> device;
  ASSERT_HR(S_OK, DX_DeviceGetDefault(&device));
  const D3D11_TEXTURE2D_DESC desc{8, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0x28, 0, 0};
  CComPtr<ID3D11Texture2D> texture;
  ASSERT_HR(S_OK, device->CreateTexture2D(&desc, nullptr, &texture));
  // The DXGI format cannot tell UYVY from YUY2 or HDYC, which use R8G8B8A8 as well, so the pixel
  // format is attached to the texture. It must be there before the frame is made, since the
  // properties below leave the format open.
  DX_DataSet(texture, eQvCC_UYVY);
  // Size and format are left open so that they come from the texture; the rate is something a
  // texture cannot carry, so it is taken from here.
  VX_AV_PROPS props = AVProps(eQvCC_Default, 0, 0);
  props.vidProps.dblRate = 50.0;
  CComPtr<IUnknown> frame;
  ASSERT_HR(S_OK, Factory()->QvFrameCreateFromTexture(&props, texture, 0, 0, &frame, nullptr));
  const QV_FRAME_INFO info = Info(frame);
  EXPECT_EQ(info.avProps.vidProps.fccType, eQvCC_UYVY);
  EXPECT_EQ(info.avProps.vidProps.nWidth, 16);  // two pixels per texel
  EXPECT_EQ(info.avProps.vidProps.nHeight, 4);
  EXPECT_EQ(info.avProps.vidProps.dblRate, 50.0);

  CComQIPtr<IQvFrameGPU> gpu(frame);
  ASSERT_TRUE(gpu);
  EXPECT_EQ(FieldTexture(frame).p, texture.p);
  CComPtr<IUnknown> object;
  ASSERT_HR(S_OK, gpu->QvVideoGetTexture(0, &object, CComBSTR(u"dx11texture=true")));
  EXPECT_TRUE(CComQIPtr<IDX11Texture>(object));
  CComPtr<IUnknown> second;
  // Just one texture was given, so field 1 has none: the call succeeds with S_FALSE and leaves the
  // pointer null. A caller that checks with SUCCEEDED alone would go on with null.
  EXPECT_HR(S_FALSE, gpu->QvVideoGetTexture(1, &second, nullptr));
  EXPECT_FALSE(second);
  CComPtr<IUnknown> nothing;
  EXPECT_HR(E_NOINTERFACE, Factory()->QvFrameCreateFromTexture(&props, Factory(), 0, 0, &nothing, nullptr));
}

TEST(FrameGpu, CutsAreMadeOnTheGpuLikeTheCpuCut) {
  // The offsets and sizes are even because UYVY shares chroma between two pixels across and NV12
  // also between two rows, so the cut starts and ends on whole chroma samples.
  QV_RECT rect{2, 2, 6, 4, eQvRT_Absolute};
  for (const eQvCC fcc : {eQvCC_UYVY, eQvCC_NV12, eQvCC_ARGB32}) {
    CComPtr<IQvFrame> cpu = Patterned(fcc, 12, 8);
    CComPtr<IQvFrame> gpu = Clone(cpu, eQvC_Full | eQvC_ForceGPU);
    ASSERT_TRUE(gpu) << fcc;
    CComPtr<IQvFrame> cpuCut, gpuCut;
    ASSERT_HR(S_OK, cpu->QvCut(-1, &rect, &cpuCut));
    ASSERT_HR(S_OK, gpu->QvCut(-1, &rect, &gpuCut));
    ASSERT_TRUE(CComQIPtr<IQvFrameGPU>(gpuCut)) << fcc;
    VX_AV_PROPS props{};
    gpuCut->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(props.vidProps.nWidth, 6) << fcc;
    EXPECT_EQ(std::abs(props.vidProps.nHeight), 4) << fcc;
    EXPECT_EQ(props.vidProps.fccType, fcc);
    EXPECT_EQ(Rows(Clone(gpuCut, eQvC_Full)), Rows(cpuCut)) << fcc;
  }
}

TEST(FrameGpu, FieldCutsHoldTheRowsOfTheCpuFieldCut) {
  // Field code 1 the first field in time, 2 the second, 0 the whole picture; with and without a
  // rectangle, in both field orders.
  QV_RECT rect{2, 2, 6, 4, eQvRT_Absolute};
  // Two orders, three formats and three field codes, with and without a rectangle, make 36 cuts.
  // The order has to vary because it decides whether the first field in time holds the even or the
  // odd rows.
  for (const eVxInterlace order : {eVxI_Field1First, eVxI_Field2First})
    for (const eQvCC fcc : {eQvCC_UYVY, eQvCC_NV12, eQvCC_ARGB32})
      for (const LONG field : {0L, 1L, 2L})
        for (QV_RECT* r : {static_cast<QV_RECT*>(nullptr), &rect}) {
          SCOPED_TRACE(testing::Message() << "order " << order << " fcc " << fcc << " field " << field
                                          << (r ? " rect" : ""));
          CComPtr<IQvFrame> cpu = Patterned(fcc, 12, 8, order);
          CComPtr<IQvFrame> gpu = Clone(cpu, eQvC_Full | eQvC_ForceGPU);
          ASSERT_TRUE(gpu);
          CComPtr<IQvFrame> cpuCut, gpuCut;
          ASSERT_HR(S_OK, cpu->QvCut(field, r, &cpuCut));
          ASSERT_HR(S_OK, gpu->QvCut(field, r, &gpuCut));
          ASSERT_TRUE(CComQIPtr<IQvFrameGPU>(gpuCut));
          const QV_FRAME_INFO want = Info(cpuCut), got = Info(gpuCut);
          EXPECT_EQ(got.avProps.vidProps.nWidth, want.avProps.vidProps.nWidth);
          EXPECT_EQ(std::abs(got.avProps.vidProps.nHeight), std::abs(want.avProps.vidProps.nHeight));
          EXPECT_EQ(std::abs(got.avProps.vidProps.nHeight), (r ? 4 : 8) / (field ? 2 : 1));
          EXPECT_EQ(got.lAudioSamples, 480);  // the rest of the frame comes along
          EXPECT_EQ(Rows(Clone(gpuCut, eQvC_Full)), Rows(cpuCut));
        }
}

TEST(FrameGpu, TextAndOverlaysAreDrawnAsOnTheCpuPicture) {
  CComPtr<IQvFrame> cpu = Patterned(eQvCC_UYVY, 16, 8);
  CComPtr<IQvFrame> gpu = Clone(cpu, eQvC_Full | eQvC_ForceGPU);
  CComPtr<IQvFrame> overlay = Patterned(eQvCC_ARGB32, 4, 4);
  CComPtr<IQvFrame> gpuOverlay = Clone(overlay, eQvC_Full | eQvC_ForceGPU);
  ASSERT_TRUE(gpu && gpuOverlay);
  // Kept to show that the drawing changed something; without it two paths that both drew nothing
  // would agree.
  const auto before = Rows(Clone(gpu, eQvC_Full));
  QV_RECT box{4, 2, 8, 4, eQvRT_Absolute};
  const CComBSTR red(u"color=Red");
  ASSERT_HR(S_OK, cpu->QvOverlayRect(nullptr, nullptr, &box, eQvOverlayFlags(0), 0.5, red));
  ASSERT_HR(S_OK, gpu->QvOverlayRect(nullptr, nullptr, &box, eQvOverlayFlags(0), 0.5, red));
  ASSERT_HR(S_OK, cpu->QvOverlay(overlay, nullptr, 10, 3, 1.0, nullptr));
  ASSERT_HR(S_OK, gpu->QvOverlay(gpuOverlay, nullptr, 10, 3, 1.0, nullptr));  // a GPU overlay is read back
  CComQIPtr<IVxFrame> vx(gpu), vxOverlay(overlay);
  ASSERT_HR(S_OK, CComQIPtr<IVxFrame>(cpu)->FrameOverlay(vxOverlay, nullptr, 0, 0, 0.75, nullptr));
  ASSERT_HR(S_OK, vx->FrameOverlay(vxOverlay, nullptr, 0, 0, 0.75, nullptr));
  EXPECT_NE(Rows(Clone(gpu, eQvC_Full)), before);
  EXPECT_EQ(Rows(Clone(gpu, eQvC_Full)), Rows(cpu));
  // Text as the CPU path prints it (and a refused print leaves the texture as it was).
  QV_RECT line{0, 0, 16, 8, eQvRT_Absolute};
  const CComBSTR text(u"Ab"), param(u"bg-color='black(128)'");
  // The result of the CPU print is not checked against a fixed code, as it is the measure: the GPU
  // path must return the same code and leave the same rows, whether or not the text was drawn.
  const HRESULT printed = cpu->QvPrint(text, 6, &line, eQvTextFlags(0), param);
  EXPECT_HR(printed, gpu->QvPrint(text, 6, &line, eQvTextFlags(0), param));
  EXPECT_EQ(Rows(Clone(gpu, eQvC_Full)), Rows(cpu));
  // Nothing of the rectangle inside the picture: nothing drawn.
  QV_RECT outside{40, 40, 4, 4, eQvRT_Absolute};
  EXPECT_HR(S_FALSE, gpu->QvOverlayRect(nullptr, nullptr, &outside, eQvOverlayFlags(0), 1.0, red));
}

TEST(FrameGpu, FramesFromTwoFieldsWeaveTheirRows) {
  // Two field pictures in textures, each row of a picture holding its own pattern.
  constexpr LONG w = 8, h = 8;
  struct Case {
    const char* name;
    eQvCC fcc;
    // Rows in each source picture. With h the picture is full height and just the rows of its own
    // field are used; with h / 2 its rows are all of one field.
    LONG fieldRows;
    eVxInterlace order;
    bool second;
  } cases[] = {
      {"top first, whole pictures", eQvCC_ARGB32, h, eVxI_Field1First, true},
      {"bottom first, whole pictures", eQvCC_UYVY, h, eVxI_Field2First, true},
      {"top first, half pictures", eQvCC_UYVY, h / 2, eVxI_Field1First, true},
      {"bottom first, half pictures", eQvCC_ARGB32, h / 2, eVxI_Field2First, true},
      {"NV12 chroma rows alternate", eQvCC_NV12, h, eVxI_Field1First, true},
      {"one picture for both fields", eQvCC_UYVY, h, eVxI_Field1First, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IQvFrame> pictures[2] = {Patterned(c.fcc, w, c.fieldRows), Patterned(eQvCC_Default, 0, 0)};
    {
      // The second picture: the first's bytes inverted.
      VX_AV_PROPS props = AVProps(c.fcc, w, c.fieldRows);
      std::vector<BYTE> bytes(VidPropsBufferSize(&props.vidProps));
      // Inverting each byte makes the pictures differ at each position, so a row taken from the
      // wrong picture at the right place cannot match.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(~BYTE(i * 13 + i / 7));
      pictures[1] = MakeFrame(props, bytes.data());
    }
    CComPtr<IQvFrame> onGpu[2] = {Clone(pictures[0], eQvC_Full | eQvC_ForceGPU),
                                  Clone(pictures[1], eQvC_Full | eQvC_ForceGPU)};
    ASSERT_TRUE(onGpu[0] && onGpu[1]);
    VX_AV_PROPS props = AVProps(c.fcc, w, h, 2);
    props.vidProps.eInterlace = c.order;
    props.vidProps.dblRate = 25.0;
    CComPtr<IUnknown> frame;
    ASSERT_HR(S_OK, Factory()->QvFrameCreateFromFields(&props, FieldTexture(onGpu[0]),
                                                      c.second ? FieldTexture(onGpu[1]).p : nullptr, 960, 0, &frame,
                                                      CComBSTR(u"")));
    const QV_FRAME_INFO info = Info(frame);
    EXPECT_TRUE(CComQIPtr<IQvFrameGPU>(frame));
    EXPECT_EQ(info.avProps.vidProps.fccType, c.fcc);
    EXPECT_EQ(info.avProps.vidProps.nWidth, w);
    EXPECT_EQ(std::abs(info.avProps.vidProps.nHeight), h);
    EXPECT_EQ(info.avProps.vidProps.eInterlace, c.order);
    EXPECT_EQ(info.avProps.vidProps.dblRate, 25.0);
    EXPECT_EQ(info.lAudioSamples, 960);
    // Row r of each plane (top row 0) of the first field's parity comes from the first picture.
    const auto got = Rows(Clone(CComQIPtr<IQvFrame>(frame), eQvC_Full));
    const std::vector<std::vector<BYTE>> from[2] = {Rows(pictures[0]), Rows(pictures[c.second ? 1 : 0])};
    // The row parity of the field that comes first in time: 0 when it holds rows 0, 2, 4 and so
    // on, and 1 for eVxI_Field2First.
    const int firstParity = c.order == eVxI_Field2First ? 1 : 0;
    const size_t lumaRows = h, fieldLuma = size_t(c.fieldRows);
    ASSERT_EQ(got.size(), c.fcc == eQvCC_NV12 ? lumaRows * 3 / 2 : lumaRows);
    for (size_t row = 0; row < got.size(); ++row) {
      const bool chroma = row >= lumaRows;
      const size_t r = chroma ? row - lumaRows : row;  // the row inside its plane
      const int field = int(r % 2) == firstParity ? 0 : 1;
      // For half pictures, bottom first, row 5 has parity 1 and so comes from picture 0, at row 5
      // / 2 = 2. In the NV12 case entry 9 is chroma row 1, which is odd and so comes from picture
      // 1, at 1 + 8 = 9. Chroma rows count from zero again, since their parity is that of their
      // own plane.
      const size_t at = (c.fieldRows == h ? r : r / 2) + (chroma ? fieldLuma : 0);
      EXPECT_EQ(got[row], from[field][at]) << "row " << row;
    }
  }
  // Pictures that do not fit the frame or each other are refused.
  CComPtr<IQvFrame> a = Clone(Patterned(eQvCC_UYVY, 8, 6), eQvC_Full | eQvC_ForceGPU);
  CComPtr<IQvFrame> b = Clone(Patterned(eQvCC_UYVY, 8, 4), eQvC_Full | eQvC_ForceGPU);
  VX_AV_PROPS props = AVProps(eQvCC_UYVY, 8, 8);
  props.vidProps.eInterlace = eVxI_Field1First;
  auto make = [&](IUnknown* first, IUnknown* second, IUnknown** out) {
    return Factory()->QvFrameCreateFromFields(&props, first, second, 0, 0, out, nullptr);
  };
  CComPtr<IUnknown> none;
  EXPECT_HR(E_INVALIDARG, make(FieldTexture(a), nullptr, &none));
  EXPECT_HR(E_INVALIDARG, make(FieldTexture(b), FieldTexture(a), &none));
  EXPECT_HR(E_NOINTERFACE, make(Factory(), nullptr, &none));
  EXPECT_HR(E_POINTER, make(FieldTexture(b), nullptr, nullptr));
  EXPECT_FALSE(none);
}

TEST(FrameGpu, ATextureObjectSetAsBufferBecomesThePicture) {
  CComPtr<IQvFrame> gpu = Clone(Patterned(eQvCC_ARGB32, 12, 8), eQvC_Full | eQvC_ForceGPU);
  ASSERT_TRUE(gpu);
  VX_AV_PROPS before{};
  gpu->QvAVPropsGet(&before, nullptr);
  // A 4:3 aspect is set first as something the texture does not hold, so that the check at the end
  // can tell kept properties from ones rebuilt.
  before.vidProps.nAspectX = 4, before.vidProps.nAspectY = 3;
  gpu->QvAVPropsSet(&before, nullptr);
  CComPtr<ID3D11Texture2D> other;
  const D3D11_TEXTURE2D_DESC desc{8, 12, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0x28, 0, 0};
  CComPtr<ID3D11Device> device;
  ASSERT_HR(S_OK, DX_DeviceGetDefault(&device));
  ASSERT_HR(S_OK, device->CreateTexture2D(&desc, nullptr, &other));
  CComPtr<DX11Texture> object;
  // Attach takes over the reference that DX11TextureNew returns without adding one; a plain
  // assignment would add a second and leak the object.
  object.Attach(DX11TextureNew(other, true));
  CComQIPtr<IQvSideData> side(gpu);
  // Under the name _buffer_ the object becomes the frame's picture: the checks below find its
  // texture and its size in the frame.
  ASSERT_HR(S_OK, side->QvObjSet(CComBSTR(u"_buffer_"), static_cast<IDX11Texture*>(object.p)));
  EXPECT_EQ(FieldTexture(gpu).p, other.p);
  VX_AV_PROPS after{};
  gpu->QvAVPropsGet(&after, nullptr);
  EXPECT_EQ(after.vidProps.nWidth, 8);
  EXPECT_EQ(std::abs(after.vidProps.nHeight), 12);
  EXPECT_EQ(after.vidProps.nAspectX, 4);  // what the texture cannot tell is kept
}

TEST(FrameGpu, ReadsAsTenBitPlanes) {
  constexpr LONG kTenBit709 = static_cast<LONG>(0xF000510Au);
  // UYVY 8-bit samples become the same samples in the upper bits of ten.
  const BYTE uyvy[8] = {0x80, 0x10, 0x40, 0xEB, 0x20, 0x30, 0xF0, 0x50};
  CComPtr<IQvFrame> gpu = Clone(MakeFrame(AVProps(eQvCC_UYVY, 4, 1, 2), uyvy, 0, nullptr), eQvC_Reference_ForceGPU);
  CComQIPtr<IQvFrameGPU> face(gpu);
  ASSERT_TRUE(face);
  VX_VID_PROPS props{};
  QV_VID_PTR planes{};
  // This format is for reading here: a write lock is refused, and must leave no lock behind
  // because the read lock next has to succeed.
  EXPECT_HR(E_INVALIDARG, face->QvVideoLock(eQvLT_Write, kTenBit709, &props, &planes, nullptr));
  ASSERT_HR(S_OK, face->QvVideoLock(eQvLT_Read, kTenBit709, &props, &planes, nullptr));
  EXPECT_EQ(kTenBit709, LONG(props.fccType));
  EXPECT_EQ(4, props.nWidth);
  EXPECT_HR(E_UNEXPECTED, face->QvVideoLock(eQvLT_Read, 0, &props, &planes, nullptr));
  const auto* y = reinterpret_cast<const USHORT*>(Ptr(planes.lpVideoPlanes[0]));
  const auto* cb = reinterpret_cast<const USHORT*>(Ptr(planes.lpVideoPlanes[1]));
  const auto* cr = reinterpret_cast<const USHORT*>(Ptr(planes.lpVideoPlanes[2]));
  EXPECT_EQ((std::vector<USHORT>{0x40, 0x3AC, 0xC0, 0x140}), std::vector<USHORT>(y, y + 4));
  EXPECT_EQ((std::vector<USHORT>{0x200, 0x80}), std::vector<USHORT>(cb, cb + 2));
  EXPECT_EQ((std::vector<USHORT>{0x100, 0x3C0}), std::vector<USHORT>(cr, cr + 2));
  EXPECT_EQ(2, planes.szVideoPlanes[1].cx);
  EXPECT_EQ(8, planes.cbVideoRowBytes[0]);
  ASSERT_HR(S_OK, face->QvVideoUnlock());
  EXPECT_HR(S_FALSE, face->QvVideoUnlock());
  // Formats that carry no 4:2:2 or RGB picture are refused.
  CComPtr<IQvFrame> nv12 = Clone(Patterned(eQvCC_NV12, 8, 4), eQvC_Reference_ForceGPU);
  CComQIPtr<IQvFrameGPU> other(nv12);
  ASSERT_TRUE(other);
  EXPECT_HR(static_cast<HRESULT>(0x80040201), other->QvVideoLock(eQvLT_Read, kTenBit709, &props, &planes, nullptr));
}
