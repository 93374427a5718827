/*
 * Converts the division of channels into groups between split bits, where a set bit marks the last
 * channel of a group, a list of group sizes, and text. Both text directions pass through the size
 * list, so the rules for bits and counts sit in the two size functions. ChannelBits changes the
 * caller's word directly and keeps no copy. The names of the track modes are looked up here as
 * well.
 */
#include "Audio/VxChannelBits.h"

#include <algorithm>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"

namespace {
constexpr const char* kSource = "Include\\Audio\\VxAudioBase";

constexpr LPCWSTR kTrackModes[] = {u"disabled",      u"enabled",     u"enabled-exclusive",
                                   u"mix-exclusive", u"enabled-add", u"disabled-add"};

bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }
}  // namespace

bool ChannelBits::Test(int _iBit) const {
  if (VX_ASSERT_AT(kSource, _iBit >= 0 && _iBit < iMaxChannels) != 1) return false;
  return (*m_pBits >> _iBit) & 1u;
}

bool ChannelBits::Set(int _iBit) {
  if (VX_ASSERT_AT(kSource, _iBit < iMaxChannels) != 1 || _iBit < 0) return false;
  *m_pBits |= 1u << _iBit;
  return true;
}

void ChannelBits::KeepRunEnds() {
  // Must go upwards, so that each bit is compared with a neighbour not yet cleared: 0111 becomes
  // 0110, then 0100.
  for (int i = 0; i < iMaxChannels - 1; ++i)
    if (((*m_pBits >> i) & 3u) == 3u) *m_pBits &= ~(1u << i);
}

// Only the first channels have a split bit: the channels past them join the last group, which
// ends at the last channel, so that the work stays within the bits whatever the count.
INT SplitBits_ToTrackSizes(LONG splitBits, INT channels, CSimpleArray<INT>& sizes) {
  sizes.RemoveAll();
  const DWORD bits = static_cast<DWORD>(splitBits);
  const INT marked = std::min<INT>(channels, ChannelBits::iMaxChannels);
  VX_ASSERT_AT(kSource, channels <= ChannelBits::iMaxChannels);
  INT width = 1, sum = 0;
  for (INT i = 0; i < marked; ++i) {
    // Bits 0x2 with four channels close a group at channel 1 and another at the last channel:
    // sizes 2 and 2.
    if (i == channels - 1 || ((bits >> i) & 1u)) {
      if (sizes.Add(width)) sum += width;
      width = 0;
    }
    ++width;
  }
  // The channels past the bits first, so that a count up to INT_MAX does not overflow on the way.
  const INT last = width + (channels - 1 - marked);
  if (channels > marked && sizes.Add(last)) sum += last;
  if (sizes.GetSize() == 0 && channels > 0 && sizes.Add(channels)) sum = channels;
  return sum;
}

void SplitBits_FromTrackSizes(const CSimpleArray<INT>& sizes, LONG* splitBits) {
  DWORD bits = static_cast<DWORD>(*splitBits);
  ChannelBits set(&bits);
  INT sum = 0;
  for (int i = 0; i < sizes.GetSize(); ++i) {
    // Sizes 2 and 6 set bits 1 and 7. Bits already set in the caller's word stay.
    sum += sizes[i];
    if (sum >= 1) set.Set(sum - 1);
  }
  *splitBits = static_cast<LONG>(bits);
}

HRESULT SplitBits_ToString(LONG splitBits, INT channels, BSTR* _pbsStrBits) {
  if (VX_ASSERT_AT(kSource, _pbsStrBits) != 1) return E_POINTER;
  CSimpleArray<INT> sizes;
  SplitBits_ToTrackSizes(splitBits, channels, sizes);
  return IntArrayToStr(sizes.GetData(), sizes.GetSize(), _pbsStrBits);
}

void IntListFromString(LPCWSTR text, CSimpleArray<INT>& values) {
  if (!text) return;
  for (const char16_t* p = text; *p;) {
    if (*p == u'-' || IsDigit(*p)) {
      char16_t* end = nullptr;
      // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8.
      const LONG value = wcstol(p, &end, 0);
      if (end == p) {
        ++p;
        continue;
      }
      values.Add(static_cast<INT>(value));
      p = end;
      // A fractional part belongs to the number just read.
      if (*p == u'.') {
        ++p;
        while (IsDigit(*p) || *p == u'-' || *p == u'.') ++p;
      }
    } else {
      ++p;
    }
  }
}

void SplitBits_FromString(LPCWSTR text, LONG* splitBits) {
  if (!text || !splitBits) return;
  CSimpleArray<INT> sizes;
  IntListFromString(text, sizes);
  SplitBits_FromTrackSizes(sizes, splitBits);
}

bool NameTableIndexGet(LPCWSTR name, INT* index) {
  if (!name) return false;
  for (INT i = 0; i < static_cast<INT>(std::size(kTrackModes)); ++i) {
    if (_wcsicmp(name, kTrackModes[i]) == 0) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}
