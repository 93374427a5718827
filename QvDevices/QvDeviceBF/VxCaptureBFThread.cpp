// The capture thread of the Bluefish444 input worker: the kit's automatic capture (engines 6 and 7)
// or explicit DMA reads of the card's buffers (engine 4). Each frame: its picture (converted from
// two-sample interleave when the input is square division), its sound and timecodes from HANC, its
// ancillary packets from VANC, times from the field count, then the frame callback.
#include <cmath>
#include <cstring>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "VxCaptureBF.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"

namespace {

constexpr const char* kSource = "QvDevices\\QvDeviceBF\\VxCaptureBF";
// This is 35,979,264 bytes, which leaves room for a 4096 by 2160 picture at 4 bytes per pixel
// (35,389,440).
constexpr unsigned kSquareBytes = 0x2250000;
constexpr size_t kAudioBytes = 0xFA400;
// Counted in bytes, while the vector it sizes holds 16-bit words, so AutoCaptureRun halves it to
// 374,272 elements.
constexpr size_t kAutoUnpackedBytes = 0xB6C00;
// The hex text of one packet: 255 bytes as 510 wide characters and the terminator.
constexpr unsigned kTextBytes = 1024;
constexpr unsigned kInternalBuffers = 7;

const char16_t* const kTimecodeTypes[] = {u"auto", u"RP188 VITC", u"RP188 LTC", u"SD VITCExternal LTC", nullptr};

// The name of the timecode a frame used (selection 1-4, 5 for none).
const char16_t* UsedTimecodeName(int used) {
  switch (used) {
    case 1: return u"RP188_VITC";
    case 2: return u"RP188_LTC";
    case 3: return u"SD_VITCExternal_LTC";
    case 4: return u"";
    default: return u"Ignored";
  }
}

// Used by FormatCheck to see whether the frame description still agrees with m_nMemoryFormat. A
// code outside the list yields 27 and is compared like the others.
int MemoryFormatOfFourCC(DWORD fcc) {
  switch (static_cast<LONG>(fcc)) {
    case eQvCC_HDYC:
    case eQvCC_UYVY: return BF_MEM_FMT_2VUY;
    case eQvCC_RGB24: return BF_MEM_FMT_BGR;
    case eQvCC_RGB32: return BF_MEM_FMT_RGBA;
    case eQvCC_v210: return BF_MEM_FMT_V210;
    case eQvCC_ARGB32: return BF_MEM_FMT_BGRA;
    default: return 27;
  }
}

}  // namespace

// What one thread start allocates.
struct VxCaptureBF::Buffers {
  BFC_CONVERSION_HANDLE conversion = nullptr;
  // One buffer serves all conversions of a run, so a converted picture lasts only until the next
  // call of SquareDivision.
  BYTE* square = nullptr;
  std::vector<BYTE> audio = std::vector<BYTE>(kAudioBytes);
  std::vector<uint16_t> unpacked;
  char16_t* text = nullptr;
  // DMA engine.
  BYTE* hancDma = nullptr;
  std::vector<BYTE> hanc, video, vanc;
  VX_AV_PROPS props{};
  BfHancDecode decode{};
  unsigned bytesPerFrame = 0;
  unsigned width = 0;
  unsigned vancBytes = 0;
  // Set anew for each frame. FrameMake attaches sound only when it is true, so sample counts left
  // from an earlier frame do no harm.
  bool haveHanc = false;

  // Runs when the inner block of RunThread closes, which is after either capture loop has stopped
  // the card's capture.
  ~Buffers() {
    if (conversion) bfcConversionDestroy(conversion);
    bfFree(kSquareBytes, square);
    bfFree(kTextBytes, text);
    bfFree(BF_HANC_BYTES, hancDma);
  }
};

// What the loop keeps from frame to frame.
struct VxCaptureBF::FrameState {
  // May stay null when the node cannot be had; the writers test it and skip the statistics.
  CComPtr<IVxNode> stat;
  // Field count read at a sync before the loop; FrameStamp measures frame times from it.
  unsigned timeBase = 0;
  // The last two counts read for each of the two timecode words, with -1 for none yet.
  // TimecodeAdvance needs both to tell a code repeated over two frames from one that stands still.
  long long tcLast[2] = {-1, -1}, tcBeforeLast[2] = {-1, -1};
  // A ring of the last ten timestamps. After a write, stampIndex points at the oldest one, which
  // is also the next to be overwritten.
  unsigned long long stamps[10] = {};
  int stampIndex = 0;
  double fps = 0;
  unsigned frames = 0;
  unsigned lastDropped = 0;
  unsigned lastFifo = 0;
  // Kept apart from lastDropped because FrameFinish has already updated that one when
  // DmaFrameReport looks for a change.
  unsigned reportedDropped = 0;
  bool first = true;
};

