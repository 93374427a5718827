/*
 * Collects the formats of a fixed number of senders and turns them into one XML description once
 * the last one is known. Init sizes the table, Update fills entries from front to back and flips
 * the state to ready, and Structure_Get then writes a video and an audio part per sender. Reset or
 * a new Init starts over. The entries and the state share one lock: changes take it exclusively,
 * lookups shared. That lock is not recursive, so a method holding it must not call another one
 * that takes it.
 */
#include "Helpers/MultiChannels_Encoding.h"

#include "Base/VxFormatText.h"
#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "XML/XMLNodeOps.h"

using XMLParse::XMLName;

namespace {
constexpr char kSource[] = "Include\\Helpers\\MultiChannels_Encoding";

// The sample rate must exceed 800, so 800 itself is refused. A zeroed format fails on the channel
// count, which is how a sender without audio is recognised.
bool AudioUsable(const VX_AUD_PROPS& a) {
  const LONG bits = a.nBitsPerSample;
  const bool bitsOk = bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32;
  return a.nChannels >= 1 && a.nChannels <= 128 && a.nSamplesPerSec > 800 && bitsOk;
}

bool VideoUsable(const VX_VID_PROPS& v) { return VidPropsIsValid(&v, true); }

// Value 0 and values outside 1 to 5 give null, and the caller then writes no attribute; 2 gives
// "bottom". ScaleName works the same way.
LPCWSTR InterlaceName(LONG value) {
  static constexpr LPCWSTR kNames[] = {u"auto", u"top", u"bottom", u"progressive", u"inverse", u"field"};
  return value > 0 && value < 6 ? kNames[value] : nullptr;
}

LPCWSTR ScaleName(LONG value) {
  static constexpr LPCWSTR kNames[] = {u"default", u"ignore-ar", u"letter-box", u"crop", u"no-scale", u"none"};
  return value > 0 && value < 6 ? kNames[value] : nullptr;
}

// Fields that are not set leave no attribute, so a reader can tell an unknown value from a real
// one.
void VideoDescribe(CoXMLNode* node, const VX_VID_PROPS& v) {
  if (v.nWidth) node->AttrIntSet(XMLName(u"width"), v.nWidth, true);
  if (v.nHeight) node->AttrIntSet(XMLName(u"height"), v.nHeight, true);
  if (v.dblRate > 0) node->AttrDoubleSet(XMLName(u"rate"), v.dblRate, true);
  if (v.fccType) {
    WCHAR fcc[32] = {};
    FourCCToStr2(static_cast<DWORD>(v.fccType), fcc, 32);
    node->AttrStringSet(XMLName(u"pixel_format"), fcc, true);
  }
  if (v.nAspectX > 0 && v.nAspectY > 0) {
    WCHAR aspect[32] = {};
    _snwprintf_s(aspect, 32, _TRUNCATE, u"%d:%d", static_cast<int>(v.nAspectX), static_cast<int>(v.nAspectY));
    node->AttrStringSet(XMLName(u"aspect_ratio"), aspect, true);
  }
  if (LPCWSTR name = InterlaceName(v.eInterlace)) node->AttrStringSet(XMLName(u"interlace"), name, true);
  if (LPCWSTR name = ScaleName(v.eScaleType)) node->AttrStringSet(XMLName(u"scale_type"), name, true);
}

// Writes its three attributes unconditionally, because Structure_Get calls it after AudioUsable
// has accepted the values.
void AudioDescribe(CoXMLNode* node, const VX_AUD_PROPS& a) {
  node->AttrIntSet(XMLName(u"channels"), a.nChannels, true);
  node->AttrIntSet(XMLName(u"rate"), a.nSamplesPerSec, true);
  node->AttrIntSet(XMLName(u"bits"), a.nBitsPerSample, true);
}
}  // namespace

// One usable half is enough: a sender with audio and no video counts as complete.
bool MultyChannels_Initalizer::IsComplete(const VX_AV_PROPS& props) {
  return VideoUsable(props.vidProps) || AudioUsable(props.audProps);
}

void MultyChannels_Initalizer::Init(size_t n) {
  std::unique_lock lock(m_lock);
  for (Entry& entry : m_entries) entry.channel.clear();
  m_entries.assign(n, Entry{});
  m_state = n > 0 ? eMultyChannelsState::Waiting : eMultyChannelsState::NotInUse;
  VX_TRACE_AT(kSource, eVxLL_Info, "MultyChannels_Initalizer::Init", u"Channels:%zd", m_entries.size());
}

