// The file object's frame input: frames from the current chain are admitted, timed and handed on;
// at the end of a file the object stops, loops, or switches without a gap to the opposite chain.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxStrUtil.h"
#include "Base/VxText.h"
#include "CoVxFile.h"
#include "VxFileChains.h"
#include "XML/XMLProps.h"

namespace {

constexpr const char* kSource = "Objects\\VxFile\\VxFileInput";
constexpr HRESULT kHrOutOfSync = static_cast<HRESULT>(0x80040203);  // VFW_E_ENUM_OUT_OF_SYNC
constexpr HRESULT kHrWrongState = static_cast<HRESULT>(0x80040227);  // VFW_E_WRONG_STATE
constexpr HRESULT kHrErrorSeek = static_cast<HRESULT>(0x80070019);   // ERROR_SEEK: the file ended here
constexpr HRESULT kHrBusy = static_cast<HRESULT>(0x800700AA);       // ERROR_BUSY: the object lock is held
// The severity bit is clear, so this counts as success: FAILED() tests let it pass, and it has to
// be compared by value.
constexpr HRESULT kHrTransition = static_cast<HRESULT>(0x00040237);  // the end has not reached the output
constexpr LONGLONG kInPointTolerance = 30000;                        // 3 ms in 100-ns units
constexpr double kPointTolerance = 0.003;                             // seconds

// Keeps the low 32 bits of the pointer. The result goes into log text only and can't be turned
// back into a pointer.
UINT Address(const void* object) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(object)); }

// Gives the %s log formats a real string when a name is null.
LPCWSTR Str(LPCWSTR text) { return text ? text : u""; }

// Returns a copy, because the BSTR is freed on leaving. A missing property reads as an empty
// string, which the filter code takes as "no filter set".
std::u16string Text(const XMLNodePtr& node, LPCWSTR key) {
  CComBSTR out;
  PropsGetStr(node, key, out);
  return out.m_str ? out.m_str : u"";
}

// A disabled format has no picture whatever its size. A format value above 0 is enough by itself;
// otherwise the size decides, and the height is tested against zero rather than for being
// positive, so a negative height counts as a picture.
bool HasPicture(const VX_VID_PROPS& video) {
  return video.eVideoFormat != eVxVF_Disabled && (video.eVideoFormat > 0 || (video.nWidth > 0 && video.nHeight != 0));
}

// What the chain's end at the out point means ("out_point.mode", case ignored).
enum class eOutPointMode { Other = -1, Wait = 0, Eof = 1, Loop = 2 };
// The result is the position in kModes cast to the enum, so the order of the table and the values
// of eOutPointMode must change together.
eOutPointMode OutPointMode(const XMLNodePtr& file) {
  static const LPCWSTR kModes[] = {u"wait", u"eof", u"loop", nullptr};
  return static_cast<eOutPointMode>(PropsTextIndexGet(file, u"out_point.mode", kModes));
}

// A null chain, or one without IVxFile, gives a null pointer, which callers test before use.
CComPtr<IVxFile> FileOf(IUnknown* chain) {
  CComQIPtr<IVxFile> file(chain);
  return file;
}

}  // namespace

// What one MediaReceive_I2 call carries between its steps.
struct CCoVxFile::FrameCall {
  // Name and sender are borrowed from the caller and hold no reference, so a FrameCall must not
  // outlive the call. The frame is counted, because ImageStubApply_I may put a clone in its place.
  BSTR name = nullptr;
  IUnknown* sender = nullptr;
  CComPtr<IUnknown> frame;
  VX_TIME read{};  // the time as the chain gave it
  VX_TIME time{};  // the time that leaves with the frame
  VX_TIME source{};  // the time in the source's own scale (its "SRMT" block off normal speed)
  // True when source came from the "SRMT" block. The frame then keeps its own times and takes only
  // the timecode from source.
  bool fromSource = false;
  VX_AV_PROPS props{};
  bool net = false;
  double in = 0, out = 0;
  double rate = 1.0;
  // Set to 1 when the chain itself marked the frame as its last; handed to OnFileComplete as its
  // flags.
  BYTE last = 0;
  // 0: the file goes on. 1: this frame is still handed on and then the file ends. 2: the frame
  // lies past the end and is not handed on.
  INT eof = 0;
  HRESULT result = S_OK;
  WCHAR step[64] = u"";  // time since the frame before, for the log
};

// ---- the receiver input ----

STDMETHODIMP CCoVxFile::MediaReceive(BSTR _bsName, IUnknown* _pSender, IUnknown* _pFrame) {
  LateInfoUpdate_I(_pSender);
  // Read for every frame, so a changed value applies from the next one. With 1 or more the frame
  // is put in the queue and the chain gets the queue's result, not that of the frame's processing.
  const INT buffers = PropsIntGet(m_nodes.object, u"experimental.buffers", 0);
  if (buffers >= 1) return QueueFrame_I(buffers, _bsName, _pSender, _pFrame);
  const HRESULT hr = MediaReceive_I(_bsName, _pSender, _pFrame);
  // Not tied to hr: side data and connection changes are reported for a refused frame too.
  if (_pFrame) {
    _FireEventOnGetSideData(_pFrame, u"SCTE-35");
    _FireEventOnGetSideData(_pFrame, u"SCTE-104");
    ConnectEvents_I(_pFrame);
  }
  return hr;
}

// A stream that opened asynchronously fills in its information as soon as frames flow, until its
// bit rate is known.
void CCoVxFile::LateInfoUpdate_I(IUnknown* sender) {
  // The tests run from cheap to costly, since this is called for every frame: a path without "://"
  // leaves at once, and a known "kbps_avg" ends the work before the source's property tree is
  // fetched and parsed.
  const std::u16string path = m_path.Copy();
  if (path.find(u"://") == std::u16string::npos) return;
  CComQIPtr<IQvProps> chain(ChainGet(ChainCurrent()));
  CComBSTR async;
  if (!chain || FAILED(chain->PropsGet(CComBSTR(u"network.open_async"), &async)) || !StrIsTrue(async.m_str)) return;
  CComQIPtr<IVxProps> source(sender);
  XMLNodePtr info;
  if (!source || !m_nodes.file.Peek()->NodeGetByPath(info, u"info", false) || info.IsEmpty()) return;
  BYTE known = 0;
  PropsDoubleGet(info, u"kbps_avg", 0, &known);
  if (known) return;
  CComBSTR tree;
  if (FAILED(source->PropsGet(CComBSTR(u""), &tree)) || tree.Length() == 0) return;
  XMLNodePtr parsed, parsedInfo;
  // The text is parsed into a scratch tree first, so a source that returns unusable XML leaves the
  // file's own info as it was.
  if (FAILED(CoXMLNode::CreateNamed(parsed, u"vxfile-xxx", nullptr)) || FAILED(parsed.Peek()->NodeValueSetXML(tree)))
    return;
  if (parsed.Peek()->NodeGetByPath(parsedInfo, u"info", false) && !parsedInfo.IsEmpty())
    parsedInfo.Peek()->CopyTo(info.Peek(), false, eVxUT_ClearDest);
}

