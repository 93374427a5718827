/*
 * Packs the named streams of one media object into single frames and hands them to a receiver.
 * Packer_MediaReceive records a frame's format, then passes the frame on or mixes: sound goes into
 * the audio inputs, and a master frame gets its times repaired, the mixed sound for that span and
 * perhaps a second picture before SendPacked delivers it. CVxPackerGate checks the sender and
 * waits for the receiver. m_cs guards names, kept formats and kept frames, and receivers are
 * called without it. Packer_Init opens the packer; Packer_Close wakes waits, drains running calls
 * and resets the state.
 */
#include "Classes/VxPackerImpl.h"

#include <algorithm>
#include <cstring>

#include "Audio/VxAudioFrames.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxClock.h"
#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Base/VxTimingScope.h"
#include "Base/VxVideoFormat.h"
#include "XML/XMLProps.h"

namespace {

constexpr const char* kSource = "Include\\Classes\\VxPacker";
constexpr HRESULT kHrNotRunning = static_cast<HRESULT>(0x80040226);
// The gate returns this same value when a wait ends without a receiver. Packer_OnSendMedia keeps
// the two apart by leaving its loop on a gate result before it tests what MediaReceive returned.
constexpr HRESULT kHrOutOfSync = static_cast<HRESULT>(0x80040203);
constexpr HRESULT kHrNotConnected = static_cast<HRESULT>(0x80040209);
constexpr HRESULT kHrBadFormat = static_cast<HRESULT>(0x80040248);

DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
LPCWSTR Str(const CComBSTR& s) { return s.m_str ? s.m_str : u""; }
LPCWSTR Str(LPCWSTR s) { return s ? s : u""; }
// An empty stored name matches nothing, not even an empty `a`, so a role that is still unset is
// not given to an unnamed stream.
bool SameName(LPCWSTR a, const CComBSTR& b) { return b.Length() && a && std::u16string_view(a) == Str(b); }

// Locks for the length of a scope. A critical section can be entered again by the thread that
// holds it, which is why NameCopy may be called with m_cs already locked. Objects declared before
// the lock are destroyed after it, and several methods use that to release frames unlocked.
struct CsLock {
  explicit CsLock(CRITICAL_SECTION* cs) : m(cs) { EnterCriticalSection(m); }
  ~CsLock() { LeaveCriticalSection(m); }
  CRITICAL_SECTION* m;
};

// The PCM record of a frame's audio properties (all zero when they are not valid).
WAVEFORMATEX FrameWaveFormat(const VX_AUD_PROPS& props) { return AudioInputFormatFromProps(props); }

// Side data of the frame holds a coded packet under a name with ".encoded_packet".
bool HasEncodedPacket(IUnknown* frame) {
  CComQIPtr<IQvSideData> side(frame);
  if (!side) return false;
  for (LONG i = 0;; ++i) {
    CComBSTR name;
    CComPtr<IUnknown> object;
    // The first index that cannot be read ends the search, so an entry behind it would not be
    // found.
    if (FAILED(side->QvObjGetByIndex(i, &name, &object, FALSE))) return false;
    CComQIPtr<IQvPacket> packet(object);
    if (!packet) continue;  // an entry that is no packet is skipped
    if (name.m_str && std::u16string_view(name.m_str).find(u".encoded_packet") != std::u16string_view::npos)
      return true;
  }
}

}  // namespace

// Adds the time of one MediaReceive to the counter and publishes it.
class CVxPackerCore::PerfScope {
 public:
  explicit PerfScope(CVxPackerCore* core) : m_node(core->PackerHostStatNode()), m_scope(&core->m_perf, m_node, u"packer.output_perf") {}

 private:
  // Must stay declared before m_scope: members are built in declaration order, and m_scope is
  // given this node.
  XMLNodePtr m_node;
  VxTimingScope m_scope;
};

CVxPackerCore::CVxPackerCore() : m_bsName(u"VxPacker") {
  InitializeCriticalSection(&m_cs);
  InitializeCriticalSection(&m_csGate);
  // Both events start signalled, so a side-by-side wait in a packer that has not been opened ends
  // at once instead of parking.
  m_hFlush = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_hStop = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // closed until Init
}

CVxPackerCore::~CVxPackerCore() {
  View2EventsClose();
  for (HANDLE h : {m_hFlush, m_hStop})
    if (h) CloseHandle(h);
  delete m_pGate;
  DeleteCriticalSection(&m_csGate);
  DeleteCriticalSection(&m_cs);
}

// Creates the gate on first use under its own lock, so two threads cannot make two. Creation calls
// NameCopy, which fixes the lock order as m_csGate, then m_cs. Calling Gate() with m_cs held would
// reverse that order and could deadlock with the creating thread, so the methods here close their
// m_cs scope first.
CVxPackerGate* CVxPackerCore::Gate() {
  CsLock lock(&m_csGate);
  if (!m_pGate) {
    m_pGate = new CVxPackerGate(PackerHostClass(), PackerHostUnknown());
    m_pGate->NameSet(Str(NameCopy()));
  }
  return m_pGate;
}

CComBSTR CVxPackerCore::NameCopy() {
  CsLock lock(&m_cs);
  return m_bsName;
}

// Without a settings node the default decides; SettingInt works the same way.
bool CVxPackerCore::SettingBool(LPCWSTR key, bool def) {
  XMLNodePtr node = PackerHostSettings();
  return !node.IsEmpty() ? XMLParse::PropsBoolGet(node, key, def ? 1 : 0) != 0 : def;
}

INT CVxPackerCore::SettingInt(LPCWSTR key, INT def) {
  XMLNodePtr node = PackerHostSettings();
  return !node.IsEmpty() ? XMLParse::PropsIntGet(node, key, def) : def;
}

// Asks the gate without waiting and without a sender, so the answer is the installed receiver or
// null at once. The break flag is not requested, which leaves the mark for the next frame that
// Packer_OnSendMedia delivers.
CComPtr<IVxReceiver_I> CVxPackerCore::ReceiverGet(CVxPackerOwner* owner) {
  CComPtr<IVxReceiver_I> receiver;
  Gate()->Receiver_Wait(true, nullptr, &receiver, owner, nullptr);
  return receiver;
}

LONGLONG CVxPackerCore::LastEndGet() { return m_rtLastEnd.load(); }
LONGLONG CVxPackerCore::OffsetGet() { return m_rtOffset.load(); }
CComBSTR CVxPackerCore::MasterNameGet() {
  CsLock lock(&m_cs);
  return m_bsMaster;
}
CComBSTR CVxPackerCore::VideoNameGet() {
  CsLock lock(&m_cs);
  return m_bsVideo;
}
CComBSTR CVxPackerCore::Video2NameGet() {
  CsLock lock(&m_cs);
  return m_cbsVideoChannel2;
}
bool CVxPackerCore::VideoEOSGet() {
  CsLock lock(&m_cs);
  return m_bVideoEOS;
}

// ---- the mixing test and the stream bookkeeping ----

bool CVxPackerCore::IsMixing_I() {
  if (m_bDirect || m_bClosing.load()) return false;
  const INT inputs = InputsCountGet();
  // Several inputs need the mixer in any case. A single one needs it only if PackerSet_ asked for
  // mixing and a video stream is known: one audio input without video, for example, passes
  // unmixed.
  if (inputs > 1) return true;
  CsLock lock(&m_cs);
  return m_bMix && inputs >= 1 && m_bsVideo.Length() > 0;
}