// Prepares the buffers, settings and statistics of one run, then stays in the loop of the chosen
// engine until that ends. An engine other than 4, 6 or 7 runs no loop, and the thread ends at
// once.
DWORD VxCaptureBF::RunThread() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_OK_AT(kSource, hr);
  {
    // The inner block makes the buffers, the XML nodes and the frame state go away before
    // CoUninitialize; COM pointers must not be released after it.
    Buffers b;
    b.conversion = bfcConversionFactory();
    b.square = static_cast<BYTE*>(bfAlloc(kSquareBytes));
    b.text = static_cast<char16_t*>(bfAlloc(kTextBytes));
    b.props = m_ThreadProps;
    // The detected mode decides the format here, and the row bytes are recomputed because they
    // depend on it.
    b.props.vidProps.eVideoFormat = BFHelpers::BFFormat2VFormat(m_nVideoMode);
    VidPropsRowBytesFix(&b.props.vidProps, true, true);
    CComPtr<IVxNode> node;
    // Writing to `p` directly takes the pointer over without AddRef, and the CComPtr releases it
    // at the end of the block.
    node.p = PropsNode().Get();
    CoXMLNode* props = node ? CoXMLNode::FromUnknown(node) : nullptr;
    m_bExtractCC = PropsBoolGet(props, u"anc_input_extract_cc", FALSE) != 0;
    m_Settings.audioSource = PropsIntGet(props, u"audio_input_source", 2);
    // A negative index, from a text that is not in the list, becomes 0, the "auto" entry.
    m_Settings.timecodeSelection = std::max(0, PropsTextIndexGet(props, u"timecode_type", kTimecodeTypes));
    m_Settings.showTimecode = PropsBoolGet(props, u"show_timecode", FALSE) != 0;
    int type = m_nCardType;
    // The kit counts cards from 1 and m_nCard from 0. The known type is loaded first, so it stands
    // when there is no kit handle to ask.
    if (m_pBFSdk) bfcQueryCardType(m_pBFSdk, &type, m_nCard + 1);
    // Turns on TimecodeAdvance, which leaves the timecodes of types 37 and up as they were read.
    m_Settings.oldCard = type < 37;
    FrameState s;
    // The figures are reset so that a new run does not show those of the one before.
    if (node && SUCCEEDED(node->NodeGet(CComBSTR(u"BF_Stat"), TRUE, &s.stat)) && s.stat) {
      s.stat->AttributesIntSet(CComBSTR(u"input_fifo"), 0);
      s.stat->AttributesIntSet(CComBSTR(u"frames_captured"), 0);
      s.stat->AttributesIntSet(CComBSTR(u"frames_dropped"), 0);
      s.stat->AttributesStringSet(CComBSTR(u"timecode_type"), CComBSTR(u"auto"));
      s.stat->AttributesDoubleSet(CComBSTR(u"input_fps"), 0.0);
    }
    b.decode.channelMask = BFHelpers::AudioChannelMask(b.props.audProps.nChannels);
    b.decode.sampleType = b.props.audProps.nBitsPerSample == 16 ? BF_AUDIO_16BIT : BF_AUDIO_32BIT;
    // The limit counts the samples of all channels together: 2 channels give 4004, and 16 give
    // 32,032, or 128,128 bytes at 32 bits, well within the audio buffer. A channel count of 0 is
    // taken as 1.
    b.decode.maxSamples = 2002 * static_cast<unsigned>(std::max<LONG>(b.props.audProps.nChannels, 1));
    b.decode.aes = m_Settings.audioSource == 0;
    if (m_nEngine == 6 || m_nEngine == 7)
      AutoCaptureRun(b, s);
    else if (m_nEngine == 4)
      DmaCaptureRun(b, s);
  }
  CoUninitialize();
  return 0;
}

