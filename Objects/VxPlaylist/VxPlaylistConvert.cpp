// The playlist's output format conversion: each frame to the Convert slot's format (or the
// caller's) through the built-in or the media converter, with the settings of the playlist's tree.
#include <string_view>

#include "Base/VxSettings.h"
#include "CoVxPlaylist.h"

HRESULT CCoVxPlaylist::Format_Convert(IUnknown* frame, VX_AV_PROPS* target, CVxFrameList& out, INT, double rate,
                                      bool force) {
  VX_AV_PROPS own{};
  FormatVideoGet(eVxFT_Convert, &own.vidProps, nullptr, nullptr);
  FormatAudioGet(eVxFT_Convert, &own.audProps, nullptr, nullptr);
  return m_convert.Convert(frame, target, own, out, rate, force);
}

// "gpu_pipeline" is the frame factory's own setting; every other key is the playlist's.
bool CCoVxPlaylist::ConvertSetting_I(LPCWSTR key, CComBSTR& value) {
  if (std::u16string_view(key) == u"gpu_pipeline") return ObjectPropStrGet(value, nullptr, key) != nullptr;
  return TextSettingFound(key, value);
}
