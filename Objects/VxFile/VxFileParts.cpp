/*
 * Keeps the current path and the conversion target under a lock each, and holds two stateless
 * rules for preview and statistics. The locks cover little more than copying, and callers get
 * copies, never references into the guarded data.
 */
#include "VxFileParts.h"

#include "Base/VxFormatChecks.h"
#include "Base/VxPaths.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLProps.h"

namespace {

const LPCWSTR kConvertStats[] = {u"qvconvert.time",    u"qvconvert.video",       u"qvconvert.audio",
                                 u"qvconvert.rc_wait", u"qvconvert.rc_sync_avg", u"qvconvert.rc_sync_last"};

}  // namespace

void VxFileCurrentPath::Store(LPCWSTR path) {
  // The text is built before the lock is taken and the old one is freed after it is released.
  std::u16string copy = path ? path : u"";
  AcquireSRWLockExclusive(&m_lock);
  m_path.swap(copy);
  ReleaseSRWLockExclusive(&m_lock);
}

std::u16string VxFileCurrentPath::Copy() const {
  AcquireSRWLockShared(&m_lock);
  std::u16string copy = m_path;
  ReleaseSRWLockShared(&m_lock);
  return copy;
}

bool VxFileCurrentPath::IsEmpty() const {
  AcquireSRWLockShared(&m_lock);
  const bool empty = m_path.empty();
  ReleaseSRWLockShared(&m_lock);
  return empty;
}

HRESULT VxFileCurrentPath::Get(LPWSTR buffer, size_t size, bool full) const {
  if (!buffer || size == 0) return E_POINTER;
  const std::u16string path = Copy();
  const LPCWSTR part = full ? path.c_str() : PathFindFileNameW2(path.c_str());
  size_t n = 0;
  // A long text is cut to fit: with size 5, "clip.mp4" becomes "clip" and the closing zero.
  for (; part[n] && n + 1 < size; ++n) buffer[n] = part[n];
  buffer[n] = 0;
  return S_OK;
}

HRESULT VxFileConversionTarget::Exchange(const VX_AV_PROPS* in, VX_AV_PROPS* out, const VX_AV_PROPS& convertSlot) {
  AcquireSRWLockExclusive(&m_lock);
  // An unusable record leaves the earlier target in place. Setting and reading share one lock, so
  // a caller passing both gets its own target back.
  if (in && AVPropsValidMask(in) != 0) m_target = *in;
  if (out) *out = AVPropsValidMask(&m_target) != 0 ? m_target : convertSlot;
  ReleaseSRWLockExclusive(&m_lock);
  return S_OK;
}

INT VxFileSendPreviewFlag(INT flag, const VxFileNodes& nodes) {
  if (flag < 0) return flag;
  const bool live = PropsBoolGet(nodes.object, u"mdelay.enabled", 0) && PropsBoolGet(nodes.object, u"mdelay.live_preview", 0);
  return live ? 0 : 1;
}

void VxFileConvertStatUpdate(IUnknown* chain, const XMLNodePtr& stat) {
  if (stat.IsEmpty()) return;
  CComQIPtr<IQvProps> props(chain);
  for (LPCWSTR key : kConvertStats) {
    const std::u16string target = std::u16string(u"file.") + key;
    CComBSTR value;
    if (props) props->PropsGet(CComBSTR((std::u16string(u"stat::") + key).c_str()), &value);
    // Without a chain the value stays empty, so the same branch removes stale figures.
    if (value.Length() > 0)
      PropsStringSet(stat, target.c_str(), value.m_str, true, false);
    else
      PropsRemove(stat, target.c_str());
  }
}
