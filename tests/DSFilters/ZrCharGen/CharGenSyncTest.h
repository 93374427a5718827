// A test fixture with a generator made in a private environment whose registry defaults set
// "on_event.sync" (callbacks run on the thread that raises the event) and "CheckFile.Sec" 0.
#pragma once
#include <string>
#include <vector>

#include "CoZrCharGen.h"
#include "support/Support.h"
#include "win/registry.h"
#include "win/utf.h"
#include "wingdi.h"

class CharGenSyncTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    const DWORD sync = 1;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(HKEY_CURRENT_USER, kCharGenRegistryKey, u"on_event.sync", REG_DWORD, &sync, 4));
    // No tracked-content check thread unless a test asks for one.
    const DWORD noChecks = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(HKEY_CURRENT_USER, kCharGenRegistryKey, u"CheckFile.Sec", REG_DWORD, &noChecks, 4));
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
  }
  // Starts the generator on a UYVY output of that size at 25 frames a second.
  void Start(LONG width, LONG height, eCG_Interlace interlace = eCGI_Progressive) {
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, width, height, interlace, 0, 0};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
    ASSERT_HR(S_OK, cg_->MixingStart());
    cg_->OutputTimingSet(interlace, 400000);
  }
  // Runs the next frame's two steps (sample time, overlay pass) without a picture.
  void Frame() {
    ASSERT_HR(S_OK, cg_->OnSampleTime(frame_ * 400000));
    ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), nullptr, frame_ * 400000, 0, nullptr, nullptr));
    ++frame_;
  }
  // A square PNG of the colour in the test's folder.
  std::u16string Png(const char* colour, int size) {
    const std::string png = (Dir() / (std::string(colour) + std::to_string(size) + ".png")).string();
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) + ":s=" +
                                          std::to_string(size) + "x" + std::to_string(size) +
                                          ",format=rgba -frames:v 1 '" + png + "'"));
    return corvane::win::ToUtf16(png);
  }
  // A bitmap handle of that size in one colour, for AddImageByHandle (which takes it over).
  static LONG Bitmap(int width, int height) {
    std::vector<DWORD> pixels(static_cast<size_t>(width) * height, 0xFF336699u);
    return static_cast<LONG>(reinterpret_cast<intptr_t>(CreateBitmap(width, height, 1, 32, pixels.data())));
  }
  // Another generator of the same environment, released with the test.
  CComObject<CCoCharGen>* Fresh() {
    CComObject<CCoCharGen>* fresh = nullptr;
    EXPECT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&fresh));
    fresh->AddRef();
    fresh_.push_back(fresh);
    return fresh;
  }
  void TearDown() override {
    for (CComObject<CCoCharGen>* fresh : fresh_) fresh->Release();
    fresh_.clear();
    if (cg_) cg_->Release();
    cg_ = nullptr;
    PrivateEnvTest::TearDown();
  }

  CComObject<CCoCharGen>* cg_ = nullptr;
  std::vector<CComObject<CCoCharGen>*> fresh_;
  LONGLONG frame_ = 0;  // the frame Frame runs next
  std::vector<uint8_t> scratch_;  // the drawing's scratch buffer
};
