// The track list of a media object (CVxAudioTracksCore, declared in Audio/VxAudio.h).
#include <algorithm>
#include <cmath>
#include <string>

#include "Audio/VxAudio.h"
#include "Audio/VxAudioProcessing.h"
#include "Audio/VxChannelBits.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace {

constexpr char kSource[] = "Include\\Audio\\VxAudio";
// Caps the planes one frame can carry out; it sizes Collected::planes and bounds the summed output
// channels in OutputChannelsUpdate_I.
constexpr int kMaxPlanes = 128;
constexpr HRESULT kTooManyChannels = static_cast<HRESULT>(0x8007007A);  // ERROR_INSUFFICIENT_BUFFER
constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);     // ERROR_INVALID_INDEX

// Audio that fails this test is not rebuilt: Audio_Process then hands back the frame's own
// properties and samples with S_FALSE.
bool AudioUsable(const VX_AUD_PROPS& a, LONG bytes, LONGLONG address) {
  return bytes >= 5 && address && AudPropsIsSpecified(&a, true);
}

// Both modes claim the whole output for one track; they differ only in CollectLocked, where the
// mixing one first takes in the other tracks.
bool IsExclusive(eVxAudioTrackMode m) { return m == eVxAT_Exclusive || m == eVxAT_Mix_Exclusive; }

// A copy of one track's mode as CollectLocked needs it: `addTo` is a place in the track list (-1
// for none) and `addGain` is a linear factor, not decibels.
struct TrackMode {
  eVxAudioTrackMode mode = eVxAT_Enabled;
  LONG addTo = -1;
  double addGain = 1.0;
};

// The track reports its gain in decibels and the mixing wants a factor: 20 dB becomes 10.0, -20 dB
// becomes 0.1, and 0 dB leaves the sound as it is with 1.0.
TrackMode ModeOf(CCoVxTrack* track) {
  TrackMode m;
  double db = 0;
  track->TrackModeGet(&m.mode, &m.addTo, &db);
  m.addGain = std::pow(10.0, db / 20.0);
  return m;
}

// "0, 3" for the bits 0x9.
CComBSTR MaskToText(LONG bits) {
  // One place for each of the 32 bits, so even a full mask fits.
  INT indexes[32];
  INT count = 0;
  for (int i = 0; i < 32; ++i)
    if (static_cast<ULONG>(bits) & (1u << i)) indexes[count++] = i;
  CComBSTR text;
  IntArrayToStr(indexes, count, &text);
  return text;
}

// The numbers are bit positions, not group sizes: "1, 7" gives 0x2 | 0x80 = 0x82, which splits
// eight channels into groups of 2 and 6. Numbers outside 0 to 31 are dropped, since a shift by
// them is undefined, and a repeated number sets the same bit again.
LONG MaskFromText(LPCWSTR text) {
  CSimpleArray<INT> indexes;
  IntListFromString(text, indexes);
  ULONG bits = 0;
  for (int i = 0; i < indexes.GetSize(); ++i)
    if (indexes[i] >= 0 && indexes[i] < 32) bits |= 1u << indexes[i];
  return static_cast<LONG>(bits);
}

}  // namespace

// The planes that the walk over the tracks collected for the frame.
struct CVxAudioTracksCore::Collected {
  // Borrowed from the tracks and not freed here, so they are used only while the track lock is
  // held.
  BYTE* planes[kMaxPlanes] = {};
  int count = 0;
  // Holds a bit for the last plane of each collected track and becomes the split bits of the
  // rebuilt audio.
  ULONG mask = 0;
  VX_AUD_PROPS planeFormat{};  // of the planes (16, 32 or -32 bits)
};

CVxAudioTracksCore::CVxAudioTracksCore() = default;

CVxAudioTracksCore::~CVxAudioTracksCore() {
  CRWSynchroLock lock(m_lockTracks, true);
  TracksClearLocked();
}

// Expects the caller to hold the lock. Each track is detached before its release because callers
// of TrackGet or TrackAdd may still hold references, so a track can outlive the list and its
// owner. The exclusive index and the output count are reset with the list, as both describe its
// contents.
void CVxAudioTracksCore::TracksClearLocked() {
  for (CCoVxTrack* track : m_tracks) {
    track->OwnerDetach();
    track->Release();
  }
  m_tracks.clear();
  m_nExclusiveIndex = -1;
  m_nOutputChannels = 0;
}

INT CVxAudioTracksCore::TracksCount() {
  CRWSynchroLock lock(m_lockTracks, false);
  return static_cast<INT>(m_tracks.size());
}