// Allocated on first use, with m_cs held by the caller. PackerStateReset frees the record, so the
// reference must not be used after that lock is left.
VX_AV_PROPS& CVxPackerCore::AvProps() {
  if (!m_pAvProps) m_pAvProps = std::make_unique<VX_AV_PROPS>();
  return *m_pAvProps;
}

void CVxPackerCore::View2EventsClose() {
  for (HANDLE* event : {&m_hView2Ready, &m_hView2Free}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

// Forgets the streams, their roles and their formats, so that the next frames choose a master
// afresh. The packer's name and mix switch stay as PackerSet_ left them.
void CVxPackerCore::PackerStateReset() {
  CComPtr<IUnknown> view2;  // released after the lock
  CsLock lock(&m_cs);
  m_bsVideo.Empty();
  m_bsMaster.Empty();
  m_cbsVideoChannel2.Empty();
  m_rtLastEnd = m_rtOffset = 0;
  m_bVideoEOS = false;
  m_pAvProps.reset();
  view2.Attach(m_pView2.Detach());
  View2EventsClose();
}

// Gives streams their roles as formats arrive. The first stream with video becomes video stream
// and master, even if an audio stream was master before: with "mic" first and "cam" second, the
// master moves from "mic" to "cam". An audio stream becomes master only while there is none. A
// third video stream gives E_UNEXPECTED, a refused audio format kHrBadFormat.
HRESULT CVxPackerCore::UpdateAVProps(LPCWSTR name, const VX_AV_PROPS* props, bool isBreak) {
  if (!props) return E_POINTER;
  const LPCWSTR cls = PackerHostClass();
  CsLock lock(&m_cs);
  // A frame that comes in during a close must not hand out roles again, so it is accepted without
  // effect.
  if (m_bClosing.load()) return S_OK;
  if (m_bDirect) {
    AvProps() = *props;
    return S_OK;
  }
  const VX_VID_PROPS& vid = props->vidProps;
  if (!VidPropsIsDisabled(&vid) && VidPropsIsSpecified(&vid)) {
    // A null or empty name leaves m_bsVideo empty, and the next video stream is then treated as
    // the first again.
    if (!m_bsVideo.Length() || SameName(name, m_bsVideo)) {
      const bool first = !m_bsVideo.Length();
      m_bsVideo = Str(name);
      m_bsMaster = Str(name);
      // Only the main stream's video properties are kept. Those of the second view stay in its own
      // frames, where JoinView2 reads them.
      VX_AV_PROPS& kept = AvProps();
      kept.vidProps = vid;
      kept.ancData = props->ancData;
      kept.bLocked = props->bLocked;
      if (first)
        VX_TRACE_AT(kSource, 0, "IVxPackerImpl::UpdateAVProps", u"%ws(%08X:%ws): UpdateAVProps(%ws) VIDEO SET (V:%ws M:%ws)\n",
                    cls, Low32(this), Str(NameCopy()), Str(name), Str(m_bsVideo), Str(m_bsMaster));
    } else if (!SameName(name, m_cbsVideoChannel2)) {
      // A second video stream makes the pair; a third one is refused.
      if (VX_ASSERT_AT(kSource, !m_cbsVideoChannel2.Length()) != 1) return E_UNEXPECTED;
      m_cbsVideoChannel2 = Str(name);
      View2EventsClose();
      // Ready unset and free set describe an empty hand-over slot, so the second view can put its
      // first picture without waiting for the master.
      m_hView2Ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      m_hView2Free = CreateEventW(nullptr, TRUE, TRUE, nullptr);
      VX_TRACE_AT(kSource, 0, "IVxPackerImpl::UpdateAVProps",
                  u"%ws(%08X:%ws): UpdateAVProps(%ws) VIDEO-2 (3D) Set (V:%ws M:%ws)\n", cls, Low32(this),
                  Str(NameCopy()), Str(name), Str(m_bsVideo), Str(m_bsMaster));
    }
  }
  const VX_AUD_PROPS& aud = props->audProps;
  if (AudPropsIsSpecified(&aud, true)) {
    HRESULT hr = InputOutFormatSet(name, &aud);
    if (hr == kHrBadFormat && isBreak) {
      // A new segment may change the format: its input starts over.
      InputFlushAudio(name, false);
      hr = InputOutFormatSet(name, &aud);
    }
    if (FAILED(hr)) {
      VX_ASSERT_AT(kSource, SUCCEEDED(hr));
      return kHrBadFormat;
    }
    if (!m_bsMaster.Length()) {
      m_bsMaster = Str(name);
      VX_TRACE_AT(kSource, 0, "IVxPackerImpl::UpdateAVProps", u"%ws(%08X:%ws): UpdateAVProps(%ws) AUDIO V:%ws Set M:%ws\n",
                  cls, Low32(this), Str(NameCopy()), Str(name), Str(m_bsVideo), Str(m_bsMaster));
    }
    // Only a plain S_OK refreshes the kept audio format; other success codes leave it unchanged.
    if (hr == S_OK) InputsInfoGet(&AvProps().audProps);
  }
  return S_OK;
}

// ---- delivery to the receiver ----

HRESULT CVxPackerCore::Packer_OnSendMedia(IUnknown* sender, IUnknown* frame) {
  // Delivers one frame: the gate yields the receiver, and MediaReceive is called on it. A receiver
  // that answers kHrOutOfSync is tried again after a short sleep. Each try goes through the gate
  // anew, so in waiting mode a changed sender, a flush or a stop ends the retries.
  const LPCWSTR cls = PackerHostClass();
  const CComBSTR name = NameCopy();
  CComQIPtr<IVxFrame_I> f(frame);
  WCHAR desc[512] = u"";
  if (VxLogIsOpen()) FrameDescToStr(frame, desc);
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_OnSendMedia", u"%s(%08X:%s)::Packer_OnSendMedia() (START:%d) %s \n", cls,
              Low32(this), Str(name), m_nCalls.load(), desc);
  // Counted before the gate is asked, so that Packer_Close also waits for a call that is still
  // about to get its receiver. The loop below is left only by a break, which keeps the count and
  // the thread id balanced.
  ++m_nCalls;
  const DWORD previous = m_arrThreadIds[0].exchange(GetCurrentThreadId());
  VX_ASSERT_TEXT_AT(kSource, previous == 0, "m_arrThreadIds[0] == 0");
  VX_TIME time{};
  if (f) f->FrameTimeGet(&time);
  // Live and network frames do not wait for a receiver: with none installed they come back at once
  // with kHrNotConnected.
  const bool noWait = (time.eFFlags & (eQvF_Live | eQvF_Net)) != 0 || m_bNoWait.load();
  HRESULT hr;
  for (;;) {
    CComPtr<IVxReceiver_I> receiver;
    CVxPackerOwner owner;
    bool isBreak = false;
    hr = Gate()->Receiver_Wait(noWait, sender, &receiver, &owner, &isBreak);
    if (hr != S_OK) {
      if (hr == S_FALSE) hr = kHrNotConnected;
      break;
    }
    if (isBreak && f) {
      // The first frame to a new receiver starts a segment there.
      time.eFFlags = static_cast<eVxFrameFlags>((time.eFFlags & ~0x30) | 1);
      // The gate hands out the mark once, so the flag is written into the frame itself. A retry
      // after kHrOutOfSync gets no mark but still carries the flag.
      f->FrameTimeSet(&time);
    }
    // The stream name as it stands when the frame is delivered: a wait for a receiver may have
    // spanned the owner's PackerSet.
    const CComBSTR current = NameCopy();
    hr = receiver->MediaReceive(current.m_str, owner.Get(), frame);
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_OnSendMedia", u"cpVxReceiver->MediaReceive(%ws, Seek:%ws, %ws)=%08X",
                Str(name), isBreak ? u"BREAK" : u"NO", desc, hr);
    if (hr != kHrOutOfSync) break;
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_OnSendMedia", u"%s(%s)::Packer_OnSendMedia() - VFW_E_ENUM_OUT_OF_SYNC\n",
                cls, Str(name));
    // If the receiver is gone, a waiting caller would otherwise go back into the gate and block
    // there until another one is installed.
    if (!ReceiverGet()) {
      hr = kHrNotConnected;
      break;
    }
    Sleep(1);
  }
  m_arrThreadIds[0] = 0;
  --m_nCalls;
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_OnSendMedia", u"%s(%08X:%s)::Packer_OnSendMedia() (DONE:%d) %s, hr=%08X\n",
              cls, Low32(this), Str(name), m_nCalls.load(), desc, hr);
  return hr;
}

