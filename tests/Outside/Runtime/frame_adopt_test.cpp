// Frames over pictures held elsewhere: the planes are read where they lie, held through their
// keeper while any frame reads them, and copied into one block, with the bytes of a frame made from
// memory, as soon as a caller asks for the picture as one.
#include <vector>

#include "Base/VxPlanes.h"
#include "RuntimeTest.h"
#include "com/refcounted.h"

namespace {

using namespace corvane::test;

class Keeper final : public CRefCounted<Keeper, IUnknown> {};

constexpr LONG kW = 64, kH = 36;

// An I420 picture in three separate blocks, rows as the frames lay them out.
struct Planes {
  std::vector<BYTE> y = std::vector<BYTE>(size_t(kW) * kH), u = std::vector<BYTE>(size_t(kW / 2) * (kH / 2)),
                    v = std::vector<BYTE>(size_t(kW / 2) * (kH / 2));
  Planes() {
    for (size_t i = 0; i < y.size(); ++i) y[i] = BYTE(i * 7);
    for (size_t i = 0; i < u.size(); ++i) u[i] = BYTE(100 + i), v[i] = BYTE(200 - i);
  }
  QV_VID_PTR Ptr(LONG lumaStep = kW) {
    QV_VID_PTR p{};
    p.lpVideoPlanes[0] = Addr(y.data()), p.cbVideoRowBytes[0] = lumaStep, p.szVideoPlanes[0] = {kW, kH};
    p.lpVideoPlanes[1] = Addr(u.data()), p.cbVideoRowBytes[1] = kW / 2, p.szVideoPlanes[1] = {kW / 2, kH / 2};
    p.lpVideoPlanes[2] = Addr(v.data()), p.cbVideoRowBytes[2] = kW / 2, p.szVideoPlanes[2] = {kW / 2, kH / 2};
    return p;
  }
  std::vector<BYTE> Block() const {
    std::vector<BYTE> all(y);
    all.insert(all.end(), u.begin(), u.end());
    all.insert(all.end(), v.begin(), v.end());
    return all;
  }
};

CComPtr<IQvFrame> Adopted(VX_AV_PROPS props, const QV_VID_PTR& planes, IUnknown* keeper, HRESULT expected = S_OK,
                          LONG samples = 0, const void* sound = nullptr) {
  CComQIPtr<IQvFramesAdopt_I> factory(Factory());
  CComPtr<IUnknown> made;
  CComPtr<IQvFrame> frame;
  EXPECT_TRUE(factory);
  if (!factory) return frame;
  EXPECT_HR(expected, factory->FrameAdopt_I(&props, &planes, keeper, samples, Addr(sound), &made));
  if (made) made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame));
  return frame;
}

std::vector<BYTE> BlockOf(IQvFrame* frame) {
  LONG bytes = 0;
  LONGLONG address = 0;
  EXPECT_HR(S_OK, frame->QvVideoGetBytes(&bytes, &address));
  return address ? std::vector<BYTE>(Ptr(address), Ptr(address) + bytes) : std::vector<BYTE>();
}

