// One input of the CPU mixer between the thread that delivers its frames and the mix thread: the
// hand-over events with the mix thread, the stream commands, and the delivery of a field into the
// video blocks of the scene elements that show the stream. The state, the pause gate and the end
// of stream are the input streams' common ones (VxMixStreamBase).
//
// Locks, in this order: the put lock, the state lock, the audio lock, the fields lock (which the
// field delivery also holds while it updates the blocks).
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Audio/VxAudioBase.h"
#include "Base/VxAutoObj.h"
#include "Base/VxAverage.h"
#include "Base/VxDeqAnc.h"
#include "Classes/VxMixStreamBase.h"
#include "Classes/VxSceneImpl2.h"
#include "VxBlockPrepare.h"
#include "Video/VxConverterRC2.h"
#include "VxVideoBlock.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// What the field delivery asks of the mixer object.
class IVxMixerStreamHost {
 public:
  virtual ~IVxMixerStreamHost() = default;
  // The mixer's settings ("scaling_quality.blocks", "elements.show_last_frame", ...).
  virtual CoXMLNode* MixerProps() = 0;
  // The statistics node ("stat").
  virtual CoXMLNode* MixerStats() = 0;
  // The root of the active scene; empty without one.
  virtual VxScenes::ElementPtr ActiveScene() = 0;
  // Whether blocks hidden under others are prepared all the same (off; nothing turns it on).
  virtual bool PrepareHiddenBlocks() const { return false; }
};

// The field delivery's wait: the time until the field is due in 100 ns units (negative while it is
// not due yet), read when the wait is planned.
using VxMixClock = std::function<LONGLONG()>;

// A field as the delivery takes it: the frame and its field, its properties and its time.
struct VX_MIX_DELIVERY {
  VX_MIX_FIELD field;
  VX_VID_PROPS props{};
};

// The (element, block) pairs of a scene, in document order.
using VxBlockList = std::vector<std::pair<VxScenes::ElementPtr, CAutoObj<VxVideoBlock>>>;
// The pairs of the elements under `root` (itself included) that hold a "video_block".
VxBlockList BlockListGet(VxScenes::CoElement* root);

class VxMixerStream : public AutoObjBase<VxMixerStream, IUnknown>, public VxMixStreamBase<VxMixerStream> {
  friend class VxMixStreamBase<VxMixerStream>;

 public:
  // The kinds of input.
  enum eLive : INT { eLive_Unknown = -1, eLive_File = 0, eLive_Live = 1 };

  VxMixerStream();
  ~VxMixerStream() override;
  VxMixerStream(const VxMixerStream&) = delete;
  VxMixerStream& operator=(const VxMixerStream&) = delete;

  // ---- Commands ----
  void IgnoreFlush();
  void Stream_Flush(bool flush);
  void Stream_EOS();
  // seconds < 0 resumes; 0 pauses without end; above 0 pauses for that long of mixed time.
  void Stream_PlayPause(double seconds, bool resetAudio);
  // Clears the pictures of the blocks below `element` that show this stream; stopped and at its end.
  void Stream_Stop(VxScenes::CoElement* element);

  // ---- Frames of the input ----
  // One frame of the input (`mixer`: the mixer's output format, video off with eVxVF_Disabled,
  // audio off with a negative channel count): the pause gate, the end of stream, the statistics,
  // the audio buffer and the fields of the frame at the output rate handed to the blocks. S_FALSE
  // for a frame dropped while paused, flushing or at the end; VFW_E_NOT_RUNNING when not started;
  // the rate converter's failure; S_OK otherwise. `clock` (null: the real clock) is started at minus
  // the frame's duration for each call.
  using ClockStart = std::function<VxMixClock(LONGLONG start)>;
  HRESULT Mix_PutMedia(LPCWSTR name, INT index, IUnknown* frame, const VX_AV_PROPS* mixer, IVxMixerStreamHost* host,
                       HANDLE stop, bool syncMode, const ClockStart& clock = nullptr);
  // The input counts as live (live or network frames, or no valid video) unless its properties are
  // locked and the mixer's "locked.force_master" is true.
  bool IsLiveInput(const VX_AV_PROPS* props, const VX_TIME* time, CoXMLNode* mixerProps) const;
  // The mixer's audio output takes samples from the front of the buffer; the samples left.
  LONG AudioRemove(LONG samples);
  LONG AudioSamples() const;
  HANDLE AudioReadyEvent() const { return m_shAudioReady; }
  // The mixer's audio output: the stream's track layout merged into `layout` and the buffered
  // samples (0 while stopped or without a format).
  LONG AudioLayoutMerge(std::vector<INT>& layout);
  // Adds the buffered audio into `out` at `gain` track by track (the stream's channels, or the
  // output's count with `outputChannels`) and removes it; then the ready event set while `need`
  // samples are left, the room event while less than 200 ms or fewer than `need` are. The samples
  // added; 0 while stopped or empty.
  LONG AudioMixInto(VxAudioBuffer2& out, double gain, bool outputChannels, LONG need);
  // Empties the buffered audio (ready reset, room set); the samples removed.
  LONG AudioMute();
  HANDLE AudioRoomEvent() const { return m_shAudioRoom; }
  bool NoVideo() const { return m_bNoVideo; }
  // The fields waiting for delivery (a pending first half of an interlaced frame between calls).
  size_t FieldsQueued();

