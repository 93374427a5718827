// The output worker's HANC: each frame's timecode words and embedded audio, the audio carried from
// frame to frame so that every frame carries the samples the mode's five-frame cadence gives it,
// and the playout statistics.
#include <cmath>
#include <cstring>

#include "Base/VxLog.h"
#include "VxRenderBF.h"
#include "XML/XMLProps.h"
#include "Devices/VxFormats.h"

namespace {

// Fills, for each played frame, the record from which the BlueFish SDK encodes the HANC buffer,
// and picks the memory the picture is sent from. PlayoutBegin prepares a HancState that the
// playout loop owns and passes to every later call, and PlayoutEnd gives its converter back.
// Within a frame the order matters: HancEncode puts the frame's audio into the carried buffer,
// settles the samples due and encodes them, then HancDone removes that many and moves the cadence
// on. What a frame brings beyond its due stays for the next one, and a shortage is made up with
// silence.
constexpr const char* kSource = "QvDevices\\QvDeviceBF\\VxRenderBF";
constexpr VX_AUD_PROPS kCarriedAudio{4, 48000, 16, 0};

// Widens byte by byte without a code page, so only ASCII text comes through unchanged; null gives
// an empty string.
std::u16string Text(const char* s) { return s ? std::u16string(s, s + std::strlen(s)) : std::u16string(); }

void StatText(IVxNode* stat, LPCWSTR name, const char* text) {
  if (stat) stat->AttributesStringSet(CComBSTR(name), CComBSTR(Text(text).c_str()));
}

// The embedded-audio groups of a channel count.
unsigned AudioFlags(LONG channels) {
  // The bits add up with the channel count: 2 channels give 0x5, 6 give 0xD, 16 give 0x3D, and
  // zero or fewer give 0.
  unsigned flags = channels >= 1 ? 0x5 : 0;
  if (channels > 4) flags |= 0x8;
  if (channels > 8) flags |= 0x10;
  if (channels > 12) flags |= 0x20;
  return flags;
}

unsigned SampleType(const QV_FRAME_INFO& info, LONG bits) {
  // A frame without samples counts as 16 bit whatever its depth says, so silence never reaches the
  // assertion below.
  if (info.lAudioSamples <= 0 || bits == 16) return BF_AUDIO_ENCODE_16BIT;
  if (bits == 24) return BF_AUDIO_ENCODE_24BIT;
  VX_ASSERT_TEXT_AT(kSource, false, "###Err### BFHelpers::GetAudioSampleType Sample size not supported!");
  return BF_AUDIO_ENCODE_16BIT;
}

// Copied bytewise, so the offset in the record need not be aligned for a 64-bit word.
void RecordWord(BYTE* record, unsigned offset, ULONGLONG word) { std::memcpy(record + offset, &word, sizeof(word)); }

}  // namespace

void BFRenderDetail::StatInt(IVxNode* stat, LPCWSTR name, LONG value) {
  if (stat) stat->AttributesIntSet(CComBSTR(name), value);
}

// Copies samples out without removing them; DropSamples does that once the frame is encoded. Zero
// or fewer samples means all that are held. The block belongs to this object and is overwritten,
// perhaps moved, by the next call, so the caller must not keep or free it. Without a format or any
// bytes it returns 0 and a null block.
LONG VxBFAudioBuffer::TakeBlock(LONG samples, BYTE** block) {
  *block = nullptr;
  if (!HasFormat()) return 0;
  if (samples <= 0) samples = SamplesGet();
  const LONG bytes = BytesNeeded(nullptr, samples);
  if (bytes <= 0) return 0;
  // The block only grows, so a steady cadence stops allocating after the first few frames.
  if (m_block.size() < static_cast<size_t>(bytes)) m_block.resize(static_cast<size_t>(bytes));
  CopyAudio(m_block.data(), samples);
  *block = m_block.data();
  return bytes;
}

LONG VxBFAudioBuffer::DropSamples(LONG samples) {
  if (!HasFormat()) return 0;
  RemoveAudio(samples);
  return SamplesGet();
}

