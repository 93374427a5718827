// Audio tracks: a track takes a list of its owner's input channels, can change their count
// (folding 5.1 and wider layouts down), reorder them, apply a gain with a timed ramp and a mute
// per channel, and measures its levels before and after. VxTrackChannels is the planar store of
// one block; CCoVxTrack the track object behind IVxAudioTrack.
#pragma once
#include <vector>

#include "Audio/VxAudioMeters.h"
#include "Base/VxAutoObj.h"
#include "Base/VxSynchro.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"

class VxTrackChannels {
 public:
  static constexpr int kMaxChannels = 128;

  // Splits the block into one plane per listed channel (list order), held as 16-bit for 16 bits,
  // 32-bit integers for 32 and floats otherwise. E_INVALIDARG for an invalid format or block.
  HRESULT Load(const VX_AUD_PROPS* format, const BYTE* data, LONG bytes, int count, const int* list);
  // Changes the channel count: growing adds silence (a mono channel is doubled), shrinking folds
  // the dropped channels into the kept ones.
  void ChannelsSet(int count);
  // Output plane k becomes the plane named by order[k].
  void Reorder(const std::vector<int>& order);
  // Measures every channel into `in`, applies the gains (advancing `current` along its ramp)
  // and measures again into `out`. Null gains measure at 1.0 without changes.
  void ProcessAll(double* current, double* step, const double* target, VX_AUDIO_TRACK_LOUDNESS* in,
                  VX_AUDIO_TRACK_LOUDNESS* out, bool levelsOff);
  // Adds the other store's planes (times the gain, saturating) into these.
  void AddFrom(const VxTrackChannels& other, double gain);
  void Clear();

  bool IsValid() const;
  int ChannelsGet() const { return m_format.nChannels; }
  int SamplesGet() const { return m_nSamples; }
  const VX_AUD_PROPS& FormatGet() const { return m_format; }
  // The plane of a channel; null while the store is not valid or past the channel count.
  BYTE* ChannelPtrGet(int channel);
  // Plane bytes per sample: 2 for 16 bits, 4 otherwise.
  int PlaneBytes() const { return m_format.nBitsPerSample == 16 ? 2 : 4; }

 private:
  void Fold(int from, int into);
  void ChannelProcess(int i, double* gain, double step, VX_AUDIO_TRACK_LOUDNESS* in, VX_AUDIO_TRACK_LOUDNESS* out,
                      bool levelsOff);

  std::vector<std::vector<BYTE>> m_planes;
  std::vector<BYTE> m_spare;
  VX_AUD_PROPS m_format{};
  int m_nSamples = 0;
  VxMeterHolder m_meters[kMaxChannels][2];
};

class CCoVxTrack : public AutoObjBase<CCoVxTrack, IVxAudioTrack> {
 public:
  static constexpr int kMaxChannels = VxTrackChannels::kMaxChannels;

  // A new track with one reference; its owner is told apart from clients, held without a
  // reference (the owner holds the track).
  static HRESULT CreateInstance(IVxAudio_I* owner, CCoVxTrack** out);
  ~CCoVxTrack() override;

  // ---- IVxAudioTrack ----
  STDMETHOD(TrackLoudnessGet)(VX_AUDIO_TRACK_LOUDNESS* _pInput, VX_AUDIO_TRACK_LOUDNESS* _pOutput) override;
  STDMETHOD(TrackModeSet)(eVxAudioTrackMode _eMode, LONG _nAddToTrack, DOUBLE _dblAddGainDb) override;
  STDMETHOD(TrackModeGet)(eVxAudioTrackMode* _peMode, LONG* _pnAddToTrack, DOUBLE* _pdblAddGainDb) override;
  STDMETHOD(TrackIsVirtual)(LONG* _pbVirtual, LONG* _pnSourceTrack, BSTR* _pbsChannels) override;
  STDMETHOD(TrackChannelsGet)(LONG* _pnInputChannels, LONG* _pnOutputChannelIndex, LONG* _pnOutputChannels) override;
  STDMETHOD(TrackChannelsSet)(LONG _nOutputChannels) override;
  STDMETHOD(TrackOrderSet)(LONG _nOrder) override;
  STDMETHOD(TrackOrderGet)(LONG* _pnOrder) override;
  STDMETHOD(TrackChannelOrderSet)(LONG _bInput, LONG _nChannel, LONG _nPosition) override;
  STDMETHOD(TrackChannelOrderGet)(LONG _bInput, LONG _nChannel, LONG* _pnPosition) override;
  STDMETHOD(TrackGainSet)(LONG _nChannel, DOUBLE _dblGainDb, DOUBLE _dblTimeForChange) override;
  STDMETHOD(TrackGainGet)(LONG _nChannel, DOUBLE* _pdblGainDb) override;
  STDMETHOD(TrackMuteSet)(LONG _nChannel, LONG _bMute, DOUBLE _dblTimeForChange) override;
  STDMETHOD(TrackMuteGet)(LONG _nChannel, LONG* _pbMute) override;