HRESULT CVxPackerCore::Packer_OnEndOfMedia(IUnknown* sender, INT flag) {
  // Delivers an end of stream. With a sender it passes the gate as a frame does, with its wait and
  // retries. Without one it takes the receiver installed at this moment, tries once and passes a
  // null stream name.
  const LPCWSTR cls = PackerHostClass();
  const CComBSTR name = NameCopy();
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_OnEndOfMedia", u"%s(%08X:%s)::Packer_OnEndOfMedia()\n", cls,
              Low32(this), Str(name));
  ++m_nCalls;
  m_arrThreadIds[2] = GetCurrentThreadId();
  HRESULT hr;
  for (;;) {
    CComPtr<IVxReceiver_I> receiver;
    CVxPackerOwner owner;
    if (sender) {
      hr = Gate()->Receiver_Wait(m_bNoWait.load(), sender, &receiver, &owner, nullptr);
      if (hr == S_FALSE) hr = kHrNotConnected;
    } else {
      receiver = ReceiverGet(&owner);
      hr = receiver ? S_OK : kHrNotConnected;
    }
    if (hr != S_OK) break;
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_OnEndOfMedia", u"%s(%08X:%s)::Packer_OnEndOfMedia(%d) - FORWARD\n",
                cls, Low32(this), Str(name), flag);
    hr = receiver->MediaEnd(sender ? name.m_str : nullptr, owner.Get(), flag);
    if (hr != kHrOutOfSync || !sender) break;
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_OnEndOfMedia",
                u"%s(%08X:%s)::Packer_OnEndOfMedia() - VFW_E_ENUM_OUT_OF_SYNC\n", cls, Low32(this), Str(name));
    Sleep(1);
  }
  m_arrThreadIds[2] = 0;
  --m_nCalls;
  return hr;
}

HRESULT CVxPackerCore::Packer_OnFlush(INT flag) {
  // Forwards a flush to the receiver installed at this moment and returns S_OK with or without
  // one. It must not use the blocking form of the gate: at the beginning of a flush the gate's
  // flush event is already set, and such a wait would end with E_ABORT.
  const LPCWSTR cls = PackerHostClass();
  const CComBSTR name = NameCopy();
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_OnFlush", u"%s(%08X:%s)::Packer_OnFlush()\n", cls, Low32(this),
              Str(name));
  // Counted before the receiver is taken: Close, which waits for the counted calls, never
  // returns while this flush may still reach the receiver it removed.
  const LONG calls = m_nCalls++;
  CVxPackerOwner owner;
  CComPtr<IVxReceiver_I> receiver = ReceiverGet(&owner);
  if (!receiver) {
    --m_nCalls;
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_OnFlush", u"%s(%s)::Packer_OnFlush() - NO RECEIVER (Calls:%d)\n", cls,
                Str(name), calls);
    return S_OK;
  }
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_OnFlush", u"%s(%s)::Packer_OnFlush() - FORWARD (Calls:%d)\n", cls,
              Str(name), calls);
  m_arrThreadIds[1] = GetCurrentThreadId();
  receiver->MediaFlush(nullptr, owner.Get(), flag);
  m_arrThreadIds[1] = 0;
  --m_nCalls;
  return S_OK;
}

// ---- MediaReceive and its steps ----

bool CVxPackerCore::FrameRead(IUnknown* frame, VxPackerFrame* out) {
  // False when the object is no IVxFrame_I or cannot be read. `out->frame` holds a reference, so
  // the frame stays alive while the buffer pointers in `out` are used.
  out->frame = CComQIPtr<IVxFrame_I>(frame);
  if (!out->frame) return false;
  return SUCCEEDED(out->frame->FrameAllGet_I(&out->time, &out->props, &out->audio, &out->cbAudio, &out->video,
                                              &out->cbVideo));
}

bool CVxPackerCore::HasContent(const VxPackerFrame& f) {
  // A picture need not have CPU bytes: a GPU frame, or a coded packet in the side data, counts
  // even with cbVideo 0. A frame that fails all four tests brought only properties, and
  // Packer_MediaReceive has recorded those by then.
  return f.cbVideo > 0 || f.props.vidProps.eGPUFlags != eGTF_CPU_Frame || f.HasAudio() || HasEncodedPacket(f.frame);
}

CVxPackerCore::Classified CVxPackerCore::Classify(LPCWSTR name, const VxPackerFrame& f) {
  // The second view is recognised only by a frame that has video. A sound-only frame of that
  // stream gets the default role unless it is the master's, so its sound is mixed in and no
  // hand-over starts.
  CsLock lock(&m_cs);
  Classified c;
  if (f.HasVideo() && SameName(name, m_cbsVideoChannel2)) {
    c.role = eRole::View2;
    return c;
  }
  if (SameName(name, m_bsMaster)) {
    c.role = eRole::Master;
    c.firstView = f.HasVideo() && m_cbsVideoChannel2.Length() > 0;
  }
  return c;
}

HRESULT CVxPackerCore::PutFrameAudio(LPCWSTR name, const VxPackerFrame& f, bool master) {
  AudioInputBlock block;
  // The master's frames keep the times of a network source across small gaps; its own audio
  // follows those times, so that a gap is silence there too and picture and sound stay together.
  block.bPlaceAtTime = master && f.IsNet();
  block.pbData = f.audio;
  block.cbData = f.cbAudio;
  block.rtStart = f.time.rtStartTime;
  block.wfx = FrameWaveFormat(f.props.audProps);
  block.eFlags = f.time.eFFlags;
  const HRESULT hr = InputPutAudio(name, block, f.IsBreak());
  if (FAILED(hr))
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"%s(%s): MediaReceive(%s) - PutAudio() FAILED hr=0x%08X\n",
                PackerHostClass(), Str(NameCopy()), Str(name), hr);
  return hr;
}

