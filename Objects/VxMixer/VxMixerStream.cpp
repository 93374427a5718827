#include "VxMixerStream.h"

#include <cmath>
#include <cstdio>

#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "Classes/VxSceneGeometry.h"
#include "XML/XMLProps.h"
#include "dshow/errors.h"
#include "win/text.h"

namespace {
constexpr const char* kSource = "Objects\\VxMixer\\VxMixerStream";
constexpr const char16_t* kMixerStream = u"mixer_stream";
constexpr LONGLONG kDefaultFrame = 333667;

using Lock = CComCritSecLock<CComAutoCriticalSection>;

DWORD Id(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// 100 ns units as text for the logs.
struct TimeText {
  WCHAR text[64] = {};
  explicit TimeText(LONGLONG t) { RefTimeToStr(t, text, 64); }
};

LONGLONG FrameDuration(const VX_MIX_DELIVERY* delivery) {
  if (!delivery || delivery->props.dblRate <= 0) return kDefaultFrame;
  return std::llround(1e7 / delivery->props.dblRate);
}

LPCWSTR WaitText(int outcome) {
  static const LPCWSTR kTexts[] = {u"STOP", u"FLUSH", u"DONE", u"TIME", u"###TIMEOUT###", u"NO WAIT (SYNC MODE)", u"###ERROR###"};
  return kTexts[outcome];
}

void CollectBlocks(VxScenes::CoElement* element, VxBlockList& out) {
  if (!element) return;
  CAutoObj<VxVideoBlock> block = VideoBlockFind(element);
  if (!block.IsEmpty()) out.emplace_back(VxScenes::ElementPtr(element), block);
  const int n = element->ChildCount();
  for (int i = 0; i < n; ++i) {
    VxScenes::ElementPtr child;
    if (element->ChildAt(i, child)) CollectBlocks(child.Peek(), out);
  }
}

}  // namespace

VxBlockList BlockListGet(VxScenes::CoElement* root) {
  VxBlockList list;
  CollectBlocks(root, list);
  return list;
}

void MixerStreamAttach(VxScenes::CoElement* element, VxMixerStream* stream) {
  if (!element) return;
  CAutoObj<VxMixerStream> holder(stream);
  CAutoObj<ObjectBase> value(new ObjectVal<CAutoObj<VxMixerStream>>(holder));
  element->ObjectSet(kMixerStream, value.Peek());
}

VxMixerStream::VxMixerStream() {
  // The ready event carries the stream's address in its name.
  char text[32];
  std::snprintf(text, sizeof text, "!mixer-block-%08X", Id(this));
  char16_t name[32] = {};
  for (size_t i = 0; text[i]; ++i) name[i] = static_cast<char16_t>(text[i]);
  m_shReady = CreateEventW(nullptr, TRUE, FALSE, name);
  m_shFlush = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_shRun = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_shMixDone = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_shAudioReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_shAudioRoom = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_hTimer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
}

VxMixerStream::~VxMixerStream() {
  for (HANDLE h : {m_shReady, m_shFlush, m_shRun, m_shMixDone, m_shAudioReady, m_shAudioRoom, m_hTimer})
    if (h) CloseHandle(h);
}

bool VxMixerStream::IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
bool VxMixerStream::Paused() const { return !IsSet(m_shRun); }

// ---- Commands ----

void VxMixerStream::IgnoreFlush() {
  VX_TRACE_AT(kSource, eVxLL_Info, "IgnoreFlush", u"VxMixerStream(%08X)::IgnoreFlush(%d) STATE:%ws\n", Id(this),
              m_bIgnoreFlush ? 1 : 0, IsSet(m_shFlush) ? u"FLASH" : u"NORMAL");
  VX_ASSERT_TEXT_AT(kSource, WaitForSingleObject(m_shFlush, 0) == WAIT_TIMEOUT, "::WaitForSingleObject( m_shFlush, 0 ) == 258L");
  m_bIgnoreFlush = true;
}

void VxMixerStream::Stream_Flush(bool flush) {
  Lock state(m_csState);
  VX_TRACE_AT(kSource, eVxLL_Info, "Stream_Flush", u"VxMixerStream(%08X)::Stream_Flush(%d) STATE:%ws IGNORE:%d\n",
              Id(this), flush ? 1 : 0, IsSet(m_shFlush) ? u"FLASH" : u"NORMAL", m_bIgnoreFlush ? 1 : 0);
  if (flush) {
    if (m_bIgnoreFlush) return;
    m_bEOS = true;
    SetEvent(m_shFlush);
    {
      Lock audio(m_csAudio);
      SetEvent(m_shAudioReady);
      SetEvent(m_shAudioRoom);
    }
  } else {
    if (!IsSet(m_shFlush)) return;
    ResetEvent(m_shFlush);
  }
  SetEvent(m_shReady);
  if (m_nCaptions < 2) m_nCaptions = 0;
}

void VxMixerStream::Stream_EOS() {
  Lock state(m_csState);
  VX_TRACE_AT(kSource, eVxLL_Info, "Stream_EOS", u"VxMixerStream(%08X)::Stream_EOS()\n", Id(this));
  m_bEOS = true;
  SetEvent(m_shReady);
  if (Paused()) PulseEvent(m_shRun);  // a frame held in the pause gate passes and is skipped
}

void VxMixerStream::Stream_PlayPause(double seconds, bool resetAudio) {
  Lock state(m_csState);
  VX_TRACE_AT(kSource, eVxLL_Info, "Stream_PlayPause", u"VxMixerStream(%08X)::Stream_PlayPause(%.3f)\n", Id(this), seconds);
  if (seconds < 0) {
    SetEvent(m_shRun);
    m_rtPause = 0;
    return;
  }
  if (Paused()) {
    PulseEvent(m_shRun);  // one held frame passes; the stream stays paused
  } else {
    ResetEvent(m_shRun);
    SetEvent(m_shReady);
  }
  if (resetAudio) {
    Lock audio(m_csAudio);
    VX_TRACE_AT(kSource, eVxLL_Info, "Stream_PlayPause", u"m_audBuffer.Reset(false), samples:%d\n", 0);
    SetEvent(m_shAudioReady);
    SetEvent(m_shAudioRoom);
  }
  m_nPausedAudio = 1;
  const double t = seconds * 1e7;
  m_rtPause = static_cast<LONGLONG>(t >= 0 ? std::floor(t + 0.5) : std::ceil(t - 0.5));
}

void VxMixerStream::Stream_Stop(VxScenes::CoElement* element) {
  VX_TRACE_AT(kSource, eVxLL_Info, "Stream_Stop", u"VxMixerStream(%08X)::Stream_Stop()\n", Id(this));
  Lock state(m_csState);
  if (element) {
    Lock fields(m_csFields);
    for (auto& [e, block] : BlockListGet(element))
      if (ShowsStream(e.Peek())) block.Peek()->ClearPicture();
  }
  m_bStarted = false;
  m_bEOS = true;
  SetEvent(m_shFlush);
  SetEvent(m_shReady);
}

void VxMixerStream::Stream_Start() {
  VX_TRACE_AT(kSource, eVxLL_Info, "Stream_Start", u"VxMixerStream(%08X)::Stream_Start()\n", Id(this));
  Lock state(m_csState);
  ResetEvent(m_shFlush);
  m_bStarted = true;
}

void VxMixerStream::StateGet(eVxState* state, double* seconds) const {
  Lock lock(m_csState);
  const bool paused = Paused();
  if (state) *state = !m_bStarted ? eVxS_Stopped : paused ? eVxS_Paused : eVxS_Running;
  if (seconds) *seconds = m_bStarted && paused ? m_rtPause / 1e7 : 0;
}

// ---- Hand-over ----

void VxMixerStream::Mix_Done(LPCWSTR name, const VX_TIME* mixed, VX_TIME* last, LONGLONG* created, INT newKind) {
  Lock state(m_csState);
  if (Paused()) {
    VX_ASSERT_TEXT_AT(kSource, m_rtPause >= 0, "m_rtPause >= 0");
    if (m_rtPause < 1) {
      SetEvent(m_shReady);
    } else if (mixed) {
      m_rtPause -= mixed->rtEndTime - mixed->rtStartTime;
      if (m_rtPause >= 1) {
        SetEvent(m_shReady);
      } else {
        ResetEvent(m_shReady);
        Stream_PlayPause(-1.0, false);
      }
    }
  } else if (m_bEOS) {
    SetEvent(m_shReady);
  } else {
    ResetEvent(m_shReady);
    VX_TRACE_AT(kSource, eVxLL_Debug, "Mix_Done", u"VxMixerStream(%08X)::MixDone() RESET READY DONE [MIX]\n", Id(this));
  }
  SetEvent(m_shMixDone);
  if (newKind >= eLive_Unknown) m_nLive = newKind;
  if (last) *last = m_timeLast;
  if (created) *created = m_rtCreatedLast;
  const TimeText in(m_timeLast.rtStartTime), from(mixed ? mixed->rtStartTime : 0), to(mixed ? mixed->rtEndTime : 0),
      pause(m_rtPause);
  VX_TRACE_AT(kSource, eVxLL_Debug, "Mix_Done",
              u"VxMixerStream(%08X)::MixDone(%ws) [MIX] OK FPS In:%.3f Audio:%d Time In:%ws Out:%ws..%ws (EOS:%d) Pause:%ws\n",
              Id(this), name ? name : u"", 0.0, 0, in.text, mixed ? from.text : u"NULL", mixed ? to.text : u"NULL",
              m_bEOS ? 1 : 0, pause.text);
}

VxMixerStream::eWait VxMixerStream::WaitForMixDone(const VX_TIME& time, const VX_MIX_DELIVERY* delivery, HANDLE stop,
                                                   const VxMixClock& clock, bool syncMode, LONGLONG* planned,
                                                   LONGLONG* rest) {
  const LONGLONG d = FrameDuration(delivery);
  const LONGLONG r = clock ? clock() : 0;
  *planned = -1;  // without limit
  *rest = r;
  if (syncMode) return eWait::Sync;
  HANDLE handles[4] = {stop ? stop : m_shFlush, m_shFlush, m_shMixDone, m_hTimer};
  DWORD count = 3, limit = INFINITE;
  const bool paced = m_nLive >= eLive_Live && r < 0 && !(time.eFFlags & eQvF_Net);
  if (!paced) {
    limit = r < 0 ? INFINITE : 0;
  } else {
    LARGE_INTEGER due;
    due.QuadPart = r;  // relative: the time still to go
    SetWaitableTimer(m_hTimer, &due, 0, nullptr, nullptr, FALSE);
    count = 4;
    limit = static_cast<DWORD>(2 * d / 10000);
    *planned = -r;
  }
  const DWORD got = WaitForMultipleObjects(count, handles, FALSE, limit);
  *rest = clock ? clock() : 0;
  if (paced) CancelWaitableTimer(m_hTimer);
  switch (got) {
    case WAIT_OBJECT_0:
      return stop ? eWait::Stop : eWait::Flush;
    case WAIT_OBJECT_0 + 1:
      return eWait::Flush;
    case WAIT_OBJECT_0 + 2:
      return eWait::Done;
    case WAIT_OBJECT_0 + 3:
      return eWait::Time;
    case WAIT_TIMEOUT:
      return eWait::Timeout;
    default:
      return eWait::Error;
  }
}

std::pair<INT, INT> VxMixerStream::BlocksUpdate(LPCWSTR name, const VX_TIME& time, const VX_MIX_DELIVERY* delivery,
                                                const VX_VID_PROPS& output, IVxMixerStreamHost* mixer, INT quality,
                                                INT* listed, bool* forceCaptions) {
  INT updated = 0, used = 0;
  double sum = 0, total = 0;
  VxScenes::ElementPtr scene = mixer ? mixer->ActiveScene() : VxScenes::ElementPtr();
  VxScenes::ElementPtr foreground;
  if (!scene.IsEmpty()) scene.Peek()->NodeGetByPath(foreground, u"foreground", true);
  const VxBlockList blocks = BlockListGet(foreground.Peek());
  *listed = static_cast<INT>(blocks.size());
  Lock fields(m_csFields);
  for (const auto& [elementPtr, blockPtr] : blocks) {
    VxScenes::CoElement* element = elementPtr.Peek();
    VxVideoBlock* block = blockPtr.Peek();
    if (!ShowsStream(element)) continue;
    block->StreamNameSet(name ? name : u"");
    const double gain = block->AudioGain();
    if (!*forceCaptions && element->ElementBoolGet(u"force_cc", false)) *forceCaptions = true;
    if (!mixer->PrepareHiddenBlocks() && !block->IsVisible()) {
      block->ClearPicture();
      if (gain >= 0) total += gain;
      ++used;
      continue;
    }
    CComBSTR mask, screenMask;
    element->ElementStringGet(u"mask", mask);
    element->ElementStringGet(u"screen_mask", screenMask);
    block->SetMask(eMaskSlot::Mask, mask, element->ElementDoubleGet(u"mask_brightness", 1.0),
                   element->ElementDoubleGet(u"mask_contrast", 1.0));
    block->SetMask(eMaskSlot::ScreenMask, screenMask, 1.0, 1.0);
    if (delivery && delivery->field.cpFrameSrc) {
      VxScenes::ElementHolderGet<VxVidPropsAuto>(element, VxScenes::kSourceProps, true).Peek()->Set(delivery->props);
      if (element->ElementBoolGet(u"maintain_ar", false)) block->KeepSourceAR(&delivery->props, &output, element);
      const VX_MIX_CONVERTER converter{&m_engine, &m_csConverter};
      PrepareBlock(delivery->field, &output, block, converter, quality);
      ++updated;
    }
    block->FrameTimeSet(time);
    if (gain >= 0)
      total += gain;
    else
      sum += block->VisibleShare();
    ++used;
  }
  m_dblBlockSum = sum;
  m_dblBlockTotal = total;
  return {updated, used};
}

HRESULT VxMixerStream::PutMedia_I(LPCWSTR name, const VX_TIME& time, const VX_MIX_DELIVERY* delivery,
                                  const VX_VID_PROPS& output, IVxMixerStreamHost* mixer, HANDLE stop,
                                  const VxMixClock& clock, INT quality, bool syncMode) {
  if (!name) name = u"";
  LONGLONG planned = 0, rest = 0;
  const eWait outcome = WaitForMixDone(time, delivery, stop, clock, syncMode, &planned, &rest);
  {
    const TimeText wait(planned), left(rest), from(time.rtStartTime), to(time.rtEndTime);
    VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I",
                u"VxMixerStream(%08X)::PutMedia_I(%ws) [MIX] WAIT - %ws (Wait:%ws Rest:%ws) In:%ws..%ws (%ws) Flags:%04X %ws (EOS:%d)\n",
                Id(this), name, WaitText(static_cast<int>(outcome)), planned < 0 ? u"INF" : wait.text, left.text, from.text,
                to.text, u"", static_cast<unsigned>(time.eFFlags), delivery ? u"UPDATE VIDEO" : u"DUPLICATE VIDEO",
                m_bEOS ? 1 : 0);
  }
  if (outcome == eWait::Stop) {
    VX_TRACE_AT(kSource, eVxLL_Info, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) SET READY STOP [MIX]\n", Id(this), name);
    SetEvent(m_shReady);
    return VFW_E_NOT_RUNNING;
  }
  if (outcome == eWait::Flush) return E_ABORT;
  if (delivery) {
    if (m_bEOS && !(time.eFFlags & eQvF_Break)) {
      VX_TRACE_AT(kSource, eVxLL_Info, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) SET READY EOS [MIX]\n", Id(this), name);
      SetEvent(m_shReady);
      return S_FALSE;
    }
    ResetEvent(m_shReady);
    ResetEvent(m_shMixDone);
    VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) RESET READY [MIX]\n", Id(this), name);
    m_bEOS = false;
  } else {
    ResetEvent(m_shMixDone);
    VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) SET READY NULL [MIX]\n", Id(this), name);
    SetEvent(m_shReady);
  }
  INT listed = 0;
  bool forceCaptions = false;
  const auto [updated, used] = BlocksUpdate(name, time, delivery, output, mixer, quality, &listed, &forceCaptions);
  VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I",
              u"VxMixerStream(%08X)::PutMedia_I(%ws) pField:%08X UPDATE BLOCKS:%d/%d USED BLOCKS:%d [MIX]\n", Id(this), name,
              delivery ? Id(delivery->field.cpFrameSrc.p) : 0u, updated, listed, used);
  {
    Lock state(m_csState);
    if (forceCaptions)
      m_nCaptions = 2;
    else if (m_nCaptions == 2)
      m_nCaptions = 0;
    m_timeLast = time;
  }
  if (delivery && mixer) {
    IUnknown* made = delivery->field.cpFrameSrcF2 ? delivery->field.cpFrameSrcF2.p : delivery->field.cpFrameSrc.p;
    const double delay = FrameAgeMsec(made);
    const std::u16string key = std::u16string(name) + u".delay";
    XMLParse::PropsDoubleSet(mixer->MixerStats(), key.c_str(), &delay, true, false);
  }
  VX_TRACE_AT(kSource, eVxLL_Debug, "PutMedia_I", u"VxMixerStream(%08X)::PutMedia_I(%ws) SET READY OK [MIX]\n", Id(this), name);
  SetEvent(m_shReady);
  return updated > 0 ? S_OK : S_FALSE;
}