  // ---- for the owner ----
  void SettingsLoad(XMLParse::CoXMLNode* node, int number);
  void SettingsSave(XMLParse::CoXMLNode* node);
  void InputChannelsSet(int first, int count, const int* list = nullptr);
  int InputChannelsCountGet();
  int FirstInputChannelGet();
  void OutputChannelsSet(int count);
  int OutputChannelsCountGet();
  void OutputChannelIdxSet(int index);
  // False when the block was taken (mode not disabled, input channels present).
  bool Process(const VX_AUD_PROPS* format, const BYTE* data, LONG bytes, bool levelsOff);
  void MixInto(const VxTrackChannels& other, double addGain);
  void OutputRemeasure();
  VxTrackChannels* ChannelsGet();
  BYTE* ChannelPtrGet(int channel);
  void ChannelsClear();
  void StateReset();
  void OwnerDetach();
  // The owner's record of the mode (it checks and stores what TrackModeSet asks).
  void ModeStore(eVxAudioTrackMode mode, int addTo, double addGainLinear);
  void OrderSet(const std::vector<int>& order);
  std::vector<int> OrderGet();
  // Makes the track virtual: it takes `channels` (positions in the source's channels; empty: all
  // of them) of the track numbered `source`, or of the input for -1.
  void VirtualSet(int source, const std::vector<int>& channels);
  // Whether the track is virtual, with its source and channels (each optional).
  bool VirtualGet(int* source = nullptr, std::vector<int>* channels = nullptr);

 private:
  CCoVxTrack();
  IVxAudio_I* Owner();
  void GainApply(int channel, double gain, double time);
  void MuteApply(int channel, bool mute, double time);
  void RampTo(int channel, double target, double time);
  int OutputCountLocked() const;

  IVxAudio_I* m_pOwner = nullptr;
  double m_gain[kMaxChannels];
  double m_target[kMaxChannels];
  double m_step[kMaxChannels];
  double m_current[kMaxChannels];
  BYTE m_mute[kMaxChannels] = {};
  std::vector<int> m_input;
  std::vector<int> m_order;
  mutable CRWSynchroLiteCS m_lockTrack;
  int m_nOutputIndex = 0;
  int m_nOutputChannels = 0;
  VxTrackChannels m_channels;
  mutable CRWSynchroLiteCS m_lockLevels;
  VX_AUDIO_TRACK_LOUDNESS m_levelsIn{};
  VX_AUDIO_TRACK_LOUDNESS m_levelsOut{};
  eVxAudioTrackMode m_eMode = eVxAT_Enabled;
  int m_nAddTo = -1;
  double m_dblAddGain = 1.0;
  bool m_bVirtual = false;
  int m_nVirtualSource = -1;
  std::vector<int> m_virtual;
  int m_nSourceIndex = -1;
  CComBSTR m_bsDesc;
};

// ---- the track list of a media object ----

// The audio of every frame split into the object's tracks and rebuilt from the tracks that are
// on: an exclusive track hides the others (a mix-exclusive one carries their sum), add-to tracks
// also feed their target, and the frame leaves with the collected channels, each track's last
// channel marked in the track split bits. The list follows the incoming channel count and, unless
// a split string fixed it, the incoming split bits; it is saved with the object's configuration.
//
// CVxAudioTracksCore holds the state and the work; IVxAudioImpl<T, I> answers IVxAudio and the
// tracks' owner interface IVxAudio_I. T may hide these hooks:
//   HRESULT AudioConvertFormatGet_I(VX_AUD_PROPS* out)  the object's Convert audio format (a negative
//                                                        channel count mutes); S_FALSE: none
//   XMLNodePtr AudioSettingsNode_I()                     the object's "audio" node (its dynamics)
// A channel count that a document gives under `key`: a count outside 0 ... 128 (what a track's
// store holds) is refused and reads as none (0), as does a missing node or key.
INT AudioChannelCountRead(XMLParse::CoXMLNode* node, LPCWSTR key);

class CVxAudioTracksCore {
 public:
  CVxAudioTracksCore();
  virtual ~CVxAudioTracksCore();
  CVxAudioTracksCore(const CVxAudioTracksCore&) = delete;
  CVxAudioTracksCore& operator=(const CVxAudioTracksCore&) = delete;