HRESULT CVxPackerCore::View2HandOver(LPCWSTR name, const VxPackerFrame& f, HRESULT audioResult) {
  // Runs on the second view's thread and works with JoinView2 on the master's thread through a
  // slot for one picture, m_pView2. It waits for free, puts the frame, switches the events and
  // waits for free again. It therefore returns after the master is done with the picture, or after
  // a flush or stop ended the wait.
  const LPCWSTR cls = PackerHostClass();
  WCHAR t1[64];
  HANDLE ready, free;
  {
    CsLock lock(&m_cs);
    // After a flush of the master, pictures are dropped until a break frame arrives; otherwise the
    // first new master frame could be joined with a picture from before the flush.
    if (m_bDropView2 && !f.IsBreak()) return S_FALSE;
    ready = m_hView2Ready;
    free = m_hView2Free;
  }
  if (!ready || !free) return S_FALSE;
  // Flush and stop end every wait, so that Close never meets a thread parked here.
  const HANDLE handles[3] = {free, m_hFlush, m_hStop};
  if (WaitForMultipleObjects(3, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"%s(%s)::MediaReceive( %ws %s Break:%d ) (3D) FLUSHING NOW\n",
                cls, Str(NameCopy()), Str(name), RefTimeToStr(f.time.rtStartTime, t1), f.IsBreak());
    return S_FALSE;
  }
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"%s(%s)::MediaReceive( %ws %s Break:%d ) (3D) PUT VIDEO\n", cls,
              Str(NameCopy()), Str(name), RefTimeToStr(f.time.rtStartTime, t1), f.IsBreak());
  {
    CsLock lock(&m_cs);
    m_pView2 = f.frame;
    ResetEvent(free);
    SetEvent(ready);
    m_bDropView2 = false;
  }
  if (WaitForMultipleObjects(3, handles, FALSE, INFINITE) == WAIT_OBJECT_0)
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"%s(%s)::MediaReceive( %ws %s Break:%d ) (3D) VIDEO DONE\n",
                cls, Str(NameCopy()), Str(name), RefTimeToStr(f.time.rtStartTime, t1), f.IsBreak());
  CComPtr<IUnknown> held;  // released after the lock
  CsLock lock(&m_cs);
  // After a normal join the slot is already empty. After a flush or stop the frame may still be in
  // it and has to be taken out here. The events then return to the state of an empty slot.
  held.Attach(m_pView2.Detach());
  if (m_hView2Free) SetEvent(m_hView2Free);
  if (m_hView2Ready) ResetEvent(m_hView2Ready);
  return audioResult;
}

void CVxPackerCore::RepairTime(LPCWSTR name, const VxPackerFrame& f, VX_TIME* time) {
  // Closes small holes between master frames by starting the frame at the last end and moving its
  // own end by m_rtOffset. If the limits allow a hole of 60 ms, a last end of 10.00 s, offset 0
  // and a frame of 10.06 to 10.10 s give 10.00 to 10.10 s. Break and live frames keep their times
  // and clear the offset.
  const LPCWSTR cls = PackerHostClass();
  WCHAR t1[64], t2[64], t3[64], t4[64], t5[64];
  if (f.IsBreak() || f.IsLive()) {
    m_rtOffset = 0;
    return;
  }
  const LONGLONG start = time->rtStartTime, end = time->rtEndTime;
  // A jump beyond kMaxOffsetError in a source that is not from the network gets a new offset that
  // joins it to the last end. If 40 s is over the limit, a frame of 10.00 to 10.04 s after a last
  // end of 50 s sets the offset to 40 s and becomes 50.00 to 50.04 s.
  if (!f.IsNet() && std::llabs(m_rtOffset.load() + start - m_rtLastEnd.load()) > kMaxOffsetError) {
    m_rtOffset = m_rtLastEnd - start;
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive",
                u"%s(%s)::MediaReceive( %ws %s ) ERROR Time (Last:%s) Set ERROR Offset:%s\n", cls, Str(NameCopy()),
                Str(name), RefTimeToStr(start, t1), RefTimeToStr(m_rtLastEnd.load(), t2),
                RefTimeToStr(m_rtOffset.load(), t3));
  }
  // The setting is in milliseconds and frame times count 100 ns units, hence the factor: 500
  // becomes 5000000.
  const LONGLONG gap = static_cast<LONGLONG>(SettingInt(u"network.max_video_gap", kDefaultMaxVideoGapMs)) * 10000;
  // A network gap this large is kept as a real break in time. The frame goes out with its own
  // times, and m_rtOffset stays as it was.
  if (f.IsNet() && std::llabs(start - m_rtLastEnd.load()) >= gap) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive",
                u"%s(%s)::MediaReceive( %ws %s ) TIME BREAK Last:%s Frame:[%s..%s]\n", cls, Str(NameCopy()), Str(name),
                RefTimeToStr(start, t1), RefTimeToStr(m_rtLastEnd.load(), t2), RefTimeToStr(start, t3),
                RefTimeToStr(end, t4));
    return;
  }
  time->rtStartTime = m_rtLastEnd;
  time->rtEndTime = end + m_rtOffset;
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"%s(%s)::MediaReceive( %ws %s ) CORRECT time [%s..%s]->[%s..%s]\n",
              cls, Str(NameCopy()), Str(name), RefTimeToStr(start, t1), RefTimeToStr(start, t2), RefTimeToStr(end, t3),
              RefTimeToStr(time->rtStartTime, t4), RefTimeToStr(time->rtEndTime, t5));
}

bool CVxPackerCore::FixLength(const VxPackerFrame& f, VX_TIME* time, bool hasVideo) {
  // Gives the frame a usable length, records its end for the next RepairTime and returns false if
  // the frame must be dropped. `hasVideo` decides what sets the length and can differ from
  // f.HasVideo(): MediaReceive_AudioMaster may already have put a kept picture into `f`, while the
  // length must still come from the sound.
  const LPCWSTR cls = PackerHostClass();
  WCHAR t1[64], t2[64], t3[64], t4[64], t5[64], t6[64];
  if (hasVideo) {
    // A stamp that is too short, such as an end equal to the start, is replaced by a duration
    // computed from the frame rate, about 40 ms at 25 frames per second.
    if (time->rtEndTime < time->rtStartTime + kMinVideoLength)
      time->rtEndTime = time->rtStartTime + FrameDurationRound(f.props.vidProps.dblRate, 333667);
  } else if (f.HasAudio()) {
    const WAVEFORMATEX wf = FrameWaveFormat(f.props.audProps);
    // Bytes divided by bytes per second give the length: 7680 bytes at 192000 bytes per second are
    // 40 ms. A zero rate cannot be divided by; it leads to an empty length, and the frame is
    // dropped below.
    if (VX_ASSERT_TEXT_AT(kSource, wf.nAvgBytesPerSec != 0, "pWF->nAvgBytesPerSec != 0") == 1)
      time->rtEndTime = time->rtStartTime + static_cast<LONGLONG>(f.cbAudio) * VX_TIME_SECOND / wf.nAvgBytesPerSec;
    else
      time->rtEndTime = time->rtStartTime;
  }
  // Recorded before the two length tests, so a dropped frame moves it too. The cut further down
  // changes only the start and leaves this value right.
  m_rtLastEnd = time->rtEndTime;
  const LONGLONG length = time->rtEndTime - time->rtStartTime;
  if (length <= 0) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"%s(%s): MediaReceive(VIDEO) - SKIP SAMPLE:%s-%s Expected min:%s\n",
                cls, Str(NameCopy()), RefTimeToStr(time->rtStartTime, t1), RefTimeToStr(time->rtEndTime, t2),
                RefTimeToStr(kMinVideoLength, t3));
    return false;
  }
  if (length >= kMaxLength) {
    // The cut is made at the start, so the end, where the next frame continues, stays in place. A
    // frame 200 ms over the limit starts 200 ms later.
    const LONGLONG excess = length - kMaxLength;
    const LONGLONG oldStart = time->rtStartTime;
    time->rtStartTime += excess;
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive",
                u"%s(%s): MediaReceive() - TOO LONG VIDEO %s-%s (%s len, max audio: %d msec) CUT OFF %s Video -> %s-%s\n",
                cls, Str(NameCopy()), RefTimeToStr(oldStart, t1), RefTimeToStr(time->rtEndTime, t2),
                RefTimeToStr(length, t3), static_cast<INT>(kMaxLength / 10000), RefTimeToStr(excess, t4),
                RefTimeToStr(time->rtStartTime, t5), RefTimeToStr(time->rtEndTime, t6));
  }
  return true;
}

