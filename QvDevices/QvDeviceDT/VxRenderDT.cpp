/*
 * Moves frames from the render queue to one DekTec output channel across three threads.
 * Render_Frame parks a frame under m_csSlot, the kit's callback takes it in OnNewFrame, makes it
 * playable and fills the card, and a switch thread rebuilds the matrix when the standard changes.
 * Start, switch and failure paths share one sequence: stop and reset the matrix, set the port's IO
 * standard, configure, arm the lead, start. m_bSwitchAllowed gates the switch thread, so it is
 * raised before the matrix starts and dropped before anything is torn down. The channel lock is
 * held from Render_Start until Render_Stop or a failed start.
 */
#include "VxRenderDT.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "DTHelpers.h"
#include "Helpers/VxStat.h"
#include "XML/XMLProps.h"

using namespace DtKit;

namespace {

constexpr const char* kSource = "QvDevices\\QvDeviceDT\\VxRenderDT";
// Upper bound on how long Render_Frame blocks when the card stops taking frames.
constexpr DWORD kFrameTakenWaitMs = 1000;

// Pixel formats that reach the card's rows without conversion; both are 8-bit 4:2:2 with the same
// byte order.
bool CardFourCC(eQvCC fcc) { return fcc == eQvCC_HDYC || fcc == eQvCC_UYVY; }

// Every start begins on this one format, whatever the caller's record holds. A first frame in
// another standard then reaches SetDeviceAVFormat, which switches the card.
VX_AV_PROPS StartFormat() {
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_NTSC;
  props.vidProps.fccType = eQvCC_UYVY;
  VidPropsRowBytesFix(&props.vidProps, false, true);
  props.audProps = VX_AUD_PROPS{4, 48000, 32, 0};
  return props;
}

}  // namespace

VxRenderDT::VxRenderDT() : m_pAudio(new VxAudioBuffer2()) {
  InitializeCriticalSection(&m_csSlot);
  // Manual-reset and initially signalled: the slot is empty, so the first Render_Frame goes
  // through without waiting.
  m_hFrameTaken = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

VxRenderDT::~VxRenderDT() {
  VX_TRACE_AT(kSource, eVxLL_Info, "VxRenderDT::~VxRenderDT", u"Destructor called");
  if (GetState() > eVxWS_Open) Render_Stop();
  // The switch thread and the matrix both use the slot, the event and the device, so they end
  // before any of these is released.
  m_Switch.Join();
  m_Matrix.Stop();
  m_Matrix.Reset();
  StateSet(eVxWS_Closed);
  if (m_Device.IsAttached()) m_Device.Detach();
  m_cpPending.Release();
  m_cpLent.Release();
  if (m_hFrameTaken) CloseHandle(m_hFrameTaken);
  DeleteCriticalSection(&m_csSlot);
}

void VxRenderDT::ChannelSet(long long serial, int port, int channelIndex) {
  m_nSerial = serial;
  m_nPort = port;
  m_nChannel = channelIndex;
  std::snprintf(m_szKitName, sizeof(m_szKitName), "DT %lld", serial);
}

int VxRenderDT::EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<VxRenderDT>* map) {
  return DTHelpers::EnumChannels(node, map, DTAPI_CHAN_OUTPUT, "VxRenderDT::EnumDevicesXML", u"output");
}

// Offers three pixel formats, all in the standard currently recorded; a custom one is listed as
// NTSC. v210 is offered although FramePlayable converts it before it reaches the card.
bool VxRenderDT::EnumVideoFormats(CSimpleArray<VX_VID_PROPS>* formats) {
  if (!formats) return false;
  eVxVideoFormat format = GetAVProps().vidProps.eVideoFormat;
  if (format == eVxVF_Custom) format = eVxVF_NTSC;
  for (eQvCC fcc : {eQvCC_HDYC, eQvCC_UYVY, eQvCC_v210}) {
    VX_VID_PROPS props{};
    props.eVideoFormat = format;
    props.fccType = fcc;
    VidPropsRowBytesFix(&props, false, true);
    formats->Add(props);
  }
  return true;
}

