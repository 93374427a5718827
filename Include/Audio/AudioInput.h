// Named external audio inputs of a media object. Each sender whose audio reaches the object's
// packer under a name of its own becomes a CCoAMInputFile: its blocks go into a timed ring
// (PutAudio, on the sender's thread), and the packer takes exactly the audio of each of its own
// frames' spans out of it (GetAudio_I, on the object's thread). Producer and consumer meet only in
// the ring, under the ring lock and three events; each waits with the lock left.
//
// CAMMultiInputFile is the list of inputs of one object (itself the list's reader/writer lock);
// its GetAudio joins the audio of all inputs, channel after channel, into one block.
#pragma once
#include <vector>

#include "Audio/AudioResamplerEx.h"
#include "Audio/AudioRing.h"
#include "Base/VxMaps.h"
#include "Base/VxSynchro.h"
#include "atlbase.h"

// One block handed to PutAudio.
struct AudioInputBlock {
  const BYTE* pbData = nullptr;
  LONG cbData = 0;
  LONGLONG rtStart = 0;  // time of the first sample
  WAVEFORMATEX wfx{};
  LONG eFlags = 0;  // eVxFrameFlags of the frame that carried the audio
  // Put at its own time even when it starts within 50 ms of the stored end (gaps become silence,
  // overlaps are dropped): for audio whose frames keep their own times.
  bool bPlaceAtTime = false;
};

// The PCM record of valid audio properties (bits -32 travel as 32-bit samples); all zero for
// properties that are not valid.
WAVEFORMATEX AudioInputFormatFromProps(const VX_AUD_PROPS& props);
// The same record as the format converter reads it: tagged IEEE float for bits -32.
WAVEFORMATEX AudioInputConverterFormat(const VX_AUD_PROPS& props);

class CCoAMInputFile : public AutoObjBase<CCoAMInputFile, IUnknown> {
 public:
  static constexpr LONG kRingLengthMs = 3000;
  static constexpr int kMaxChannels = CAudioResampler::kMaxChannels;

  explicit CCoAMInputFile(LPCWSTR name);
  // Flushes and ends the stream first, so that a thread blocked in a put or a get wakes.
  ~CCoAMInputFile() override;

  // Stores the block (see the file comment). S_OK; S_FALSE while flushed (the audio is dropped);
  // 0x80070026 after the end of stream without a break; 0x80040248 for a format change without a
  // break; E_ABORT when a flush ends the wait for room.
  HRESULT PutAudio(const AudioInputBlock& block, bool isBreak);
  // Ends the stream: waiting readers get what is stored followed by silence.
  void PutAudioEOS();
  // Empties the ring; sets (true) or clears (false) the flush event.
  void FlushAudio(bool flush);
  // S_OK after re-creating the empty ring in that format; S_FALSE when already set; E_INVALIDARG
  // for invalid properties; 0x80040248 while audio is stored; E_OUTOFMEMORY.
  HRESULT OutFormatSet(const VX_AUD_PROPS* props);
  VX_AUD_PROPS OutFormatGet();

  // The audio of the span, interleaved or (with `split`) one plane per channel laid out one
  // after the other in the returned block; valid until the next get. Waits up to `waitMs` for the
  // producer, ended by the flush event (`extFlush` when given, else the input's own). With
  // `silenceOnTimeout` a time-out inserts silence instead of failing.
  HRESULT GetAudio_I(const VX_TIME* span, const BYTE** data, LONG* bytes, bool split, WAVEFORMATEX* format,
                     DWORD waitMs, HANDLE extFlush, bool silenceOnTimeout);
  // Interleaved audio in the requested format (zero fields: the ring's); a request with split
  // bits -1 (the packer's own) inserts silence on time-out.
  HRESULT GetAudio_Convert(const VX_TIME* span, const BYTE** data, LONG* bytes, VX_AUD_PROPS* props, DWORD waitMs,
                           HANDLE extFlush);
  // One plane per channel (at most 128) in the ring's own format, which `props` receives.
  HRESULT GetAudioSplit_Convert(const VX_TIME* span, const BYTE** planes, LONG* bytesPerChannel, VX_AUD_PROPS* props,
                                DWORD waitMs, HANDLE extFlush);
  LPCWSTR NameGet() const { return m_bsName; }

