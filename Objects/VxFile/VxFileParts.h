// Small parts of the file object that hold state of their own: the current path, the target
// format of the conversion the chain does itself, and the rules the object applies when it hands
// frames on and refreshes its conversion statistics.
#pragma once
#include <string>

#include "TypeLib/VxTypes.h"
#include "VxFileDefaults.h"
#include "objbase.h"

// The path of the current file under a lock of its own.
class VxFileCurrentPath {
 public:
  VxFileCurrentPath() = default;
  VxFileCurrentPath(const VxFileCurrentPath&) = delete;
  VxFileCurrentPath& operator=(const VxFileCurrentPath&) = delete;

  void Store(LPCWSTR path);
  std::u16string Copy() const;
  bool IsEmpty() const;
  // Into the buffer: the whole path, or with `full` false its file-name part; an empty text when
  // no path is stored. E_POINTER without a buffer.
  HRESULT Get(LPWSTR buffer, size_t size, bool full) const;

 private:
  mutable SRWLOCK m_lock = SRWLOCK_INIT;
  std::u16string m_path;
};

// The target format of the conversion that the chain does itself.
class VxFileConversionTarget {
 public:
  // A given record whose video or audio part is usable becomes the target; `out` receives the
  // target when its video or audio part is usable, else `convertSlot` (the format template's
  // conversion slot). S_OK.
  HRESULT Exchange(const VX_AV_PROPS* in, VX_AV_PROPS* out, const VX_AV_PROPS& convertSlot);

 private:
  mutable SRWLOCK m_lock = SRWLOCK_INIT;
  VX_AV_PROPS m_target{};
};

// The preview flag a frame leaving the delay object is sent with: a negative flag unchanged,
// else 0 while the delay is on with its live preview (the preview already had the frame), 1 otherwise.
INT VxFileSendPreviewFlag(INT flag, const VxFileNodes& nodes);

// Copies the current chain's "stat::qvconvert.*" values into the object's statistics as
// "file.qvconvert.*" (an empty value removes the key); without a chain removes all six.
void VxFileConvertStatUpdate(IUnknown* chain, const XMLNodePtr& stat);
