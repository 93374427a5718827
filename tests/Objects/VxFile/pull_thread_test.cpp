// The pull thread against scripted sources: what it does and logs for each result of a get, the
// break marks it sets, and its "no video" picture: while the named source gives no frame, the
// owner gets the picture from the module's resources, unchanged while the source's format is
// unknown and in that format when it is known, one per frame time of the pull thread's clock
// (virtual here).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../Include/Base/FramesTest.h"
#include "../../Include/Classes/source_objects.h"
#include "Base/VxAverage.h"
#include "Base/VxCustomResource.h"
#include "Base/VxModule.h"
#include "Devices/VxPullImpl.h"
#include "LogCapture.h"
#include "com/refcounted.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace {

constexpr WORD kPictureId = 901;
constexpr LONG kWidth = 8, kHeight = 4;
constexpr LONGLONG kMs = 10000;

// A bottom-up bitmap file: the top two rows white, the bottom two black.
std::vector<BYTE> Bitmap(int bits) {
  const int bpp = bits / 8;
  const uint32_t stride = (uint32_t(kWidth) * bpp + 3) & ~3u;
  std::vector<BYTE> out(54 + stride * kHeight, 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + i] = BYTE(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  put(2, uint32_t(out.size()), 4), put(10, 54, 4), put(14, 40, 4), put(18, kWidth, 4), put(22, kHeight, 4);
  put(26, 1, 2), put(28, uint32_t(bits), 2), put(34, stride * kHeight, 4);
  for (LONG row = 0; row < kHeight; ++row) {  // stored bottom row first
    const BYTE value = row >= kHeight / 2 ? 255 : 0;
    for (LONG x = 0; x < kWidth * bpp; ++x) out[54 + row * stride + x] = value;
  }
  return out;
}

// A source that is there but gives no frame (success without one), with a format it tells or not.
class SilentSource final : public CRefCounted<SilentSource, IVxSource, IQvSource_I> {
 public:
  explicit SilentSource(const VX_VID_PROPS& format) : m_format(format) {}
  STDMETHOD(SourceFrameGet)(LONGLONG, IVxFrame**, LONG) override { return S_FALSE; }
  STDMETHOD(SourceFrameGetEx)(LONGLONG*, LONGLONG, IVxFrame** frame, eFrameGetFlags) override {
    if (frame) *frame = nullptr;
    return S_FALSE;
  }
  STDMETHOD(Source_FrameGet)(IUnknown**, LONGLONG, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(Source_ReaderFrameGet)(LONGLONG*, IUnknown**, LONGLONG, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceInit)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(Source_ReaderRemove)(LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(External_AddRef)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(External_Release)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(External_WaitHandleGet)(HANDLE*) override { return E_NOTIMPL; }
  STDMETHOD(Source_LastAVPropsGet)(VX_AV_PROPS* props) override {
    if (m_format.nWidth == 0) return E_FAIL;
    *props = VX_AV_PROPS{};
    props->vidProps = m_format;
    return S_OK;
  }
  STDMETHOD(Source_FlushAll)() override { return S_OK; }

 private:
  VX_VID_PROPS m_format;
};

struct Received {
  VX_TIME time{};
  VX_VID_PROPS video{};
  std::vector<BYTE> bytes;
};

// The owner of a pull part: it records what it is handed; its source is never found again by name.
class PullOwner {
 public:
  PullOwner() { m_pull.OwnerSet(this); }
  ~PullOwner() { m_pull.Pull_Stop(); }

  HRESULT OnReceiveAV(BSTR, IVxFrame_I* frame) {
    Received r;
    VX_AV_PROPS av{};
    BYTE* video = nullptr;
    LONG cb = 0;
    frame->FrameAllGet_I(&r.time, &av, nullptr, nullptr, &video, &cb);
    r.video = av.vidProps;
    if (video && cb > 0) r.bytes.assign(video, video + cb);
    std::lock_guard lock(m_mutex);
    m_got.push_back(std::move(r));
    m_cv.notify_all();
    return S_OK;
  }
  HRESULT PackerEOS() {
    std::lock_guard lock(m_mutex);
    ++m_nEnds;
    return S_OK;
  }
  bool PullDropIsBreak_I() { return m_bDropIsBreak; }
  int Ends() {
    std::lock_guard lock(m_mutex);
    return m_nEnds;
  }
  HRESULT PullSourceFind_I(LPCWSTR, IUnknown**) { return static_cast<HRESULT>(0x80070002); }

  std::vector<Received> WaitFor(size_t count) {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_got.size() >= count; });
    return m_got;
  }

  VxPullImpl::CPullImpl<PullOwner> m_pull;
  std::atomic<bool> m_bDropIsBreak{true};

 private:
  int m_nEnds = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Received> m_got;
};

// Virtual time for the pull thread: the counter reads it, and a timer wait moves it on by the
// wait's duration at once.
class VirtualClock {
 public:
  VirtualClock() {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    m_freq = f.QuadPart;
    CorvaneTestSetPerformanceCounter(&VirtualClock::Counter, this);
    VzUzaroTimerTestSetWait(&VirtualClock::Wait, this);
  }
  ~VirtualClock() {
    VzUzaroTimerTestSetWait(nullptr, nullptr);
    CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  }
  std::vector<LONGLONG> Waits() {
    std::lock_guard lock(m_mutex);
    return m_waits;
  }

 private:
  static LONGLONG Counter(void* self) {
    auto* c = static_cast<VirtualClock*>(self);
    return (c->m_now.load() + 1000 * kMs) * c->m_freq / 10000000;
  }
  static DWORD Wait(void* self, DWORD, const HANDLE*, DWORD timeoutMs) {
    auto* c = static_cast<VirtualClock*>(self);
    const LONGLONG ms = (LONGLONG(timeoutMs) - 1000) / 2;
    {
      std::lock_guard lock(c->m_mutex);
      c->m_waits.push_back(ms);
    }
    c->m_now += ms * kMs;
    return WAIT_OBJECT_0;
  }
  LONGLONG m_freq = 1;
  std::atomic<LONGLONG> m_now{0};
  std::mutex m_mutex;
  std::vector<LONGLONG> m_waits;
};

TEST(PullNoVideoPicture, StandsInWhileTheSourceGivesNoFrame) {
  // A 16 x 8 progressive source format.
  auto format = [](eQvCC fcc, LONG height, LONG rowBytes, double rate) {
    VX_VID_PROPS v{};
    v.fccType = fcc;
    v.nWidth = 16;
    v.nHeight = height;
    v.nRowBytes = rowBytes;
    v.dblRate = rate;
    v.eInterlace = eVxI_Progressive;
    return v;
  };
  const VX_VID_PROPS uyvy = format(eQvCC_UYVY, 8, 32, 50.0);
  const VX_VID_PROPS bottomUp = format(eQvCC_RGB32, 8, 64, 25.0);  // stored bottom row first
  const struct Case {
    const char* name;
    int bits;
    VX_VID_PROPS format;  // the source's; none: the picture as it is
    LONGLONG duration;
  } cases[] = {{"32-bit, format unknown", 32, {}, 40 * kMs},
               {"24-bit, format unknown", 24, {}, 40 * kMs},
               {"in the source's UYVY", 32, uyvy, 20 * kMs},
               {"in the source's bottom-up RGB32", 24, bottomUp, 40 * kMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BYTE> bitmap = Bitmap(c.bits);
    const CustomResourceBlock block{kPictureId, bitmap.data(), DWORD(bitmap.size())};
    CustomResourceTableSet(ModuleHandleGet(), &block, 1);
    ASSERT_TRUE(QvFactory_Get());
    VirtualClock clock;
    {
      PullOwner owner;
      owner.m_pull.NoVideoPictureSet(kPictureId);
      CComPtr<SilentSource> source;
      source.Attach(new SilentSource(c.format));
      owner.m_pull.Pull_Start(static_cast<IVxSource*>(source), nullptr, CComBSTR(u"silent"));
      const std::vector<Received> got = owner.WaitFor(4);
      owner.m_pull.Pull_Stop();
      ASSERT_GE(got.size(), 4u);
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].time.rtStartTime, got[0].time.rtStartTime + LONGLONG(i) * c.duration) << i;
        EXPECT_EQ(got[i].time.rtEndTime - got[i].time.rtStartTime, c.duration) << i;
      }
      const Received& first = got[0];
      if (c.format.nWidth == 0) {
        EXPECT_EQ(first.video.fccType, c.bits == 32 ? eQvCC_RGB32 : eQvCC_RGB24);
        EXPECT_EQ(first.video.nWidth, kWidth);
        EXPECT_EQ(first.video.nHeight, -kHeight);  // top row first
        const size_t stride = (bitmap.size() - 54) / kHeight;
        ASSERT_GE(first.bytes.size(), stride * kHeight);
        for (LONG y = 0; y < kHeight; ++y)
          EXPECT_TRUE(std::equal(first.bytes.begin() + y * stride, first.bytes.begin() + (y + 1) * stride,
                                 bitmap.begin() + 54 + (kHeight - 1 - y) * stride))
              << y;
      } else if (c.format.fccType == eQvCC_RGB32) {
        EXPECT_EQ(first.video.fccType, eQvCC_RGB32);
        EXPECT_EQ(first.video.nHeight, 8);  // bottom row first, as the source's
        ASSERT_GE(first.bytes.size(), 8u * 64);
        EXPECT_EQ(first.bytes[0], 0);                  // first row in memory: the bottom, black
        EXPECT_EQ(first.bytes[size_t(7) * 64], 255);   // last row in memory: the top, white
      } else {
        EXPECT_EQ(first.video.fccType, eQvCC_UYVY);
        EXPECT_EQ(first.video.nWidth, 16);
        EXPECT_EQ(std::abs(first.video.nHeight), 8);
        ASSERT_GE(first.bytes.size(), 8u * 32);
        const LONG row = first.video.nRowBytes;
        EXPECT_NEAR(first.bytes[1], 235, 3);                     // top row: white
        EXPECT_NEAR(first.bytes[size_t(7) * row + 1], 16, 3);    // bottom row: black
      }
    }
    // Every wait between pictures was one picture's time.
    const std::vector<LONGLONG> waits = clock.Waits();
    ASSERT_GE(waits.size(), 3u);
    for (size_t i = 0; i + 1 < waits.size(); ++i) EXPECT_NEAR(waits[i] * kMs, c.duration, kMs) << i;
    CustomResourceTableSet(ModuleHandleGet(), nullptr, 0);
  }
}