  // State, for the list and tests.
  LONG SegmentStateGet();
  bool EndOfStreamGet();
  double TimeCarryGet();
  DWORD StoredBytes();

 private:
  bool FlushSet() const { return WaitForSingleObject(m_hFlush, 0) == WAIT_OBJECT_0; }
  LPCWSTR RingText(WCHAR (&buffer)[200]) const { return m_ring.StateText(buffer, 200); }
  enum class ePutStep { Done, Continue, Wait };
  // A break at the write time of the stored audio, in its format: the ring is kept.
  bool BreakJoinsStored(const WAVEFORMATEX& wfx, LONGLONG time) const;
  // One round of PutAudio under the ring lock.
  ePutStep PutStep(const AudioInputBlock& block, const BYTE*& data, LONG& remaining, LONGLONG& time, bool& isBreak,
                   HRESULT* result);

  HANDLE m_hSpace = nullptr;  // manual reset, created signalled
  HANDLE m_hData = nullptr;   // manual reset
  HANDLE m_hFlush = nullptr;  // manual reset
  CRITICAL_SECTION m_csRing;
  CRingBufferEx m_ring;
  bool m_bEOS = false;
  LONG m_nSegmentState = 0;  // 1 a break was put and not yet read; -1 the same while ended
  LONG m_nRingLengthMs = kRingLengthMs;
  LONG m_nSignedBits = 0;  // the width OutFormatSet was given: -32 marks float samples kept as 32 bits
  double m_dblTimeCarry = 0;
  CComBSTR m_bsName;
  CAudioResamplerEx m_converters[kMaxChannels];
  std::vector<BYTE> m_output;
};

class CAMMultiInputFile : public CRWSynchroLiteRW {
 public:
  CAMMultiInputFile() = default;
  ~CAMMultiInputFile() override;

  // The input (a reference) or null; with `create` a missing one is made and added.
  CComPtr<CCoAMInputFile> InputGet(LPCWSTR name, bool create);
  HRESULT InputPutAudio(LPCWSTR name, const AudioInputBlock& block, bool isBreak);
  // 0x80070002 when there is no such input.
  HRESULT InputAudioEOS(LPCWSTR name);
  // The named input, or every input for a null name.
  HRESULT InputFlushAudio(LPCWSTR name, bool flush);
  // With a format: sets it on the input (created when missing). Without: removes the named input,
  // or every input for a null name.
  HRESULT InputOutFormatSet(LPCWSTR name, const VX_AUD_PROPS* props);
  void RemoveAll();
  // Combined format: channels summed, the highest rate and width, a split bit after each input.
  void ChannelsInfoGet(VX_AUD_PROPS* props);
  void InputsInfoGet(VX_AUD_PROPS* props);
  INT InputsCountGet();

  // The audio of the span from every input (see the file comment). 0x80040256 without inputs.
  HRESULT GetAudio(const VX_TIME* span, const BYTE** data, LONG* bytes, VX_AUD_PROPS* props, DWORD waitMs,
                   HANDLE extFlush);

 private:
  std::vector<CComPtr<CCoAMInputFile>> Snapshot(VX_AUD_PROPS* combined);
  HRESULT JoinInputs(const std::vector<CComPtr<CCoAMInputFile>>& inputs, const VX_TIME* span,
                     const VX_AUD_PROPS& combined, const BYTE** data, LONG* bytes, VX_AUD_PROPS* props, DWORD waitMs,
                     HANDLE extFlush);
  CStrHashMap<CComPtr<CCoAMInputFile>> m_mapInputs;
  std::vector<BYTE> m_interleave;
  std::vector<std::vector<BYTE>> m_padding;  // silent or padded channels of one join
};
