// One frame played out: restart on a new format, lock a slot, picture, audio, timecode, captions
// and ancillary lines into it, hand it back and re-arm the relay watchdog.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <cstdlib>
#include <cstring>

#include "Base/VxVideoFormat.h"
#include "Video/VxConverter.h"
#include "QvRendererDC.h"
#include "QvRendererDCLog.h"
#include "Devices/VxFormats.h"

namespace {

constexpr const char* kRun = "DCRender::RunThread";
// 720 pixels by 487 lines at two bytes per pixel, 701280 bytes.
constexpr ULONG kNtscSlotBytes = 720 * 487 * 2;
constexpr ULONG kSlotsCount = 0x1000005;
constexpr ULONG kSlotsDropped = 0x1000006;
constexpr ULONG kGenlockStatus = 0x2000007;

bool IsSDFormat(LONG format) {
  return format == eVxVF_NTSC || format == eVxVF_NTSC_2398 || format == eVxVF_NTSC_16x9 || format == eVxVF_PAL ||
         format == eVxVF_PAL_16x9;
}

// The frame's format as the slot takes it: custom as PAL, SD with its fixed field order.
VX_AV_PROPS SlotProps(VX_AV_PROPS props) {
  // Normalising is repeated after a custom format becomes PAL, because the first pass worked on
  // the custom values.
  DCHelper::OutputPropsNormalise(&props.vidProps);
  if (props.vidProps.eVideoFormat == eVxVF_Custom) {
    props.vidProps.eVideoFormat = eVxVF_PAL;
    DCHelper::OutputPropsNormalise(&props.vidProps);
  }
  // The format is read once, so the tests below see the value from before 23.98 NTSC is renamed to
  // plain NTSC.
  const LONG format = props.vidProps.eVideoFormat;
  if (format == eVxVF_NTSC_2398) props.vidProps.eVideoFormat = eVxVF_NTSC;
  if (format == eVxVF_NTSC || format == eVxVF_NTSC_2398 || format == eVxVF_NTSC_16x9)
    props.vidProps.eInterlace = eVxI_Field2First;
  if (format == eVxVF_PAL || format == eVxVF_PAL_16x9) props.vidProps.eInterlace = eVxI_Field1First;
  return props;
}

// The last line of a 487-line NTSC slot, black.
void NtscLastLineBlack(BYTE* buffer, ULONG size) {
  // The exact size is what identifies the 487-line layout; a buffer of another size has no such
  // line at this place and is left alone.
  if (size != kNtscSlotBytes) return;
  const INT black = VxConverter::RGB2YUV(eQvCC_UYVY, 0);
  // Line index 486 starts at byte 699840, and its 1440 bytes end exactly at 701280. Each four-byte
  // step writes one UYVY group, which covers two pixels.
  BYTE* line = buffer + 720 * 486 * 2;
  for (int i = 0; i < 720 * 2; i += 4) std::memcpy(line + i, &black, 4);
}

}  // namespace

namespace DCAudioOut {

// Puts the frame's audio into the carried-over buffer, fills any shortage with silence and points
// the slot's channels at the result. Returns the samples offered per channel. They stay in the
// buffer, so the caller must embed them first and then remove that number.
LONG PrepareSlotAudio(DCRenderAudio& audio, const VX_AUD_PROPS& f, const BYTE* data, LONG size, LONG n) {
  audio.format = DC_AF_16BITS;
  audio.blockSize = VHD_GetBlockSize(DC_AF_16BITS, VHD_AM_MONO);
  VX_AUD_PROPS slot{};
  slot.nSamplesPerSec = 48000;
  slot.nBitsPerSample = 16;
  // An odd channel count is rounded up to a pair and the result is held between 2 and 16: 1 gives
  // 2, 3 gives 4, 6 stays 6 and 20 gives 16.
  slot.nChannels = std::clamp<LONG>((f.nChannels + 1) & ~1, 2, 16);
  audio.buffer.FormatSet(&slot);
  // Null data with a positive size asks for that many bytes of silence in the source format, which
  // is how SlotAudio uses it on its second try.
  if (data)
    audio.buffer.PutAudio(&f, data, size);
  else if (FormatAudIsValid(f) && size > 0)
    audio.buffer.PutAudio(&f, std::vector<BYTE>(static_cast<size_t>(size), 0).data(), size);
  const LONG held = audio.buffer.SamplesGet();
  // With 1500 samples held and 1920 wanted, silence for 420 is appended. An invalid source format
  // cannot be converted to bytes, so then the slot simply gets fewer samples.
  if (held < n && FormatAudIsValid(f)) {
    const LONG missing = audio.buffer.BytesNeeded(&f, n - held);
    audio.buffer.PutAudio(&f, std::vector<BYTE>(static_cast<size_t>(missing), 0).data(), missing);
  }
  // Surplus waits for the next frame: with 2000 held and 1920 wanted, 80 remain.
  const LONG taken = std::min(n, audio.buffer.SamplesGet());
  // All channels are cleared first, since the record is reused and an earlier frame may have
  // filled more of them.
  for (auto& group : audio.info.pAudioGroups)
    for (auto& channel : group.pAudioChannels) channel = DC_AUDIO_CHANNEL{};
  for (int c = 0; c < slot.nChannels && c < 16; ++c) {
    // Channels are stored in groups of four, so channel 5 is entry 1 of group 1.
    DC_AUDIO_CHANNEL& channel = audio.info.pAudioGroups[c / 4].pAudioChannels[c % 4];
    channel.Mode = VHD_AM_MONO;
    channel.BufferFormat = audio.format;
    channel.DataSize = static_cast<ULONG>(taken) * audio.blockSize;
    channel.pData = audio.buffer.ChannelPtr(c, 0);
  }
  return taken;
}

}  // namespace DCAudioOut