// Without a configured picture, or with one the module lacks (said once in the log), nothing
// stands in: the thread only cycles.
TEST(PullNoVideoPicture, NoneWithoutAPictureTheModuleHas) {
  for (const WORD id : {WORD(0), WORD(902)}) {
    SCOPED_TRACE(id);
    PullOwner owner;
    owner.m_pull.NoVideoPictureSet(id);
    CComPtr<SilentSource> source;
    source.Attach(new SilentSource(VX_VID_PROPS{}));
    owner.m_pull.Pull_Start(static_cast<IVxSource*>(source), nullptr, CComBSTR(u"silent"));
    Sleep(100);
    owner.m_pull.Pull_Stop();
    EXPECT_TRUE(owner.WaitFor(0).empty());
  }
}

// A source that answers its gets from a script, one result after the other, and then times out;
// a scripted S_OK gives a frame whose start is its place in the script (in seconds). A get without
// a frame makes the reader, as a real source does, and takes no step of the script.
class ScriptedSource final : public CRefCounted<ScriptedSource, IVxSource> {
 public:
  explicit ScriptedSource(std::vector<HRESULT> script) : m_script(std::move(script)) {}
  STDMETHOD(SourceFrameGet)(LONGLONG, IVxFrame**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetEx)(LONGLONG* reader, LONGLONG wait, IVxFrame** frame, eFrameGetFlags flags) override {
    if (flags == eFGT_Remove) {
      m_removed = *reader;
      return S_OK;
    }
    if (!frame) {
      *reader = 7;
      return S_OK;
    }
    *frame = nullptr;
    const size_t at = m_next.fetch_add(1);
    if (at >= m_script.size()) {
      ++m_timeouts;
      Sleep(1);  // a real source would wait up to `wait`
      return static_cast<HRESULT>(0x800705B4);
    }
    if (m_script[at] != S_OK) return m_script[at];
    *reader = 7;
    namespace frames = corvane::test::frames;
    CComPtr<IQvFrame> made = frames::MakeFrame();
    VX_TIME t{};
    t.rtStartTime = LONGLONG(at) * 10000000;
    t.rtEndTime = t.rtStartTime + 400000;
    t.eFFlags = eVxFrameFlags(0x30);  // duplicate and pause marks, which a break clears
    made->QvTimeSet(&t);
    return made->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(frame));
  }

  std::atomic<int> m_timeouts{0};
  std::atomic<LONGLONG> m_removed{0};

 private:
  std::vector<HRESULT> m_script;
  std::atomic<size_t> m_next{0};
};

constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr HRESULT kEndOfMedia = static_cast<HRESULT>(0x8007044C);
constexpr HRESULT kWrongThread = static_cast<HRESULT>(0x8001010E);

// Each result of a get is logged as it is handled; the end of media ends the owner's stream and
// the next frame starts a segment; the reader is ended at the source when the pull stops.
TEST(PullThread, HandlesAndLogsEveryResultOfAGet) {
  corvane::test::LogCapture log;
  PullOwner owner;
  CComPtr<ScriptedSource> source;
  source.Attach(new ScriptedSource({S_OK, kTimeout, E_ABORT, kNotFound, kEndOfMedia, S_OK, kWrongThread, S_OK}));
  owner.m_pull.Pull_Start(source, nullptr, CComBSTR(u"script"));
  const std::vector<Received> got = owner.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  while (source->m_timeouts == 0) Sleep(1);
  owner.m_pull.Pull_Stop();
  EXPECT_EQ(source->m_removed.load(), 7);
  EXPECT_EQ(owner.Ends(), 1);
  // The first frame, the first after the end of media and the one after the cycle that the
  // wrong-thread result left without a frame are breaks (duplicate and pause marks cleared).
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(LONG(got[i].time.eFFlags) & 0x31, 1) << i;
  const char16_t* texts[] = {u"cpSource->SourceFrameGetEx(script, 7) - ERROR_TIMEOUT",
                             u"cpSource->SourceFrameGetEx(script, 7) - E_ABORT",
                             u"cpSource->SourceFrameGetEx(script, 7) - ERROR_NOT_FOUND",
                             u"cpSource->SourceFrameGetEx(script, 0) - ERROR_END_OF_MEDIA",
                             u"cpSource->SourceFrameGetEx(script, 7) - RPC_E_WRONG_THREAD"};
  for (const char16_t* text : texts) EXPECT_FALSE(log.Matching(text).empty()) << corvane::test::Narrow(text);
}