  // ---- Hand-over with the mix thread ----
  // The mix thread used the stream's field: re-arms the ready event (left set while paused without
  // end or at the end), counts a timed pause down by the mixed duration, lets the next field in.
  // `newKind` -1 or above becomes the input kind.
  void Mix_Done(LPCWSTR name, const VX_TIME* mixed, VX_TIME* last, LONGLONG* created, INT newKind);
  // Delivers one field (or none, to release the mix thread) into the blocks of the active scene
  // that show this stream. VFW_E_NOT_RUNNING when stopped meanwhile, E_ABORT when flushed, S_FALSE
  // at the end for a field without a break or when no block was prepared, S_OK otherwise.
  HRESULT PutMedia_I(LPCWSTR name, const VX_TIME& time, const VX_MIX_DELIVERY* delivery, const VX_VID_PROPS& output,
                     IVxMixerStreamHost* mixer, HANDLE stop, const VxMixClock& clock, INT quality, bool syncMode);

  // ---- Queries ----
  bool NoSignalOrUnknown() const;
  bool IsFileStream() const;
  // The first pair whose element shows this stream with a visible block or an explicit gain.
  bool HasActiveBlock(const VxBlockList* blocks) const;
  // The element's "mixer_stream" is this stream.
  bool ShowsStream(VxScenes::CoElement* element) const;
  HANDLE ReadyEvent() const { return m_shReady; }
  HANDLE MixDoneEvent() const { return m_shMixDone; }
  // The automatic audio weight and the explicit gain total of the last delivery.
  double BlockSum() const;
  double BlockTotal() const;
  // How the input is timed: eLive_Unknown before its first frame, else file or live.
  INT LiveKind() const { return m_nLive; }
  // The last frame was live with a locked picture.
  bool LockedLive() const { return m_bLockLive; }

 private:
  // The outcomes of the delivery's wait.
  enum class eWait { Stop, Flush, Done, Time, Timeout, Sync, Error };
  eWait WaitForMixDone(const VX_TIME& time, const VX_MIX_DELIVERY* delivery, HANDLE stop, const VxMixClock& clock,
                       bool syncMode, LONGLONG* planned, LONGLONG* rest);
  // The blocks of one delivery; returns the number updated and used.
  std::pair<INT, INT> BlocksUpdate(LPCWSTR name, const VX_TIME& time, const VX_MIX_DELIVERY* delivery,
                                   const VX_VID_PROPS& output, IVxMixerStreamHost* mixer, INT quality, INT* listed,
                                   bool* forceCaptions);
  // What the common part asks.
  static constexpr const char16_t* kLogName = u"VxMixerStream";
  static constexpr const char16_t* kPutLogName = u"PutMedia_I";
  static constexpr bool kFlushLeavesEnd = false;
  void BreakPend() { m_bSetBreak = true; }
  bool BreakPending() { return m_bSetBreak; }
  // The steps of Mix_PutMedia.
  void Count(IVxMixerStreamHost* host, LPCWSTR name, LPCWSTR suffix, LONGLONG add);
  LONGLONG AudioStep(LPCWSTR name, const VX_AV_PROPS& in, LONG samples, const BYTE* audio, LONG audioBytes,
                     eVxFrameFlags flags, const VX_AV_PROPS* mixer, IVxMixerStreamHost* host, bool syncMode);
  // Whether the rate converter last planned for another output rate than the mixer's, or at
  // another speed than 1.0: the pictures jump, and the audio gets a little silence to follow.
  bool OutputRateChanged(double mixRate);
  HRESULT VideoPath(LPCWSTR name, INT index, IUnknown* frame, const VX_AV_PROPS& in, const VX_TIME& time,
                    const VX_AV_PROPS* mixer, IVxMixerStreamHost* host, HANDLE stop, bool syncMode, INT quality,
                    const ClockStart& clock);
  HRESULT NoVideoPath(LPCWSTR name, const VX_AV_PROPS& in, const VX_TIME& time, bool audioUsable, LONGLONG frame,
                      const VX_AV_PROPS* mixer, IVxMixerStreamHost* host, HANDLE stop, bool syncMode, INT quality,
                      const ClockStart& clock);
  // A field of the queue: the rate converter's slot and the properties of its picture.
  struct FieldItem {
    VX_FRC_FIELD slot;
    VX_VID_PROPS props{};
    CComPtr<IUnknown> frame;
  };

  CComAutoCriticalSection m_csFields;
  HANDLE m_shReady = nullptr;
  HANDLE m_shMixDone = nullptr;
  HANDLE m_shAudioReady = nullptr;
  HANDLE m_shAudioRoom = nullptr;
  bool m_bIgnoreFlush = false;
  bool m_bNoSignal = false;
  INT m_nPausedAudio = 0;
  INT m_nLive = eLive_Unknown;
  double m_dblBlockSum = 0;
  double m_dblBlockTotal = 0;
  VX_TIME m_timeLast{};
  LONGLONG m_rtCreatedLast = 0;
  VxConverter::CVxConvEngine m_engine;
  CComAutoCriticalSection m_csConverter;
  CComAutoCriticalSection m_csName;
  std::u16string m_name;
  bool m_bNoVideo = false;
  bool m_bLockLive = false;
  bool m_bSetBreak = false;
  VX_AV_PROPS m_avPropsIn{};
  VxRateCalculator m_rateIn;
  CAutoObj<VxConverterRC2> m_converter;
  std::deque<FieldItem> m_deqFields;
};

// Attaches the stream to the element as its "mixer_stream".
void MixerStreamAttach(VxScenes::CoElement* element, VxMixerStream* stream);