HRESULT CCoVxFile::QueueFrame_I(INT capacity, BSTR name, IUnknown* sender, IUnknown* frame) {
  DeqSetMinMax(capacity, false);
  const VX_TIME time = FrameTimeGet(frame);
  // A new segment does not wait behind the frames of the old one.
  if ((time.eFFlags & 0x31) == eVxFF_Break && !(time.eFFlags & eVxFF_Reverse)) DeqFree(false);
  DeqPutRT(DEQ_ITEM_TS(frame, name, sender), -1);
  return S_OK;
}

// The channel is the path held at the moment of the event. OnFileComplete relies on this: "EOF"
// goes out before the switch under the old path, "start" after it under the new one.
void CCoVxFile::FireEvent_I(LPCWSTR name, LPCWSTR param) {
  const std::u16string channel = m_path.Copy();
  Events_OnEvent(channel.c_str(), name, param, GetUnknown(), PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0);
}

// A network source that fills gaps with added frames: "connect" "false" once, "true" once it
// delivers again.
void CCoVxFile::ConnectEvents_I(IUnknown* frame) {
  // The "_reconnect_" property is a latch that keeps the events in pairs. Frames in the order
  // normal, added, added, normal send one "false" at the first added frame and one "true" at the
  // last normal one.
  const VX_TIME time = FrameTimeGet(frame, nullptr, 25.0);
  if (time.eFFlags & eVxFF_AddedFrame) {
    BYTE pending = 0;
    PropsBoolGet(m_nodes.object, u"_reconnect_", 0, &pending);
    if (pending) return;
    const BYTE on = 1;
    PropsBoolSet(m_nodes.object, u"_reconnect_", &on, true, false);
    FireEvent_I(u"connect", u"false");
  } else if (XMLParse::PropsRemove(m_nodes.object, u"_reconnect_")) {
    FireEvent_I(u"connect", u"true");
  }
}

// ---- the input filters ----

HRESULT CCoVxFile::MediaReceive_I(BSTR name, IUnknown* sender, IUnknown* frame) {
  // A null frame ends here as well, since the query on null yields null.
  CComQIPtr<IVxFrame_I> input(frame);
  if (!input) {
    VX_ASSERT_TEXT_AT(kSource, false, "cpFrameIn");
    return E_INVALIDARG;
  }
  CComPtr<IUnknown> current(frame);
  // The order is audio filter, pause muting, video filter, so the silence also covers sound that
  // the audio filter produced. A filter that gives no frame is passed over and the frame goes on
  // as it was.
  const std::u16string afilter = Text(m_nodes.object, u"afilter");
  if (!afilter.empty()) {
    CComPtr<IVxFrame_I> filtered;
    if (AudioFilterCreate(afilter.c_str(), current, &filtered) == S_OK && filtered) current = filtered;
  }
  // While paused, frames still go on, but silent unless "pause.mute_audio" is turned off. A frame
  // without samples is left alone.
  if (StateRead() == eVxS_Paused && PropsBoolGet(m_nodes.object, u"pause.mute_audio", 1)) {
    CComQIPtr<IQvFrame> picture(current);
    CComQIPtr<IVxFrame_I> inner(current);
    VX_AV_PROPS props{};
    LONG samples = 0;
    if (picture && inner && SUCCEEDED(picture->QvAVPropsGet(&props, &samples)) && samples > 0)
      inner->FrameAudioSilence_I(samples);
  }
  const std::u16string vfilter = Text(m_nodes.object, u"vfilter");
  CComPtr<IVxFrame_I> first, second;
  std::vector<CComPtr<IUnknown>> frames;
  // One frame may become two. Each is then treated as a frame of its own, with its own lock,
  // timing and end-of-file test.
  if (_VFilterUpdate(vfilter.c_str(), current, &first, &second) == S_OK && first) {
    frames.emplace_back(first);
    if (second) frames.emplace_back(second);
  } else {
    frames.push_back(current);
  }
  // The list holds at least one frame, so this start value is replaced before the return.
  HRESULT hr = E_UNEXPECTED;
  for (size_t i = 0; i < frames.size(); ++i) {
    hr = MediaReceive_I2(name, sender, frames[i]);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxFile::MediaReceive_I", u"AFilter:%ws VFileter:%ws MediaReceive_I2(%d)=%08X",
                afilter.c_str(), vfilter.c_str(), static_cast<INT>(i), static_cast<UINT>(hr));
    // A failure drops the second frame. S_FALSE is no failure, so the second frame is still
    // offered, and the chain gets the result of the last one tried.
    if (FAILED(hr)) break;
  }
  return hr;
}

// ---- one frame ----