// Switches the run to a newly detected mode; an invalid or unchanged one is ignored, so it can be
// called for each frame. It updates the sizes but not the vectors made from them, which the caller
// must resize before the next transfer.
void VxCaptureBF::ModeTake(int mode, Buffers& b) {
  if (mode == BF_VID_FMT_INVALID || mode == m_nVideoMode) return;
  m_nVideoMode = mode;
  const VX_AV_PROPS props = PropsForMode(mode);
  b.props.vidProps = props.vidProps;
  m_ThreadProps.vidProps = props.vidProps;
  // The shared properties are changed only under the worker lock. If the thread is told to stop
  // during the wait, they stay as they were, while the thread's own copies are already updated.
  if (LockWhileRunning()) {
    AVProps().vidProps = props.vidProps;
    LeaveCriticalSection(WorkerLock());
  }
  b.bytesPerFrame = bfcGetVideoBytesPerFrameGolden(mode, 1, m_nMemoryFormat);
  b.width = bfcGetVideoWidth(mode, 1);
  m_nVancWidth = bfcGetVancWidth(mode, m_nMemoryFormat);
  m_nVancLines = bfcGetVancHeight(mode, 1);
  b.vancBytes = bfcGetVancInfo(mode, 1, 3);
}

// Polls for the lock instead of blocking on it: if a caller held the lock while waiting for this
// thread to end, a plain EnterCriticalSection would deadlock. After true the caller owns the lock
// and must leave it; after false it does not.
bool VxCaptureBF::LockWhileRunning() {
  while (!TryEnterCriticalSection(WorkerLock())) {
    if (!m_Thread.IsRunning()) return false;
    Sleep(1);
  }
  return true;
}

// Only logs a mismatch; the frame goes on with the memory format that was set.
void VxCaptureBF::FormatCheck(const Buffers& b) {
  if (MemoryFormatOfFourCC(b.props.vidProps.fccType) != m_nMemoryFormat)
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::RunThread", u"The format is changed!");
}

// Returns the rearranged picture in b.square, or the input pointer itself when the switch is off,
// a buffer is lacking, the width is under 3840 or the conversion fails. The caller can therefore
// use the result without a further test.
const BYTE* VxCaptureBF::SquareDivision(const BYTE* picture, int width, Buffers& b) {
  if (!m_bSquareDivision || !b.square || !picture || width < 3840) return picture;
  // The height can be negative in the properties, so its absolute value goes to the kit.
  const unsigned w = static_cast<unsigned>(width), h = static_cast<unsigned>(std::abs(b.props.vidProps.nHeight));
  int result = 0;
  switch (m_nMemoryFormat) {
    case BF_MEM_FMT_BGR: result = bfcConvert_TsiToSquareDivision_RGB(b.conversion, w, h, picture, b.square); break;
    case BF_MEM_FMT_RGBA: result = bfcConvert_TsiToSquareDivision_ARGB32(b.conversion, w, h, picture, b.square); break;
    case BF_MEM_FMT_V210: result = bfcConvert_TsiToSquareDivision_V210(b.conversion, w, h, picture, b.square); break;
    default: result = bfcConvert_TsiToSquareDivision_2VUY(b.conversion, w, h, picture, b.square); break;
  }
  return result == 0 ? b.square : picture;
}

// Fills b.decode and b.audio from one HANC buffer. Samples and timecodes are cleared first, since
// the decode structure is reused and would otherwise carry the last frame's values over.
bool VxCaptureBF::HancDecode(const BYTE* hanc, Buffers& b) {
  b.decode.samples = 0;
  std::memset(b.decode.timecodes, 0, sizeof(b.decode.timecodes));
  b.decode.audioBuffer = b.audio.data();
  b.decode.aes = m_Settings.audioSource == 0;
  if (!hanc || bfcDecodeHancFrameEx(m_pBFSdk, m_nCardType, reinterpret_cast<const unsigned*>(hanc), &b.decode) != 0)
    return false;
  const unsigned channels = static_cast<unsigned>(std::max<LONG>(b.props.audProps.nChannels, 1));
  // `samples` covers all channels, so it should divide evenly. With 3203 samples and 2 channels
  // this warns, and FrameMake passes on 1601 per channel.
  if (b.decode.samples % channels)
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::RunThread", u"BF audio sample count is not multiple of channel count!");
  return true;
}