// Gives null for an index outside the list. Otherwise the caller gets its own reference and must
// release it; it is added under the lock, so the track cannot leave the list in between.
CCoVxTrack* CVxAudioTracksCore::TrackGet(INT index) {
  CRWSynchroLock lock(m_lockTracks, false);
  if (index < 0 || index >= static_cast<INT>(m_tracks.size())) return nullptr;
  m_tracks[static_cast<size_t>(index)]->AddRef();
  return m_tracks[static_cast<size_t>(index)];
}

INT CVxAudioTracksCore::ChannelsPerTrackGet() {
  CRWSynchroLock lock(m_lockTracks, false);
  return m_nChannelsPerTrack;
}

INT CVxAudioTracksCore::TrackFindByObject_I(IUnknown* object) const {
  if (!object) return -1;  // the list keeps no empty places
  // COM promises one fixed pointer per object only for IID_IUnknown, so both sides are asked for
  // that interface before they are compared; other interface pointers of the same track may
  // differ.
  CComPtr<IUnknown> identity;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return -1;
  for (size_t i = 0; i < m_tracks.size(); ++i) {
    CComPtr<IUnknown> other;
    m_tracks[i]->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&other));
    if (other == identity) return static_cast<INT>(i);
  }
  return -1;
}

INT CVxAudioTracksCore::TrackFindByOrder_I(INT number) const {
  // A track's number is its place in the list: the regular tracks first, the virtual ones after.
  return number >= 0 && number < static_cast<INT>(m_tracks.size()) ? number : -1;
}

// The first exclusive track in list order wins and ends the search; -1 means that there is none.
void CVxAudioTracksCore::ExclusiveFindLocked() {
  m_nExclusiveIndex = -1;
  for (size_t i = 0; i < m_tracks.size() && m_nExclusiveIndex < 0; ++i)
    if (IsExclusive(ModeOf(m_tracks[i]).mode)) m_nExclusiveIndex = static_cast<INT>(i);
}

// ---- the list ----

HRESULT CVxAudioTracksCore::TracksUpdate_I() {
  // The lock is taken here, whereas OutputChannelsUpdate_I and AudioTrackAdd_I expect their caller
  // to hold it, so the suffix alone does not tell which functions lock.
  CRWSynchroLock lock(m_lockTracks, true);
  return TracksUpdateLocked();
}

// The sizes of the channel groups: a group ends at every channel whose split bit is set and at the
// last channel; without split bits all input channels form one group.
std::vector<INT> CVxAudioTracksCore::GroupsLocked() const {
  CSimpleArray<INT> sizes;
  // A negative channel count is treated as none and gives an empty list of groups.
  const INT channels = std::max<LONG>(m_audPropsIn.nChannels, 0);
  if (channels > 0) SplitBits_ToTrackSizes(m_audPropsIn.nTrackSplitBits, channels, sizes);
  return std::vector<INT>(sizes.GetData(), sizes.GetData() + sizes.GetSize());
}

// A track that cannot be made stops the additions with its failure; the tracks there are (the
// virtual ones too) are still laid out.
HRESULT CVxAudioTracksCore::TracksUpdateLocked() {
  // The virtual tracks wait aside while the regular ones follow the groups.
  std::vector<CCoVxTrack*> virtuals;
  // The list's reference to each virtual track moves along with its pointer, so nothing is
  // released here; the last loop of this function must put every one of them back.
  std::erase_if(m_tracks, [&virtuals](CCoVxTrack* track) {
    if (!track->VirtualGet()) return false;
    virtuals.push_back(track);
    return true;
  });
  const std::vector<INT> groups = GroupsLocked();
  // The requested count is a minimum, not a limit: with groups of 2 and 6, a request for 4 gives
  // four tracks and a request for 1 still gives two.
  const size_t wanted = std::max(static_cast<size_t>(std::max<INT>(m_nRequestedTracks, 0)), groups.size());
  // Surplus tracks go from the end, so those that stay keep their places and their settings.
  while (m_tracks.size() > wanted) {
    m_tracks.back()->OwnerDetach();
    m_tracks.back()->Release();
    m_tracks.pop_back();
  }
  XMLNodePtr blank = XMLParse::XMLNodeNew(u"track");
  HRESULT hr = S_OK;
  while (m_tracks.size() < wanted) {
    CCoVxTrack* track = nullptr;
    hr = CCoVxTrack::CreateInstance(AudioOwner(), &track);
    if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr) && track, "pTrack")) {
      if (SUCCEEDED(hr)) hr = E_UNEXPECTED;
      break;
    }
    // The track's number is its place in the list, so the settings are loaded before the track is
    // appended.
    track->SettingsLoad(blank.Peek(), static_cast<int>(m_tracks.size()));
    m_tracks.push_back(track);
  }
  // Groups are handed out back to back: sizes 2 and 6 give the ranges (0, 2) and (2, 6), and a
  // requested track past the groups gets (8, 0), no input at all.
  INT first = 0;
  for (size_t i = 0; i < m_tracks.size(); ++i) {
    const INT size = i < groups.size() ? groups[i] : 0;
    m_tracks[i]->InputChannelsSet(first, size);
    first += size;
  }
  // Virtual tracks return behind the regular ones. Their inputs are worked out again from the
  // stored source and positions, because the start of a group moves when the groups before it
  // change.
  for (CCoVxTrack* track : virtuals) {
    m_tracks.push_back(track);
    INT source = -1;
    std::vector<int> positions;
    track->VirtualGet(&source, &positions);
    SourceInputsLocked(track, source, positions, groups);
  }
  // The input counts have just changed, so every output count is set anew, which also overwrites
  // the counts chosen for single tracks.
  OutputChannelsUpdate_I(true);
  return hr;
}

