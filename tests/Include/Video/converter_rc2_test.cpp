// The converter object: interlaced sources converted field by field on its two field threads (kept
// between calls, stopped by Close, started again after it), the whole-frame path on the caller, the
// first failing field as the result, the one-row move when the field order changes, and the rate
// planning of engine 0 under its lock.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "Base/VxPlanes.h"
#include "LogCapture.h"
#include "Video/VxConverterRC2.h"
#include "atlbase.h"
#include "support/FrameTime.h"
#include "support/Support.h"

namespace {

VX_VID_PROPS Uyvy(LONG width, LONG height, eVxInterlace interlace) {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom;
  p.fccType = eQvCC_UYVY;
  p.nWidth = width;
  p.nHeight = height;
  p.nRowBytes = 2 * width;
  p.eInterlace = interlace;
  p.nAspectX = 16;
  p.nAspectY = 9;
  p.dblRate = 25;
  return p;
}

// The pointers lead into the frame's own memory, so the caller must keep the frame alive while
// using them.
QV_VID_PTR Planes(IQvFrame* frame) {
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, frame);
  return vp;
}

BYTE LumaAt(IQvFrame* frame, int row, int x) {
  const QV_VID_PTR vp = Planes(frame);
  // UYVY keeps luma in the odd bytes: pixel 360 is byte 721 of its row. The row is widened before
  // the multiplication so that the offset is computed at pointer width.
  return reinterpret_cast<const BYTE*>(vp.lpVideoPlanes[0])[static_cast<ptrdiff_t>(row) * vp.cbVideoRowBytes[0] + 2 * x + 1];
}

// A UYVY frame whose even rows have luma 200 and odd rows luma 50: any mixing of the two fields shows.
CComPtr<IQvFrame> TwoFieldFrame(LONG width, LONG height, LONGLONG start) {
  VX_AV_PROPS av{};
  av.vidProps = Uyvy(width, height, eVxI_Field1First);
  CComPtr<IUnknown> made;
  // This is EXPECT rather than ASSERT because a fatal gtest check returns without a value, which a
  // function that returns a frame cannot do.
  EXPECT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &made, nullptr));
  CComQIPtr<IQvFrame> frame(made);
  const QV_VID_PTR vp = Planes(frame);
  for (LONG y = 0; y < height; ++y) {
    BYTE* row = reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * vp.cbVideoRowBytes[0];
    for (LONG x = 0; x < width; ++x) {
      row[2 * x] = 128;
      row[2 * x + 1] = y % 2 ? 50 : 200;
    }
  }
  // 400000 units of 100 ns are 40 ms, one frame at the rate of 25 set in Uyvy.
  VX_TIME t = corvane::test::FrameTime(start, start + 400000);
  frame->QvTimeSet(&t);
  return CComPtr<IQvFrame>(frame);
}

// Records on which thread each step runs and can make a field fail.
class Recording : public VxConverterRC2 {
 public:
  struct Call {
    UINT field;
    DWORD thread;
  };
  // Returns a copy made under the lock, so a test can walk the list without holding the mutex the
  // field threads need.
  std::vector<Call> Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  void ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }
  // Read by the field threads without a lock, so it may be changed only between conversions.
  HRESULT fail[2] = {S_OK, S_OK};

 protected:
  HRESULT ConvertStep(UINT field, bool threaded, INT quality, bool fieldWise) override {
    {
      // The lock covers only the note and is released before the real step; held longer, it would
      // make the two fields run one after the other.
      std::lock_guard lock(m_mutex);
      m_calls.push_back({field, GetCurrentThreadId()});
    }
    // Field 2 stands for the whole frame and has no entry in fail, so the range check must come
    // before the index. The call is already recorded here, so failed steps are listed too.
    if (field < 2 && FAILED(fail[field])) return fail[field];
    return VxConverterRC2::ConvertStep(field, threaded, quality, fieldWise);
  }

 private:
  std::mutex m_mutex;
  std::vector<Call> m_calls;
};

class ConverterRC2 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, QvFactory_Get()); }
  // The field threads call the override above and lock its mutex, so they have to be stopped while
  // the Recording object is still whole.
  void TearDown() override { conv.Close(); }
  Recording conv;
};