HRESULT CVxPackerCore::FetchAudio(LPCWSTR name, VxPackerFrame& f, const VX_TIME& time, VX_AV_PROPS* props) {
  // Gets the mixed sound for the span in `time` and puts it into the frame in place of the frame's
  // own. PutFrameAudio has to run first, or the master's own sound would be missing from the mix.
  // The request starts from the kept output format, and what GetAudio leaves in `audio` becomes
  // the frame's format.
  VX_AUD_PROPS audio{};
  {
    CsLock lock(&m_cs);
    audio = AvPropsCopy().audProps;
  }
  if (props->bLocked) audio.nTrackSplitBits = -1;
  // Live is tested first, so a frame that is both live and from the network waits with the 10 ms
  // limit and not with 3000.
  const DWORD waitMs = f.IsLive() ? 10 : f.IsNet() ? 3000 : 100;
  const BYTE* data = nullptr;
  LONG bytes = 0;
  const HRESULT hr = GetAudio(&time, &data, &bytes, &audio, waitMs, m_hFlush);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"%s(%s): MediaReceive(%s) - GetAudio() FAILED hr=0x%08X\n",
                PackerHostClass(), Str(NameCopy()), Str(name), hr);
    return hr;
  }
  // The frame's audio becomes the fetched block in the fetched format.
  props->audProps = audio;
  CComQIPtr<IQvFrame> frame(f.frame);
  if (!frame) return E_NOINTERFACE;
  const HRESULT set = frame->QvAudioSet(&audio, bytes, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(data)));
  // Only the byte count follows the new block. f.audio still points to the frame's former sound
  // and is not read after this step.
  f.cbAudio = bytes;
  // Without sound there is nothing to measure, so `props` keeps the loudness record the frame came
  // with.
  if (FAILED(set) || bytes <= 0) return set;
  // The loudness record describes the fetched block (a mix, or silence where no sound came).
  if (FrameVuMetersRecalc(frame) == S_OK) {
    VX_AV_PROPS measured{};
    frame->QvAVPropsGet(&measured, nullptr);
    props->ancData.audOutput = measured.ancData.audOutput;
  }
  return set;
}

HRESULT CVxPackerCore::JoinView2(LPCWSTR name, VxPackerFrame& f, VX_AV_PROPS* props) {
  // Runs on the master's thread: waits for the picture that View2HandOver puts into the slot,
  // copies it beside the master's own and frees the slot, which releases the other thread. S_FALSE
  // means that a flush or stop ended the wait. S_OK does not promise a joined picture: if the
  // second one is missing or has another format, the master's goes out alone.
  const LPCWSTR cls = PackerHostClass();
  WCHAR t1[64];
  HANDLE ready, free;
  {
    CsLock lock(&m_cs);
    ready = m_hView2Ready;
    free = m_hView2Free;
  }
  if (!ready || !free) return S_OK;
  const HANDLE handles[3] = {ready, m_hFlush, m_hStop};
  if (WaitForMultipleObjects(3, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive",
                u"%s(%s)::MediaReceive( %ws %s Break:%d ) (3D) MASTER WAIT - FLUSHING NOW\n", cls, Str(NameCopy()),
                Str(name), RefTimeToStr(f.time.rtStartTime, t1), f.IsBreak());
    CsLock lock(&m_cs);
    // The picture itself is left for View2HandOver to take out. Free wakes that thread, and
    // clearing ready keeps the next master frame from acting on an old signal.
    if (m_hView2Free) SetEvent(m_hView2Free);
    if (m_hView2Ready) ResetEvent(m_hView2Ready);
    return S_FALSE;
  }
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"%s(%s)::MediaReceive( %ws %s Break:%d ) (3D) HAVE VIDEO\n",
              cls, Str(NameCopy()), Str(name), RefTimeToStr(f.time.rtStartTime, t1), f.IsBreak());
  CComPtr<IUnknown> held;  // released after the lock
  CsLock lock(&m_cs);
  held.Attach(m_pView2.Detach());
  CComQIPtr<IVxFrame_I> second(held);
  if (second) {
    VX_AV_PROPS p2{};
    BYTE* src = nullptr;
    LONG cbSrc = 0;
    second->FrameAllGet_I(nullptr, &p2, nullptr, nullptr, &src, &cbSrc);
    VX_VID_PROPS& v1 = props->vidProps;
    const VX_VID_PROPS& v2 = p2.vidProps;
    const bool planar = FourCCIsPlanarYUV(v1.fccType, true);
    const INT single = FourCCRowBytes(v1.fccType, v1.nWidth);
    const INT doubleRow = FourCCRowBytes(v1.fccType, v1.nWidth * 2);
    VX_ASSERT_AT(kSource, !planar && std::abs(v1.nRowBytes) >= doubleRow);
    // The join is done in place, so the master's rows must already have room for two pictures.
    // Both pictures need the same packed format and CPU bytes. When a condition fails, the
    // properties keep the single width.
    if (!planar && v1.fccType == v2.fccType && single > 0 && std::abs(v1.nRowBytes) >= doubleRow && src && f.video) {
      v1.nWidth *= 2;
      v1.eVideoFormat = static_cast<eVxVideoFormat>(v1.eVideoFormat + 0x200);
      const INT rowBytes2 = FourCCRowBytes(v2.fccType, v2.nWidth);
      // A wider second picture is cut to the master's width, and a taller one loses its extra
      // rows.
      const INT copy = std::min(rowBytes2, single);
      const LONG rows = std::min(std::abs(v1.nHeight), std::abs(v2.nHeight));
      // A second picture that states no row size is taken as tightly packed.
      const LONG step1 = std::abs(v1.nRowBytes), step2 = std::abs(v2.nRowBytes) ? std::abs(v2.nRowBytes) : rowBytes2;
      // Never past the end of either picture.
      const bool fits = static_cast<LONGLONG>(rows) * step1 <= f.cbVideo &&
                        (rows == 0 || static_cast<LONGLONG>(rows - 1) * step2 + copy <= cbSrc);
      VX_ASSERT_TEXT_AT(kSource, fits, "res == 0");
      // Each row lands right behind the master's own pixels. With `single` 7680 and step1 15360,
      // row 2 is written at byte 2 * 15360 + 7680 = 38400.
      for (LONG r = 0; fits && r < rows; ++r) std::memcpy(f.video + r * step1 + single, src + r * step2, copy);
    }
  }
  // Done even when nothing was copied; otherwise the second view's thread would stay parked until
  // a flush or stop.
  if (m_hView2Free) SetEvent(m_hView2Free);
  if (m_hView2Ready) ResetEvent(m_hView2Ready);
  return S_OK;
}