// Moves the timecodes of older cards forward in b.decode. It must run after HancDecode and before
// FrameStamp, which turns the words into the frame's timecode.
void VxCaptureBF::TimecodeAdvance(Buffers& b, int rate, FrameState& s) {
  if (!m_Settings.oldCard || rate <= 0) return;
  for (int i = 0; i < 2; ++i) {
    ULONGLONG& word = b.decode.timecodes[i];
    if (!word) continue;  // no timecode: advancing it would make one up
    const bool drop = (word >> 10) & 1;
    const long long f = BFHelpers::BFTC2Frames(word, rate, drop);
    // Only a code that moves is advanced. At 25 fps, counts 100 and 101 become 101 and 102, while
    // a repeated count stays as read. Above 30 fps a code may hold for two frames, so the older
    // entry is tested too: 100, 100 both advance, and a third 100 does not.
    if (s.tcLast[i] < 0 || s.tcLast[i] < f || (rate > 30 && s.tcBeforeLast[i] < f)) {
      ULONGLONG marked = 0;
      // Above 30 fps, a set bit 27 makes the step two counts instead of one.
      BFHelpers::Frames2BFTC(f + ((rate > 30 && (word >> 27) & 1) ? 2 : 1), rate, drop, &marked, nullptr);
      word = marked;
    }
    // The history keeps the counts as read, not the advanced ones, so the next comparison is
    // between values from the card.
    s.tcBeforeLast[i] = s.tcLast[i];
    s.tcLast[i] = f;
  }
}

// Wraps the picture and, if present, the decoded sound in a frame; the result is null when there
// is no factory or creation fails. Without enabled audio, HANC or samples, it passes zero samples
// and no audio address.
CComPtr<IQvFrame> VxCaptureBF::FrameMake(const BYTE* picture, Buffers& b) {
  CComPtr<IQvFrame> frame;
  const LONG channels = std::max<LONG>(b.props.audProps.nChannels, 1);
  const bool audio = m_bAudioEnabled && b.haveHanc && b.decode.samples > 0;
  // The factory is given samples per channel: 3200 decoded samples in 2 channels become 1600.
  const LONG samples = audio ? static_cast<LONG>(b.decode.samples) / channels : 0;
  CComPtr<IUnknown> made;
  if (!m_pFactory || FAILED(m_pFactory->QvFrameCreateFromMem(&b.props, reinterpret_cast<LONGLONG>(picture), samples,
                                                              audio ? reinterpret_cast<LONGLONG>(b.audio.data()) : 0,
                                                              &made, nullptr)) ||
      !made || FAILED(made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame.p))))
    frame.Release();
  return frame;
}

// Gives the frame its times, timecode and flags. It reads s.first and s.lastDropped as the
// previous frame left them, so FrameFinish changes those only afterwards.
void VxCaptureBF::FrameStamp(IQvFrame* frame, unsigned fieldCount, unsigned dropped, Buffers& b, FrameState& s) {
  const double rate = std::abs(b.props.vidProps.dblRate);
  // In units of 100 ns: 25 fps gives 400,000. Without a usable rate, the duration of a 29.97 fps
  // frame is taken.
  const double duration = FrameDurationNormalize(rate, rate > 0 ? 1e7 / rate : 333666.67);
  // Two fields make one frame: base 1000 and count 1050 give frame 25, which starts at 10,000,000
  // (one second) at 25 fps. The unsigned subtraction stays right when the card's counter wraps
  // past zero.
  const unsigned n = (fieldCount - s.timeBase) / 2;
  VX_TIME time{};
  // Both ends are computed from the frame number, not added up, so rounding errors do not pile up
  // and one frame's end equals the next one's start.
  time.rtStartTime = std::llround(n * duration);
  time.rtEndTime = std::llround((n + 1.0) * duration);
  const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(b.props.vidProps.eVideoFormat);
  const bool drop = row && row->nRateDen == 1001;
  // 5 is reported as "Ignored" unless the conversion says which timecode it used.
  int used = 5;
  BFHelpers::BFTC2ZrTC(&time, b.decode.timecodes, m_Settings.timecodeSelection, &m_llTimecodeBase, drop, &used);
  time.tcFrame.nExtraCounter = static_cast<LONG>(fieldCount);
  LONG flags = eQvF_Live;
  // A changed drop count marks a gap before this frame. The first frame is left out of that test
  // because there is no earlier count to compare with.
  if (n == 0 || (!s.first && dropped != s.lastDropped)) flags |= eQvF_Break;
  time.eFFlags = static_cast<eVxFrameFlags>(flags);
  frame->QvTimeSet(&time);
  if (m_Settings.showTimecode) BFHelpers::TimecodePrint(frame, time.tcFrame, u"Captured", 0.2);
  if (s.stat) s.stat->AttributesStringSet(CComBSTR(u"timecode_type"), CComBSTR(UsedTimecodeName(used)));
}