TEST(FrameAdopt, PlanesAreReadWhereTheyLieUntilTheBlockIsAsked) {
  Planes picture;
  CComPtr<Keeper> keeper = Keeper::Make();
  const VX_AV_PROPS props = AVProps(eQvCC_I420, kW, kH);
  CComPtr<IQvFrame> frame = Adopted(props, picture.Ptr(), keeper);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(keeper->Refs(), 2u);
  CComPtr<IQvFrame> shared;
  ASSERT_HR(S_OK, frame->QvClone(eQvC_VideoRef, eQvCC_Default, &shared));

  QV_VID_PTR seen{}, seenShared{};
  ASSERT_HR(S_OK, frame->QvVideoGetBytesEx(&seen));
  ASSERT_HR(S_OK, shared->QvVideoGetBytesEx(&seenShared));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen.lpVideoPlanes[i], picture.Ptr().lpVideoPlanes[i]) << i;
    EXPECT_EQ(seenShared.lpVideoPlanes[i], seen.lpVideoPlanes[i]) << i;
    EXPECT_EQ(seen.cbVideoRowBytes[i], picture.Ptr().cbVideoRowBytes[i]) << i;
  }

  // A record set in the same layout leaves them there.
  VX_AV_PROPS record{};
  ASSERT_HR(S_OK, frame->QvAVPropsGet(&record, nullptr));
  record.vidProps.dblRate = 50;
  ASSERT_HR(S_OK, frame->QvAVPropsSet(&record, nullptr));
  ASSERT_HR(S_OK, frame->QvVideoGetBytesEx(&seen));
  EXPECT_EQ(seen.lpVideoPlanes[1], picture.Ptr().lpVideoPlanes[1]);

  // As one block: the bytes of a frame made from memory; from then on every reader reads the block.
  CComPtr<IQvFrame> fromMemory = MakeFrame(props, picture.Block().data());
  ASSERT_NE(fromMemory, nullptr);
  EXPECT_EQ(BlockOf(frame), BlockOf(fromMemory));
  const QV_FRAME_INFO info = Info(shared);
  QV_VID_PTR after{};
  ASSERT_HR(S_OK, shared->QvVideoGetBytesEx(&after));
  EXPECT_EQ(after.lpVideoPlanes[0], info.lpVideo);
  EXPECT_EQ(Info(frame).llVideoID, info.llVideoID);
  CComPtr<IQvFrame> copy;
  ASSERT_HR(S_OK, frame->QvClone(eQvC_Full, eQvCC_Default, &copy));
  EXPECT_EQ(BlockOf(copy), BlockOf(fromMemory));

  // Another layout reads the picture as one block.
  CComPtr<IQvFrame> relaid = Adopted(props, picture.Ptr(), keeper);
  ASSERT_NE(relaid, nullptr);
  record.vidProps.fccType = eQvCC_YV12;
  ASSERT_HR(S_OK, relaid->QvAVPropsSet(&record, nullptr));
  QV_VID_PTR block{};
  ASSERT_HR(S_OK, relaid->QvVideoGetBytesEx(&block));
  EXPECT_NE(block.lpVideoPlanes[0], picture.Ptr().lpVideoPlanes[0]);
  EXPECT_EQ(BlockOf(relaid), BlockOf(fromMemory));
  relaid.Release();

  // The keeper goes with the last frame that shares the planes.
  frame.Release();
  EXPECT_EQ(keeper->Refs(), 2u);
  shared.Release();
  EXPECT_EQ(keeper->Refs(), 1u);
}

TEST(FrameAdopt, PlanesOfAnotherLayoutAreRefusedAndNotHeld) {
  Planes picture;
  CComPtr<Keeper> keeper = Keeper::Make();
  const VX_AV_PROPS props = AVProps(eQvCC_I420, kW / 2, kH);  // rows of 32 bytes, not 64
  EXPECT_EQ(Adopted(props, picture.Ptr(), keeper, E_INVALIDARG), nullptr);
  QV_VID_PTR twoPlanes = picture.Ptr();
  twoPlanes.lpVideoPlanes[2] = 0;
  EXPECT_EQ(Adopted(AVProps(eQvCC_I420, kW, kH), twoPlanes, keeper, E_INVALIDARG), nullptr);
  EXPECT_EQ(Adopted(AVProps(eQvCC_I420, kW, kH), picture.Ptr(), nullptr, E_INVALIDARG), nullptr);
  EXPECT_EQ(keeper->Refs(), 1u);
}

TEST(FrameAdopt, SoundIsTakenAsFramesFromMemoryTakeIt) {
  Planes picture;
  CComPtr<Keeper> keeper = Keeper::Make();
  const VX_AV_PROPS props = AVProps(eQvCC_I420, kW, kH, 2);
  std::vector<short> sound(2 * 40);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = short(i * 300 - 9000);
  CComPtr<IQvFrame> frame = Adopted(props, picture.Ptr(), keeper, S_OK, 40, sound.data());
  CComPtr<IQvFrame> fromMemory = MakeFrame(props, picture.Block().data(), 40, sound.data());
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(fromMemory, nullptr);
  const QV_FRAME_INFO a = Info(frame), b = Info(fromMemory);
  EXPECT_EQ(a.lAudioSamples, 40);
  ASSERT_EQ(a.cbAudio, b.cbAudio);
  EXPECT_EQ(std::memcmp(Ptr(a.lpAudio), Ptr(b.lpAudio), a.cbAudio), 0);
  EXPECT_EQ(std::memcmp(&a.avProps, &b.avProps, sizeof a.avProps), 0);
}

}  // namespace
