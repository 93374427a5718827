// Frames and the factory are called from any thread: clones, side data and property changes of one
// frame from several threads at once (bounded by iteration counts).
#include <thread>

#include "RuntimeTest.h"

namespace {

using namespace corvane::test;

TEST(FrameThreads, OneFrameSharedByWorkers) {
  std::vector<SHORT> sound(2 * 64, 3);
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(eQvCC_UYVY, 64, 16, 2), nullptr, 64, sound.data());
  ASSERT_NE(frame, nullptr);
  const LONGLONG picture = Info(frame).lpVideo;
  constexpr int kWorkers = 4;
  constexpr int kRounds = 1500;
  std::vector<std::thread> workers;
  // One slot for each worker, so the counting needs no lock; the slots are read only after the
  // joins.
  std::vector<int> failures(kWorkers, 0);
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      CComBSTR name(w % 2 ? u"odd" : u"even");
      for (int i = 0; i < kRounds; ++i) {
        CComPtr<IUnknown> clone;
        // The rounds cycle through three kinds of clone. Only the reference has to keep the
        // picture's address, and the full copy has to carry 64 samples x 2 channels x 2 bytes =
        // 256 bytes of sound.
        const LONG kind = i % 3 == 0 ? eQvC_Reference : i % 3 == 1 ? eQvC_Data + eQvC_Obj : eQvC_Full;
        if (FAILED(Factory()->QvFrameClone(frame, &clone, static_cast<eVxFrameClone>(kind), eQvCC_Default))) ++failures[w];
        const QV_FRAME_INFO info = Info(clone);
        if (kind == eQvC_Reference && info.lpVideo != picture) ++failures[w];
        if (kind == eQvC_Full && info.cbAudio != 256) ++failures[w];
        // Two workers write each name, so the text read back may be the other one's; no worker
        // removes a string, so the check is only that there is one.
        frame->QvStrSet(name, CComBSTR(i % 2 ? u"a" : u"bb"));
        frame->QvObjSet(name, i % 4 ? clone.p : nullptr);
        CComBSTR text;
        frame->QvStrGet(name, &text);
        if (!text) ++failures[w];
        VX_AV_PROPS props{};
        frame->QvAVPropsGet(&props, nullptr);
        props.ancData.audOutput.lufs.fI = static_cast<FLOAT>(-i);
        if (FAILED(frame->QvAVPropsSet(&props, CComBSTR(u"override")))) ++failures[w];
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(failures[w], 0) << w;
  // The last round, 1499, stores a clone (1499 % 4 is 3), so both names still hold an object here.
  // The two strings stay and are counted.
  frame->QvObjSet(CComBSTR(u"odd"), nullptr);
  frame->QvObjSet(CComBSTR(u"even"), nullptr);
  EXPECT_EQ(Info(frame).nObjCount, 0);
  EXPECT_EQ(Info(frame).nStrCount, 2);
}

}  // namespace