BSTR VxRenderDT::GetProps(LPCWSTR) { return SysAllocString(u""); }

// A non-empty m_apLocker means this object holds the channel itself, which does not count as busy;
// only then is the holder lookup skipped.
bool VxRenderDT::IsBusy() { return m_apLocker.IsEmpty() && !DTHelpers::ChannelHolder(m_nSerial, m_nChannel).empty(); }

// Refuses a channel that another process (or another output object) plays out on; a running worker
// stays running.
HRESULT VxRenderDT::Render_Open(IVxNode*) {
  CAutoCS lock(WorkerLock());
  if (IsBusy()) return ChannelBusy("VxRenderDT::Render_Open");
  if (GetState() < eVxWS_Running) StateSet(eVxWS_Open);
  return S_OK;
}

HRESULT VxRenderDT::ChannelBusy(const char* function) {
  VX_TRACE_AT(kSource, eVxLL_Error, function, u"###Err### VxRenderDT::RenderStart(%hs, Ch:%d) - DEVICE(CHANNEL) BUSY\n",
              m_szKitName, m_nChannel);
  // The lookup comes after the refusal, so the holder may be gone by now; the text below then
  // stands in for its name.
  std::u16string holder = DTHelpers::ChannelHolder(m_nSerial, m_nChannel);
  if (holder.empty()) holder = u"a process that has let it go meanwhile";
  VX_TRACE_AT(kSource, eVxLL_Error, function, u"The output %hs Ch:%d is held by %ws", m_szKitName, m_nChannel,
              holder.c_str());
  HolderNote(holder.c_str());
  return kHrChannelInUse;
}

// A card tick left unfilled once the output played its first frame (as when its source went off
// air): one more "stat::skipped" in the output's settings, which the renderer's statistics show.
void VxRenderDT::TickUnfilled() {
  if (!m_bPlayed.load()) return;
  if (CComPtr<IVxNode> node = SettingsNode()) StatSetByPath(static_cast<CoXMLNode*>(node.p), u"stat::skipped", 1);
}

// A start counts its unfilled ticks from 0, from its first frame on.
void VxRenderDT::SkippedRestart() {
  m_bPlayed = false;
  if (CComPtr<IVxNode> node = SettingsNode())
    VxStat::StatIntSet(static_cast<CoXMLNode*>(node.p), u"stat::skipped", 0, true);
}

CComPtr<IVxNode> VxRenderDT::SettingsNode() {
  CComPtr<IVxNode> node;
  node.p = PropsNode().Get();  // a new reference, adopted
  return node;
}

void VxRenderDT::HolderNote(LPCWSTR holder) { ChannelHolderNote(SettingsNode(), holder); }

VX_AV_PROPS VxRenderDT::GetAVProps() { return m_Format.Get(); }

HRESULT VxRenderDT::ResetDefaultProperties() {
  if (GetState() > eVxWS_Open) Render_Stop();
  StateSet(eVxWS_Closed);
  return S_OK;
}

// Fills `suggestion` in both outcomes: with the request itself when it is playable, otherwise with
// HDYC in the same standard. An NTSC v210 request returns false and suggests NTSC HDYC, which is
// the format FramePlayable then converts to.
bool VxRenderDT::Render_IsFormatSupported(const VX_AV_PROPS* requested, VX_AV_PROPS* suggestion) {
  if (!requested) return false;
  VX_AV_PROPS wanted = *requested;
  // A custom format passes the test below only if this call resolves it to a named standard.
  if (wanted.vidProps.eVideoFormat == eVxVF_Custom) VidPropsRowBytesFix(&wanted.vidProps, false, true);
  if (suggestion) *suggestion = wanted;
  // v210 is 10-bit: the card's rows carry 8-bit 4:2:2, so such frames are converted as any other.
  if (CardFourCC(wanted.vidProps.fccType) && wanted.vidProps.eVideoFormat != eVxVF_Custom) return true;
  if (suggestion) {
    // Cleared first so that no size or row length of the refused format carries over; the helper
    // fills them from the standard and the pixel format.
    suggestion->vidProps = VX_VID_PROPS{};
    suggestion->vidProps.eVideoFormat = wanted.vidProps.eVideoFormat;
    suggestion->vidProps.fccType = eQvCC_HDYC;
    VidPropsRowBytesFix(&suggestion->vidProps, false, true);
    // No named standard could be kept, so the suggestion falls back to a fixed one that the card
    // can be switched to.
    if (suggestion->vidProps.eVideoFormat == eVxVF_Custom) {
      suggestion->vidProps.eVideoFormat = eVxVF_HD1080_24p;
      VidPropsRowBytesFix(&suggestion->vidProps, false, true);
    }
  }
  return false;
}