HRESULT CVxPackerCore::SendPacked(IUnknown* sender, VxPackerFrame& f, const VX_AV_PROPS& props, const VX_TIME& time) {
  WCHAR t1[64], t2[64], t3[64];
  VX_ASSERT_TEXT_AT(kSource, time.rtStartTime >= 0, "mTime.rtStartTime >= 0");
  // The setters take pointers to writable records while the arguments are const, so both get local
  // copies.
  VX_AV_PROPS out = props;
  f.frame->FrameAVPropsSet(&out);
  VX_TIME t = time;
  f.frame->FrameTimeSet(&t);
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive",
              u"%s(%s): MediaReceive() - Flags:%04X VIDEO %s-%s (%s len), AUDIO:%d bytes SEND\n", PackerHostClass(),
              Str(NameCopy()), static_cast<DWORD>(time.eFFlags), RefTimeToStr(time.rtStartTime, t1),
              RefTimeToStr(time.rtEndTime, t2), RefTimeToStr(time.rtEndTime - time.rtStartTime, t3), f.cbAudio);
  {
    CsLock lock(&m_cs);
    m_pLastFrame = f.frame;
  }
  // Called after the lock scope has ended: the delivery can block until a receiver comes, and
  // holding m_cs for that time would block the setters and Packer_Close as well.
  return Packer_OnSendMedia(sender, f.frame);
}

// `format` must take its values in the fixed order used below: class, address, packer name,
// stream, video stream, master stream, frame text, offset. With the log closed, none of these
// texts is built.
void CVxPackerCore::ReceiveTrace(const char* function, LPCWSTR format, LPCWSTR name, IUnknown* frame) {
  if (!VxLogIsOpen()) return;
  WCHAR desc[512], offset[64];
  CsLock lock(&m_cs);
  VX_TRACE_AT(kSource, 0, function, format, PackerHostClass(), Low32(this), Str(NameCopy()), Str(name), Str(m_bsVideo),
              Str(m_bsMaster), FrameDescToStr(frame, desc), RefTimeToStr(m_rtOffset.load(), offset));
}

// The entry for each incoming frame, with an order that matters. UpdateAVProps comes first,
// because it may make this stream the master that Classify then finds. Sound is put before it is
// fetched, and the times are final before sound is requested for them. In ordinary mixing only
// master frames leave the packer; other streams add sound or the second picture.
HRESULT CVxPackerCore::Packer_MediaReceive(BSTR name, IUnknown* sender, IUnknown* frame) {
  if (!frame) {
    const IUnknown* _pFrame = frame;
    VX_ASSERT_AT(kSource, _pFrame);
    return E_INVALIDARG;
  }
  PerfScope perf(this);
  const LPCWSTR cls = PackerHostClass();
  VxPackerFrame f;
  if (!FrameRead(frame, &f)) return E_INVALIDARG;
  ReceiveTrace("IVxPackerImpl::MediaReceive", u"%ws(%08X:%ws): MediaReceive(%ws V:%ws M:%ws) [%ws] Master Error:%s\n",
               name, frame);
  HRESULT hr = UpdateAVProps(name, &f.props, f.IsBreak());
  if (FAILED(hr)) return hr;
  if (!HasContent(f)) return S_OK;
  if (Stopped()) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"WARNING !!! %s(%s): MediaReceive(%ws) - STOPPED\n", cls,
                Str(NameCopy()), Str(name));
    return kHrNotRunning;
  }
  if (!IsMixing_I()) {
    VX_AV_PROPS out;
    {
      CsLock lock(&m_cs);
      // The kept properties replace the frame's own, so a frame with sound only still tells the
      // receiver the known video format.
      out = AvPropsCopy();
    }
    // The frame's sound passes unmixed: its own loudness record still holds (the kept one is the
    // video's, which a frame of sound alone would lose).
    out.ancData = f.props.ancData;
    f.frame->FrameAVPropsSet(&out);
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"%s(%s): MediaReceive(%ws) - NO MIX\n", cls, Str(NameCopy()),
                Str(name));
    return Packer_OnSendMedia(sender, frame);
  }
  // Tested after the unmixed path, so this setting has an effect only while streams are mixed.
  if (f.IsNet() && SettingBool(u"network.audio_master", false)) return MediaReceive_AudioMaster(name, sender, frame);

  const Classified c = Classify(name, f);
  if (f.HasAudio()) hr = PutFrameAudio(name, f, c.role == eRole::Master);
  if (c.role == eRole::View2) return View2HandOver(name, f, hr);
  // A stream without a role has done its part once its sound is in the inputs.
  if (c.role != eRole::Master) return hr;
  if (Flushing()) {
    WCHAR t1[64];
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive", u"%s(%s)::MediaReceive( %ws %s Break:%d ) FLUSHING NOW\n", cls,
                Str(NameCopy()), Str(name), RefTimeToStr(f.time.rtStartTime, t1), f.IsBreak());
    return S_FALSE;
  }
  VX_TIME time = f.time;
  RepairTime(name, f, &time);
  if (!FixLength(f, &time, f.HasVideo())) return S_FALSE;
  VX_AV_PROPS props = f.props;
  if (FAILED(FetchAudio(name, f, time, &props))) return S_FALSE;
  if (c.firstView && JoinView2(name, f, &props) == S_FALSE) return S_FALSE;
  return SendPacked(sender, f, props, time);
}

void CVxPackerCore::TakeKeptPicture(VxPackerFrame& f, VX_AV_PROPS* props) {
  // Gives a sound-only frame the last picture that MediaReceive_AudioMaster kept. It works on a
  // clone, because one kept picture may serve several sound frames that each need their own sound,
  // times and properties. With no kept picture, or if the clone fails, `f` stays as it is and goes
  // out without a picture.
  CComPtr<IUnknown> kept;
  {
    CsLock lock(&m_cs);
    kept = m_pKeptVideo;
  }
  CComQIPtr<IVxFrame> keptFrame(kept);
  CComPtr<IVxFrame> clone;
  if (!keptFrame || FAILED(keptFrame->FrameClone(&clone, eQvC_VideoRef, eQvCC_Default)) || !clone) return;
  VxPackerFrame picture;
  if (!FrameRead(clone, &picture)) return;
  // The clone carries the picture; the audio, its format and the times stay those of `f`.
  props->vidProps = picture.props.vidProps;
  // From here on FetchAudio and SendPacked write into the clone and no longer into the frame that
  // was received.
  f.frame = picture.frame;
  f.video = picture.video;
  f.cbVideo = picture.cbVideo;
}

// Mixing with sound as the clock. A frame with only a picture is kept and not sent; a frame with
// sound is sent with its own picture or, failing that, the last kept one. If three sound frames
// arrive between two pictures, each of them carries the first picture.
HRESULT CVxPackerCore::MediaReceive_AudioMaster(LPCWSTR name, IUnknown* sender, IUnknown* frameIn) {
  if (!frameIn) {
    const IUnknown* _pFrameIn = frameIn;
    VX_ASSERT_AT(kSource, _pFrameIn);
    return E_INVALIDARG;
  }
  ReceiveTrace("IVxPackerImpl::MediaReceive_AudioMaster",
               u"%ws(%08X:%ws): MediaReceive_AudioMaster(%ws V:%ws M:%ws) [%ws] Master Error:%s\n", name, frameIn);
  const LPCWSTR cls = PackerHostClass();
  VxPackerFrame f;
  if (!FrameRead(frameIn, &f)) return E_INVALIDARG;
  WCHAR t1[64];
  const bool hadVideo = f.HasVideo();
  if (!f.HasAudio()) {
    if (!hadVideo) return S_OK;
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive_AudioMaster", u"%s(%s)::MediaReceive( %ws %s Break:%d ) KEEP VIDEO\n",
                cls, Str(NameCopy()), Str(name), RefTimeToStr(f.time.rtStartTime, t1), f.IsBreak());
    CComPtr<IUnknown> old;  // released after the lock
    CsLock lock(&m_cs);
    old.Attach(m_pKeptVideo.Detach());
    m_pKeptVideo = frameIn;
    return S_OK;
  }
  // With false for `master`, the block is not placed at its time even when the source is a network
  // one.
  PutFrameAudio(name, f, false);
  if (Flushing()) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaReceive_AudioMaster",
                u"%s(%s)::MediaReceive( %ws %s Break:%d ) FLUSHING NOW \n", cls, Str(NameCopy()), Str(name),
                RefTimeToStr(f.time.rtStartTime, t1), f.IsBreak());
    return S_FALSE;
  }
  VX_TIME time = f.time;
  RepairTime(name, f, &time);
  VX_AV_PROPS props = f.props;
  if (!hadVideo) TakeKeptPicture(f, &props);
  if (!FixLength(f, &time, hadVideo)) return S_FALSE;
  if (FAILED(FetchAudio(name, f, time, &props))) return S_FALSE;
  return SendPacked(sender, f, props, time);
}