// The input channels of a track taken from the group numbered `source` (the input for a negative
// source): the listed positions in it, or all of it without a list; none past the groups.
void CVxAudioTracksCore::SourceInputsLocked(CCoVxTrack* track, INT source, const std::vector<int>& positions,
                                            const std::vector<INT>& groups) {
  // A source can be a valid track and still have no group, when more tracks were requested than
  // the input has groups.
  if (source >= static_cast<INT>(groups.size())) {
    track->InputChannelsSet(0, 0);
    return;
  }
  // Without a source the range is the whole input. Source 1 of the groups 2 and 6 starts at
  // channel 2 and spans 6.
  INT start = 0, span = std::max<LONG>(m_audPropsIn.nChannels, 0);
  if (source >= 0) {
    for (INT g = 0; g < source; ++g) start += groups[static_cast<size_t>(g)];
    span = groups[static_cast<size_t>(source)];
  }
  if (positions.empty())
    track->InputChannelsSet(start, span);
  else
    track->InputChannelsSet(start, static_cast<int>(positions.size()), positions.data());
}

// The output channels of the tracks that are on, one after the other: the exclusive track alone,
// else every enabled track while they fit in 128 (one that does not is switched off). The tracks
// that give no output have no output index (-1). With `reset` every track first takes the channels
// per track as its output count (its input count when they are not set).
INT CVxAudioTracksCore::OutputChannelsUpdate_I(bool reset) {
  if (reset)
    for (CCoVxTrack* track : m_tracks)
      track->OutputChannelsSet(m_nChannelsPerTrack > 0 ? m_nChannelsPerTrack : track->InputChannelsCountGet());
  // Comes before the walk, which compares each place with the exclusive index; the modes or the
  // order may have changed since it was last found.
  ExclusiveFindLocked();
  m_nOutputChannels = 0;
  for (size_t i = 0; i < m_tracks.size(); ++i) {
    CCoVxTrack* track = m_tracks[i];
    const eVxAudioTrackMode mode = ModeOf(track).mode;
    const INT count = track->OutputChannelsCountGet();
    if (m_nExclusiveIndex == static_cast<INT>(i))
      VX_ASSERT_TEXT_AT(kSource, count <= kMaxPlanes, "m_arrTracks[i]->GetOutputChCount() <= (128)");
    // While an exclusive track exists, no other track is on, whatever its own mode says.
    bool on = m_nExclusiveIndex >= 0 ? m_nExclusiveIndex == static_cast<INT>(i)
                                     : mode == eVxAT_Enabled || mode == eVxAT_Enabled_AddTo;
    // With 120 channels given out, a track of 10 would reach 130 and is switched off, while a
    // later one of 8 still fits at exactly 128. The disabled mode is stored in the track, so it
    // stays off until its mode is set again.
    if (on && m_nOutputChannels + count > kMaxPlanes) {
      VX_ASSERT_TEXT_AT(kSource, false, "m_nOutputChannels + m_arrTracks[i]->GetOutputChCount() <= (128)");
      track->ModeStore(eVxAT_Disabled, -1, 1.0);
      on = false;
    }
    // The running total is the track's first output channel: enabled tracks of 2 and 6 channels
    // start at 0 and 2, and the total ends at 8.
    track->OutputChannelIdxSet(on ? m_nOutputChannels : -1);
    if (on) m_nOutputChannels += count;
  }
  return m_nOutputChannels;
}

void CVxAudioTracksCore::TracksStateReset_I() {
  CRWSynchroLock lock(m_lockTracks, true);
  for (CCoVxTrack* track : m_tracks) {
    track->StateReset();
    track->ChannelsClear();
  }
  // Without the reset, so that the output counts chosen for the tracks survive; only the places in
  // the output are laid out again.
  OutputChannelsUpdate_I(false);
}