size_t MultyChannels_Initalizer::Find(LPCWSTR channel) {
  std::shared_lock lock(m_lock);
  if (m_entries.empty()) return 0;
  // A null identifier is searched as the empty string and so finds the first free entry.
  const std::u16string wanted = channel ? channel : u"";
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].channel == wanted) return i;
  return kNotFound;
}

MultyChannels_Initalizer::UpdateResult MultyChannels_Initalizer::Update(LPCWSTR channel, const VX_AV_PROPS& props) {
  // State takes the lock itself, so this call has to come before the exclusive lock below.
  if (!channel || !*channel) return {false, State()};
  std::unique_lock lock(m_lock);
  if (m_state != eMultyChannelsState::Waiting) return {false, m_state};
  // Entries are taken front to back and are not freed singly, so a known identifier lies before
  // the first free entry. One pass therefore cannot register a sender twice.
  Entry* slot = nullptr;
  for (Entry& entry : m_entries)
    if (entry.channel.empty() || entry.channel == channel) {
      slot = &entry;
      break;
    }
  // A non-empty slot here belongs to this sender. Its format may be replaced while it is
  // incomplete; once complete, the first format stays.
  if (slot && !slot->channel.empty() && IsComplete(slot->props)) return {false, m_state};
  if (slot) {
    WCHAR audio[256] = {}, video[256] = {};
    VX_TRACE_AT(kSource, eVxLL_Info, "MultyChannels_Initalizer::Update", u"Ch:%ws A:%ws V:%ws (Channels:%zd)", channel,
                VxFormatText::AudPropsToStr(&props.audProps, audio), VidPropsToStr2(&props.vidProps, video), m_entries.size());
    slot->channel = channel;
    slot->props = props;
  }
  // With two entries, a usable format for "A" returns false and Waiting, since the second entry is
  // free. One for "B" then returns true and Ready, and later calls return false and Ready. So
  // becameReady is reported once per Init.
  for (const Entry& entry : m_entries)
    if (entry.channel.empty() || !IsComplete(entry.props)) return {false, m_state};
  VX_TRACE_AT(kSource, eVxLL_Info, "MultyChannels_Initalizer::Update", u"(Channels:%zd) READY", m_entries.size());
  m_state = eMultyChannelsState::Ready;
  return {true, m_state};
}

XMLNodePtr MultyChannels_Initalizer::Structure_Get() {
  // Held to the end, so that the entries cannot change while they are being described.
  std::shared_lock lock(m_lock);
  if (m_state != eMultyChannelsState::Ready) return XMLNodePtr();
  XMLNodePtr info = XMLParse::XMLNodeNew(u"multiple-senders-info");
  if (info.IsEmpty()) return info;
  for (const Entry& entry : m_entries) {
    if (entry.channel.empty()) continue;
    XMLNodePtr part;
    if (VideoUsable(entry.props.vidProps) &&
        info.Peek()->NodeGetByPath(part, (entry.channel + u"::video").c_str(), true))
      VideoDescribe(part.Peek(), entry.props.vidProps);
    if (AudioUsable(entry.props.audProps) &&
        info.Peek()->NodeGetByPath(part, (entry.channel + u"::audio").c_str(), true))
      AudioDescribe(part.Peek(), entry.props.audProps);
  }
  CComBSTR xml;
  info.Peek()->NodeSaveXML(&xml);
  VX_TRACE_AT(kSource, eVxLL_Info, "MultyChannels_Initalizer::Structure_Get", u"Channels:%zd Info:%ws",
              m_entries.size(), xml.m_str ? xml.m_str : u"");
  // A node without children is withheld, so a caller gets either a description with content or an
  // empty pointer.
  return info.Peek()->ChildCount() > 0 ? info : XMLNodePtr();
}

void MultyChannels_Initalizer::Reset() {
  std::unique_lock lock(m_lock);
  VX_TRACE_AT(kSource, eVxLL_Info, "MultyChannels_Initalizer::Reset", u"Channels:%zd", m_entries.size());
  m_entries.clear();
  m_state = eMultyChannelsState::NotInUse;
}

eMultyChannelsState MultyChannels_Initalizer::State() {
  std::shared_lock lock(m_lock);
  return m_state;
}

size_t MultyChannels_Initalizer::Count() {
  std::shared_lock lock(m_lock);
  return m_entries.size();
}

size_t MultyChannels_Initalizer::Registered() {
  std::shared_lock lock(m_lock);
  size_t n = 0;
  for (const Entry& entry : m_entries)
    if (!entry.channel.empty()) ++n;
  return n;
}
