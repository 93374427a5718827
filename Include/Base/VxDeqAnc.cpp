#include "Base/VxDeqAnc.h"

#include <cstring>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "atlbase.h"

namespace {

constexpr char kSource[] = "Include\\Base\\VxDeqAnc";
constexpr char16_t kCaptions608[] = u"C608";

// The first byte pair of a caption word carries nothing once the parity bits are cleared.
bool FirstPairEmpty(DWORD word) { return (word & 0x7F7F) == 0; }

// The caption word without parity bits as four characters for the trace lines.
struct WordText {
  char text[5];
  explicit WordText(DWORD word) {
    const DWORD bare = word & 0x7F7F7F7F;
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((bare >> (8 * i)) & 0xFF);
    text[4] = 0;
  }
};

}  // namespace

VxDeqANC::VxDeqANC() {
  if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) throw static_cast<HRESULT>(HRESULT_FROM_WIN32(GetLastError()));
}

VxDeqANC::~VxDeqANC() {
  Clear();
  DeleteCriticalSection(&m_cs);
}

INT VxDeqANC::Put(IUnknown* frame) {
  QV_FRAME_INFO info;
  FrameAVPropsGet(&info, frame);
  if (info.nDataCount == 0 && info.nObjCount == 0 && info.nStrCount == 0) return 0;

  // The caption word: the first four bytes of "C608", little-endian.
  DWORD word = kNoCaptions;
  std::vector<BYTE> block;
  CComQIPtr<IQvSideData> side(frame);
  if (side) {
    LONG size = -1;
    LONGLONG address = 0;
    if (SUCCEEDED(side->QvDataGet(CComBSTR(kCaptions608), &size, &address)) && size >= 4 && address) {
      const BYTE* bytes = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
      block.assign(bytes, bytes + size);
      word = static_cast<DWORD>(block[0]) | static_cast<DWORD>(block[1]) << 8 | static_cast<DWORD>(block[2]) << 16 |
             static_cast<DWORD>(block[3]) << 24;
    }
  }

  // After a drop, an extended-data packet stays open until a frame starts or continues one (codes 1
  // to 14 in byte 2); until then each frame's second pair becomes the end-of-packet code.
  bool repaired = false;
  EnterCriticalSection(&m_cs);
  if (m_bSkipped) {
    const DWORD code = (word >> 16) & 0x7F;
    if (code >= 1 && code <= 14) {
      m_bSkipped = false;
    } else {
      word = (word & 0x0000FFFF) | 0x808F0000;
      repaired = true;
    }
  }
  LeaveCriticalSection(&m_cs);

  // The side-data-only copy: data blocks, objects and strings, no picture or sound.
  CComPtr<IVxFrame> copy;
  if (IQvFactory* factory = QvFactory_Get()) {
    CComPtr<IUnknown> clone;
    if (SUCCEEDED(
            factory->QvFrameClone(frame, &clone, static_cast<eVxFrameClone>(eQvC_Data | eQvC_Obj), eQvCC_Default)) &&
        clone)
      clone->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(&copy));
  }
  // The closing code goes into the captions that the copy carries.
  if (repaired && copy && !block.empty()) {
    block[2] = static_cast<BYTE>((word >> 16) & 0xFF);
    block[3] = static_cast<BYTE>((word >> 24) & 0xFF);
    if (CComQIPtr<IQvSideData> copySide = CComQIPtr<IQvSideData>(copy))
      copySide->QvDataSet(CComBSTR(kCaptions608), static_cast<LONG>(block.size()),
                          static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(block.data())));
  }

  const WordText text(word);
  EnterCriticalSection(&m_cs);
  const INT n = static_cast<INT>(m_entries.size());
  const bool drop = n > kDropAllAbove || (n > kDropEmptyAbove && FirstPairEmpty(word)) ||
                    (n >= 4 && FirstPairEmpty(m_entries.back().word) && FirstPairEmpty(word));
  if (drop) {
    m_bSkipped = true;
    VX_TRACE_AT(kSource, 0, "VxDeqANC::Put", u"VxDeqANC::Put( %hs (%08X) ,Deq:%d/%d) - SKIP\n", text.text, word, n,
                kDropEmptyAbove);
  } else {
    VX_TRACE_AT(kSource, 0, "VxDeqANC::Put", u"VxDeqANC::Put( %hs (%08X) ,Deq:%d/%d) - PUT\n", text.text, word, n,
                kDropEmptyAbove);
    IVxFrame* held = copy;
    if (held) held->AddRef();
    m_entries.push_back({held, word});
  }
  const INT count = static_cast<INT>(m_entries.size());
  LeaveCriticalSection(&m_cs);
  return count;
}

bool VxDeqANC::Read(IUnknown* frame) {
  EnterCriticalSection(&m_cs);
  if (m_entries.empty()) {
    LeaveCriticalSection(&m_cs);
    return false;
  }
  // The entry's reference passes to this call.
  const Entry entry = m_entries.front();
  IVxFrame* cpVxFrameRead = entry.frame;
  // Reported as line 187 of this file, the place the log has always named for this check.
  _ASSERT_IMPL::__AssertEx(cpVxFrameRead != nullptr, kSource, 187, "cpVxFrameRead");
  const WordText text(entry.word);
  VX_TRACE_AT(kSource, 0, "VxDeqANC::Read", u"VxDeqANC::Read( %hs (%08X),Deq:%d)\n", text.text, entry.word,
              static_cast<INT>(m_entries.size()));
  m_entries.pop_front();
  LeaveCriticalSection(&m_cs);

  if (cpVxFrameRead) {
    SideDataCopy(cpVxFrameRead, frame, eSDC_Strings | eSDC_Data | eSDC_Objects | eSDC_Buffers);
    cpVxFrameRead->Release();
  }
  return true;
}

void VxDeqANC::Clear() {
  std::deque<Entry> entries;
  EnterCriticalSection(&m_cs);
  entries.swap(m_entries);
  LeaveCriticalSection(&m_cs);
  // References are released outside the lock.
  for (Entry& entry : entries)
    if (entry.frame) entry.frame->Release();
}