// Zero drops the request, so that the number of regular tracks follows the channel groups alone.
HRESULT CVxAudioTracksCore::TracksCountRequest(INT count) {
  if (count < 0) return E_INVALIDARG;
  CRWSynchroLock lock(m_lockTracks, true);
  m_nRequestedTracks = count;
  return TracksUpdateLocked();
}

// Zero or a negative value means "not set": each track then gives out as many channels as it takes
// in. The rebuild applies the value to all tracks, replacing counts that were set one by one.
HRESULT CVxAudioTracksCore::ChannelsPerTrackSet(INT channels) {
  if (channels > VxTrackChannels::kMaxChannels) return E_INVALIDARG;
  CRWSynchroLock lock(m_lockTracks, true);
  m_nChannelsPerTrack = std::max<INT>(channels, 0);
  return TracksUpdateLocked();
}

// On success the caller owns the string and must free it.
HRESULT CVxAudioTracksCore::SplitStringGet(BSTR* text) {
  if (!text) return E_POINTER;
  CRWSynchroLock lock(m_lockTracks, false);
  *text = MaskToText(m_audPropsIn.nTrackSplitBits).Detach();
  return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVxAudioTracksCore::SplitStringSet(LPCWSTR text) {
  CRWSynchroLock lock(m_lockTracks, true);
  // A non-empty text pins the split, and AudioFormatIn_I then keeps these bits whatever the frames
  // carry. Null or empty text lifts the pin; the present bits stay until a frame arrives with
  // different ones.
  m_bFixedSplit = text && *text ? 1 : 0;
  if (m_bFixedSplit) m_audPropsIn.nTrackSplitBits = MaskFromText(text);
  return TracksUpdateLocked();
}

HRESULT CVxAudioTracksCore::TrackAdd(LONG source, LPCWSTR channels, CCoVxTrack** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CRWSynchroLock lock(m_lockTracks, true);
  // Tracks added through this call are always virtual, which is what lets TrackRemove take them
  // out again.
  return AudioTrackAdd_I(true, source, channels, nullptr, out);
}

// Expects the caller to hold the lock. The checks come before the track is made, so a refused call
// leaves the list as it was.
HRESULT CVxAudioTracksCore::AudioTrackAdd_I(bool isVirtual, LONG source, LPCWSTR channels, LPCWSTR desc,
                                            CCoVxTrack** out) {
  if (source >= 0) {
    const INT index = TrackFindByOrder_I(source);
    if (index < 0) return kInvalidIndex;
    // Only a regular track can be a source, because the inputs are taken from the channel group
    // with the same number.
    if (m_tracks[static_cast<size_t>(index)]->VirtualGet()) return E_INVALIDARG;
  }
  CSimpleArray<INT> parsed;
  if (channels && *channels) IntListFromString(channels, parsed);
  const std::vector<int> positions(parsed.GetData(), parsed.GetData() + parsed.GetSize());
  if (!positions.empty() && static_cast<INT>(positions.size()) + m_nOutputChannels >= kMaxPlanes)
    return kTooManyChannels;
  CCoVxTrack* track = nullptr;
  const HRESULT hr = CCoVxTrack::CreateInstance(AudioOwner(), &track);
  if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr) && track, "_ppItem != 0")) return FAILED(hr) ? hr : E_UNEXPECTED;
  XMLNodePtr blank = XMLParse::XMLNodeNew(u"track");
  if (desc && *desc) XMLParse::PropsStringSet(blank, u"desc", desc, true, false);
  track->SettingsLoad(blank.Peek(), static_cast<int>(m_tracks.size()));
  // Follows the loading of the settings so that the disabled mode stands. A new track therefore
  // takes no output channels until its mode is set.
  track->ModeStore(eVxAT_Disabled, -1, 1.0);
  // The source and the positions are stored in the track because TracksUpdateLocked reads them
  // back to find the inputs again after each change of the groups.
  if (isVirtual) track->VirtualSet(source < 0 ? -1 : source, positions);
  SourceInputsLocked(track, source, positions, GroupsLocked());
  track->OutputChannelsSet(m_nChannelsPerTrack);
  m_tracks.push_back(track);
  OutputChannelsUpdate_I(false);
  // The list keeps the first reference and the caller receives this second one.
  track->AddRef();
  *out = track;
  return S_OK;
}

