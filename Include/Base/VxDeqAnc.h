// The queue that carries the side data of received frames (closed captions and the like) to the
// frames a converter sends when their numbers differ: every received frame with side data is
// queued as a side-data-only copy, and every sent frame takes the oldest copy's side data. The
// queue caps its length, drops empty caption frames as it grows, and closes a CEA-608
// extended-data packet that a drop has cut.
#pragma once
#include <deque>

#include "TypeLib/TESSALYLib.h"
#include "windows.h"

class VxDeqANC {
 public:
  // Throws the HRESULT of the last error when the lock cannot be made.
  VxDeqANC();
  ~VxDeqANC();
  VxDeqANC(const VxDeqANC&) = delete;
  VxDeqANC& operator=(const VxDeqANC&) = delete;

  // Queues the received frame's side data (a null frame or one without side data is ignored, 0);
  // the number of entries after the call.
  INT Put(IUnknown* frame);
  // Moves the oldest entry's side data onto the outgoing frame; false when the queue is empty.
  bool Read(IUnknown* frame);
  // Releases every entry. The state of the extended-data repair stays.
  void Clear();

  // First four bytes of the "C608" side data (byte 0 lowest) of a frame without captions: two
  // empty byte pairs with their parity bits.
  static constexpr DWORD kNoCaptions = 0x80808080;
  // Lengths beyond which empty caption frames and then all frames are dropped.
  static constexpr INT kDropEmptyAbove = 128;
  static constexpr INT kDropAllAbove = 256;

 private:
  struct Entry {
    IVxFrame* frame;  // a reference of the entry, or null when no copy could be made
    DWORD word;       // the caption word
  };

  CRITICAL_SECTION m_cs;
  std::deque<Entry> m_entries;
  bool m_bSkipped = false;  // a frame was dropped: the next caption words close the packet
};