HRESULT CCoVxFile::MediaReceive_I2(BSTR name, IUnknown* sender, IUnknown* frame) {
  FrameCall call;
  call.name = name;
  call.sender = sender;
  call.frame = frame;
  call.in = PropsDoubleGet(m_nodes.file, u"in", 0);
  call.out = PropsDoubleGet(m_nodes.file, u"out", 0);
  // The step clock is read only with the log open; otherwise call.step stays empty in later log
  // lines.
  if (VxLogIsOpen()) {
    FrameStepText_I(call.step);
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxFile::MediaReceive_I2", u"(%08X,%ws) In:.%3f Out:%.3f FStep:%ws [%ws]",
                Address(this), name ? name : u"", call.in, call.out, call.step, PathShown_I(true).c_str());
  }
  CComQIPtr<IVxFrame_I> inner(frame);
  if (!inner || FAILED(inner->FrameAllGet_I(&call.read, &call.props, nullptr, nullptr, nullptr, nullptr)))
    return E_INVALIDARG;
  call.time = call.read;
  // Latches once a real picture has come, which ends the use of the image stub. A picture marked
  // "EmptyFrame" does not count.
  if (!m_bPictureSeen.load() && HasPicture(call.props.vidProps)) {
    CComQIPtr<IQvFrame> picture(frame);
    CComBSTR empty;
    if (picture) picture->QvStrGet(CComBSTR(u"EmptyFrame"), &empty);
    if (empty.Length() == 0) m_bPictureSeen = true;
  }
  // Must be known before the gate, which answers a refused network frame with S_FALSE and notes
  // its time, but any other wrong-chain frame with out-of-sync.
  call.net = (call.read.eFFlags & eVxFF_Net) != 0;
  call.rate = PlayRateGet();

  if (SenderGate_I(call) == eGate::Refused) return call.result;
  // From here on every return releases the frame path through this destructor. The in-progress
  // mark is cleared before the unlock; the other way round, it could wipe out the mark the next
  // caller has just set.
  struct Leave {
    CCoVxFile* self;
    ~Leave() {
      self->m_nFrameInProgress = 0;
      self->m_csFramePath.WriteUnlock();
    }
  } leave{this};
  m_watchDog.ReceiveSignal();  // the decoder answers: the watch-dog sees a frame

  // The filler counts frames: only one chain at a time may touch it.
  m_tcFiller.UpdateTC(frame, m_nodes.object.Peek());
  // Read again because the filler has just worked on the frame and the time taken before the lock
  // may no longer match it.
  if (FAILED(inner->FrameAllGet_I(&call.read, nullptr, nullptr, nullptr, nullptr, nullptr))) return E_INVALIDARG;
  call.time = call.read;
  // The chain gets S_OK for a dropped frame, so it carries on towards the in point.
  if (InPointSkip_I(call)) return S_OK;
  // A break on a frame dropped before the in point moves to the first frame that gets through. The
  // exchange makes sure it is used once.
  if (m_bPendingBreak.exchange(false))
    call.time.eFFlags = static_cast<eVxFrameFlags>((call.time.eFFlags & ~0x30) | eVxFF_Break);
  // The corrector carries its state from frame to frame, so it must run under the path lock and in
  // frame order; FrameInputReset_I starts it afresh.
  if (PropsBoolGet(m_nodes.file, u"no_breaks", 0)) {
    VX_TIME corrected{};
    m_timeCorrector.CalcTimeEx(&corrected, &call.props.vidProps, &call.time, 100000);
    call.time = corrected;
  }
  // Follows the time changes above because the clone is stamped with call.time. The code below
  // must use call.frame, not the frame parameter, or the stub is lost.
  ImageStubApply_I(call);
  // The gate checks the sender only while it waits. A caller that got the lock at once, or whose
  // chain was replaced at the last moment, is caught here.
  if (!IsCurrentSource(sender)) {
    NetBaseNote_I(call);
    return call.net ? S_FALSE : kHrOutOfSync;
  }
  if (m_nInternalReceiver.load() > 0) {
    const HRESULT wait = WaitForPacker_I(call);
    if (wait != S_OK) return wait;
  }
  // The lowest start seen becomes time zero. With a base of 50,000,000 a frame at 52,000,000
  // leaves at 2,000,000 (0.2 s); one at 48,000,000 lowers the base and leaves at 0. When the
  // exchange succeeds, base still holds the old value, so the min below is needed.
  if (call.net) {
    LONGLONG base = m_rtNetBase.load();
    while (call.time.rtStartTime < base && !m_rtNetBase.compare_exchange_weak(base, call.time.rtStartTime)) {
    }
    base = std::min(base, call.time.rtStartTime);
    call.time.rtStartTime -= base;
    call.time.rtEndTime -= base;
  }
  // Has to come before the end test, which works on call.source. Off normal speed that is the
  // source's own scale, the one in which the in and out points are given.
  TimecodeStamp_I(call);
  call.eof = OnMediaTime_IsEOF(&call.source, call.rate, &call.last);
  // Without an "SRMT" block, source is call.time with the timecode stamped, so it is taken over
  // whole, including the last-frame flag that the end test may have added.
  if (call.fromSource)
    call.time.tcFrame = call.source.tcFrame;
  else
    call.time = call.source;
  if (call.eof < 2) AudioProcess_I(call);
  OppositePrepare_I(call);
  // A frame past the end skips the hand-over, and this is the preset that EndOfFile_I may return
  // for it.
  HRESULT hr = call.eof >= 2 ? kHrErrorSeek : S_OK;
  if (call.eof < 2) {
    hr = HandOver_I(call);
    // If the output refuses the frame, the end of the file is not handled for it either.
    if (FAILED(hr)) return hr;
  }
  if (call.eof > 0) hr = EndOfFile_I(call, hr);
  return hr;
}

// Frames of one chain are taken one at a time; a caller that finds the frame path busy checks
// every millisecond whether its chain is still the one played, so an old chain's frame never waits
// behind the current chain's.
CCoVxFile::eGate CCoVxFile::SenderGate_I(FrameCall& call) {
  // Tries the lock without settling into a wait, so a closing object or a change of chain is
  // noticed between tries. The state is tested first: a closed object answers S_FALSE whoever the
  // sender is.
  while (!m_csFramePath.WriteLock(false)) {
    if (StateRead() <= eVxS_Closed) {
      call.result = S_FALSE;
      return eGate::Refused;
    }
    if (!IsCurrentSource(call.sender)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFile::MediaReceive_I2",
                  u"WARNING !!! CCoVxFile(%ws)::MediaReceive(%ws) - WRONG SENDER (CS locked)\n", PathShown_I(true).c_str(),
                  call.name ? call.name : u"");
      NetBaseNote_I(call);
      call.result = call.net ? S_FALSE : kHrOutOfSync;
      return eGate::Refused;
    }
    Sleep(1);
  }
  m_nFrameInProgress = 1;
  // The object may have closed between the last test and getting the lock. The caller's Leave
  // guard does not exist yet, so mark and lock are undone here by hand.
  if (StateRead() <= eVxS_Closed) {
    m_nFrameInProgress = 0;
    m_csFramePath.WriteUnlock();
    call.result = S_FALSE;
    return eGate::Refused;
  }
  return eGate::Entered;
}

// The time since the frame before this one reached the input.
void CCoVxFile::FrameStepText_I(WCHAR (&text)[64]) {
  // Reads the old time and stores the new one in a single step.
  const LONGLONG now = m_clockFrameStep.TimeGet();
  RefTimeToStr(now - m_rtFrameStepLast.exchange(now), text);
}

// Moves the base along with refused network frames, so that the first admitted one starts near
// zero. If the last refused frame began at 90,000,000 and the next at 90,400,000, that one leaves
// at 400,000 (40 ms), not with the whole wait included.
void CCoVxFile::NetBaseNote_I(const FrameCall& call) {
  if (call.net) m_rtNetBase = call.read.rtStartTime;
}