TEST_F(ConverterRC2, AnInterlacedSourceIsConvertedFieldByFieldOnTheTwoFieldThreads) {
  const CComPtr<IQvFrame> source = TwoFieldFrame(1920, 1080, 4000000);
  const VX_VID_PROPS out = Uyvy(720, 576, eVxI_Field1First);
  CComPtr<IQvFrame> dest;
  // Field 2 asks for both fields, and the last flag allows them to be converted separately;
  // together with a given quality this leads to the two threads.
  ASSERT_HR(S_OK, conv.ConvertToNewFrame(source, &out, 2, 2, true, &dest));
  EXPECT_EQ(2, conv.ScaleQualityGet());
  const auto calls = conv.Calls();
  ASSERT_EQ(2u, calls.size());
  // The threads may record in either order, so the checks ask only that fields and threads differ,
  // not which came first.
  EXPECT_NE(calls[0].field, calls[1].field);
  EXPECT_NE(calls[0].thread, calls[1].thread);
  for (const auto& c : calls) EXPECT_NE(GetCurrentThreadId(), c.thread);
  EXPECT_EQ(2, conv.FieldThreadsRunning());
  // Each field was scaled on its own: no blend of the two.
  for (int row : {100, 101, 286, 287, 574, 575}) EXPECT_NEAR(row % 2 ? 50 : 200, LumaAt(dest, row, 360), 1) << row;
  VX_AV_PROPS av{};
  LONG samples = 0;
  ASSERT_HR(S_OK, dest->QvAVPropsGet(&av, &samples));
  EXPECT_EQ(720, av.vidProps.nWidth);
  EXPECT_EQ(576, av.vidProps.nHeight);
  VX_TIME t{};
  dest->QvTimeGet(&t);
  EXPECT_EQ(4000000, t.rtStartTime);

  // The threads serve the next conversion; Close stops them and a later conversion starts them again.
  const std::vector<DWORD> first = {calls[0].thread, calls[1].thread};
  conv.ClearCalls();
  // CComPtr's address operator expects an empty pointer, so the old frame is released before dest
  // is passed again.
  dest.Release();
  ASSERT_HR(S_OK, conv.ConvertToNewFrame(source, &out, 2, 2, true, &dest));
  // Finding the same thread ids again shows that the threads waited between the calls and were not
  // created anew.
  for (const auto& c : conv.Calls()) EXPECT_NE(first.end(), std::find(first.begin(), first.end(), c.thread));
  conv.Close();
  EXPECT_EQ(0, conv.FieldThreadsRunning());
  dest.Release();
  ASSERT_HR(S_OK, conv.ConvertToNewFrame(source, &out, 2, 2, true, &dest));
  // Only the number is compared after the restart, because the system may give a new thread the id
  // of a stopped one.
  EXPECT_EQ(2, conv.FieldThreadsRunning());
}

TEST_F(ConverterRC2, TheWholeFrameIsConvertedOnTheCallerWhenFieldsAreNotWanted) {
  const CComPtr<IQvFrame> source = TwoFieldFrame(1920, 1080, 0);
  const VX_VID_PROPS out = Uyvy(720, 576, eVxI_Field1First);
  // field, quality and fieldWise go into the call; resolved is the quality reported after it, and
  // stepField the field number the single step must receive.
  struct Row {
    const char* name;
    UINT field;
    INT quality;
    bool fieldWise;
    INT resolved;
    UINT stepField;
  };
  // Each row rules out the field threads for its own reason: fields not wanted, quality 0 left to
  // the converter, which settles on 18, or just one field asked for.
  const Row rows[] = {
      {"deinterlace first", 2, 2, false, 2, 2},
      {"quality chosen: the field-aware scaler", 2, 0, true, 18, 2},
      {"one field of the source", 1, 2, true, 2, 1},
  };
  for (const Row& r : rows) {
    conv.ClearCalls();
    CComPtr<IQvFrame> dest;
    ASSERT_HR(S_OK, conv.ConvertToNewFrame(source, &out, r.field, r.quality, r.fieldWise, &dest)) << r.name;
    EXPECT_EQ(r.resolved, conv.ScaleQualityGet()) << r.name;
    const auto calls = conv.Calls();
    ASSERT_EQ(1u, calls.size()) << r.name;
    EXPECT_EQ(r.stepField, calls[0].field) << r.name;
    EXPECT_EQ(GetCurrentThreadId(), calls[0].thread) << r.name;
  }
  // Not one of the three conversions started a thread, so none is left waiting.
  EXPECT_EQ(0, conv.FieldThreadsRunning());
}

TEST_F(ConverterRC2, TheFirstFailingFieldIsTheResult) {
  const CComPtr<IQvFrame> source = TwoFieldFrame(64, 32, 0);
  const VX_VID_PROPS out = Uyvy(32, 16, eVxI_Field1First);
  struct Row {
    HRESULT fail0, fail1, expected;
  };
  // First means the lower field number, not the earlier failure: when both fail, E_ACCESSDENIED of
  // field 0 wins over E_ABORT of field 1, whichever thread finishes sooner.
  for (const Row& r : {Row{E_FAIL, S_OK, E_FAIL}, Row{S_OK, E_ABORT, E_ABORT}, Row{E_ACCESSDENIED, E_ABORT, E_ACCESSDENIED},
                       Row{S_OK, S_OK, S_OK}}) {
    conv.fail[0] = r.fail0;
    conv.fail[1] = r.fail1;
    CComPtr<IQvFrame> dest;
    EXPECT_HR(r.expected, conv.ConvertToNewFrame(source, &out, 2, 2, true, &dest));
    // A failed conversion hands out no frame, so dest is set only when the result is S_OK.
    EXPECT_EQ(r.expected == S_OK, dest != nullptr);
  }
  // Outside a conversion there is nothing to wait for.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_EMPTY), conv.FieldsWait());
}

