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
