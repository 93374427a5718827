// A frame's picture saved to an image file: the kind follows the name's extension, the file reads
// back (through ffprobe and ffmpeg) with the frame's size and colours, an ARGB32 picture keeps its
// alpha in PNG, and a name of no known kind is refused without writing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RuntimeTest.h"
#include "win/utf.h"

namespace {

using namespace corvane::test;

// 64 x 32: the left half red, the right half blue, drawn by the frame's own colour overlay.
CComPtr<IVxFrame> TwoColours(eQvCC fcc) {
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(fcc, 64, 32));
  if (!frame) return nullptr;
  QV_RECT left{0, 0, 32, 32, eQvRT_Absolute}, right{32, 0, 32, 32, eQvRT_Absolute};
  frame->QvOverlayRect(nullptr, nullptr, &left, static_cast<eQvOverlayFlags>(0), 1.0, CComBSTR(u"color=Red"));
  frame->QvOverlayRect(nullptr, nullptr, &right, static_cast<eQvOverlayFlags>(0), 1.0, CComBSTR(u"color=Blue"));
  CComQIPtr<IVxFrame> vx(frame);
  return CComPtr<IVxFrame>(vx);
}

std::string Probe(const std::filesystem::path& file) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 '" +
                 file.string() + "'",
             &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The file decoded by ffmpeg into packed pixels of that format.
std::vector<BYTE> Decode(const std::filesystem::path& file, const char* format) {
  std::string out;
  RunCommand("ffmpeg -nostdin -v error -i '" + file.string() + "' -f rawvideo -pix_fmt " + format + " -", &out);
  return std::vector<BYTE>(out.begin(), out.end());
}

TEST(FrameSave, TheExtensionChoosesTheKindAndThePictureReadsBack) {
  const std::filesystem::path dir = MakeTempDir("save");
  struct Case {
    eQvCC fcc;
    const char16_t* name;
    const char* probe;  // codec, size and pixel format as ffprobe reads the file
    int tolerance;      // per colour byte against the frame's own colours
  } cases[] = {
      {eQvCC_RGB32, u"rgb.png", "png,64,32,rgb24", 0},     {eQvCC_UYVY, u"uyvy.PNG", "png,64,32,rgb24", 3},
      {eQvCC_UYVY, u"uyvy.jpg", "mjpeg,64,32,yuvj444p", 12}, {eQvCC_I420, u"i420.jpeg", "mjpeg,64,32,yuvj444p", 12},
      {eQvCC_HDYC, u"hdyc.bmp", "bmp,64,32,bgr24", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.name));
    CComPtr<IVxFrame> frame = TwoColours(c.fcc);
    ASSERT_TRUE(frame);
    const std::filesystem::path file = dir / corvane::win::ToUtf8(c.name);
    ASSERT_HR(S_OK, frame->FrameVideoSaveToFile(CComBSTR(corvane::win::ToUtf16(file.string()).c_str())));
    EXPECT_EQ(Probe(file), c.probe);
    const std::vector<BYTE> rgb = Decode(file, "rgb24");
    ASSERT_EQ(rgb.size(), 64u * 32 * 3);
    // Away from the edge where JPEG's blocks mix the two colours.
    for (int y : {2, 16, 29}) {
      const BYTE* red = &rgb[(y * 64 + 8) * 3];
      const BYTE* blue = &rgb[(y * 64 + 56) * 3];
      EXPECT_NEAR(red[0], 255, c.tolerance);
      EXPECT_NEAR(red[1], 0, c.tolerance);
      EXPECT_NEAR(red[2], 0, c.tolerance);
      EXPECT_NEAR(blue[0], 0, c.tolerance);
      EXPECT_NEAR(blue[1], 0, c.tolerance);
      EXPECT_NEAR(blue[2], 255, c.tolerance);
    }
  }
}

