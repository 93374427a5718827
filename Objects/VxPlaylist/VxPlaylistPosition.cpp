// Where the list plays: the current and next index with the time in the current item and in the
// list.
#include "Base/VxLog.h"
#include "VxPlaylistPlay.h"

using namespace vxplay;

namespace {
constexpr char kSource[] = "VxPlaylistPosition.cpp";
}  // namespace

// Without a current item: index -1, file time 0 and the list time of the loops played so far.
STDMETHODIMP CCoVxPlaylist::PlaylistPosGet(LONG* _pnIndex, LONG* _pnNextIndex, DOUBLE* _pdblFileTime,
                                           DOUBLE* _pdblListTime) {
  if (_pnIndex) *_pnIndex = -1;
  if (_pnNextIndex) *_pnNextIndex = -1;
  if (_pdblFileTime) *_pdblFileTime = 0;
  if (_pdblListTime) *_pdblListTime = 0;
  CRWSynchroLock lock(m_list.Lock(), false);
  const CVxItemRef& current = m_list.m_apCurItem;
  LONGLONG offset = 0, played = 0;
  UINT brk = 0;
  if (CCoVxItem* item = current.Peek()) {
    offset = item->ListPosGet();
    played = item->TimesGet().rtElapsed;
    brk = Address(item->Breaks_CurrentMediaGet());
  }
  const double fileTime = static_cast<double>(played) / kSecond;
  const double listTime = m_nListLoops.load() * m_list.DurationGet() + static_cast<double>(offset + played) / kSecond;
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxPlaylistImpl2::PlaylistPosGet",
              u"IVxPlaylistImpl2::PlaylistPosGet(List:%ws File:%ws) Cur:%08X, Break:%08X\n", SecondsText(listTime).c_str(),
              SecondsText(fileTime).c_str(), Address(current), brk);
  if (_pdblFileTime) *_pdblFileTime = fileTime;
  if (_pdblListTime) *_pdblListTime = listTime;
  if (_pnIndex) *_pnIndex = m_list.ItemIndexGet_I(current);
  if (_pnNextIndex) *_pnNextIndex = m_list.ItemIndexGet_I(m_list.m_apNextItem);
  return S_OK;
}