// Takes over the caller's reference to `node`: Attach adds none, and the reference is released on
// every return path, including the one for a null frame. The worker lock is declared first and so
// is released last, after the node.
HRESULT QvRendererDC::Render_Frame(IQvFrame* frame, IVxNode* node) {
  CAutoCS lock(WorkerLock());
  CComPtr<IVxNode> held;
  held.Attach(node);
  if (!frame) return E_INVALIDARG;
  QV_FRAME_INFO info{};
  frame->QvAllGet(&info);
  DCR_TRACE(kRun, u"avProps.vidProps.eVideoFormat:%d, m_avProps.vidProps.eVideoFormat:%d",
            info.avProps.vidProps.eVideoFormat, AVProps().vidProps.eVideoFormat);
  // A custom frame is compared as the PAL output it started.
  const LONG frameFormat =
      info.avProps.vidProps.eVideoFormat == eVxVF_Custom ? eVxVF_PAL : info.avProps.vidProps.eVideoFormat;
  // A different format restarts the output with this frame, and the call ends there without
  // filling a slot itself.
  if (frameFormat != AVProps().vidProps.eVideoFormat) {
    StateSet(eVxWS_Open);
    return StartOutput(&info.avProps, frame);
  }
  // The samples are overwritten rather than dropped, so a paused frame still brings its usual
  // amount of audio to SlotAudio. The flag test compares against the whole mask, so all of its
  // bits must be set.
  if ((info.mTime.eFFlags & eQvF_Pause) == eQvF_Pause && info.lpAudio && info.cbAudio)
    std::memset(reinterpret_cast<BYTE*>(info.lpAudio), 0, info.cbAudio);
  // On a 10-bit output every picture goes as 10-bit planes: an 8-bit copy into that layout is garbage.
  DCLockedPlanes planes;
  if (TenBitOutput() && !PlanesLock(frame, info, planes)) {
    StateSet(eVxWS_Open);
    return StartOutput(&info.avProps, frame);
  }
  // A frame without a picture ends before a slot is locked, so there is nothing to hand back. A
  // video size of 1 counts as empty.
  if ((info.cbVideo <= 1 || !info.lpVideo) && !planes.locked) return S_OK;
  // The adjusted properties are a copy; `info` keeps the frame's own values, which the plane and
  // audio steps still read.
  const VX_AV_PROPS props = SlotProps(info.avProps);

  HANDLE slot = nullptr;
  if (ULONG status = VHD_LockSlotHandle(m_hStream, &slot)) {
    // A timeout drops this frame and reports success, so the caller goes on with the next one.
    // Other lock errors are returned.
    if (status == DC_STATUS_TIMEOUT) {
      DCR_WARN(kRun, u"DCRender::RunThread - VHD_LockSlotHandle() TIMEOUT\n");
      return S_OK;
    }
    DCR_ERROR(kRun, u"DCRender::RunThread - VHD_LockSlotHandle() FAILED uRes = %d (%ws)\n", status,
              DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  const HRESULT hr = SlotFill(slot, frame, info, props, planes);
  const ULONG unlocked = VHD_UnlockSlotHandle(slot);  // also after a failed fill: a lost slot shrinks the queue
  DCR_TRACE(kRun, u"VHD_UnlockSlotHandle(), ulRes=%d", unlocked);
  if (hr != S_OK) return hr;
  SlotStatistics(info);
  // Reached only after a slot was filled. Skipped frames, timeouts and failed fills do not re-arm
  // the watchdog, so it can run out when pictures stop.
  VHD_RearmWatchdog(m_hBoard);
  return S_OK;
}

// Fills one picture buffer of a locked slot. `index` selects the buffer; `eye` is -1 for a single
// stream, and 0 or 1 for the two pictures of a dual one.
HRESULT QvRendererDC::SlotPicture(HANDLE slot, ULONG index, const QV_FRAME_INFO& info, const VX_VID_PROPS& props,
                                  int eye, DCLockedPlanes& planes) {
  BYTE* buffer = nullptr;
  ULONG size = 0;
  if (ULONG status = VHD_GetSlotBuffer(slot, index, &buffer, &size)) {
    DCR_ERROR(kRun, u"DCRender::RunThread - VHD_GetSlotBuffer() FAILED uRes = %d (%ws)\n", status,
              DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  // Locked planes take precedence over the packed copy and are written to buffer 0 only.
  if (planes.locked) return index == 0 ? SlotPlanes(buffer, size, planes, info.avProps.vidProps) : S_OK;
  if (TenBitOutput()) return S_OK;  // a picture that could not be locked leaves the slot as it was
  // Done before the copy, so a picture that does reach the last line replaces the black, while a
  // 486-line picture leaves it in place.
  if (index == 0) NtscLastLineBlack(buffer, size);
  DCHelper::SEH_CopyToDC(&props, reinterpret_cast<const BYTE*>(info.lpVideo), buffer, size,
                         KeyingMode() != eDCKeying::Disabled, eye);
  return S_OK;
}

// The picture comes first because its failure ends the fill. Problems with audio, timecode,
// captions or ancillary lines do not change the result, so they do not cost the frame its picture.
HRESULT QvRendererDC::SlotFill(HANDLE slot, IQvFrame* frame, const QV_FRAME_INFO& info, const VX_AV_PROPS& props,
                               DCLockedPlanes& planes) {
  if (HRESULT hr = SlotPicture(slot, 0, info, props.vidProps, m_bDualStream ? 0 : -1, planes); hr != S_OK) return hr;
  if (m_bDualStream)
    if (HRESULT hr = SlotPicture(slot, 1, info, AVProps().vidProps, 1, planes); FAILED(hr)) return hr;
  // As with video, a size of 1 counts as empty. No audio is embedded either while
  // m_cbAudioPerChannel is zero.
  if (info.cbAudio > 1 && info.lpAudio && m_cbAudioPerChannel) SlotAudio(slot, info);
  UpdateSlotTC(slot, info.mTime, TimecodeType(props.vidProps.eVideoFormat));
  if (PropBool(u"output.vanc", false)) {
    InsertCaptions(slot, m_eVStandard, frame);
    InsertAncLines(slot, frame);
  }
  return S_OK;
}

void QvRendererDC::SlotAudio(HANDLE slot, const QV_FRAME_INFO& info) {
  ULONG slots = 0;
  VHD_GetStreamProperty(m_hStream, kSlotsCount, &slots);
  // The slot count goes into the calculation because some rates do not divide evenly: 48000 Hz at
  // 30000/1001 frames per second is 1601.6 samples a frame, so the number has to vary from slot to
  // slot.
  const LONG n = static_cast<LONG>(VHD_GetNbSamples(m_eVStandard, m_nClockDivisor, 0, slots));
  const VX_AUD_PROPS& f = info.avProps.audProps;
  LONG taken = DCAudioOut::PrepareSlotAudio(m_audio, f, reinterpret_cast<const BYTE*>(info.lpAudio),
                                            static_cast<LONG>(info.cbAudio), n);
  ULONG status = VHD_SlotEmbedAudio(slot, &m_audio.info);
  if (!status) {
    DCR_TRACE(kRun, u"DCCapture::RunThread - VHD_SlotEmbedAudio() Receive:%d Need:%d (%d)\n", taken,
              info.lAudioSamples, n);
  } else {
    DCR_WARN(kRun,
             u"DCCapture::RunThread - VHD_SlotEmbedAudio(PutData) Receive:%d Need:%d (%d) FAILED uRes = %d (%ws) "
             u"Extra:%d\n",
             taken, info.lAudioSamples, n, status, DCHelper::ErrorText(status), n - taken);
    // The second try adds silence for the samples still missing. If the first already reached n,
    // the addition is 0 bytes and the same audio is offered again.
    const LONG silence = FormatAudIsValid(f) ? m_audio.buffer.BytesNeeded(&f, n - taken) : 0;
    taken = DCAudioOut::PrepareSlotAudio(m_audio, f, nullptr, silence, n);
    if ((status = VHD_SlotEmbedAudio(slot, &m_audio.info)))
      DCR_ERROR(kRun,
                u"DCCapture::RunThread - VHD_SlotEmbedAudio(PutData) Receive:%d Need:%d (%d) FAILED uRes = %d (%ws) "
                u"Extra:%d\n",
                taken, info.lAudioSamples, n, status, DCHelper::ErrorText(status), n - taken);
  }
  // Removal must follow embedding, because the channel pointers lead into this buffer. It also
  // happens when both tries failed; otherwise the unsent audio would pile up and delay later
  // frames.
  const LONG removed = m_audio.buffer.RemoveAudio(taken);
  VX_ASSERT_TEXT_AT(DCRLog::kSource, removed == taken, "nRemove == _nSamples");
  VX_ASSERT_TEXT_AT(DCRLog::kSource, m_audio.buffer.SamplesGet() >= 0, "lRest >= 0");
}

// The result is the index in the list: LTC 0, VITC 1, VITC2 2, DVITC 3. A missing or unknown
// property text falls back to the format, 3 for SD and 0 for the rest.
ULONG QvRendererDC::TimecodeType(LONG format) {
  static constexpr LPCWSTR kTypes[] = {u"LTC", u"VITC", u"VITC2", u"DVITC"};
  const CComBSTR type = PropText(u"tc-type");
  for (ULONG i = 0; type.m_str && i < 4; ++i)
    if (!_wcsicmp(type.m_str, kTypes[i])) return i;
  return IsSDFormat(format) ? 3 : 0;
}

void QvRendererDC::UpdateSlotTC(HANDLE slot, const VX_TIME& time, ULONG type) {
  const VX_TIMECODE& tc = time.tcFrame;
  // Negative flags mean that the frame has no timecode, and the slot then gets none.
  if (tc.eTCFlags < 0) return;
  DC_TIMECODE record{};
  record.Source = type;
  record.Size = 0xFFFFFFFF;
  record.Hours = static_cast<BYTE>(tc.nHours);
  record.Minutes = static_cast<BYTE>(tc.nMinutes);
  record.Seconds = static_cast<BYTE>(tc.nSeconds);
  record.Frames = static_cast<BYTE>(tc.nFrames);
  // Type 3 is stored as field 0, while types 0, 1 and 2 use their own number.
  record.Field = static_cast<BYTE>(type == 3 ? 0 : type);
  char narrow[32];
  // The text serves the log lines alone; the slot receives the numeric record.
  std::snprintf(narrow, sizeof(narrow), "%02d:%02d:%02d:%02d", static_cast<int>(tc.nHours),
                static_cast<int>(tc.nMinutes), static_cast<int>(tc.nSeconds), static_cast<int>(tc.nFrames));
  const std::u16string text(narrow, narrow + std::strlen(narrow));
  if (ULONG status = VHD_SlotEmbedTimecode(slot, &record))
    DCR_ERROR("DCRender::UpdateSlot",
              u"DCRender::UpdateSlot - VHD_SlotEmbedTimecode(Handle:%08X) TC:%s Type:%d FAILED uRes = %d (%ws)\n",
              DCLog::Low32(slot), text.c_str(), type, status, DCHelper::ErrorText(status));
  else
    DCR_TRACE("DCRender::UpdateSlot", u"DCRender::UpdateSlot - VHD_SlotEmbedTimecode(Handle:%08X) Set TC:%s\n",
              DCLog::Low32(slot), text.c_str());
}

// Only feeds the log. The values start at zero, so a property that cannot be read appears as 0.
void QvRendererDC::SlotStatistics(const QV_FRAME_INFO& info) {
  ULONG slots = 0, dropped = 0, genlock = 0;
  VHD_GetStreamProperty(m_hStream, kSlotsCount, &slots);
  VHD_GetStreamProperty(m_hStream, kSlotsDropped, &dropped);
  VHD_GetBoardProperty(m_hBoard, kGenlockStatus, &genlock);
  DCR_TRACE(kRun, u"DCRender::RunThread - SlotsCount:%d SlotsDropped:%d GenLock:%d Video:%08X (%d bytes)\n", slots,
            dropped, genlock, static_cast<unsigned>(info.lpVideo), info.cbVideo);
}
