// Small helpers the playlist's sequencing, transport and frame path share.
#pragma once
#include <cstdint>
#include <string>

#include "CoVxPlaylist.h"
#include "XML/XMLProps.h"

// Closes the object on the system thread pool without waiting for it (a reference is held until then).
void CloseOnThreadPool_I(IVxObject_I* object);

namespace vxplay {

inline constexpr HRESULT kNotCurrent = static_cast<HRESULT>(0x80070585);     // the item does not play now
inline constexpr HRESULT kEndOfList = static_cast<HRESULT>(0x80070026);      // the list has ended
inline constexpr HRESULT kIntermediate = static_cast<HRESULT>(0x00040237);   // the item now playing still starts
inline constexpr HRESULT kNoBreak = static_cast<HRESULT>(0x800705B4);        // no break to return to
inline constexpr HRESULT kWrongSender = static_cast<HRESULT>(0x80040203);    // a frame of a sender not playing now
inline constexpr LONGLONG kSecond = 10000000;
inline constexpr LONGLONG kNoTime = static_cast<LONGLONG>(0x8000000000000000ULL);

// The list-wide end-of-item action of "playlist.on_next".
enum eOnNext { eON_None = -1, eON_PauseOut = 0, eON_PauseIn = 1, eON_Stop = 2 };

inline CComPtr<CCoVxItem> Hold(const CVxItemRef& ref) {
  CComPtr<CCoVxItem> item;
  item.Attach(ref.Get());
  return item;
}

inline UINT Address(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }
inline UINT Address(const CVxItemRef& item) { return Address(item.Peek()); }

// An item setting read both as seconds and as text ("true" counts as 0 seconds, and as set).
struct ItemTiming {
  double seconds = 0;
  bool isTrue = false;
  bool Set() const { return isTrue || seconds > 0; }
  double Seconds() const { return isTrue ? 0.0 : seconds; }
};
ItemTiming ItemTimingGet(CCoVxItem* item, LPCWSTR key);

// Seconds as event parameters show them: three decimals, trailing zeros trimmed to one.
std::u16string SecondsText(double seconds);
// A reference time as the list's log lines show it.
std::u16string TimeText(LONGLONG time);

}  // namespace vxplay

namespace vxplay {

// A hold of the list lock taken elsewhere (tried or waited for), given back at the end of the
// scope unless released early.
class ListHold {
 public:
  ListHold(CRWSynchroLiteRW& lock, bool write) : m_lock(lock), m_bWrite(write) {}
  ~ListHold() { Release(); }
  ListHold(const ListHold&) = delete;
  ListHold& operator=(const ListHold&) = delete;
  bool Try() { return m_bHeld = m_bWrite ? m_lock.WriteLock(false) : m_lock.ReadLock(false); }
  // The lock was taken already (a successful try elsewhere).
  void Adopt() { m_bHeld = true; }
  void Wait() { m_bHeld = m_bWrite ? m_lock.WriteLock(true) : m_lock.ReadLock(true); }
  void Release() {
    if (!m_bHeld) return;
    m_bHeld = false;
    if (m_bWrite)
      m_lock.WriteUnlock();
    else
      m_lock.ReadUnlock();
  }

 private:
  CRWSynchroLiteRW& m_lock;
  bool m_bWrite;
  bool m_bHeld = false;
};

}  // namespace vxplay