HRESULT VxRenderDT::StartFailed(bool detach) {
  m_bSwitchAllowed = false;
  m_Matrix.Stop();
  m_Matrix.Reset();
  // Detaching matters when the port could not be added: Render_Start adds the port only while the
  // device is unattached, so a device left attached would make the next start skip that step.
  if (detach && m_Device.IsAttached()) m_Device.Detach();
  m_apLocker.Release();  // the next start takes the channel afresh
  return E_FAIL;
}

HRESULT VxRenderDT::Render_Start(VX_AV_PROPS* props, IVxNode* node) {
  CAutoCS lock(WorkerLock());
  if (!props) return E_INVALIDARG;
  // A second start leaves the running output, its lock and the caller's record untouched.
  if (GetState() >= eVxWS_Running) return S_FALSE;
  // Comes first because SkippedRestart, HolderNote and LeadArm all reach the settings through this
  // node.
  PropsNode().Set(node);
  SkippedRestart();
  CAutoObj<DTLocker> locker;
  // Nothing has been taken yet when this fails, so the refusal needs no StartFailed.
  if (FAILED(DTHelpers::ChannelLock(m_nSerial, m_nChannel, &locker))) return ChannelBusy("VxRenderDT::Render_Start");
  m_apLocker.Assign(locker);
  HolderNote(nullptr);
  const VX_AV_PROPS start = StartFormat();
  m_Format.Set(start);
  *props = start;
  VX_ASSERT_TEXT_AT(kSource, m_nSerial >= 0, "m_nSerial >= 0");
  // Render_Stop leaves the device attached, so a restart reuses both the attachment and the port.
  if (!m_Device.IsAttached()) {
    if (m_Device.AttachToSerial(m_nSerial) != DTAPI_OK) {
      VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::Render_Start", u"Failed to attach device!");
      return StartFailed(false);
    }
    if (m_Port.AddPhysicalPort(&m_Device, m_nPort, 0, 0) != DTAPI_OK) {
      VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::Render_Start", u"Failed to add physical port!");
      return StartFailed(true);
    }
  }
  int value = -1, subValue = -1;
  if (DtapiVidStd2IoStd(DTHelpers::VxVidFormat2VidStd(start.vidProps.eVideoFormat), value, subValue) != DTAPI_OK)
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::Render_Start", u"Failed to deduce IO-STD from video standard");
  m_Matrix.Stop();
  m_Matrix.Reset();
  if (m_Device.SetIoConfig(m_nPort, DTAPI_IOCONFIG_IOSTD, value, subValue, -1, -1) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::Render_Start", u"Failed to apply IO-STD for port");
    return StartFailed(false);
  }
  if (FAILED(ConfigureMatrix())) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::Render_Start", u"Failed to configure matrix!");
    return StartFailed(false);
  }
  // Set before the matrix starts: a callback may come at once, and with the flag down
  // SetDeviceAVFormat refuses a frame of another standard.
  m_bSwitchAllowed = true;
  LeadArm();
  if (m_Matrix.Start() != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::Render_Start", u"Failed to start matrix process!");
    return StartFailed(false);
  }
  StateSet(eVxWS_Running);
  return S_OK;
}