// Puts silence in front of the held samples by emptying the buffer and refilling it, since audio
// is only ever added at the end. With 1500 held and 1602 due, 102 silent samples go in first and
// the 1500 follow.
void VxBFAudioBuffer::SilencePrepend(LONG samples) {
  if (samples <= 0 || !HasFormat()) return;
  VX_AUD_PROPS format{};
  FormatGet(&format);
  BYTE* held = nullptr;
  const LONG heldBytes = TakeBlock(0, &held);
  // A copy of its own, because held points into the block that TakeBlock reuses.
  std::vector<BYTE> kept(held, held + (held ? heldBytes : 0));
  Clear(false);
  PutAudio(&format, nullptr, BytesNeeded(nullptr, samples));
  if (!kept.empty()) PutAudio(&format, kept.data(), static_cast<LONG>(kept.size()));
}

// Prints into the frame's own picture, so it has to run before the picture is converted or sent.
// While keying is active nothing is printed.
void VxRenderBF::TimecodeShow(const HancState& h, IQvFrame* frame) {
  VX_TIME time{};
  frame->QvTimeGet(&time);
  if (h.showTimecode && !m_bKeyingActive) BFHelpers::TimecodePrint(frame, time.tcFrame, u"Rendered", 0);
}

// Returns either the frame's own memory or m_pConversion, never a new allocation. Both must stay
// untouched until the transfer to the card has ended: the frame has to be held that long, and the
// next call overwrites m_pConversion.
void VxRenderBF::PictureOf(const HancState& h, IQvFrame* frame, BYTE** data, unsigned* size) {
  QV_FRAME_INFO info{};
  frame->QvAllGet(&info);
  *data = reinterpret_cast<BYTE*>(info.lpVideo);
  *size = info.cbVideo;
  if (!*data || !m_pConversion) return;
  const VX_VID_PROPS& v = info.avProps.vidProps;
  const unsigned w = static_cast<unsigned>(v.nWidth), ht = static_cast<unsigned>(std::abs(v.nHeight));
  // Rearranging squares keeps the pixel format, so the size stays that of the frame. The other
  // branch changes the format to four bytes a pixel and sets a new size: 720 x 576 gives 1,658,880
  // bytes.
  if (m_bSquareDivision) {
    auto convert = m_nMemoryFormat == BF_MEM_FMT_BGR    ? bfcConvert_SquareDivisionToTsi_RGB
                   : m_nMemoryFormat == BF_MEM_FMT_RGBA ? bfcConvert_SquareDivisionToTsi_ARGB32
                   : m_nMemoryFormat == BF_MEM_FMT_V210 ? bfcConvert_SquareDivisionToTsi_V210
                                                        : bfcConvert_SquareDivisionToTsi_2VUY;
    convert(h.conversion, w, ht, *data, m_pConversion);
    *data = m_pConversion;
  } else if (m_nMemoryFormat != m_nCardMemoryFormat &&
             (m_nMemoryFormat == BF_MEM_FMT_2VUY || m_nMemoryFormat == BF_MEM_FMT_YUVS)) {
    auto convert = m_nMemoryFormat == BF_MEM_FMT_2VUY ? bfcConvert_2VUYTo8bitRGBA : bfcConvert_YUVSTo8bitRGBA;
    convert(h.conversion, w, ht, *data, m_pConversion, 0, 0);
    *data = m_pConversion;
    *size = w * ht * 4;
  }
}

void VxRenderBF::PlayoutEnd(HancState& h) {
  if (h.conversion) bfcConversionDestroy(h.conversion);
  h.conversion = nullptr;
}