// A chain that converts formats itself seeks close to the in point; the frames that still end
// before it (within 3 ms) are counted and dropped here.
bool CCoVxFile::InPointSkip_I(FrameCall& call) {
  if (!IsReaderConversion_I()) return false;
  // The larger of start and end counts. With the in point at 10 s, a frame from 9.96 to 10.00
  // gives 99,970,000, which is below 100,000,000, and is dropped; the one from 10.00 to 10.04
  // gives 100,370,000 and is kept.
  const LONGLONG later = std::max(std::llabs(call.read.rtStartTime), std::llabs(call.read.rtEndTime)) - kInPointTolerance;
  if (call.in * 1e7 <= static_cast<double>(later)) return false;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxFile::MediaReceive_I2", u"(%08X,%ws) FStep:%ws IN FRAME (%.3f) SKIP [%ws]",
              Address(this), call.name ? call.name : u"", call.step, call.in, PathShown_I(true).c_str());
  XMLNodePtr stat = StatNodeGet(u"stat");
  if (!stat.IsEmpty()) {
    INT skipped = PropsIntGet(stat, u"in_frames_skipped", 0) + 1;
    PropsIntSet(stat, u"in_frames_skipped", &skipped, true, false);
  }
  // The break would vanish with the dropped frame, so it is remembered for the next one that
  // MediaReceive_I2 admits.
  if ((call.read.eFFlags & 0x11) == eVxFF_Break) m_bPendingBreak = true;
  return true;
}

// An audio-only file shows the picture of "file::img_stub" with its sound until a frame with its
// own picture arrives.
void CCoVxFile::ImageStubApply_I(FrameCall& call) {
  if (m_bPictureSeen.load()) return;
  CComPtr<IUnknown> stub;
  // The lock covers only taking a reference. The stub may then be replaced while this frame is
  // still cloning the old one.
  EnterCriticalSection(&m_csImageStub);
  stub = m_pImageStub;
  LeaveCriticalSection(&m_csImageStub);
  if (!stub || !QvFactory_Get()) return;
  CComPtr<IUnknown> cloned;
  // Each frame gets its own clone, since time, format and sound are written into it and the shared
  // stub must stay unchanged. A failure here leaves call as it was, and the frame goes on without
  // a picture.
  if (FAILED(QvFactory_Get()->QvFrameClone(stub, &cloned, eQvC_Full, static_cast<eQvCC>(0))) || !cloned) return;
  CComQIPtr<IQvFrame> clone(cloned);
  CComQIPtr<IQvFrame> source(call.frame);
  if (!clone || !source) return;
  LONG cbAudio = 0;
  LONGLONG audio = 0;
  source->QvAudioGetBytes(&cbAudio, &audio);
  VX_AV_PROPS props{};
  clone->QvAVPropsGet(&props, nullptr);
  // An audio frame may carry no rate, so it is worked out from the length: 400,000 units give 1e7
  // / 400,000 = 25 frames per second. A length of zero or less falls back to 25.
  double rate = call.props.vidProps.dblRate;
  if (!(rate > 0)) {
    LONGLONG duration = call.read.rtEndTime - call.read.rtStartTime;
    FrameDurationSnap(&duration);
    rate = duration > 0 ? 1e7 / static_cast<double>(duration) : 25.0;
  }
  props.vidProps.dblRate = rate;
  props.audProps = call.props.audProps;
  clone->QvAVPropsSet(&props, nullptr);
  clone->QvAudioSet(&call.props.audProps, cbAudio, audio);
  clone->QvTimeSet(&call.time);
  // TimecodeStamp_I looks for its "SRMT" block on call.frame, which is the clone from here on, so
  // the side data must move with it.
  SideDataCopy(call.frame, cloned, 0);
  call.frame = cloned;
  call.props = props;
}

// An internal receiver waits until its packer takes frames of this chain; a refused network frame
// keeps its pace on the rate timer.
HRESULT CCoVxFile::WaitForPacker_I(FrameCall& call) {
  Object_OnFrame(call.frame);
  // Live and network frames are marked as not to be held back, since their source does not wait
  // for the packer.
  const bool noWait = (call.read.eFFlags & eVxFF_Live) != 0 || call.net;
  const HRESULT hr = Receiver_Wait(noWait, call.sender);
  if (hr == S_OK) return S_OK;
  if (call.net) {
    NetBaseNote_I(call);
    m_netTimer.WaitFrame(call.frame, nullptr);
  }
  return hr;
}

// The file's start timecode (from the file, or given by the user) stamps every frame.
void CCoVxFile::TimecodeStamp_I(FrameCall& call) {
  // The frame's own time is the default. The "SRMT" block replaces it only off normal speed and
  // only if its size is exactly that of VX_TIME, because it is copied byte for byte.
  VX_TIME source = call.time;
  bool fromSource = false;
  if (std::fabs(call.rate - 1.0) > 1e-9) {
    CComQIPtr<IQvSideData> side(call.frame);
    LONG size = 0;
    LONGLONG address = 0;
    if (side && SUCCEEDED(side->QvDataGet(CComBSTR(u"SRMT"), &size, &address)) && size == sizeof(VX_TIME) && address) {
      std::memcpy(&source, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), sizeof source);
      fromSource = true;
    }
  }
  VX_VID_PROPS video{};
  FileFormatsGet(&video, nullptr);
  StartTimecode().Stamp(source.tcFrame, source.rtStartTime, video.dblRate);
  call.source = source;
  call.fromSource = fromSource;
}

// The object's audio tracks rebuild the sound of the frame it hands on.
void CCoVxFile::AudioProcess_I(FrameCall& call) {
  if (PropsBoolGet(m_nodes.object, u"imaudio.enabled", 1)) Audio_ProcessInto(call.frame, call.props.audProps);
}