// Call it after s.frames has been raised. It waits until more than ten frames have been counted,
// so that the ring is full.
void VxCaptureBF::RateTrack(unsigned long long timestampUs, FrameState& s) {
  s.stamps[s.stampIndex] = timestampUs;
  s.stampIndex = (s.stampIndex + 1) % 10;
  if (s.frames > 10) {
    const unsigned long long oldest = s.stamps[s.stampIndex], newest = timestampUs;
    // Ten stamps span nine intervals, hence 9 times 1,000,000 microseconds: stamps 40,000 apart
    // differ by 360,000, which gives 25 fps. If the clock has not moved forward, the earlier rate
    // is kept.
    if (newest > oldest) s.fps = 9000000.0 / static_cast<double>(newest - oldest);
  }
}

void VxCaptureBF::StatsWrite(unsigned fifo, unsigned dropped, FrameState& s) {
  if (!s.stat) return;
  s.stat->AttributesIntSet(CComBSTR(u"input_fifo"), static_cast<LONG>(fifo));
  s.stat->AttributesIntSet(CComBSTR(u"frames_captured"), static_cast<LONG>(s.frames));
  s.stat->AttributesIntSet(CComBSTR(u"frames_dropped"), static_cast<LONG>(dropped));
  s.stat->AttributesDoubleSet(CComBSTR(u"input_fps"), s.fps);
}

bool VxCaptureBF::Deliver(IQvFrame* frame, FrameState& s) {
  const pfOnFrame onFrame = OnFrame();
  if (onFrame && onFrame(Instance(), frame, static_cast<INT>(s.frames), nullptr) < 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Callback error!");
    StateSet(eVxWS_Error);
    return false;
  }
  return true;
}

// True means the buffer is to be used, and the caller must give it back to the kit. After false
// the caller has nothing to return and simply tries again.
bool VxCaptureBF::AutoBufferTake(BfAutoBuffer* buffer, Buffers& b) {
  const int result = bfcAutoCaptureGetFilledBuffer(m_pBFSdk, 1, buffer);
  // The mode is taken even when no buffer came with it; ModeTake ignores an invalid one.
  ModeTake(buffer->videoMode, b);
  FormatCheck(b);
  if (result != 0 || buffer->bufferId < 0) {
    if (buffer->videoMode == BF_VID_FMT_INVALID)
      VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::RunThread", u"Invalid video signal detected!");
    if (buffer->bufferId == -1) VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::RunThread", u"Invalid buffer ID!");
    // The caller wakes its own thread right after a failure, so without this pause a lost signal
    // would make the loop spin.
    Sleep(10);
    return false;
  }
  if (buffer->skip) {
    bfcAutoCaptureReturnBuffer(m_pBFSdk, buffer->bufferId);
    return false;
  }
  return true;
}

// Reads all it needs from the kit's buffer, which the caller returns right afterwards. The frame
// counter and rate advance even when no frame could be made, unlike in DmaFrameBuild.
CComPtr<IQvFrame> VxCaptureBF::AutoFrameBuild(const BfAutoBuffer& buffer, Buffers& b, FrameState& s) {
  if (!buffer.video)
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::RunThread", u"NO BUFFER! Video Mode %hs\n",
                bfcUtilsGetStringForVideoMode(buffer.videoMode));
  const BYTE* picture = SquareDivision(buffer.video, static_cast<int>(buffer.width), b);
  // A buffer without HANC still makes a frame: without sound, with the synthetic timecode.
  b.haveHanc = buffer.hanc && HancDecode(buffer.hanc, b);
  if (!b.haveHanc) {
    b.decode.samples = 0;
    std::memset(b.decode.timecodes, 0, sizeof(b.decode.timecodes));
  }
  CComPtr<IQvFrame> frame = FrameMake(picture, b);
  if (frame && b.haveHanc) TimecodeAdvance(b, static_cast<int>(bfcUtilsGetFpsForVideoMode(buffer.videoMode)), s);
  if (frame && buffer.vanc) {
    // Cleared so that words unpacked from an earlier frame are not taken for packets of this one.
    std::fill(b.unpacked.begin(), b.unpacked.end(), 0);
    GetCC_Anc(static_cast<LONG>(buffer.width), buffer.vanc, b.unpacked.data(), b.text, frame);
  }
  ++s.frames;
  RateTrack(buffer.timestampUs, s);
  if (!frame) VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Unable to create frame from memory!");
  return frame;
}