  // Every frame of the object's media entry. S_OK: the frame's audio was rebuilt from the tracks;
  // S_FALSE: it was left as it was (unusable audio); E_NOINTERFACE without IQvFrame. The outputs
  // (each optional) describe the frame's audio as it leaves.
  HRESULT Audio_Process(IUnknown* frame, VX_AV_PROPS* propsOut, void** audioOut, unsigned* bytesOut);
  // The frame's sound rebuilt by the tracks, for an object's frame path: `audio` (and the frame's
  // audio address, when asked) describe it afterwards. Nothing changes when the frame's sound is
  // left as it was.
  void Audio_ProcessInto(IUnknown* frame, VX_AUD_PROPS& audio, BYTE** samples = nullptr);
  // The incoming audio format: the track list is rebuilt when the channel count changes, or the
  // split bits while the split is not fixed; the new values are kept in every case.
  void AudioFormatIn_I(const VX_AUD_PROPS& audio);
  // The track list from and into the object's configuration node.
  void TracksLoad_I(XMLParse::CoXMLNode* node);
  void TracksSave_I(XMLParse::CoXMLNode* node);
  // Rebuilds the track list from the incoming format: one regular track per group of the split
  // bits (one of all channels without bits), and at least the requested count (the tracks past the
  // groups take none); the tracks that stay keep their settings, new ones are named "Track %d" with
  // their number (from 0). Virtual tracks stay, after the regular ones, and take their channels from
  // their source again. Then the output channels are laid out, every track giving the channels per
  // track (as many as it takes in when they are not set).
  HRESULT TracksUpdate_I();
  // The least number of tracks the list keeps (0: only those the channels make), then rebuilds it.
  // E_INVALIDARG for a negative count.
  HRESULT TracksCountRequest(INT count);
  // The output channels of every track (0 or less: as many as it takes in; a track folds its
  // channels down or fills up with silence to give them), then rebuilds the list. E_INVALIDARG
  // for more than a track holds (128).
  HRESULT ChannelsPerTrackSet(INT channels);
  // The split as a list of the channels that end a track ("1, 3"). A text naming channels fixes
  // the split: the incoming split bits no longer change it; an empty text lets them again.
  HRESULT SplitStringGet(BSTR* text);
  HRESULT SplitStringSet(LPCWSTR text);
  // Adds a virtual track, off (mode disabled), at the end of the list: it takes `channels` (a list
  // of positions in its source's channels; empty: all of them) of the track numbered `source`, or
  // of the input channels for a negative source. 0x80070585 for a source the list does not hold,
  // E_INVALIDARG for a virtual source, 0x8007007A when the channels would pass 128 with the output
  // channels laid out. The track comes with one reference.
  HRESULT TrackAdd(LONG source, LPCWSTR channels, CCoVxTrack** track);
  // Takes the virtual track at the index out of the list (the track lets go of its owner).
  // 0x80070585 for an index the list does not hold; E_INVALIDARG for a regular track, which the
  // channel split makes again.
  HRESULT TrackRemove(LONG index);
  // The object closes: every track starts again from its reset state (levels, gains, mode) and
  // lets go of its channel store.
  void TracksStateReset_I();

  INT TracksCount();
  // The track at the index with a reference, or null.
  CCoVxTrack* TrackGet(INT index);

  // ---- the tracks' owner (IVxAudio_I) ----
  HRESULT OwnerTrackModeSet(IVxAudioTrack* track, eVxAudioTrackMode mode, LONG addTo, DOUBLE addGainDb);
  // 0x8007007A when the tracks' output channels would pass 128.
  HRESULT OwnerTrackChannelsSet(IVxAudioTrack* track, LONG outputChannels);
  HRESULT OwnerTrackOrderSet(IVxAudioTrack* track, LONG order);
  HRESULT OwnerTrackOrderGet(IVxAudioTrack* track, LONG* order);

 protected:
  virtual IVxAudio_I* AudioOwner() = 0;
  virtual bool AudioMuted() = 0;
  virtual XMLNodePtr AudioSettings() = 0;
  INT ChannelsPerTrackGet();

 private:
  struct Collected;
  HRESULT TracksUpdateLocked();
  // Under the list lock: the sizes of the channel groups the split bits make of the input.
  std::vector<INT> GroupsLocked() const;
  void SourceInputsLocked(CCoVxTrack* track, INT source, const std::vector<int>& positions,
                          const std::vector<INT>& groups);
  // Under the list lock: lays the output channels out over the tracks that are on (the exclusive
  // track alone, else every enabled track while they fit in 128; one that does not is switched
  // off); the number of output channels. With `reset` every track's output count becomes the
  // channels per track (its input count when they are not set) first.
  INT OutputChannelsUpdate_I(bool reset);
  void TracksClearLocked();
  // Under the list lock: the index of the track that is `object` (by identity), the index of the
  // track numbered `number`; -1 for none.
  INT TrackFindByObject_I(IUnknown* object) const;
  INT TrackFindByOrder_I(INT number) const;
  // Under the list lock: a track added at the end, off (mode disabled), described by `desc` ("Track
  // %d" with its number without one), virtual on the track numbered `source` (the input for a
  // negative source) or regular. Failures as TrackAdd.
  HRESULT AudioTrackAdd_I(bool isVirtual, LONG source, LPCWSTR channels, LPCWSTR desc, CCoVxTrack** out);
  void ExclusiveFindLocked();
  void CollectLocked(Collected& out);
  HRESULT Rebuild(IQvFrame* frame, const QV_FRAME_INFO& info, Collected& collected);