// Reduces the ends of several streams to one end for the receiver. The master's first end is
// forwarded; m_bVideoEOS turns repeated ones into S_OK without effect until a flush of the master
// or a state reset clears it. The end of another stream concerns only its audio input and returns
// S_FALSE. Without mixing, or without a name, the end goes straight on.
HRESULT CVxPackerCore::Packer_MediaEnd(BSTR name, IUnknown* sender, INT flag) {
  const LPCWSTR cls = PackerHostClass();
  if (Stopped()) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaEnd", u"WARNING !!! %s(%s): MediaEnd(%ws) - STOPPED\n", cls,
                Str(NameCopy()), Str(name));
    return kHrNotRunning;
  }
  if (!IsMixing_I() || !name || !*name) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaEnd", u"%s(%s): MediaEnd(%ws) - SEND EOS DIRECT (NO MIX/DIRECT)\n", cls,
                Str(NameCopy()), Str(name));
    return Packer_OnEndOfMedia(sender, flag);
  }
  bool master, first = false, videoEOS;
  {
    CsLock lock(&m_cs);
    master = SameName(name, m_bsMaster);
    // Tested and set in one lock scope, so two threads that end the master at the same time cannot
    // both be first.
    if (master && !m_bVideoEOS) first = m_bVideoEOS = true;
    videoEOS = m_bVideoEOS;
  }
  if (master) {
    if (first) {
      VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaEnd", u"%s(%s): MediaEnd(%ws) - Video EOS\n", cls, Str(NameCopy()),
                  Str(name));
      Packer_OnEndOfMedia(sender, flag);
    } else {
      VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaEnd", u"%s(%s): MediaEnd(%ws) - SKIP Video EOS (DUPLICATED EOS)\n",
                  cls, Str(NameCopy()), Str(name));
    }
    return S_OK;
  }
  InputAudioEOS(name);
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaEnd", u"%s(%s): MediaEnd(%ws) - Audio EOS, Video/Master: %ws\n", cls,
              Str(NameCopy()), Str(name), videoEOS ? u"EOS" : u"NO");
  return S_FALSE;
}

// A non-zero flag begins a flush, zero ends it. While mixing, only a flush of the master, or one
// with a null name, reaches the receiver. A flush of a side stream clears that stream's input and
// leaves the output undisturbed.
HRESULT CVxPackerCore::Packer_MediaFlush(BSTR name, IUnknown* sender, INT flag) {
  const LPCWSTR cls = PackerHostClass();
  bool videoEOS;
  {
    CsLock lock(&m_cs);
    videoEOS = m_bVideoEOS;
  }
  if (!IsMixing_I()) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaFlush",
                u"%s(%08X:%s): MediaFlush(%ws, Flag:%d) - EOS Video: %ws PULSE FLUSH EVENT, FORWARD FLUSH\n", cls,
                Low32(this), Str(NameCopy()), Str(name), flag, videoEOS ? u"EOS" : u"NO");
    if (flag) {
      // Both events are set before the flush is forwarded: m_hFlush ends the side-by-side waits
      // and is also given to GetAudio, and the gate's event ends a wait for a receiver. In the
      // other order a delivery could still be parked while the receiver is already flushing.
      SetEvent(m_hFlush);
      Gate()->FlushBegin();
    } else {
      ResetEvent(m_hFlush);
      Gate()->FlushEnd();
    }
    return Packer_OnFlush(flag);
  }
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::MediaFlush", u"%s(%08X:%s): MediaFlush(%ws, Flag:%d) - EOS Video: %ws (mixing flush)\n",
              cls, Low32(this), Str(NameCopy()), Str(name), flag, videoEOS ? u"EOS" : u"NO");
  // A named stream that has no audio input, such as video without sound, has nothing to flush at
  // this point.
  if (!name || InputGet(name, false)) InputFlushAudio(name, flag != 0);
  bool master;
  {
    CsLock lock(&m_cs);
    master = !name || SameName(name, m_bsMaster);
  }
  if (master) {
    {
      // Either edge of a flush restarts the master's stream (a seek may send only the end): its
      // next end of media is a new one.
      CsLock lock(&m_cs);
      m_bVideoEOS = false;
    }
    if (flag) {
      SetEvent(m_hFlush);
      Gate()->FlushBegin();
    } else {
      ResetEvent(m_hFlush);
      Gate()->FlushEnd();
    }
    Packer_OnFlush(flag);
    CsLock lock(&m_cs);
    // Set on both edges of the flush, and cleared when View2HandOver puts a break frame into the
    // slot.
    m_bDropView2 = true;
  }
  return S_OK;
}

// ---- control ----

HRESULT CVxPackerCore::Packer_Init(IUnknown* receiver) {
  // Opens the packer, also again after Packer_Close. The closing mark and the events are reset
  // before the receiver is installed, so that the first delivery finds an open packer. A null
  // receiver leaves an installed one in place.
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Init", u"%s(%08X:%s)::Init(0x%08X) (PACKER)\n", PackerHostClass(),
              Low32(this), Str(NameCopy()), Low32(receiver));
  m_bClosing = false;
  ResetEvent(m_hStop);
  ResetEvent(m_hFlush);
  Gate()->Init();
  if (receiver) Packer_SetInterface(receiver, 0);
  return S_OK;
}

// Exchanges the receiver. The old one leaves the gate before it gets its end, so no later delivery
// picks it up there. The new one gets the end of a flush before it is installed, so that call
// comes ahead of the first frame. An object without IVxReceiver_I acts like null and removes the
// receiver.
HRESULT CVxPackerCore::Packer_SetInterface(IUnknown* receiver, INT keepOldOpen) {
  const LPCWSTR cls = PackerHostClass();
  const CComBSTR name = NameCopy();
  CComPtr<IVxReceiver_I> old = ReceiverGet();
  // The second test excludes null against null: removing a receiver that is not there goes on and
  // returns S_OK, not S_FALSE.
  if (ComSameObject(old, receiver) && (old || receiver)) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::SetInterface", u"%s(%08X:%s)::SetInterface(0x%08X->0x%08X) - SAME RECEIVER\n",
                cls, Low32(this), Str(name), Low32(old.p), Low32(receiver));
    return S_FALSE;
  }
  if (old) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::SetInterface", u"%s(%08X:%s)::SetInterface(0x%08X->0x%08X) - EOS for OLD RECEIVER\n",
                cls, Low32(this), Str(name), Low32(old.p), Low32(receiver));
    Gate()->ReceiverSet(nullptr);
    // Receivers are called with no lock held.
    if (!keepOldOpen) old->MediaEnd(nullptr, nullptr, 0);
  }
  CComQIPtr<IVxReceiver_I> next(receiver);
  if (next) {
    next->MediaFlush(nullptr, nullptr, 0);
    Gate()->ReceiverSet(next);
    ResetEvent(m_hStop);
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::SetInterface", u"%s(%08X:%s)::SetInterface(0x%08X) - SET RECEIVER\n", cls,
                Low32(this), Str(name), Low32(receiver));
  } else {
    Gate()->ReceiverSet(nullptr);
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::SetInterface", u"%s(%08X:%s)::SetInterface(0x%08X) - RESET RECEIVER\n", cls,
                Low32(this), Str(name), Low32(receiver));
  }
  return S_OK;
}