TEST_F(ConverterRC2, ThePictureMovesOneRowWhenTheFieldOrderChanges) {
  const CComPtr<IQvFrame> source = TwoFieldFrame(64, 32, 0);
  struct Row {
    eVxInterlace order;
    BYTE row1, row2;  // luma of rows 1 and 2 of the result
  };
  // The source is top-first with 200 in even rows and 50 in odd ones. The same order keeps row 1
  // at 50; the opposite order moves the picture by one row, so row 1 shows 200 and row 2 shows 50.
  for (const Row& r : {Row{eVxI_Field1First, 50, 200}, Row{eVxI_Field2First, 200, 50}}) {
    const VX_VID_PROPS out = Uyvy(64, 32, r.order);
    CComPtr<IQvFrame> dest;
    ASSERT_HR(S_OK, conv.ConvertToNewFrame(source, &out, 2, 2, true, &dest));
    EXPECT_EQ(r.row1, LumaAt(dest, 1, 10)) << r.order;
    EXPECT_EQ(r.row2, LumaAt(dest, 2, 10)) << r.order;
    // Row 30 has the parity of row 2, so this shows that the move reaches the lower end of the
    // picture as well.
    EXPECT_EQ(r.row2, LumaAt(dest, 30, 10)) << r.order;
  }
}

TEST(ConverterRC2Object, CloseOfAnUnusedObjectAndItsReferences) {
  corvane::test::LogCapture capture;
  VxConverterRC2* conv = nullptr;
  ASSERT_HR(S_OK, VxConverterRC2::Create(&conv));
  EXPECT_HR(E_POINTER, VxConverterRC2::Create(nullptr));
  // Close must work without any thread ever having been started, and a second time in a row.
  conv->Close();
  conv->Close();
  EXPECT_EQ(0, conv->FieldThreadsRunning());
  EXPECT_EQ(0, conv->ScaleQualityGet());
  CComPtr<IQvFrame> dest;
  EXPECT_HR(E_POINTER, conv->ConvertToNewFrame(nullptr, nullptr, 2, 0, true, &dest));
  // Create gave the single reference, so this release brings the count to 0 and conv must not be
  // used afterwards.
  EXPECT_EQ(0u, conv->Release());
  EXPECT_EQ(1u, capture.Matching(u"###Err###").size());  // only the refused call's assertion
}

TEST(ConverterRC2Object, RatePlanningAndResetRunOnEngineZero) {
  VxConverterRC2 conv;
  // A plain engine fed the same frames serves as the reference: the converter object must plan
  // exactly what it plans.
  VxConverterRC engine;
  VX_VID_PROPS in = Uyvy(64, 32, eVxI_Progressive), out = in;
  // From 25 to 50 frames a second each input frame yields two output entries, which is the size
  // checked in the loop.
  out.dblRate = 50;
  VX_FRC_FIELDS a, b;
  for (int i = 0; i < 3; ++i) {
    // Both lists are emptied on each round so that the count covers one input frame only.
    a.clear();
    b.clear();
    const VX_TIME t = corvane::test::FrameTime(i * 400000, (i + 1) * 400000);
    EXPECT_EQ(engine.CalcFrame_RC_Deq(&t, &in, &out, a, 1, 1.0), conv.CalcFrame_RC_Deq(&t, &in, &out, b, 1, 1.0));
    ASSERT_EQ(2u, b.size());
    EXPECT_EQ(a.back().tOut.rtStartTime, b.back().tOut.rtStartTime);
  }
  // After a reset the next frame starts a new time line.
  conv.Reset();
  b.clear();
  // Frame 50 starts at 20000000, far beyond the end of the third frame at 1200000. After the reset
  // the output takes over that start time and carries the break flag, instead of continuing the
  // old line.
  const VX_TIME later = corvane::test::FrameTime(50 * 400000, 51 * 400000);
  conv.CalcFrame_RC_Deq(&later, &in, &out, b, 1, 1.0);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(50 * 400000, b.front().tOut.rtStartTime);
  EXPECT_EQ(eQvF_Break, b.front().tOut.eFFlags & eQvF_Break);
}

}  // namespace