// Sets up row 0 as the single output row and registers the callback; both callers reset the matrix
// first. The timing query at the end is only logged, so its failure does not fail the call.
HRESULT VxRenderDT::ConfigureMatrix() {
  if (m_Matrix.AttachRowToOutput(0, m_Port, 0) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::ConfigureMatrix", u"Failed to attach row to output!");
    return E_FAIL;
  }
  if (m_Matrix.SetRowConfig(0, DTHelpers::RowConfig(true)) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::ConfigureMatrix", u"Failed set output row %d config", 0);
    return E_FAIL;
  }
  if (m_Matrix.AddMatrixCbFunc(&VxRenderDT::OnNewFrameStatic, this) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::ConfigureMatrix", u"Failed to register callback function");
    return E_FAIL;
  }
  double time = 0;
  int delay = 0;
  if (m_Matrix.GetDefaultCallbackTiming(time, delay) == DTAPI_OK)
    VX_TRACE_AT(kSource, eVxLL_Info, "VxRenderDT::ConfigureMatrix",
                u"Time for callback: %.1f. Default end-to-end delay = %d Frames", time, delay);
  else
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::ConfigureMatrix",
                u"Unable to get default time for callback and end-to-end delay");
  return S_OK;
}

HRESULT VxRenderDT::Render_Stop() {
  if (GetState() < eVxWS_Running) return S_FALSE;
  // Dropped before the join, so that later callbacks are refused a switch.
  m_bSwitchAllowed = false;
  m_Switch.Join();
  m_Matrix.Stop();
  m_Switch.Join();  // a callback may have started one just before the stop
  m_Matrix.Reset();
  // The card may read this picture until the matrix has stopped, so the reference is let go only
  // here.
  m_cpLent.Release();
  m_pAudio->Reset(true);
  m_apLocker.Release();
  StateSet(eVxWS_Open);
  return S_OK;
}

HRESULT VxRenderDT::Render_Frame(IQvFrame* frame, IVxNode*) {
  if (!frame) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderDT::Render_Frame", u"VxRenderDT::Render_Frame Invalid frame passed!\n");
    return E_INVALIDARG;
  }
  // The result is not looked at: after a timeout the call goes on and the new frame replaces the
  // one still parked, so a stalled card slows the queue but does not hang it.
  WaitForSingleObject(m_hFrameTaken, kFrameTakenWaitMs);
  // Declared outside the locked block so that the replaced frame is released after m_csSlot is
  // left, and the kit's thread does not wait for that release.
  CComPtr<IQvFrame> replaced;
  {
    CAutoCS lock(&m_csSlot);
    if (m_cpPending.p != frame) {
      replaced.Attach(m_cpPending.Detach());
      m_cpPending = frame;
    }
    // Reset under the same lock as PendingTake's SetEvent, so the event and the slot change
    // together.
    ResetEvent(m_hFrameTaken);
  }
  return S_OK;
}

void VxRenderDT::OnNewFrameStatic(void* context, DtMxData* data) {
  // Row 0 is the one ConfigureMatrix attached to the output.
  if (!context || !data || data->m_Rows.empty() || !data->m_Rows[0]) return;
  static_cast<VxRenderDT*>(context)->OnNewFrame(*data->m_Rows[0]);
}

void VxRenderDT::LeadArm() {
  const CComPtr<IVxNode> node = SettingsNode();
  CoXMLNode* root = node ? CoXMLNode::FromUnknown(node) : nullptr;
  // With "input.buffers" at 4 the first live frame waits 3 ticks; at 1, 0 or with no settings
  // there is no lead.
  m_nLeadTicks = root ? std::max(0, XMLParse::PropsIntGet(root, u"input.buffers", 0) - 1) : 0;
}