HRESULT CVxAudioTracksCore::TrackRemove(LONG index) {
  CRWSynchroLock lock(m_lockTracks, true);
  if (index < 0 || index >= static_cast<LONG>(m_tracks.size())) return kInvalidIndex;
  CCoVxTrack* track = m_tracks[static_cast<size_t>(index)];
  // Regular tracks cannot be removed one by one, as their number follows the channel groups and
  // the requested count.
  if (!track->VirtualGet()) return E_INVALIDARG;
  m_tracks.erase(m_tracks.begin() + index);
  track->OwnerDetach();
  track->Release();
  OutputChannelsUpdate_I(false);
  return S_OK;
}

// A count outside the range is read as 0, "not set", and is not cut to the nearest limit. A
// missing node or key gives 0 as well.
INT AudioChannelCountRead(XMLParse::CoXMLNode* node, LPCWSTR key) {
  if (!node) return 0;
  const INT count = XMLParse::PropsIntGet(node, key, 0);
  return count >= 0 && count <= VxTrackChannels::kMaxChannels ? count : 0;
}

void CVxAudioTracksCore::TracksLoad_I(XMLParse::CoXMLNode* node) {
  if (!node) return;
  CRWSynchroLock lock(m_lockTracks, true);
  // The saved input format is put in place first, since the rebuild below derives the groups from
  // its channel count and split bits.
  m_audPropsIn.nChannels = AudioChannelCountRead(node, u"channels");
  m_audPropsIn.nSamplesPerSec = XMLParse::PropsIntGet(node, u"rate", 0);
  m_audPropsIn.nBitsPerSample = XMLParse::PropsIntGet(node, u"bits", 0);
  TracksClearLocked();
  m_nChannelsPerTrack = AudioChannelCountRead(node, u"channels_per_track");
  CComBSTR split;
  m_audPropsIn.nTrackSplitBits = MaskFromText(XMLParse::PropsGetStr(node, u"track_split", split));
  // The rebuild gives every track the channels per track as its output count; a loaded track
  // keeps the output channels it was saved with (their number and order).
  std::vector<std::pair<CComPtr<CCoVxTrack>, std::vector<int>>> stored;
  // Children are read by index until there are no more. One whose track cannot be made is passed
  // over, and the rest still load.
  for (int i = 0;; ++i) {
    XMLNodePtr child;
    if (!node->ChildGetByIndex(i, child, XMLParse::g_aHiddenNames) || child.IsEmpty()) break;
    CCoVxTrack* track = nullptr;
    const HRESULT hr = CCoVxTrack::CreateInstance(AudioOwner(), &track);
    if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr) && track, "_ppItem != 0")) continue;
    track->SettingsLoad(child.Peek(), i);
    m_tracks.push_back(track);
    // The smart pointer holds a reference of its own, so a track that the rebuild drops is still
    // alive when its pointer is looked up in the list afterwards.
    if (std::vector<int> order = track->OrderGet(); !order.empty()) stored.emplace_back(track, std::move(order));
  }
  // Brings the loaded list in line with the input: regular tracks beyond the groups and the
  // requested count are dropped, missing ones are added, and virtual ones move to the end.
  TracksUpdateLocked();
  for (auto& [track, order] : stored) {
    if (std::find(m_tracks.begin(), m_tracks.end(), track.p) == m_tracks.end()) continue;  // not rebuilt
    track->OutputChannelsSet(static_cast<int>(order.size()));
    track->OrderSet(order);
  }
  // The restored counts shift the tracks that follow, so the output indexes are laid out once
  // more, this time without the reset that would undo the counts.
  if (!stored.empty()) OutputChannelsUpdate_I(false);
}

void CVxAudioTracksCore::TracksSave_I(XMLParse::CoXMLNode* node) {
  if (!node) return;
  CRWSynchroLock lock(m_lockTracks, false);
  const INT channels = m_audPropsIn.nChannels, rate = m_audPropsIn.nSamplesPerSec, bits = m_audPropsIn.nBitsPerSample;
  XMLParse::PropsIntSet(node, u"channels", &channels, true, false);
  XMLParse::PropsIntSet(node, u"rate", &rate, true, false);
  XMLParse::PropsIntSet(node, u"bits", &bits, true, false);
  // An unset value is stored as an absent key, which TracksLoad_I reads back as 0.
  if (m_nChannelsPerTrack <= 0)
    XMLParse::PropsRemove(node, u"channels_per_track");
  else
    XMLParse::PropsIntSet(node, u"channels_per_track", &m_nChannelsPerTrack, true, false);
  const CComBSTR split = MaskToText(m_audPropsIn.nTrackSplitBits);
  VX_ASSERT_TEXT_AT(kSource, split.m_str != nullptr, "_pbsStrBits");
  XMLParse::PropsStringSet(node, u"track_split", split.m_str ? split.m_str : u"", true, false);
  // The children are appended in list order, the order in which TracksLoad_I reads them. Children
  // already under the node are left there.
  for (CCoVxTrack* track : m_tracks) {
    XMLNodePtr child = XMLParse::XMLNodeNew(u"track");
    if (!child.IsEmpty() && node->ChildAppend(child)) track->SettingsSave(child.Peek());
  }
}