void VxCaptureBF::FrameFinish(IQvFrame* frame, unsigned fieldCount, unsigned dropped, unsigned fifo, Buffers& b,
                              FrameState& s) {
  FrameStamp(frame, fieldCount, dropped, b, s);
  StatsWrite(fifo, dropped, s);
  // These change only after FrameStamp has compared against their old values.
  s.first = false;
  s.lastDropped = dropped;
}

void VxCaptureBF::AutoCaptureRun(Buffers& b, FrameState& s) {
  b.bytesPerFrame = bfcGetVideoBytesPerFrame(m_nVideoMode, 1, m_nMemoryFormat);
  b.width = bfcGetVideoWidth(m_nVideoMode, 1);
  m_nVancWidth = bfcGetVancWidth(m_nVideoMode, m_nMemoryFormat);
  m_nVancLines = bfcGetVancHeight(m_nVideoMode, 1);
  b.vancBytes = bfcGetVancInfo(m_nVideoMode, 1, 3);
  b.unpacked.assign(kAutoUnpackedBytes / 2, 0);
  // The loop takes its pictures from these buffers, so a failure here ends the run and releases
  // the kit.
  const int created = bfcAutoCaptureCreateInternalBuffers(m_pBFSdk, kInternalBuffers);
  if (created != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Error: bfcAutoCaptureCreateInternalBuffers failed with %hs\n",
                bfcUtilsGetStringForBErr(created));
    KitRelease();
    return;
  }
  bfcWaitVideoInputSync(m_pBFSdk, 1, nullptr);
  if (bfcVideoCaptureStart(m_pBFSdk) != 0)
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Error video capture start failed on default channel!");
  // Waits again once capture has started, to read the field count that frame times are measured
  // from.
  bfcWaitVideoInputSync(m_pBFSdk, 1, &s.timeBase);
  while (m_Thread.IsRunning()) {
    // The wait has no time limit, so each path back to it wakes the thread itself. The second test
    // of IsRunning catches a stop that came during the wait.
    WaitForSingleObject(m_Thread.WakeEvent(), INFINITE);
    if (!m_Thread.IsRunning()) break;
    BfAutoBuffer buffer{};
    if (!AutoBufferTake(&buffer, b)) {
      m_Thread.WakeThread();
      continue;
    }
    CComPtr<IQvFrame> frame = AutoFrameBuild(buffer, b, s);
    bfcAutoCaptureReturnBuffer(m_pBFSdk, buffer.bufferId);  // before the callback: the buffers keep cycling
    if (frame) {
      // Only the numbers in the local structure are used here, as the buffer itself has gone back
      // to the kit.
      FrameFinish(frame, buffer.fieldCount, buffer.droppedFrames, buffer.inputFifo, b, s);
      if (!Deliver(frame, s)) break;
    }
    m_Thread.WakeThread();
  }
  // Reached by a stop and by a refused callback alike; capture ends before the buffers it fills
  // are destroyed.
  bfcVideoCaptureStop(m_pBFSdk);
  bfcAutoCaptureDestroyInternalBuffers(m_pBFSdk);
}