// With a lead of 3, three ticks that find a live frame return false and count down to 0, and the
// fourth takes the frame. OnNewFrame returns early on the held ticks, so they are not counted as
// skipped.
bool VxRenderDT::PendingDue() {
  if (m_nLeadTicks.load() <= 0) return true;
  CAutoCS lock(&m_csSlot);
  if (!m_cpPending) return true;  // nothing to play yet: the lead starts with the first frame
  VX_TIME time{};
  m_cpPending->QvTimeGet(&time);
  VX_AV_PROPS props{};
  m_cpPending->QvAVPropsGet(&props, nullptr);
  VidPropsRowBytesFix(&props.vidProps, false, true);
  // A frame that switches the card goes at once: the lead is made on the standard it plays.
  if (!(time.eFFlags & eQvF_Live) || props.vidProps.eVideoFormat != GetAVProps().vidProps.eVideoFormat) {
    // Ends the lead for the frames that follow as well, until LeadArm sets it again.
    m_nLeadTicks = 0;
    return true;
  }
  --m_nLeadTicks;
  return false;
}

CComPtr<IQvFrame> VxRenderDT::PendingTake() {
  CComPtr<IQvFrame> frame;
  CAutoCS lock(&m_csSlot);
  frame.Attach(m_cpPending.Detach());
  // Signalled even when the slot was empty; either way Render_Frame may park the next frame.
  SetEvent(m_hFrameTaken);
  return frame;
}

CComPtr<IQvFrame> VxRenderDT::FramePlayable(IQvFrame* frame, VX_AV_PROPS* played) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  // A negative sample size marks float samples; the sign is dropped in this local record only.
  if (props.audProps.nBitsPerSample < 0) props.audProps.nBitsPerSample = -props.audProps.nBitsPerSample;
  VidPropsRowBytesFix(&props.vidProps, false, true);
  CComPtr<IQvFrame> out(frame);
  // Also writes the format to play into `played`, which is the conversion target when the answer
  // is false.
  if (Render_IsFormatSupported(&props, played)) return out;
  VX_TIME time{};
  frame->QvTimeGet(&time);
  time.eFFlags = static_cast<eVxFrameFlags>((time.eFFlags & ~0x30) | eQvF_Break);
  // Changes the source frame's own time record before the conversion, so the flags are in place
  // when QvConvert reads the frame.
  frame->QvTimeSet(&time);
  CComPtr<IQvFrame> converted;
  if (FAILED(frame->QvConvert(played, &converted)) || !converted) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderDT::OnNewFrame", u"Failed to convert frame!");
    *played = props;
    // The unconverted frame goes back with its own format in `played`, so the two still match.
    return out;
  }
  return converted;
}

HRESULT VxRenderDT::SetDeviceAVFormat(const VX_AV_PROPS& played) {
  VX_ASSERT_TEXT_AT(kSource, m_Device.IsAttached(), "m_Device.IsAttached()");
  const int vidStd = DTHelpers::VxVidFormat2VidStd(played.vidProps.eVideoFormat);
  if (vidStd < 0) {
    VX_TRACE_AT(kSource, eVxLL_Info, "VxRenderDT::SetDeviceAVFormat", u"No respective DekTec format for VxVideoFormat");
    return E_FAIL;
  }
  // Only the standard decides on a switch. A change of pixel format or sound alone updates the
  // record and returns S_FALSE, and the frame is played on the running matrix.
  const bool same = GetAVProps().vidProps.eVideoFormat == played.vidProps.eVideoFormat;
  if (!same && !m_bSwitchAllowed) return E_FAIL;  // output is stopping
  // Recorded before the switch starts: once the matrix is back, frames of the new standard compare
  // as equal and do not start another switch.
  m_Format.Set(played);
  if (same) return S_FALSE;
  int value = -1, subValue = -1;
  if (DtapiVidStd2IoStd(vidStd, value, subValue) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::SetDeviceAVFormat",
                u"Failed to deduce IO-STD from video and link standard");
    return E_FAIL;
  }
  // SwitchRun stops the matrix that is delivering this very callback, so it runs on a thread of
  // its own; the two values are captured by copy because this call returns first.
  m_Switch.Start([this, value, subValue] { SwitchRun(value, subValue); });
  return S_OK;
}