// A source that only times out keeps the thread pulling without a pause of its own: 300 gets take
// far less than the 3 s that a 10 ms sleep per cycle would add.
TEST(PullThread, ATimingOutSourceIsAskedAgainAtOnceRealClock) {
  PullOwner owner;
  CComPtr<ScriptedSource> source;
  source.Attach(new ScriptedSource({}));
  const DWORD start = GetTickCount();
  owner.m_pull.Pull_Start(source, nullptr, CComBSTR(u"silent"));
  while (source->m_timeouts < 300 && GetTickCount() - start < 10000) Sleep(1);
  const DWORD took = GetTickCount() - start;
  owner.m_pull.Pull_Stop();
  EXPECT_GE(source->m_timeouts.load(), 300);
  EXPECT_LT(took, 2500u);
}

// Cycles without a frame mark the next frame as a break only while "drop_is_break" is true.
TEST(PullThread, DroppedCyclesBreakOnlyWithDropIsBreak) {
  for (const bool dropIsBreak : {true, false}) {
    SCOPED_TRACE(dropIsBreak);
    PullOwner owner;
    owner.m_bDropIsBreak = dropIsBreak;
    CComPtr<ScriptedSource> source;
    source.Attach(new ScriptedSource({S_OK, S_FALSE, S_FALSE, S_OK}));
    owner.m_pull.Pull_Start(source, nullptr, CComBSTR(u"drops"));
    const std::vector<Received> got = owner.WaitFor(2);
    owner.m_pull.Pull_Stop();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(LONG(got[1].time.eFFlags) & 0x31, dropIsBreak ? 1 : 0x30);
  }
}

// A real pull source behind a gate: gets from any thread but the one that made the gate wait until
// it opens, as a pull thread that a busy machine runs late.
class GatedSource final : public CRefCounted<GatedSource, IVxSource> {
 public:
  explicit GatedSource(source_test::TestSource& source) : m_source(source) {}
  STDMETHOD(SourceFrameGet)(LONGLONG, IVxFrame**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetEx)(LONGLONG* reader, LONGLONG wait, IVxFrame** frame, eFrameGetFlags flags) override {
    if (std::this_thread::get_id() != m_maker) {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [&] { return m_open; });
    }
    return m_source.SourceFrameGetEx(reader, wait, frame, flags);
  }
  void Open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }

 private:
  source_test::TestSource& m_source;
  const std::thread::id m_maker = std::this_thread::get_id();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// A receiver that starts pulling before its source plays gets the source's first frame however
// late its pull thread first runs: the reader is there when Pull_Start returns. Each start leaves
// one reader at the source and a stop leaves none, also a stop right after the start and a
// second start on the same source.
TEST(PullThread, TheReaderIsMadeBeforePullStartReturns) {
  struct Case {
    const char* name;
    int starts;
    bool put;  // a frame is put before the gate opens
  };
  for (const Case& c : {Case{"one start, first frame", 1, true}, Case{"stopped at once", 1, false},
                        Case{"started twice", 2, true}}) {
    SCOPED_TRACE(c.name);
    source_test::TestSource source;
    source.Set(u"pull_mode.put_wait", u"0");
    CComPtr<GatedSource> gated;
    gated.Attach(new GatedSource(source));
    {
      PullOwner owner;
      for (int i = 0; i < c.starts; ++i)
        owner.m_pull.Pull_Start(static_cast<IVxSource*>(gated), nullptr, CComBSTR(u"gated"));
      EXPECT_EQ(source.ReaderCount(), 1u);
      if (c.put) {
        source.Source_PutFrame(source_test::MakeFrame(0, 400000), 0);
        gated->Open();
        const std::vector<Received> got = owner.WaitFor(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].time.rtStartTime, 0);
      }
      gated->Open();
      owner.m_pull.Pull_Stop();
    }
    EXPECT_EQ(source.ReaderCount(), 0u);
  }
}

}  // namespace
