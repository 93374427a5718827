// The frame helpers on GPU frames of the frame factory: making a frame a GPU frame, and telling
// whether two frames carry one picture.
#include <gtest/gtest.h>

#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "DirectX/DXHelpers.h"

namespace {
// A 16x8 UYVY frame in memory.
CComPtr<IUnknown> CpuFrame() {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 16;
  props.vidProps.nHeight = 8;
  CComPtr<IUnknown> frame;
  FrameCreateFromMem(&props, 0, 0, &frame);
  return frame;
}

CComPtr<IUnknown> CloneOf(IUnknown* frame, LONG kind) {
  CComPtr<IUnknown> clone;
  QvFactory_Get()->QvFrameClone(frame, &clone, eVxFrameClone(kind), eQvCC_Default);
  return clone;
}
}  // namespace

TEST(DXGpuFrames, FrameMakeGpuPutsThePictureIntoATexture) {
  CComPtr<IUnknown> cpu = CpuFrame();
  ASSERT_TRUE(cpu);
  IUnknown* held = cpu;
  held->AddRef();  // the holder's own reference, which the call exchanges
  ASSERT_EQ(FrameMakeGPU(&held), S_OK);
  CComPtr<IUnknown> gpu;
  gpu.Attach(held);
  EXPECT_FALSE(gpu.IsEqualObject(cpu));
  EXPECT_TRUE(CComQIPtr<IQvFrameGPU>(gpu));
  EXPECT_EQ(FrameGPUKind(gpu), 1);
  CComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(DX_FrameTextureGet(0, gpu, &texture), S_OK);
  EXPECT_TRUE(texture);

  // Already on the GPU: left alone.
  IUnknown* again = gpu;
  EXPECT_EQ(FrameMakeGPU(&again), S_FALSE);
  EXPECT_EQ(again, gpu.p);
}

TEST(DXGpuFrames, SameVideoOfGpuFramesIsTheirTexture) {
  CComPtr<IUnknown> cpu = CpuFrame();
  CComPtr<IUnknown> gpu = CloneOf(cpu, eQvC_Reference_ForceGPU);
  ASSERT_TRUE(gpu);
  CComPtr<IUnknown> shared = CloneOf(gpu, eQvC_Reference_ForceGPU);
  CComPtr<IUnknown> copied = CloneOf(gpu, eQvC_Full | eQvC_ForceGPU);
  CComPtr<IUnknown> readBack = CloneOf(gpu, eQvC_Full);
  ASSERT_TRUE(shared && copied && readBack);
  EXPECT_TRUE(FramesSameVideo(gpu, shared));
  EXPECT_FALSE(FramesSameVideo(gpu, copied));
  EXPECT_FALSE(FramesSameVideo(gpu, cpu));  // a picture in memory has an identifier, a texture none
  EXPECT_FALSE(FramesSameVideo(readBack, gpu));
}