// Has no caller to report to, so each failure is logged and the sequence goes on.
void VxRenderDT::SwitchRun(int value, int subValue) {
  m_Matrix.Stop();
  m_Matrix.Reset();
  if (m_Device.SetIoConfig(m_nPort, DTAPI_IOCONFIG_IOSTD, value, subValue, -1, -1) != DTAPI_OK)
    VX_TRACE_AT(kSource, eVxLL_Info, "VxRenderDT::SwitchRun", u"Failed to set OI config!");
  if (FAILED(ConfigureMatrix())) VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::SwitchRun", u"Failed to configure matrix!");
  // Armed while the matrix is stopped, so no callback counts the lead down before it is complete.
  LeadArm();
  if (m_Matrix.Start() != DTAPI_OK) VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderDT::SwitchRun", u"Failed to restart matrix!");
}

void VxRenderDT::OnNewFrame(DtMxFrame& kitFrame) {
  // The card has its own buffers back: the picture it played last is free.
  m_cpLent.Release();
  // The last callbacks of a matrix being switched leave the parked frame for the new standard.
  if (m_Switch.Running() || !PendingDue()) return;
  CComPtr<IQvFrame> frame = PendingTake();
  if (!frame) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderDT::OnNewFrame", u"Failed to get next frame!");
    TickUnfilled();
    return;
  }
  VX_AV_PROPS played{};
  CComPtr<IQvFrame> playable = FramePlayable(frame, &played);
  const HRESULT hr = SetDeviceAVFormat(played);
  if (hr == S_OK) {
    VX_TRACE_AT(kSource, eVxLL_Info, "VxRenderDT::OnNewFrame", u"Warning: video format changed!");
    // The frame that caused the switch is not played; the next one parked is the first in the new
    // standard.
    return;
  }
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderDT::OnNewFrame", u"Failed to change video format");
    return;
  }
  FillCard(kitFrame, playable, played);
}

void VxRenderDT::FillCard(DtMxFrame& kitFrame, IQvFrame* frame, const VX_AV_PROPS& played) {
  // Leaves before m_bPlayed is set, so an invalid kit frame does not count as the first one
  // played.
  if (kitFrame.m_Status.m_Invalid != 0) return;
  if (kitFrame.m_Status.m_NumDropped > 0)
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderDT::OnNewFrame", u"[%lld] #skipped frames=%d",
                kitFrame.m_Status.m_Timestamp, kitFrame.m_Status.m_NumDropped);
  QV_FRAME_INFO info{};
  VX_ASSERT_TEXT_AT(kSource, frame, "cpFrameOut");
  if (!frame || FAILED(frame->QvAllGet(&info))) return;
  VX_ASSERT_TEXT_AT(kSource, info.lpVideo && info.cbVideo && info.lpAudio && info.cbAudio,
                    "frInfo.lpVideo && frInfo.cbVideo && frInfo.lpAudio && frInfo.cbAudio");
  // From here on, ticks without a frame count as skipped.
  m_bPlayed = true;
  const BYTE* picture = reinterpret_cast<const BYTE*>(info.lpVideo);
  // When lending succeeds the card reads the picture from the frame's own memory, so m_cpLent
  // keeps the frame alive until the next callback; otherwise the picture is copied and no
  // reference is needed.
  if (DTHelpers::LendOutputVideo(kitFrame.m_Video, picture, info.cbVideo, &played.vidProps))
    m_cpLent = frame;
  else
    DTHelpers::CombineOutputVideo(kitFrame.m_Video, picture, info.cbVideo, &played.vidProps);
  // The sound as the frame holds it: the played record's sample size is made positive for the
  // format test, while float samples stay float.
  DTHelpers::CombineOutputAudio(kitFrame.m_Audio, reinterpret_cast<const BYTE*>(info.lpAudio),
                                static_cast<LONG>(info.cbAudio), &info.avProps.audProps, m_pAudio);
}