// Needs the buffers of AllocateBuffers: the record keeps the address of m_pHanc, which must not be
// freed or replaced while the loop runs.
void VxRenderBF::PlayoutBegin(HancState& h, const char* fn) {
  h.conversion = bfcConversionFactory();
  VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"Video Pixels per line: %d", bfcGetVideoWidth(m_nVideoMode, 1));
  BFHelpers::GetVideoModeInfo(m_nVideoMode, &h.mode);
  std::memset(h.record, 0, sizeof(h.record));
  std::memset(h.record, 0xFF, 16);
  std::memcpy(h.record + BF_HANC_RECORD_BUFFER, &m_pHanc, sizeof(m_pHanc));
  std::memcpy(h.record + BF_HANC_RECORD_MODE, &m_nVideoMode, sizeof(INT));
  // Every playout starts with an empty buffer, so no sound from an earlier run leaks into this
  // one.
  h.audio.Set(new VxBFAudioBuffer());
  h.audio.Peek()->Reserve(&kCarriedAudio, 0);

  Props props = PropsRead();
  // Without a property node the frame's own ancillary data is used; only the value "input", in any
  // letter case, selects the input's.
  LPCWSTR useInput = props.node ? PropsStrGetBuf(props.node, u"keying_use_input_ancillary", u"") : u"false";
  h.useInputAncillary = useInput && _wcsicmp(useInput, u"input") == 0;
  VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"Starting playback: BFProps: video: %d, memory: %d; Zr: video: %d, memory: %d",
              m_nVideoMode, m_nMemoryFormat, static_cast<int>(m_avProps.vidProps.eVideoFormat),
              static_cast<int>(m_avProps.vidProps.fccType));
  h.showTimecode = props.node && PropsBoolGet(props.node, u"show_timecode", 0) != 0;
  if (m_bWatchdog) CardSet(74, m_nWatchdogTime | 0x80000000u);
  h.stat.Release();
  // If the node can't be had, h.stat stays null and the statistics calls do nothing; playout goes
  // on without them.
  if (props.held && SUCCEEDED(props.held->NodeGet(CComBSTR(u"BF_Stat"), TRUE, &h.stat.p)) && h.stat) {
    h.stat->NodeRemoveAll(TRUE);
    StatText(h.stat, u"genlock_source", bfcUtilsGetStringForReferenceSource(0x80000));
    StatText(h.stat, u"genlock_signal", bfcUtilsGetStringForBFLockSignalType(4096));
    for (LPCWSTR name : {u"frames_played", u"frames_dropped", u"audio_samples", u"audio_sync"}) BFRenderDetail::StatInt(h.stat, name, 0);
  }
  unsigned genlock = 0;
  if (CardQuery(BF_CARD_GENLOCK_SOURCE, &genlock)) {
    // The property holds two values: the low 16 bits are the signal, the rest the source. For
    // example 0x10005 splits into source 0x10000 and signal 5, and as 5 is not above 46 it is
    // named as a video mode.
    const unsigned signal = genlock & 0xFFFF;
    StatText(h.stat, u"genlock_source", bfcUtilsGetStringForReferenceSource(genlock & ~0xFFFFu));
    StatText(h.stat, u"genlock_signal", signal > 46 ? bfcUtilsGetStringForBFLockSignalType(signal)
                                                    : bfcUtilsGetStringForVideoMode(static_cast<int>(signal)));
  }
}

// Adds the frame's audio to what is carried and returns exactly the samples due. With 1700 held
// and 1602 due, 98 stay behind for the next frame.
LONG VxRenderBF::AudioBlockTake(HancState& h, const QV_FRAME_INFO& info, BYTE** block, const char* fn) {
  VxBFAudioBuffer* audio = h.audio.Peek();
  const VX_AUD_PROPS& in = info.avProps.audProps;
  VX_AUD_PROPS carried{};
  audio->FormatGet(&carried);
  // The carried format follows the input's channel count only from four channels up; mono and
  // stereo input leaves it as it is. This comes before PutAudio so that the new samples go into
  // the widened format.
  if (in.nChannels >= 4 && carried.nChannels != in.nChannels) {
    carried.nChannels = in.nChannels;
    audio->FormatSet(&carried);
  }
  if (info.lpAudio && info.cbAudio)
    audio->PutAudio(&in, reinterpret_cast<const void*>(info.lpAudio), static_cast<LONG>(info.cbAudio));
  // Five entries are needed because a frame may not last a whole number of samples: at 48 kHz and
  // 29.97 frames a second it is 1601.6, which comes out even only after five frames, at 8008.
  h.due = static_cast<LONG>(h.mode.samplesPerFrame[h.frameCounter % 5]);
  const LONG have = audio->SamplesGet();
  if (have > h.due) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"Extra audio samples %d!", have - h.due);
  } else if (have < h.due) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"Appended %d audio samples!", h.due - have);
    audio->SilencePrepend(h.due - have);
  }
  return audio->TakeBlock(h.due, block);
}