TEST(FrameSave, AGpuFrameSavesItsPicture) {
  CComPtr<IVxFrame> cpu = TwoColours(eQvCC_UYVY);
  ASSERT_TRUE(cpu);
  CComPtr<IUnknown> made;
  ASSERT_HR(S_OK, Factory()->QvFrameClone(cpu, &made, eQvC_Reference_ForceGPU, eQvCC_Default));
  CComQIPtr<IQvFrameGPU> onGpu(made);
  ASSERT_TRUE(onGpu);
  CComQIPtr<IVxFrame> gpu(made);
  const std::filesystem::path file = MakeTempDir("gpu") / "gpu.png";
  ASSERT_HR(S_OK, gpu->FrameVideoSaveToFile(CComBSTR(corvane::win::ToUtf16(file.string()).c_str())));
  EXPECT_EQ(Probe(file), "png,64,32,rgb24");
  const std::vector<BYTE> rgb = Decode(file, "rgb24");
  ASSERT_EQ(rgb.size(), 64u * 32 * 3);
  EXPECT_NEAR(rgb[(16 * 64 + 8) * 3 + 0], 255, 3);  // red on the left
  EXPECT_NEAR(rgb[(16 * 64 + 56) * 3 + 2], 255, 3);  // blue on the right
  // The read lock is given back: the frame locks again.
  VX_VID_PROPS props{};
  QV_VID_PTR planes{};
  EXPECT_HR(S_OK, onGpu->QvVideoLock(eQvLT_Read, 0, &props, &planes, nullptr));
  EXPECT_HR(S_OK, onGpu->QvVideoUnlock());
}

TEST(FrameSave, AnArgbPictureKeepsItsAlphaInPng) {
  const std::filesystem::path dir = MakeTempDir("alpha");
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_ARGB32, 8, 4), nullptr, 0, nullptr, u"color=Lime(64)");
  ASSERT_TRUE(frame);
  CComQIPtr<IVxFrame> vx(frame);
  const std::filesystem::path file = dir / "alpha.png";
  ASSERT_HR(S_OK, vx->FrameVideoSaveToFile(CComBSTR(corvane::win::ToUtf16(file.string()).c_str())));
  EXPECT_EQ(Probe(file), "png,8,4,rgba");
  const std::vector<BYTE> rgba = Decode(file, "rgba");
  ASSERT_EQ(rgba.size(), 8u * 4 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    ASSERT_EQ(rgba[i + 0], 0) << i;
    ASSERT_EQ(rgba[i + 1], 255) << i;
    ASSERT_EQ(rgba[i + 2], 0) << i;
    ASSERT_EQ(rgba[i + 3], 64) << i;
  }
}

TEST(FrameSave, UnknownKindsAndUnwritablePlacesAreRefused) {
  const std::filesystem::path dir = MakeTempDir("refused");
  CComPtr<IVxFrame> frame = TwoColours(eQvCC_UYVY);
  ASSERT_TRUE(frame);
  for (const char* name : {"picture.tga", "picture", "dotted.dir/picture", "picture.png.txt"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = dir / name;
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE),
              frame->FrameVideoSaveToFile(CComBSTR(corvane::win::ToUtf16(file.string()).c_str())));
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  const std::filesystem::path missing = dir / "no-such-folder" / "picture.png";
  EXPECT_TRUE(FAILED(frame->FrameVideoSaveToFile(CComBSTR(corvane::win::ToUtf16(missing.string()).c_str()))));
  EXPECT_HR(E_INVALIDARG, frame->FrameVideoSaveToFile(nullptr));
  // A frame without a picture has nothing to save.
  VX_AV_PROPS audio = AVProps(eQvCC_Default, 0, 0, 2);
  CComQIPtr<IVxFrame> silent(MakeFrame(audio, nullptr, 1920));
  ASSERT_TRUE(silent);
  EXPECT_TRUE(FAILED(silent->FrameVideoSaveToFile(CComBSTR(corvane::win::ToUtf16((dir / "none.png").string()).c_str()))));
  EXPECT_FALSE(std::filesystem::exists(dir / "none.png"));
}

}  // namespace