bool VxCaptureBF::DmaFrameInfo(BfFrameInfo* info, unsigned* fifo, const DmaSync& sync, Buffers& b) {
  // Preset so that a call that fills nothing in reads as "no buffer".
  info->bufferId = -1;
  const int result = bfcGetCaptureVideoFrameInfoEx(m_pBFSdk, sync.overlapped, info, 0, fifo);
  if (result != 0 || info->videoMode == BF_VID_FMT_INVALID || info->bufferId == -1) {
    if (result != 0) VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::RunThread", u"Frame capturing failed!");
    if (info->videoMode == BF_VID_FMT_INVALID)
      VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::RunThread", u"Invalid video signal detected!");
    if (info->bufferId == -1) VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::RunThread", u"Invalid buffer ID!");
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::RunThread", u"Frame not captured: continue");
    // Waits for the next input sync before giving up, which paces the retries of the loop.
    if (bfcWaitVideoInputSync(m_pBFSdk, 1, nullptr) != 0)
      VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Syncronization failed!");
    return false;
  }
  // The vectors must follow a new mode before the transfers: those write b.bytesPerFrame and
  // b.vancBytes bytes and would overrun vectors left at a smaller size.
  if (info->videoMode != m_nVideoMode) {
    ModeTake(info->videoMode, b);
    b.video.assign(b.bytesPerFrame, 0);
    b.vanc.assign(b.vancBytes, 0);
    b.unpacked.assign(b.vancBytes, 0);
  }
  FormatCheck(b);
  return true;
}

bool VxCaptureBF::DmaTransfer(const BfFrameInfo& info, const DmaSync& sync, Buffers& b, FrameState& s) {
  // The low 12 bits name the buffer, and the bits added above select its part: buffer 5 is read as
  // 0x41005 for HANC, 0x31005 for VANC and 0x1005 for the picture.
  const unsigned id = static_cast<unsigned>(info.bufferId) & 0xFFF;
  b.haveHanc = true;
  if (bfcDmaReadFromCardAsync(m_pBFSdk, b.hancDma, BF_HANC_BYTES, sync.other, id | 0x41000, 0) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Error reading hanc buffer!");
    // Stays 0 if the query fails, and the frame is then given up as on a single link.
    int multiLink = 0;
    bfcQueryMultiLinkMode(m_pBFSdk, &multiLink);
    if (multiLink != 1) return false;
    b.haveHanc = false;  // a multi-link input goes on without new HANC
  } else {
    std::memcpy(b.hanc.data(), b.hancDma, BF_HANC_BYTES);
  }
  if (bfcDmaReadFromCardAsync(m_pBFSdk, b.vanc.data(), b.vancBytes, sync.other, id | 0x31000, 0) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Error reading vanc buffer!");
    return false;
  }
  // The picture has a sync object of its own, so HANC is decoded while the picture is still
  // arriving.
  if (bfcDmaReadFromCardAsync(m_pBFSdk, b.video.data(), b.bytesPerFrame, sync.video, id | 0x1000, 0) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread",
                u"Error with m_pBFSdk->system_buffer_read_async() reading image buffer");
    return false;
  }
  b.haveHanc = b.haveHanc && HancDecode(b.hanc.data(), b);
  // When the HANC read failed, nothing was decoded and the words still belong to the last frame;
  // cleared, they cannot be used twice.
  if (!b.haveHanc) std::memset(b.decode.timecodes, 0, sizeof(b.decode.timecodes));
  if (b.haveHanc) TimecodeAdvance(b, static_cast<int>(bfcUtilsGetFpsForVideoMode(info.videoMode)), s);
  // DmaFrameBuild reads b.video next, so the picture transfer must have finished by then.
  if (bfcSyncInfoWait(sync.video, 50) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Error in video DMA!");
    return false;
  }
  return true;
}

CComPtr<IQvFrame> VxCaptureBF::DmaFrameBuild(Buffers& b, FrameState& s) {
  unsigned long long stamp = 0;
  bfcQueryCardProperty64(m_pBFSdk, BF_CARD_TIMESTAMP_US, &stamp);
  const BYTE* picture = b.video.data();
  // Only modes 1074 to 1093 are offered for conversion; SquareDivision still applies its own tests
  // of the switch and the width.
  if (m_nVideoMode >= 1074 && m_nVideoMode <= 1093) picture = SquareDivision(picture, static_cast<int>(b.width), b);
  CComPtr<IQvFrame> frame = FrameMake(picture, b);
  if (!frame) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Unable to create frame from memory!");
    return frame;
  }
  std::fill(b.unpacked.begin(), b.unpacked.end(), 0);
  GetCC_Anc(static_cast<LONG>(b.width), b.vanc.data(), b.unpacked.data(), b.text, frame);
  // Counted only once a frame exists, so failed frames leave no gap in the numbers given to the
  // callback.
  ++s.frames;
  RateTrack(stamp, s);
  return frame;
}

