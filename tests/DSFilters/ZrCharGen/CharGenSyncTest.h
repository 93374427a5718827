// A test fixture with a generator made in a private environment whose registry defaults set
// "on_event.sync": callbacks run on the thread that raises the event.
#pragma once
#include "CoZrCharGen.h"
#include "support/Support.h"
#include "win/registry.h"

class CharGenSyncTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    const DWORD sync = 1;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueW(HKEY_CURRENT_USER, kCharGenRegistryKey, u"on_event.sync", REG_DWORD, &sync, 4));
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    cg_->AddRef();
  }
  // Starts the generator on a progressive UYVY output of that size at 25 frames a second.
  void Start(LONG width, LONG height) {
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, width, height, eCGI_Progressive, 0, 0};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
    ASSERT_HR(S_OK, cg_->MixingStart());
    cg_->OutputTimingSet(eCGI_Progressive, 400000);
  }
  void TearDown() override {
    if (cg_) cg_->Release();
    cg_ = nullptr;
    PrivateEnvTest::TearDown();
  }

  CComObject<CCoCharGen>* cg_ = nullptr;
};