// ---- the owner's side ----

HRESULT CVxAudioTracksCore::OwnerTrackModeSet(IVxAudioTrack* track, eVxAudioTrackMode mode, LONG addTo,
                                              DOUBLE addGainDb) {
  // The range test relies on eVxAT_Disabled being the lowest mode and eVxAT_Disabled_AddTo the
  // highest.
  if (mode < eVxAT_Disabled || mode > eVxAT_Disabled_AddTo) return E_INVALIDARG;
  CRWSynchroLock lock(m_lockTracks, true);
  const INT index = TrackFindByObject_I(track);
  if (index < 0) return E_INVALIDARG;
  const bool addMode = mode == eVxAT_Enabled_AddTo || mode == eVxAT_Disabled_AddTo;
  // The target must be another track of the list; a track cannot be added to itself.
  if (addMode && (addTo < 0 || addTo >= static_cast<LONG>(m_tracks.size()) || addTo == index)) return E_INVALIDARG;
  // One track at a time is exclusive: the one before goes back to being enabled.
  if (IsExclusive(mode) && m_nExclusiveIndex >= 0 && m_nExclusiveIndex != index)
    m_tracks[static_cast<size_t>(m_nExclusiveIndex)]->ModeStore(eVxAT_Enabled, -1, 1.0);
  // The modes that do not add store no target and a gain of 1.0, so values passed along with them
  // are ignored. For the others, 20 dB is stored as the factor 10.0.
  m_tracks[static_cast<size_t>(index)]->ModeStore(mode, addMode ? addTo : -1,
                                                  addMode ? std::pow(10.0, addGainDb / 20.0) : 1.0);
  // Also finds the exclusive index again, which the stored modes may have changed.
  OutputChannelsUpdate_I(false);
  return S_OK;
}

HRESULT CVxAudioTracksCore::OwnerTrackChannelsSet(IVxAudioTrack* track, LONG outputChannels) {
  CRWSynchroLock lock(m_lockTracks, true);
  const INT index = TrackFindByObject_I(track);
  if (index < 0) return E_INVALIDARG;
  CCoVxTrack* self = m_tracks[static_cast<size_t>(index)];
  // Zero or less stands for the input count. All other tracks are summed, even those that are off:
  // if they have 122 channels together, a request for 6 is accepted and one for 8 refused. The
  // test comes before the change, so a refusal alters nothing.
  LONG total = outputChannels > 0 ? outputChannels : self->InputChannelsCountGet();
  for (CCoVxTrack* other : m_tracks)
    if (other != self) total += other->OutputChannelsCountGet();
  if (total > kMaxPlanes) return kTooManyChannels;
  self->OutputChannelsSet(outputChannels);
  OutputChannelsUpdate_I(false);
  return S_OK;
}

HRESULT CVxAudioTracksCore::OwnerTrackOrderSet(IVxAudioTrack* track, LONG order) {
  CRWSynchroLock lock(m_lockTracks, true);
  const INT index = TrackFindByObject_I(track);
  if (index < 0 || order < 0 || order >= static_cast<LONG>(m_tracks.size())) return E_INVALIDARG;
  CCoVxTrack* moved = m_tracks[static_cast<size_t>(index)];
  // The pointer is taken out and put back with its reference untouched. Since the removal comes
  // first, `order` is the final place: moving A to 2 in A B C D gives B C A D.
  m_tracks.erase(m_tracks.begin() + index);
  m_tracks.insert(m_tracks.begin() + order, moved);
  OutputChannelsUpdate_I(false);
  return S_OK;
}

HRESULT CVxAudioTracksCore::OwnerTrackOrderGet(IVxAudioTrack* track, LONG* order) {
  if (!order) return E_POINTER;
  CRWSynchroLock lock(m_lockTracks, false);
  *order = TrackFindByObject_I(track);
  return *order < 0 ? E_INVALIDARG : S_OK;
}

// ---- the frames ----