// After a switch, a start or an in/out change the opposite chain is prepared again on a thread of
// its own (loops and fast rewind need it standing at the in point).
void CCoVxFile::OppositePrepare_I(FrameCall& call) {
  // Kinds from eVxFSK_ObjectRef up do not switch chains at the end; OnFileComplete uses the same
  // limit and rewinds them instead.
  if (m_eSourceKind.load() >= eVxFSK_ObjectRef) return;
  if (!LoopsAtEnd_I() && m_nFastRewind.load() == 0) return;
  // m_nUpdateOpposite holds a request (1, or 2 for a forced update) and becomes -1 once a frame
  // has claimed it. The exchange lets one frame claim a request, so the update is not started
  // twice.
  INT seen = 1;
  bool taken = m_nUpdateOpposite.compare_exchange_strong(seen, -1);
  if (!taken) {
    seen = 2;
    taken = m_nUpdateOpposite.compare_exchange_strong(seen, -1);
  }
  // Without a request, only a missing opposite chain is reason enough to go on.
  if (!taken && ChainGet(ChainCurrent() + 1)) return;
  // Returns the claimed request for a later frame. It is written back only over -1, so a newer
  // request stored in the meantime survives.
  auto putBack = [&] {
    INT busy = -1;
    if (taken) m_nUpdateOpposite.compare_exchange_strong(busy, seen);
  };
  if (PropsBoolGet(m_nodes.object, u"background", 0)) {
    putBack();
    return;
  }
  const std::u16string file = PathShown_I(true);
  const LPCWSTR name = call.name ? call.name : u"";
  const INT chain = ChainCurrent() % 2;
  // On success the mark stays at -1, so following frames leave the opposite chain alone until
  // SwitchToNext_Int or another caller stores a new request.
  if (!IsUpdateBusy_I() && UpdateNext_I(true, true, taken && seen == 2)) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaReceive", u"CCoVxFile(%ws)::OnMediaReceive(%s) - CHAIN:%d UPDATE OPPOSITE(%s)\n",
                file.c_str(), name, chain, seen < 0 ? u"Next is NULL" : u"Force");
    return;
  }
  if (taken) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaReceive",
                u"CCoVxFile(%ws)::OnMediaReceive(%s) - CHAIN:%d UPDATE OPPOSITE (BUSY - TRY NEXT TIME:%d)\n", file.c_str(),
                name, chain, seen);
    putBack();
  } else {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaReceive",
                u"CCoVxFile(%ws)::OnMediaReceive(%s) - CHAIN:%d UPDATE OPPOSITE(Next is NULL) - SKIPP\n", file.c_str(),
                name, chain);
  }
}

HRESULT CCoVxFile::HandOver_I(FrameCall& call) {
  CComQIPtr<IQvFrame> frame(call.frame);
  // All time changes so far were made on call.time; the frame receives them here, just before it
  // leaves.
  if (frame) frame->QvTimeSet(&call.time);
  const HRESULT hr = IVxProxyImpl2<CCoVxFile>::MediaReceive(call.name, call.sender, call.frame);
  if (FAILED(hr)) {
    WCHAR text[512];
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::MediaReceive_I2", u"VxProxyImpl2::MediaReceive(%ws) FAILED hr=%08X",
                FrameToStr(call.frame, text), static_cast<UINT>(hr));
    return hr;
  }
  // Keeps the time as the chain gave it, not the corrected or rebased one. It is stored only after
  // the output has taken the frame.
  AcquireSRWLockExclusive(&m_lockLastFrame);
  m_timeLastFrame = call.read;
  ReleaseSRWLockExclusive(&m_lockLastFrame);
  // An ordinary frame shows that the chain plays on, so an old end mark must not swallow its
  // coming end of media.
  if (call.eof == 0) m_bEndHandled = false;
  return hr;
}

// The frame ended the file: the end-of-file decision, and what the chain is told. An internal
// receiver whose packer side feeds nobody leaves the decision to whoever binds it next: the chain
// gets the preset result (the hand-over's, or ERROR_SEEK for a frame past the end).
HRESULT CCoVxFile::EndOfFile_I(FrameCall& call, HRESULT preset) {
  if (m_nInternalReceiver.load() >= 1 && Packer_StateGet(nullptr, nullptr) != S_OK) return preset;
  const INT loop = LoopsAtEnd_I() ? 1 : -1;
  const std::u16string file = PathShown_I(true);
  // Set before the call, not after: a switch inside OnFileComplete clears the mark for the new
  // chain, and setting it afterwards would make MediaEnd ignore that chain's end.
  m_bEndHandled = true;
  const HRESULT hr = OnFileComplete(call.name, call.sender, loop, call.last);
  // The results are translated for the chain that delivered the frame: after a switch or rewind it
  // hears that its file ended here, and S_FALSE becomes out-of-sync. Everything else, the
  // transition code included, is passed on unchanged.
  if (hr == S_OK) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaReceive",
                u"CCoVxFile(%ws)::OnMediaReceive(%s) - SWITCH TO NEXT / LOOP (%d) (NEXT) - ERROR_SEEK\n", file.c_str(),
                Str(call.name), loop);
    return kHrErrorSeek;
  }
  if (hr == S_FALSE) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaReceive",
                u"CCoVxFile(%ws)::OnMediaReceive(%s) - SWITCH TO NEXT / LOOP (%d) (PAUSE) - VFW_E_ENUM_OUT_OF_SYNC\n",
                file.c_str(), Str(call.name), loop);
    LastFrameClear_I();
    return kHrOutOfSync;
  }
  if (hr == kHrTransition) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaReceive",
                u"CCoVxFile(%ws)::OnMediaReceive(%s) - TRANSITION START (%d) (NEXT)\n", file.c_str(), Str(call.name), loop);
  }
  return hr;
}

// Marks left from the previous file would act on the new one: a pending break would land on its
// first frame, an end mark would swallow its end, and a seen picture would keep the image stub
// away.
void CCoVxFile::FrameInputReset_I() {
  m_bPendingBreak = false;
  m_bEndHandled = false;
  m_bPictureSeen = false;
  m_nFrameInProgress = 0;
  m_timeCorrector = VxTimeCorrector{};
}

void CCoVxFile::LastFrameClear_I() {
  // VX_TIME is written field by field, so the lock keeps a reader from getting half of the old
  // value and half of the new.
  AcquireSRWLockExclusive(&m_lockLastFrame);
  m_timeLastFrame = VX_TIME{};
  ReleaseSRWLockExclusive(&m_lockLastFrame);
}

// The packer decides which chain is current, not the m_nCurChain counter.
bool CCoVxFile::IsCurrentSource(IUnknown* sender) { return Packer_IsValidSender(sender); }

// ---- the in and out points ----

bool CCoVxFile::LoopsAtEnd_I() {
  // The object's "loop" applies without any points set, while the file's out-point mode needs an
  // out point in use: with in 5, an out of 0 does not loop, but 8 or -2 does.
  if (PropsBoolGet(m_pXMLProps, u"loop", 0)) return true;
  CRWSynchroLock lock(m_lockProps, false);
  if (OutPointMode(m_nodes.file) != eOutPointMode::Loop) return false;
  // Only an out point in use loops (a negative one counts from the end).
  const double in = PropsDoubleGet(m_nodes.file, u"in", 0), out = PropsDoubleGet(m_nodes.file, u"out", 0);
  return out < 0 || out > in;
}

