// The playlist's frame input after its frame path: external audio, the colour-transform
// statistic, loudness, the format slots and the level meters of disabled audio, then either the
// direct send of a playlist used as an internal source or the pause control and the converter.
#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxRgbMatrix.h"
#include "Base/VxText.h"
#include "DirectX/DXFrameConvert.h"
#include "VxPlaylistPlay.h"

using namespace vxplay;

namespace {
constexpr char kSource[] = "VxPlaylistInput.cpp";
constexpr HRESULT kPackerStopped = static_cast<HRESULT>(0x80040226);
constexpr LONG k3DFlags = 0x1600;

// A video record names a picture: a standard format, or a size and a pixel format.
bool VideoNamed(const VX_VID_PROPS& video) {
  return video.eVideoFormat != eVxVF_Disabled &&
         (video.eVideoFormat > 0 || (video.nWidth > 0 && video.nHeight != 0 && video.fccType != 0));
}

bool SameVideo(const VX_VID_PROPS& a, const VX_VID_PROPS& b) {
  return a.nWidth == b.nWidth && a.nHeight == b.nHeight && a.fccType == b.fccType && a.eInterlace == b.eInterlace &&
         std::fabs(a.dblRate - b.dblRate) < 0.001;
}

// Disabled audio leaves the meters silent.
void SilenceMeters(VX_AV_PROPS& props) {
  VX_AUDIO_LOUDNESS& levels = props.ancData.audOutput;
  const LONG channels = std::min<LONG>(std::max<LONG>(props.audProps.nChannels, 0), 32);
  for (LONG i = 0; i < channels; ++i) levels.arrVUMeter[i] = levels.arrVUPeaks[i] = levels.arrRMS[i] = -100.0f;
}
}  // namespace

bool CCoVxPlaylist::SendsDirect_I(const VX_VID_PROPS& frame, const VX_VID_PROPS& output) {
  if (InternalReceiverGet() <= 0 || StateRead() == eVxS_Paused) return false;
  if (!PropsBoolGet(m_pXMLProps, u"internal.convert_frame", 0)) return true;
  return SameVideo(output, frame) && std::fabs(PlayRateGet() - 1.0) < 0.01;
}

// The direct path: a break ends a skip as on the converter's path, then the override slot's
// picture settings, the output's 3D flags, the Direct3D conversion to the output, and the send on
// this thread with the converter closed.
HRESULT CCoVxPlaylist::SendDirect_I(BSTR name, IUnknown* sender, IUnknown* frame, VX_AV_PROPS& props,
                                    const VX_AV_PROPS& output) {
  if (FrameTimeGet(frame).eFFlags & eQvF_Break) PassStateBreak();
  VX_VID_PROPS override{};
  FormatVideoGet(eVxFT_Override, &override, nullptr, nullptr);
  if (override.eInterlace) props.vidProps.eInterlace = override.eInterlace;
  if (override.nAspectX > 0 && override.nAspectY > 0) {
    props.vidProps.nAspectX = override.nAspectX;
    props.vidProps.nAspectY = override.nAspectY;
  }
  if (override.eScaleType) props.vidProps.eScaleType = override.eScaleType;
  props.vidProps.eVideoFormat = static_cast<eVxVideoFormat>(props.vidProps.eVideoFormat | (output.vidProps.eVideoFormat & k3DFlags));
  if (CComQIPtr<IVxFrame> f{frame}) f->FrameAVPropsSet(&props);
  VX_VID_PROPS convert{};
  FormatVideoGet(eVxFT_Convert, &convert, nullptr, nullptr);
  const bool target = VideoNamed(convert);
  CComPtr<IVxFrame> converted;
  FrameConvertDX11(frame, target ? &output.vidProps : nullptr, &converted, m_pXMLProps, XMLNodePtr());
  ActiveConverterClose();
  return MediaSend_I(name, sender, converted ? static_cast<IUnknown*>(converted.p) : frame);
}

HRESULT CCoVxPlaylist::MediaReceive_Proxy(BSTR name, IUnknown* sender, IUnknown* frame) {
  if (!VX_CHECK_TEXT_AT(kSource, frame != nullptr, "_pFrame")) return E_UNEXPECTED;
  WCHAR text[512] = u"";
  if (VxLogIsOpen()) FrameToStr(frame, text);
  CComBSTR objectName;
  ObjectNameGet(&objectName.m_str);
  const LPCWSTR shown = objectName.m_str ? objectName.m_str : u"";
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxPlaylist::MediaReceive_Proxy", u"(%ws) [%ws]", shown, text);
  if (PackerStopped()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxPlaylist::MediaReceive_Proxy", u"(%ws) PACKER STOPPED [%ws]", shown, text);
    return kPackerStopped;
  }
  ExtAudio_ProcessFrame(m_pXMLProps, frame);
  CComBSTR matrix;
  FrameRgbMatrixAttach(matrix, frame, m_nodes.object);
  RgbMatrixStatSet(StatNodeGet(u"stat"), matrix);
  AudioNormalize_I(frame, m_pXMLProps.Get());
  VX_AV_PROPS props{};
  FrameInfoGet(&props, frame);
  VX_AV_PROPS output{};
  _FormatUpdate(&props, &output);
  VX_AUD_PROPS convertAudio{};
  FormatAudioGet(eVxFT_Convert, &convertAudio, nullptr, nullptr);
  if (convertAudio.nChannels < 0) SilenceMeters(props);
  if (CComQIPtr<IVxFrame> f{frame}) f->FrameAVPropsSet(&props);
  if (SendsDirect_I(props.vidProps, output.vidProps)) return SendDirect_I(name, sender, frame, props, output);
  const HRESULT hr = PreSendMedia(name, sender, frame);
  if (hr != 0) return hr;
  return MediaReceive_Active(name, sender, frame);
}