// `callback` becomes the owner that is passed along with frames, and `validSender` the object with
// which the gate compares senders. A null callback makes the media object the owner, and a null
// valid sender turns the comparison off.
HRESULT CVxPackerCore::PackerSet_(INT mix, IUnknown* callback, IUnknown* validSender, BSTR name) {
  const LPCWSTR cls = PackerHostClass();
  const CComPtr<IUnknown> oldValid = Gate()->ValidSenderGet();
  {
    CsLock lock(&m_cs);
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::PackerSet",
                u"%s(%08X)::PackerSet(%ws,Callback:0x%08X,Valid:0x%08X, Name:%ws->%ws) - EOS for OLD RECEIVER\n", cls,
                Low32(this), mix ? u"Mix A/V" : u"No Mix", Low32(callback), Low32(validSender), Str(NameCopy()),
                Str(name));
    m_bsName = name;
    m_bMix = mix != 0;
  }
  Gate()->NameSet(name);
  if (!ComSameObject(oldValid, validSender)) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::PackerSet", u"%s(%08X:%s)::PackerSet() - CHANGE VALID:%08X->%08X\n", cls,
                Low32(this), Str(NameCopy()), Low32(oldValid.p), Low32(validSender));
  }
  // Comes last because it wakes waiting deliveries. They read the name again before they call the
  // receiver and must find the new one.
  Gate()->ValidSenderSet(validSender, callback);
  return S_OK;
}

HRESULT CVxPackerCore::PackerPropsUpdate_(BSTR name, VX_AV_PROPS* props) {
  const HRESULT hr = UpdateAVProps(name, props);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CVxPackerCore::Packer_AVPropsGet(VX_VID_PROPS* video, VX_AUD_PROPS* audio) {
  CsLock lock(&m_cs);
  // One copy taken under the lock, so the video and audio records belong to the same moment.
  const VX_AV_PROPS kept = AvPropsCopy();
  if (video) *video = kept.vidProps;
  if (audio) *audio = kept.audProps;
  return S_OK;
}

HRESULT CVxPackerCore::Packer_StateGet(eVxState* state, IUnknown** receiver) {
  if (state) *state = Stopped() ? eVxS_Stopped : eVxS_Running;
  CComPtr<IVxReceiver_I> current = ReceiverGet();
  if (receiver) {
    *receiver = nullptr;
    // The caller gets a reference of its own and has to release it.
    if (current) current->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(receiver));
  }
  // State and receiver are independent: a running packer without a receiver fills `state` and
  // returns S_FALSE.
  return current ? S_OK : S_FALSE;
}

// Only the current valid sender can be withdrawn. With none recorded, or with another object
// passed in, nothing changes and the result is false.
bool CVxPackerCore::Packer_SetNotValidSender(IUnknown* sender) {
  const CComPtr<IUnknown> valid = Gate()->ValidSenderGet();
  if (!valid || !ComSameObject(valid, sender)) return false;
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Packer_SetNotValidSender",
              u"%s(%08X:%s)::Packer_SetNotValidSender() %08X->NULL(%08X)\n", PackerHostClass(), Low32(this),
              Str(NameCopy()), Low32(valid.p), Low32(sender));
  Gate()->Packer_SetNotValidSender();
  return true;
}

HRESULT CVxPackerCore::Receiver_Wait(bool noWait, IUnknown* sender) {
  // No outputs are requested, so the break mark stays in place for the frame that follows.
  return Gate()->Receiver_Wait(noWait, sender, nullptr, nullptr, nullptr);
}

// The lenient test, matching the gate: a null sender, or no valid sender on record, counts as
// valid.
bool CVxPackerCore::Packer_IsValidSender(IUnknown* sender) {
  const CComPtr<IUnknown> valid = Gate()->ValidSenderGet();
  return !valid || !sender || ComSameObject(valid, sender);
}

// The strict test: both must exist and be the same object. With none on record, a sender passes
// Packer_IsValidSender and fails here.
bool CVxPackerCore::Packer_IsSetSender(IUnknown* sender) {
  const CComPtr<IUnknown> valid = Gate()->ValidSenderGet();
  return valid && sender && ComSameObject(valid, sender);
}

// Shuts down in a fixed order: refuse and wake, detach the receiver, wait for running calls, send
// the last end, then reset the state. Resetting before the wait would take names and kept frames
// away from calls that are still at work.
HRESULT CVxPackerCore::Packer_Close() {
  const LPCWSTR cls = PackerHostClass();
  const CComBSTR name = NameCopy();
  // Refuse frames from now on and wake every waiting delivery: the receiver gate, blocked puts
  // and gets of the audio inputs, the side-by-side waits.
  SetEvent(m_hStop);
  m_bClosing = true;
  Gate()->Close();
  InputFlushAudio(nullptr, true);
  // Stays set after the close until Packer_Init or the end of a flush resets it, so a late
  // side-by-side wait ends at once.
  SetEvent(m_hFlush);
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Close", u"%s(%08X:%s)::Close() (PACKER) Calls:%d\n", cls, Low32(this),
              Str(name), m_nCalls.load());
  // Taken before the gate is emptied, because this receiver still has to get its end of stream.
  CComPtr<IVxReceiver_I> old = ReceiverGet();
  Gate()->ReceiverSet(nullptr);
  Gate()->ValidSenderSet(nullptr, nullptr);
  // The calls in flight finish first, so that the end of stream is the last the old receiver
  // hears of this packer. They hold their own references to the receiver and the inputs, so the
  // teardown is safe even past the limit; a slow call is reported, not waited for without end.
  int polls = 0;
  // The limit is 500 turns of Sleep(1), so roughly half a second, and longer where the system
  // timer is coarser.
  for (; m_nCalls.load() > 0 && polls < 500; ++polls) Sleep(1);
  if (m_nCalls.load() > 0)
    VX_TRACE_AT(kSource, 2, "IVxPackerImpl::Close", u"Rest Calls : %d\n", m_nCalls.load());
  if (old) {
    VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Close", u"%s(%08X:%s)::Close() - EOS for OLD RECEIVER (0x%08X)\n", cls,
                Low32(this), Str(name), Low32(old.p));
    old->MediaEnd(nullptr, nullptr, 0);
    old.Release();
  }
  {
    CComPtr<IUnknown> kept;
    CsLock lock(&m_cs);
    kept.Attach(m_pKeptVideo.Detach());
    m_pLastFrame.Release();
  }
  PackerStateReset();
  VX_TRACE_AT(kSource, 0, "IVxPackerImpl::Close", u"%s(%08X:%s)::Close() DONE Cicles:%d\n", cls, Low32(this), Str(name),
              polls);
  RemoveAll();
  return S_OK;
}