void VxRenderBF::HancEncode(HancState& h, IQvFrame* frame, const char* fn) {
  QV_FRAME_INFO info{};
  frame->QvAllGet(&info);
  const VX_TIMECODE& tc = info.mTime.tcFrame;
  // A frame number equal to the last one marks the second of two frames sharing a timecode:
  // numbers 12, 12, 13 give false, true, false.
  const bool field = tc.nFrames == h.lastTcFrames;
  h.lastTcFrames = tc.nFrames;
  const int rate = static_cast<int>(h.mode.frameRate);
  const ULONGLONG plain = BFHelpers::ZrTC2BFTC(tc, rate, h.mode.is1001, false, field);
  for (int i = 0; i < 3; ++i) RecordWord(h.record, BF_HANC_RECORD_TIMECODES[i], plain);
  RecordWord(h.record, BF_HANC_RECORD_TIMECODES[3], BFHelpers::ZrTC2BFTC(tc, rate, h.mode.is1001, true, field));

  const bool inputAncillary = m_bKeyingActive && h.useInputAncillary;
  const bool paused = (info.mTime.eFFlags & eQvF_Pause) == eQvF_Pause;
  VX_AUD_PROPS carried{};
  h.audio.Peek()->FormatGet(&carried);
  if (FormatAudIsValid(info.avProps.audProps) && !paused && !inputAncillary) {
    BYTE* block = nullptr;
    AudioBlockTake(h, info, &block, fn);
    // Read again because AudioBlockTake may have changed the channel count.
    h.audio.Peek()->FormatGet(&carried);
    bfcEncodeHancFrameEx(m_pBFSdk, m_nCardType, h.record, block, static_cast<unsigned>(carried.nChannels),
                         static_cast<unsigned>(h.due), SampleType(info, carried.nBitsPerSample),
                         AudioFlags(carried.nChannels));
    return;
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"Audio properties not specified or keying input ancillary enabled!");
  // Nothing was taken from the carried audio, so HancDone must report zero samples for this frame.
  h.due = 0;
  // With the input's ancillary data in use the encoder isn't called; otherwise the frame still
  // gets its timecode, with no samples.
  if (!inputAncillary)
    bfcEncodeHancFrameEx(m_pBFSdk, m_nCardType, h.record, nullptr, static_cast<unsigned>(carried.nChannels), 0,
                         BF_AUDIO_ENCODE_16BIT, AudioFlags(carried.nChannels));
}

// Belongs after HancEncode of the same frame, whose h.due it uses. Advancing frameCounter selects
// the next cadence entry.
void VxRenderBF::HancDone(HancState& h, IQvFrame* frame, unsigned dropped) {
  QV_FRAME_INFO info{};
  frame->QvAllGet(&info);
  const VX_AUD_PROPS& in = info.avProps.audProps;
  const bool valid = FormatAudIsValid(in);
  if (valid) h.audio.Peek()->DropSamples(h.due);
  ++h.framesPlayed;
  ++h.frameCounter;
  BFRenderDetail::StatInt(h.stat, u"audio_samples", h.due);
  // The samples' duration in units of 100 ns: 1920 samples at 48 kHz give 400,000, which is 40 ms.
  BFRenderDetail::StatInt(h.stat, u"audio_sync", valid ? static_cast<LONG>(std::llround(h.due * 1e7 / in.nSamplesPerSec)) : 0);
  BFRenderDetail::StatInt(h.stat, u"frames_played", static_cast<LONG>(h.framesPlayed));
  BFRenderDetail::StatInt(h.stat, u"frames_dropped", static_cast<LONG>(dropped));
}
