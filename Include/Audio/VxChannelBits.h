// Channel bit sets and the track split bits of an audio format (bit i set: channel i is the last
// channel of a track), their conversions to track widths and text, and the table of track modes.
#pragma once
#include "Base/VxSimpleArray.h"
#include "TypeLib/VxTypes.h"

// A bit set over channel numbers 0..31, over a word that the caller owns.
class ChannelBits {
 public:
  static constexpr int iMaxChannels = 32;

  explicit ChannelBits(DWORD* bits) : m_pBits(bits) {}

  bool Test(int bit) const;
  bool Set(int bit);
  bool IsAll() const { return *m_pBits == 0xFFFFFFFFu; }
  bool IsNone() const { return *m_pBits == 0; }
  void SetAll() { *m_pBits = 0xFFFFFFFFu; }
  void ClearAll() { *m_pBits = 0; }
  // Keeps the last bit of every run of adjacent set bits: a channel mask of contiguous tracks
  // becomes their split bits.
  void KeepRunEnds();

 private:
  DWORD* m_pBits;
};

// Track widths of the split bits over `channels` channels (one track of all channels without
// bits); returns the sum of the widths.
INT SplitBits_ToTrackSizes(LONG splitBits, INT channels, CSimpleArray<INT>& sizes);
// Sets the bit of the last channel of every track; bits already set stay.
void SplitBits_FromTrackSizes(const CSimpleArray<INT>& sizes, LONG* splitBits);
// "2, 2" for split bits 0b1010 over 4 channels. E_POINTER without an output.
HRESULT SplitBits_ToString(LONG splitBits, INT channels, BSTR* text);
// The integers of a text: any character but a digit or "-" separates them, a fractional part
// after a number is skipped ("1.5,2" gives 1 and 2).
void IntListFromString(LPCWSTR text, CSimpleArray<INT>& values);
// The widths in a text ("2,2,2", "2 x 2"; fractions are skipped) applied as split bits.
void SplitBits_FromString(LPCWSTR text, LONG* splitBits);

inline LONG FlagsSet(LONG flags, LONG bits) { return flags | bits; }
inline LONG FlagsClear(LONG flags, LONG bits) { return flags & ~bits; }

// The track modes by index: "disabled", "enabled", "enabled-exclusive", "mix-exclusive",
// "enabled-add", "disabled-add". True when the name (any case) is one of them.
bool NameTableIndexGet(LPCWSTR name, INT* index);