void CVxAudioTracksCore::CollectLocked(Collected& out) {
  // Runs after every track has processed the frame, because the mixing reads the channels of other
  // tracks. With an exclusive track present, the others neither give planes nor add to their
  // targets.
  const INT exclusive = m_nExclusiveIndex;
  for (size_t i = 0; i < m_tracks.size(); ++i) {
    CCoVxTrack* track = m_tracks[i];
    const TrackMode m = ModeOf(track);
    // Checked again for each frame, as the list may have become shorter since the mode was stored.
    const bool addTarget = m.addTo >= 0 && m.addTo < static_cast<LONG>(m_tracks.size());
    bool collects = false;
    if (IsExclusive(m.mode)) {
      VX_ASSERT_TEXT_AT(kSource, exclusive == static_cast<INT>(i), "m_nExclusiveIndex == i");
      if (m.mode == eVxAT_Mix_Exclusive) {
        // Takes in every other track that is not disabled, at gain 1.0; the targets and gains
        // stored in those tracks play no part here.
        for (size_t j = 0; j < m_tracks.size(); ++j) {
          const eVxAudioTrackMode other = ModeOf(m_tracks[j]).mode;
          VxTrackChannels* audio = m_tracks[j]->ChannelsGet();
          if (j != i && other != eVxAT_Disabled && other != eVxAT_Disabled_AddTo && audio) track->MixInto(*audio, 1.0);
        }
        // Called once, after the last track has been mixed in, so that it covers the whole sum.
        track->OutputRemeasure();
      }
      collects = true;
    } else if (m.mode == eVxAT_Disabled || m.mode == eVxAT_Disabled_AddTo) {
      VxTrackChannels* audio = track->ChannelsGet();
      // A track in this mode is heard only through its target and gives no planes of its own.
      if (exclusive < 0 && m.mode == eVxAT_Disabled_AddTo && addTarget && audio)
        m_tracks[static_cast<size_t>(m.addTo)]->MixInto(*audio, m.addGain);
    } else if (exclusive < 0) {
      // The adding mode is heard twice: through the track's own planes and, with the gain, through
      // its target.
      collects = true;
      VxTrackChannels* audio = track->ChannelsGet();
      if (m.mode == eVxAT_Enabled_AddTo && addTarget && audio) {
        m_tracks[static_cast<size_t>(m.addTo)]->MixInto(*audio, m.addGain);
        m_tracks[static_cast<size_t>(m.addTo)]->OutputRemeasure();
      }
    }
    if (!collects) continue;
    int last = -1;
    const int outputs = track->OutputChannelsCountGet();
    for (int c = 0; c < outputs && out.count < kMaxPlanes; ++c) {
      BYTE* plane = track->ChannelPtrGet(c);
      // A channel without a plane is skipped and leaves no gap, so the output planes stay numbered
      // in a row.
      if (!plane) continue;
      if (VxTrackChannels* audio = track->ChannelsGet()) out.planeFormat = audio->FormatGet();
      last = out.count;
      out.planes[out.count++] = plane;
    }
    // A track that gave no plane marks no group end. Tracks with 2 and 6 planes end at planes 1
    // and 7, which makes the mask 0x82.
    if (last < 0) continue;
    if (VX_CHECK_TEXT_AT(kSource, last < ChannelBits::iMaxChannels, "_iBit < iMaxChannels")) out.mask |= 1u << last;
  }
}

void CVxAudioTracksCore::AudioFormatIn_I(const VX_AUD_PROPS& audio) {
  CRWSynchroLock lock(m_lockTracks, true);
  // Only the channel count and, unless the split is pinned, the split bits shape the tracks. A new
  // rate or sample size is stored without a rebuild, so the tracks keep their layout.
  const bool changed = audio.nChannels != m_audPropsIn.nChannels ||
                       (!m_bFixedSplit && audio.nTrackSplitBits != m_audPropsIn.nTrackSplitBits);
  const LONG kept = m_audPropsIn.nTrackSplitBits;
  // Stored, with the pinned bits put back, before the update, which reads the groups from this
  // member.
  m_audPropsIn = audio;
  if (m_bFixedSplit) m_audPropsIn.nTrackSplitBits = kept;
  if (changed) TracksUpdateLocked();
}

void CVxAudioTracksCore::Audio_ProcessInto(IUnknown* frame, VX_AUD_PROPS& audio, BYTE** samples) {
  VX_AV_PROPS rebuilt{};
  void* data = nullptr;
  // When the frame was not rebuilt, neither `audio` nor `samples` is written, so the caller's own
  // values stand.
  if (Audio_Process(frame, &rebuilt, &data, nullptr) != S_OK) return;
  audio = rebuilt.audProps;
  if (samples) *samples = static_cast<BYTE*>(data);
}