INT CCoVxFile::OnMediaTime_IsEOF(VX_TIME* time, double rate, BYTE* last) {
  CRWSynchroLock lock(m_lockProps, true);
  double start = static_cast<double>(time->rtStartTime) / 1e7;
  const double end0 = static_cast<double>(time->rtEndTime) / 1e7;
  double end = end0;
  const double in = PropsDoubleGet(m_nodes.file, u"in", 0);
  double out = PropsDoubleGet(m_nodes.file, u"out", 0);
  const double duration = PropsDoubleGet(m_nodes.file, u"duration", 0);
  const std::u16string file = PathShown_I(true);
  WCHAR when[64];
  RefTimeToStr(time->rtStartTime, when);
  // A looping stream's clock keeps running, so its time is folded into one round. With out at 10
  // s, a frame at 23.4 s is tested as 3.4 s. The time in the frame is not changed, and out being
  // at least 1 keeps the span from becoming zero.
  if (m_eSourceKind.load() == eVxFSK_Stream && PropsBoolGet(m_pXMLProps, u"loop", 0) && out >= 1.0) {
    const LONGLONG span = static_cast<LONGLONG>(std::trunc(out)) * 10000000;
    start = static_cast<double>(time->rtStartTime % span) / 1e7;
    end = start + (end0 - static_cast<double>(time->rtStartTime) / 1e7);
  }
  // A negative out counts back from the end: duration 60 with out -5 gives 55. The floor just
  // above in keeps the point in use even if it would fall before in. For a file still being
  // recorded the value stays negative.
  if (out < 0) {
    if (!PropsBoolGet(m_nodes.file, u"info::play_while_rec", 0)) out = std::max(in + 0.001, duration + out);
  } else if (in >= out && PropsBoolGet(m_nodes.object, u"experimental.exact_duration", 0)) {
    out = duration;
  }
  auto markLast = [&] { time->eFFlags = static_cast<eVxFrameFlags>(time->eFFlags | eVxFF_Last); };
  // The chain's own last frame ends the file in reverse, without an out point in use, or in "eof"
  // mode. Otherwise the flag is reported through last and the points below decide.
  if (time->eFFlags & eVxFF_Last) {
    if (last) *last = 1;
    const eOutPointMode mode = OutPointMode(m_nodes.file);
    if (rate < 0 || in >= out || mode == eOutPointMode::Eof) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaTime_IsEOF",
                  u"CCoVxFile(%08X)::OnMediaTime_IsEOF(%s) - LAST POINT(FWD):%s - SEND EOS\n", Address(this),
                  file.c_str(), when);
      // A last frame that carries the pause flag is not handed on, and the position stays where it
      // was.
      if ((time->eFFlags & eVxFF_Pause) == eVxFF_Pause) return 2;
      m_dblCurPos = start;
      return 1;
    }
  }
  if (rate > 0 && out > in) {
    // With out at 10 s and frames of 40 ms, the frame at 9.92 gives 0, the one at 9.96 ends on the
    // point and gives 1, and one at 10.00 gives 2. The tolerance lets a start of 9.998 count as
    // 10.
    if (start + kPointTolerance >= out) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaTime_IsEOF",
                  u"CCoVxFile(%08X)::OnMediaTime_IsEOF(%s) - OUT POINT(FWD):%s - SEND EOS\n", Address(this), file.c_str(),
                  when);
      markLast();
      return 2;
    }
    // The position follows only frames that are played; a frame past the point returned above
    // without moving it.
    m_dblCurPos = start;
    if (end + kPointTolerance >= out) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaTime_IsEOF",
                  u"CCoVxFile(%08X)::OnMediaTime_IsEOF(%s) - NEXT IS OUT POINT(FWD):%s - SET LAST\n", Address(this),
                  file.c_str(), when);
      markLast();
      return 1;
    }
    return 0;
  }
  if (rate < 0) {
    // The mirror case, judged by the start alone. With in at 5 s, 5.04 gives 0, 5.00 gives 1 as
    // the last frame to show, and 4.96 gives 2.
    if (in > start + kPointTolerance) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaTime_IsEOF",
                  u"CCoVxFile(%08X)::OnMediaTime_IsEOF(%s) - IN POINT(REV):%s\n", Address(this), file.c_str(), when);
      markLast();
      return 2;
    }
    m_dblCurPos = start;
    if (in > start - kPointTolerance) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnMediaTime_IsEOF",
                  u"CCoVxFile(%08X)::OnMediaTime_IsEOF(%s) - NEXT IS IN POINT(REV):%s - SET LAST\n", Address(this),
                  file.c_str(), when);
      markLast();
      return 1;
    }
    return 0;
  }
  // Forward without an out point, or at rate 0, no point can end the file; that is left to the
  // last-frame flag above or to MediaEnd.
  m_dblCurPos = start;
  return 0;
}

// ---- end of media and flush from the chain ----

STDMETHODIMP CCoVxFile::MediaEnd(BSTR _bsName, IUnknown* _pSender, INT _nFlag) {
  const INT chain = ChainCurrent() % 2;
  WCHAR state[64];
  swprintf_s(state, 64, u"%d", static_cast<INT>(StateRead()));
  // An end without a name does not belong to a chain's stream and skips the sender test. With
  // "no_breaks" it is swallowed, so the output sees no gap.
  if (!_bsName) {
    if (PropsBoolGet(m_nodes.file, u"no_breaks", 0)) {
      VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::MediaEnd",
                  u"CCoVxFile()::OnMediaEnd(SetInterface) - CUR CHAIN:%d State:%s IGNORE(loop.no_breaks)\n", chain, state);
      return S_OK;
    }
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::MediaEnd", u"CCoVxFile()::OnMediaEnd(SetInterface) - CUR CHAIN:%d State:%s\n",
                chain, state);
    Proxy_SetState(0.0, VX_SKIP_REST);
    return Proxy_MediaEnd(_bsName, _pSender, _nFlag);
  }
  if (!IsCurrentSource(_pSender)) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::MediaEnd",
                u"CCoVxFile()::OnMediaEnd(%s) - CHAIN:%d State:%s Wrong state/chain: VFW_E_ENUM_OUT_OF_SYNC\n", Str(_bsName),
                chain, state);
    return kHrOutOfSync;
  }
  // The chain's last frame has already ended the file: its end of media must not end it again.
  if (m_bEndHandled.exchange(false)) return S_OK;
  // Here the chain ran out by itself, so only the object's "loop" counts, not the out point's
  // mode. OnFileComplete may still switch if a "next" or "break" is set.
  const bool loop = PropsBoolGet(m_pXMLProps, u"loop", 0) != 0;
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::MediaEnd", loop ? u"CCoVxFile()::OnMediaEnd(%s) - CHAIN:%d EOS - LOOP\n"
                                                              : u"CCoVxFile()::OnMediaEnd(%s) - CHAIN:%d EOS - SEND EOS\n",
              Str(_bsName), chain);
  OnFileComplete(_bsName, _pSender, loop ? 1 : -1, 1);
  return S_OK;
}

