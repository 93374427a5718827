#include "Base/VxFrameComparer.h"

void VxFrameComparer::Clear() {
  m_vidProps = VX_VID_PROPS{};
  m_bsCrop.Empty();
  m_bsMirror.Empty();
  // The member is null before the frame goes, so code run by its release never sees it.
  if (IUnknown* frame = m_pFrame.Detach()) frame->Release();
}