// ---- Queries ----

bool VxMixerStream::NoSignalOrUnknown() const { return m_bNoSignal || m_nLive < 0; }
bool VxMixerStream::IsFileStream() const { return m_nLive == eLive_File; }

bool VxMixerStream::ShowsStream(VxScenes::CoElement* element) const {
  CAutoObj<VxMixerStream> stream;
  return element && element->ObjectValGet(kMixerStream, stream) && stream.Peek() == this;
}

bool VxMixerStream::HasActiveBlock(const VxBlockList* blocks) const {
  if (!(VX_ASSERT_TEXT_AT(kSource, blocks, "pDeqBlocks") == 1)) return false;
  for (const auto& [element, block] : *blocks)
    if (ShowsStream(element.Peek()) && (block.Peek()->IsVisible() || block.Peek()->AudioGain() >= 0)) return true;
  return false;
}

double VxMixerStream::BlockSum() const {
  Lock state(m_csState);
  return m_dblBlockSum;
}
double VxMixerStream::BlockTotal() const {
  Lock state(m_csState);
  return m_dblBlockTotal;
}
INT VxMixerStream::Captions() const {
  Lock state(m_csState);
  return m_nCaptions;
}
bool VxMixerStream::IsEndOfStream() const {
  Lock state(m_csState);
  return m_bEOS;
}