STDMETHODIMP CCoVxFile::MediaFlush(BSTR _bsName, IUnknown* _pSender, INT _nFlag) {
  const HRESULT hr = Plugins_OnMediaFlush(_pSender, static_cast<ULONG>(_nFlag));
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFile::MediaFlush",
                u"WARNING !!! CCoVxFile(%ws)::Plugins_OnMediaFlush() - FAILED hr = %08X\n", PathShown_I(true).c_str(),
                static_cast<UINT>(hr));
    return hr;
  }
  // Queued frames belong to the time before the flush and must not come out after it.
  DeqFree(false);
  CComPtr<IUnknown> delay;
  if (SUCCEEDED(DelayPluginGet(&delay)))
    if (CComQIPtr<IVxPlugin> plugin{delay}) plugin->OnMediaFlush(0, _pSender, static_cast<ULONG>(_nFlag));
  // The plug-ins and the queue are already flushed at this point; only the output is spared, and
  // S_FALSE tells the caller so.
  if (PropsBoolGet(m_nodes.file, u"no_breaks", 0)) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::MediaFlush", u"CCoVxFile(%ws)::MediaFlush() - SKIP FLUSH (loop.no_breaks)\n",
                PathShown_I(true).c_str());
    return S_FALSE;
  }
  return Proxy_MediaFlush(PackerStream_I(), _pSender, _nFlag);
}

// ---- end of file, loop and gapless next ----

HRESULT CCoVxFile::OnFileComplete(LPCWSTR channel, IUnknown* chain, INT switchValue, INT flags) {
  // The sign carries the meaning: negative ends the file unless a "next" or "break" is waiting,
  // positive switches or loops. Zero has no meaning.
  if (switchValue == 0) {
    VX_ASSERT_TEXT_AT(kSource, false, "nSwitch != 0");
    return E_INVALIDARG;
  }
  if (!IsCurrentSource(chain)) return S_FALSE;  // an old chain's late end
  DeqFree(false);
  const std::u16string shown = PathShown_I(false);
  const LPCWSTR name = shown.c_str();
  HRESULT hr = Plugins_OnMediaEnd(chain, static_cast<ULONG>(switchValue));
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFile::OnFileComplete",
                u"WARNING !!! CCoVxFile(%ws)::Plugins_OnMediaEnd() - FAILED hr = %08X\n", name, static_cast<UINT>(hr));
    return hr;
  }
  CComPtr<IUnknown> delay;
  if (SUCCEEDED(DelayPluginGet(&delay)))
    if (CComQIPtr<IVxPlugin> plugin{delay}) plugin->OnMediaEnd(0, chain, static_cast<ULONG>(switchValue));

  XMLNodePtr next, brk;
  m_nodes.file.Peek()->ObjectValGetOrCreate(u"next", false, next);
  m_nodes.file.Peek()->ObjectValGetOrCreate(u"break", false, brk);
  // A waiting clip outranks the stop: even with -1, a "next" or "break" node leads to the switch
  // below.
  if (switchValue < 0 && next.IsEmpty() && brk.IsEmpty()) {
    hr = Proxy_MediaEnd(PackerStream_I(), chain, m_bInternalReceiver.load() ? flags : 0);
    // While the end has not reached the output, stopping would cut off what is still on its way,
    // so "eof_stop" does not act on the transition code.
    if (hr != kHrTransition && PropsBoolGet(m_pXMLProps, u"eof_stop", 0)) {
      // The receivers had the end already: the chain leaves without a second one.
      if (CComPtr<IVxObject_I> current = ChainGet(ChainCurrent())) current->SetInterface(nullptr, 1);
      Proxy_SetState(0.0, VX_PLAY);
      Packer_Close();
      __atomic_store_n(&m_eState, static_cast<LONG>(eVxS_Stopped), __ATOMIC_SEQ_CST);
      if (!m_bInternalReceiver.load())
        m_dblCurPos = FileRewind_I(chain, PropsDoubleGet(m_nodes.file, u"in_preroll", 0), -1.0, PlayRateGet());
    }
    FireEvent_I(u"EOF", u"stop");
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnFileComplete",
                u"CCoVxFile(%ws)::OnFileComplete(EOL) = %08X [FILE] - CHAIN:%d - Events_OnEvent() - DONE\n", name,
                static_cast<UINT>(hr), ChainCurrent() % 2);
    return hr;
  }
  // "break" goes before "next", the same order in which SwitchToNext_Int picks its settings, so
  // the event names the clip that will really play.
  const LPCWSTR param = !brk.IsEmpty() ? u"break" : !next.IsEmpty() ? u"next" : u"loop";
  FireEvent_I(u"EOF", param);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::OnFileComplete",
              u"CCoVxFile(%ws)::OnFileComplete(NEXT) [FILE] - CHAIN:%d - Events_OnEvent(EOF) - DONE\n", name,
              ChainCurrent() % 2);
  if (m_eSourceKind.load() < eVxFSK_ObjectRef) {
    hr = SwitchToNext_Int(true, 1);
    if (FAILED(hr)) return SwitchFailed_I(name, hr);
  } else {
    // These sources have no second chain to switch to: the same chain is sent back to its starting
    // point and plays on.
    m_dblCurPos = FileRewind_I(chain, PropsDoubleGet(m_nodes.file, u"in_preroll", 0), -1.0, PlayRateGet());
  }
  FireEvent_I(u"start", param);
  return S_OK;
}