// Logs the FIFO level and the drop count only when they change, so a steady input does not fill
// the log.
void VxCaptureBF::DmaFrameReport(IQvFrame* frame, unsigned fifo, unsigned dropped, Buffers& b, FrameState& s) {
  if (fifo != s.lastFifo) VX_TRACE_AT(kSource, eVxLL_Info, "VxCaptureBF::RunThread", u"Input FIFO %d", fifo);
  if (dropped != s.reportedDropped)
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Input dropped %d frames.", dropped);
  s.lastFifo = fifo;
  s.reportedDropped = dropped;
  // SD pictures go out as NTSC or PAL at 4:3.
  if (VideoFormatClass(b.props.vidProps.eVideoFormat) != 0) return;
  // Changed in a copy, so b.props keeps the detected format for the next frames. Formats 1 to 3 go
  // out as NTSC, other SD formats as PAL.
  VX_AV_PROPS sd = b.props;
  const LONG f = sd.vidProps.eVideoFormat;
  sd.vidProps.eVideoFormat = f >= 1 && f <= 3 ? eVxVF_NTSC : eVxVF_PAL;
  sd.vidProps.nAspectX = 4;
  sd.vidProps.nAspectY = 3;
  frame->QvAVPropsSet(&sd, nullptr);
}

void VxCaptureBF::DmaCaptureRun(Buffers& b, FrameState& s) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureBF::RunThread", u"BF Capture loop %d", 0);
  // One sync object is for the picture alone, so that DmaTransfer can wait for just that transfer;
  // the other goes with HANC and VANC.
  BFC_SYNC_INFO syncVideo = bfcSyncInfoCreate(m_pBFSdk), syncOther = bfcSyncInfoCreate(m_pBFSdk);
  HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED overlapped{};
  overlapped.hEvent = events[0];
  b.bytesPerFrame = bfcGetVideoBytesPerFrame(m_nVideoMode, 1, m_nMemoryFormat);
  b.width = bfcGetVideoWidth(m_nVideoMode, 1);
  m_nVancWidth = bfcGetVancWidth(m_nVideoMode, m_nMemoryFormat);
  m_nVancLines = bfcGetVancHeight(m_nVideoMode, 1);
  b.vancBytes = bfcGetVancInfo(m_nVideoMode, 1, 3);
  b.video.assign(b.bytesPerFrame, 0);
  b.vanc.assign(b.vancBytes, 0);
  b.unpacked.assign(b.vancBytes, 0);  // twice the VANC size in bytes
  b.hancDma = static_cast<BYTE*>(bfAlloc(BF_HANC_BYTES));
  b.hanc.assign(BF_HANC_BYTES, 0);
  bfcWaitVideoInputSync(m_pBFSdk, 1, &s.timeBase);
  if (bfcVideoCaptureStart(m_pBFSdk) != 0)
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::RunThread", u"Error video capture start failed on default channel!");
  DmaSync sync{syncVideo, syncOther, &overlapped};
  while (m_Thread.IsRunning()) {
    WaitForSingleObject(m_Thread.WakeEvent(), INFINITE);
    if (!m_Thread.IsRunning()) break;
    BfFrameInfo info{};
    unsigned fifo = 0;
    CComPtr<IQvFrame> frame;
    // Each step runs only if the one before succeeded. On failure the frame stays null, and the
    // loop wakes itself for another try.
    if (DmaFrameInfo(&info, &fifo, sync, b) && DmaTransfer(info, sync, b, s)) frame = DmaFrameBuild(b, s);
    if (frame) {
      FrameFinish(frame, info.fieldCount, info.droppedFrames, fifo, b, s);
      DmaFrameReport(frame, fifo, info.droppedFrames, b, s);
      if (!Deliver(frame, s)) break;
    }
    m_Thread.WakeThread();
  }
  // Capture is stopped first, and only then are the event handles and sync objects that its calls
  // used given up.
  bfcVideoCaptureStop(m_pBFSdk);
  for (HANDLE e : events) CloseHandle(e);
  if (m_nVideoMode == BF_VID_FMT_PAL || m_nVideoMode == BF_VID_FMT_NTSC) bfcSetCardProperty32(m_pBFSdk, BF_CARD_SD_SETUP, 0);
  bfcSyncInfoDelete(m_pBFSdk, syncVideo);
  bfcSyncInfoDelete(m_pBFSdk, syncOther);
}