  CRWSynchroLiteRW m_lockTracks;
  std::vector<CCoVxTrack*> m_tracks;  // one reference each
  INT m_nExclusiveIndex = -1;
  INT m_bFixedSplit = 0;
  INT m_nChannelsPerTrack = 0;  // output channels of every track; 0: as many as it takes in
  INT m_nRequestedTracks = 0;
  INT m_nOutputChannels = 0;  // laid out over the tracks that are on
  VX_AUD_PROPS m_audPropsIn{};
};

template <class T, class I = IVxAudio>
class IVxAudioImpl : public I, public IVxAudio_I, public CVxAudioTracksCore {
 public:
  // ---- hooks T may hide ----
  HRESULT AudioConvertFormatGet_I(VX_AUD_PROPS* out) {
    *out = VX_AUD_PROPS{};
    return S_FALSE;
  }
  XMLNodePtr AudioSettingsNode_I() { return XMLNodePtr(); }

  // ---- IVxAudio ----
  STDMETHOD(AudioSplitStringGet)(BSTR* _pbsSplitString) override { return SplitStringGet(_pbsSplitString); }
  STDMETHOD(AudioSplitStringSet)(BSTR _bsSplitString) override { return SplitStringSet(_bsSplitString); }
  STDMETHOD(AudioTracksSetCount)(LONG _nCount) override { return TracksCountRequest(_nCount); }
  STDMETHOD(AudioTracksGetCount)(LONG* _pnCount) override {
    if (!_pnCount) return E_POINTER;
    *_pnCount = TracksCount();
    return S_OK;
  }
  STDMETHOD(AudioTrackGetByIndex)(LONG _nIndex, IVxAudioTrack** _ppTrack) override {
    if (!_ppTrack) return E_POINTER;
    *_ppTrack = TrackGet(_nIndex);
    return *_ppTrack ? S_OK : static_cast<HRESULT>(0x80070585);  // ERROR_INVALID_INDEX
  }
  STDMETHOD(AudioChannelsPerTrackSet)(LONG _nChannels) override { return ChannelsPerTrackSet(_nChannels); }
  STDMETHOD(AudioChannelsPerTrackGet)(LONG* _pnChannels) override {
    if (!_pnChannels) return E_POINTER;
    *_pnChannels = ChannelsPerTrackGet();
    return S_OK;
  }
  STDMETHOD(AudioTrackAdd)(LONG _nVirtualSourceTrack, BSTR _bsVirtualChannels, IVxAudioTrack** _ppTrack) override {
    if (!_ppTrack) return E_POINTER;
    CCoVxTrack* track = nullptr;
    const HRESULT hr = TrackAdd(_nVirtualSourceTrack, _bsVirtualChannels, &track);
    *_ppTrack = track;
    return hr;
  }
  STDMETHOD(AudioTrackRemove)(LONG _nIndex) override { return TrackRemove(_nIndex); }
  STDMETHOD(Audio_Internal)() override { return E_NOTIMPL; }

  // ---- IVxAudio_I ----
  STDMETHOD(TrackModeSet)(IVxAudioTrack* _pTrack, eVxAudioTrackMode _eMode, LONG _nAddToTrack,
                          DOUBLE _dblAddGainDb) override {
    return OwnerTrackModeSet(_pTrack, _eMode, _nAddToTrack, _dblAddGainDb);
  }
  STDMETHOD(TrackChannelsSet)(IVxAudioTrack* _pTrack, LONG _nOutputChannels) override {
    return OwnerTrackChannelsSet(_pTrack, _nOutputChannels);
  }
  STDMETHOD(TrackOrderSet)(IVxAudioTrack* _pTrack, LONG _nOrder) override { return OwnerTrackOrderSet(_pTrack, _nOrder); }
  STDMETHOD(TrackOrderGet)(IVxAudioTrack* _pTrack, LONG* _pnOrder) override {
    return OwnerTrackOrderGet(_pTrack, _pnOrder);
  }

 protected:
  IVxAudio_I* AudioOwner() final { return static_cast<IVxAudio_I*>(this); }
  bool AudioMuted() final {
    VX_AUD_PROPS convert{};
    return static_cast<T*>(this)->AudioConvertFormatGet_I(&convert) == S_OK && convert.nChannels < 0;
  }
  XMLNodePtr AudioSettings() final { return static_cast<T*>(this)->AudioSettingsNode_I(); }
};
