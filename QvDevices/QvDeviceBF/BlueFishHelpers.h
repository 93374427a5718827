// The conversions both Bluefish444 workers share: kit video modes to and from the system's video
// formats, channel indexes to kit channels, genlock source names, memory formats, audio channel
// masks, kit timecode words to and from frame counts and timecode records, per-mode information,
// and the cross-process channel lock. Stateless, except the lock.
//
// A kit timecode word has the SMPTE 12M layout: frame units in bits 0-3, tens in 8-9, drop-frame
// flag in bit 10, seconds in 16-19 and 24-26, minutes in 32-35 and 40-42, hours in 48-51 and 56-57;
// bit 27 (bit 59 at 25 and 50 frames per second) holds the field mark or the biphase polarity bit.
// Above 30 frames per second the frame field counts frame pairs.
#pragma once
#include <string>

#include "Base/VxAutoObj.h"
#include "BfKit.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/VxTypes.h"
#include "windows.h"

// Owns the named event that marks a channel busy and a second handle slot; closes both.
class BFLocker : public AutoObjBase<BFLocker, IUnknown> {
 public:
  BFLocker(HANDLE event, HANDLE second) : m_hEvent(event), m_hSecond(second) {}
  ~BFLocker() override;

 private:
  HANDLE m_hEvent;
  HANDLE m_hSecond;
};

namespace BFHelpers {

inline constexpr int kInvalidMode = BF_VID_FMT_INVALID;

eVxVideoFormat BFFormat2VFormat(int mode);
int VFormat2BFFormat(LONG format);

int InputChIndex2BF(int channel);
int OutputChIndex2BF(int channel);
const char16_t* GetChannelName(int channel);
const char16_t* GetCardType(int type, int variant);

unsigned GenlockSource2BF(LPCWSTR name);
void SetAutoGenlock(BLUEVELVETC_HANDLE kit);

int FourCC2MemoryFormat(DWORD fcc, int defaultFormat);
// The FourCC of a kit memory format (2VUY: UYVY for standard definition, HDYC otherwise); 0, asserted,
// for a memory format the module does not use.
DWORD MemoryFormat2FourCC(int memoryFormat, LONG format);
// Premultiplied BGRA pixels to straight alpha: each colour becomes colour x 256 / alpha, rounded
// and clamped to 255 (0 where alpha is 0); alpha is kept. `src` and `dst` may be the same.
void UnpremultiplyAlphaRow(const BYTE* src, BYTE* dst, size_t pixels);
// Every BGRA pixel as opaque grey of its alpha level (the key picture), in place.
void KeyFromAlphaRow(BYTE* bgra, size_t pixels);

// What the device lists name an attached card by: its type, "BlueFish " and the type text, and its
// serial (the type text when the serial cannot be read).
struct CardInfo {
  int type = 0;
  std::u16string name;
  std::u16string serial;
  bool serialRead = false;
};
CardInfo CardDescribe(BLUEVELVETC_HANDLE kit, int cardNumber);
// Whether the channel of the attached card has an on-board keyer (probing card property 124).
bool IsKeyingSupported(BLUEVELVETC_HANDLE kit, int channel);
// The card variant GetCardType names, from card property 95.
int CardVariant(unsigned property95);
// `name`, or with " (2)", " (3)", ... appended while `taken` holds the result.
template <class Taken>
std::u16string NameUnique(const std::u16string& name, Taken taken) {
  std::u16string result = name;
  for (int n = 2; taken(result); ++n) {
    const std::string digits = std::to_string(n);
    result = name + u" (" + std::u16string(digits.begin(), digits.end()) + u")";
  }
  return result;
}
unsigned AudioChannelMask(int channels);

// Frames, seconds, minutes, hours as BCD bytes; nothing written at rate 0 or a drop-frame rate
// other than 30 and 60.
void Frames2BCD(LONGLONG count, int rate, bool drop, BYTE bcd[4]);
LONGLONG BFTC2Frames(ULONGLONG word, int rate, bool drop);
// The plain word and the word with the field marks of 48, 50 and 60 frames per second.
void Frames2BFTC(LONGLONG count, int rate, bool drop, ULONGLONG* marked, ULONGLONG* plain);
ULONGLONG ZrTC2BFTC(const VX_TIMECODE& tc, int rate, bool drop, bool polarity, bool field);
// The timecode of a time record (start and end set) from the four kit words: `selection` 1-4 takes
// that word, 0 or less the first non-zero one. Without one, a running timecode from the wall clock
// of the first frame (anchored in `base`), 0x80070490 and used selection 5.
HRESULT BFTC2ZrTC(VX_TIME* time, const ULONGLONG words[4], int selection, LONGLONG* base, bool drop, int* used);

struct VideoModeInfo {
  bool needs3G = false;
  float aspectX = 1, aspectY = 1;
  std::string name = "VID_FMT_INVALID";
  int videoMode = 46;
  unsigned height = 0, width = 0, frameRate = 0;
  bool is1001 = false, progressive = false;
  unsigned samplesPerFrame[5] = {};
};
void GetVideoModeInfo(int mode, VideoModeInfo* info);


// Prints "<label> time code: hh:mm:ss:ff" onto the frame, top left of a rectangle at relative
// height `top`, half the picture wide and a fifth high.
void TimecodePrint(IQvFrame* frame, const VX_TIMECODE& tc, const char16_t* label, double top);

// "_BFLock_<card>-Ch<channel>".
std::u16string ChannelLockName(LPCWSTR card, int channel);
bool IsChannelLocked(LPCWSTR card, int channel);
// Who holds the channel's lock: "process <id> (<program>)"; empty while nobody holds it.
std::u16string ChannelHolder(LPCWSTR card, int channel);
// True with a new lock when this caller is the first; false when the channel's lock exists
// already, or when its event cannot be made.
bool LockChannel(LPCWSTR card, int channel, CAutoObj<BFLocker>* locker);

}  // namespace BFHelpers