// The next clip (or the loop's same clip) cannot play: the object ends here instead of starting it.
HRESULT CCoVxFile::SwitchFailed_I(LPCWSTR name, HRESULT hr) {
  VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFile::OnFileComplete",
              u"WARNING !!! CCoVxFile(%ws)::OnFileComplete() - SWITCH FAILED hr = %08X - STOP\n", name,
              static_cast<UINT>(hr));
  // "EOF" with "next", "break" or "loop" has already gone out, so this second event tells
  // listeners that no "start" will follow it.
  FireEvent_I(u"EOF", u"stop");
  return hr;
}

HRESULT CCoVxFile::SwitchToNext_Int(bool next, INT updateRequest) {
  // The counter only grows here; the logs reduce it modulo 2 to name one of two chains. From 4 to
  // 5 means from chain 0 to chain 1.
  const INT from = ChainCurrent();
  const LPCWSTR how = next ? u"NEXT" : u"SET";
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::SwitchToNext_Int", u"CCoVxFile()::SwitchToNext_Int(Next:%d %ws) [FILE] - CHAIN:%d->%d\n",
              next ? 1 : 0, next ? u"NEXT" : u"SET", from, from + 1);
  if (next) {
    {
      CRWSynchroLock lock(m_lockProps, true);
      CoXMLNode* file = m_nodes.file.Peek();
      XMLNodePtr settings;
      LPCWSTR which = u"break";
      if (!file->ObjectValGetOrCreate(which, false, settings) || settings.IsEmpty()) {
        which = u"next";
        settings.Release();
        file->ObjectValGetOrCreate(which, false, settings);
      }
      if (!settings.IsEmpty()) {
        // The waiting clip's settings replace the file's own and the node is then removed, so that
        // the clip is taken once. The path moves on into m_path and does not stay among the file's
        // properties.
        settings.Peek()->CopyTo(file, false, eVxUT_ClearDest);
        file->ObjectValRemove(which);
        m_path.Store(Text(m_nodes.file, u"path").c_str());
        XMLParse::PropsRemove(m_nodes.file, u"path");
      }
    }
    // The end of a file is handled on the chain's own thread, which must never wait for the object
    // lock: the client holding it may be stopping or closing the chain and waiting for this very
    // thread. It tries again while the object plays.
    HRESULT hr;
    // The property lock was released with the block above, so other threads can read the
    // properties while this one retries. Once the object no longer plays, a busy result is
    // returned as a failure.
    while ((hr = UpdateFile_I(from + 1, nullptr, false, -1.0, true, "SwitchToNext_Int", false)) == kHrBusy &&
           StateRead() > eVxS_Stopped)
      Sleep(1);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFile::SwitchToNext_Int",
                  u"WARNING !!! CCoVxFile()::SwitchToNext_Int(Next:%d %s) [FILE] UpdateFile_I() FAILED hr = 0x%08X\n", 1,
                  how, static_cast<UINT>(hr));
      // The old chain is still connected and current here, though the waiting clip's settings have
      // already been taken over.
      return hr;
    }
  }
  if (CComPtr<IVxObject_I> current = ChainGet(from)) {
    // Keeping the old connection open: a chain that would end its stream downstream would break
    // the gap-free hand-over.
    current->SetInterface(nullptr, 1);
    if (CComPtr<IVxFile> file = FileOf(current)) file->FilePlayStop(0.0);
  }
  // Counted up only after the new chain is prepared and the old one is detached and stopped.
  const INT to = ++m_nCurChain;
  CComPtr<IVxObject_I> chain = ChainGet(to);
  if (!chain) {
    const std::u16string name = PathShown_I(false);
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFile::SwitchToNext_Int",
                u"###Err### CCoVxFile()::SwitchToNext_Int(Next:%d %s) NEXT FILE[%ws] CLOSED !\n", to, how, name.c_str());
    return kHrWrongState;
  }
  if (StateRead() > eVxS_Stopped) {
    CComPtr<IVxFile> file = FileOf(chain);
    const HRESULT hr = file ? file->FilePlayStart() : E_NOINTERFACE;
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxFile::SwitchToNext_Int",
                  u"WARNING !!! CCoVxFile()::SwitchToNext_Int(Next:%d %s) qpVxFile->FilePlayStart() FAILED hr = 0x%08X\n",
                  next ? 1 : 0, how, static_cast<UINT>(hr));
      return hr;
    }
  }
  // The remembered time belongs to the old chain and must not be taken for one of the new chain's.
  LastFrameClear_I();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::SwitchToNext_Int",
              u"CCoVxFile()::SwitchToNext_Int(Next:%d %s) [FILE] SET PACKER - CHAIN:%d->%d\n", next ? 1 : 0, how, from, to);
  const std::u16string path = m_path.Copy();
  // The packer must accept the new chain, and both marks must be set, before SetInterface connects
  // it. Its first frame may arrive at once and would otherwise be refused as a wrong sender or
  // meet the old chain's end mark.
  PackerSet_(1, GetUnknown(), chain, CComBSTR(path.c_str()));
  m_nUpdateOpposite = updateRequest;
  m_bEndHandled = false;
  chain->SetInterface(GetUnknown(), 0);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxFile::SwitchToNext_Int",
              u"CCoVxFile()::SwitchToNext_Int(Next:%d %s) [FILE] CONNECT - CHAIN:%d->%d\n", next ? 1 : 0, how, from, to);
  return S_OK;
}

double CCoVxFile::FileRewind_I(IUnknown* chain, double preroll, double start, double rate) {
  CComPtr<IVxFile> file = FileOf(chain);
  if (!file) {
    VX_ASSERT_TEXT_AT(kSource, false, "qpVxFile");
    return 0.0;
  }
  CRWSynchroLock lock(m_lockProps, false);
  XMLNodePtr node;
  // With a "next" clip waiting, its points and duration are used, not those of the current file.
  m_nodes.file.Peek()->ObjectValGetOrCreate(u"next", false, node);
  if (node.IsEmpty()) node = m_nodes.file;
  const double in = PropsDoubleGet(node, u"in", 0);
  const double out = PropsDoubleGet(node, u"out", 0);
  double position = in;
  double result = in;
  // A start is used only beyond the in point. With in 5, a start of 8 gives 8, while 3 or -1 gives
  // 5.
  if (rate >= 0 || start >= 0) {
    position = result = start > 0 && start > in ? start : in;
  } else if (out > 0 && out > in) {
    position = result = out;
  } else {
    // Reverse without an out point: the chain is given a negative position, while the caller gets
    // the duration, so that its current position is a real time in the file.
    position = -0.001;
    result = PropsDoubleGet(node, u"duration", 0);
  }
  // Only the size of the preroll counts; its sign is dropped.
  file->FilePosSet(position, std::fabs(preroll));
  return result;
}