// Returns S_OK when the audio was rebuilt and S_FALSE when the frame passed through unchanged. In
// both cases the sample pointer given out is the frame's, not a copy for the caller to free.
HRESULT CVxAudioTracksCore::Audio_Process(IUnknown* frame, VX_AV_PROPS* propsOut, void** audioOut,
                                          unsigned* bytesOut) {
  CComQIPtr<IQvFrame> qv(frame);
  if (!VX_CHECK_TEXT_AT(kSource, qv != nullptr, "qpMFrame")) return E_NOINTERFACE;
  QV_FRAME_INFO info{};
  CComQIPtr<IQvFrameExt> ext(frame);
  if (!ext || FAILED(ext->FrameInfoGet(&info))) qv->QvAllGet(&info);
  const VX_AUD_PROPS& audio = info.avProps.audProps;
  // Takes and releases the lock by itself, so it has to stay ahead of the block below, which locks
  // again. The tracks must match this frame's channels before they process it.
  AudioFormatIn_I(audio);
  if (AudioUsable(audio, static_cast<LONG>(info.cbAudio), info.lpAudio)) {
    Collected collected;
    {
      CRWSynchroLock lock(m_lockTracks, false);
      const bool muted = AudioMuted();
      // Disabled tracks are processed too, since their channels may be added to another track.
      for (CCoVxTrack* track : m_tracks)
        track->Process(&audio, reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(info.lpAudio)),
                       static_cast<LONG>(info.cbAudio), muted);
      CollectLocked(collected);
      // Stays inside the lock because the collected planes belong to the tracks.
      const HRESULT hr = Rebuild(qv, info, collected);
      if (FAILED(hr)) return hr;
    }
    // Read back from the frame, since the rebuild has replaced the format, size and address held
    // in `info`.
    VX_AV_PROPS props{};
    qv->QvAVPropsGet(&props, nullptr);
    LONG bytes = 0;
    LONGLONG address = 0;
    qv->QvAudioGetBytes(&bytes, &address);
    if (propsOut) *propsOut = props;
    if (audioOut) *audioOut = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    if (bytesOut) *bytesOut = static_cast<unsigned>(bytes);
    return S_OK;
  }
  if (propsOut) *propsOut = info.avProps;
  if (audioOut) *audioOut = reinterpret_cast<void*>(static_cast<uintptr_t>(info.lpAudio));
  if (bytesOut) *bytesOut = info.cbAudio;
  return S_FALSE;
}

HRESULT CVxAudioTracksCore::Rebuild(IQvFrame* frame, const QV_FRAME_INFO& info, Collected& collected) {
  const VX_AUD_PROPS& in = info.avProps.audProps;
  // 20- and 24-bit samples are packed in three bytes.
  const LONG sampleBytes = AudBytesPerSample(in.nBitsPerSample);
  // Samples per channel: 11520 bytes of 24-bit stereo are 11520 / 2 / 3 = 1920.
  const LONG samples = static_cast<LONG>(info.cbAudio) / in.nChannels / sampleBytes;
  if (collected.count == 0) {
    // Every track is off: the frame leaves without sound.
    frame->QvAudioSet(nullptr, 0, 0);
    return S_OK;
  }
  VX_AUD_PROPS out{collected.count, in.nSamplesPerSec, in.nBitsPerSample, static_cast<LONG>(collected.mask)};
  LONGLONG address = 0;
  HRESULT hr = frame->QvAudioAlloc(&out, samples, &address);
  if (FAILED(hr)) return hr;
  BYTE* dest = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address));
  if (!dest) return E_OUTOFMEMORY;

  // The planes can have another sample format than the frame: packed 24-bit audio is worked on as
  // floats and joined to three bytes only at the end. The effects must be told the planes' format.
  VX_AUD_PROPS planeFormat = collected.planeFormat;
  planeFormat.nChannels = collected.count;
  XMLNodePtr settings = AudioSettings();
  // Works on the planes in place, so it has to come before they are interleaved into the frame.
  VxAudioProcessor::AudioDynamicsApply(settings.Peek(), &planeFormat, collected.planes, collected.count, samples);

  switch (sampleBytes) {
    case 2:
      AudInterleave16s(reinterpret_cast<const SHORT* const*>(collected.planes), collected.count, samples,
                       reinterpret_cast<SHORT*>(dest));
      break;
    case 4:
      AudInterleave32f(reinterpret_cast<const float* const*>(collected.planes), collected.count, samples,
                       reinterpret_cast<float*>(dest));
      break;
    default:  // 20 and 24 bits
      AudJoinScaled32f24s(reinterpret_cast<const float* const*>(collected.planes), collected.count, samples, dest);
      break;
  }
  frame->QvAudioGain(nullptr, 0, 0);
  VX_AV_PROPS props{};
  // The properties are read back first so that the write changes only the ancillary data and keeps
  // what the new audio has set.
  frame->QvAVPropsGet(&props, nullptr);
  props.ancData = info.avProps.ancData;  // the loudness records go on with the frame
  return frame->QvAVPropsSet(&props, CComBSTR(u"override"));
}
