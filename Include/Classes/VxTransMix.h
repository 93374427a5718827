// The picture mix of an item transition: the outgoing and the incoming picture brought into one
// format and mixed at a position between 0 (all outgoing) and 1 (all incoming) — a cross-fade
// ("fade"), a fade through a picture of the frame factory's named objects ("fade(name)"), or a
// DirectX transition by its name (any other type, or one with "=" in it). The incoming item's
// transition part mixes with it on the CPU; the runtime's GPU transition object (QvConverter's
// IQvTransition) runs the same mix for the GPU pipeline.
#pragma once
#include <mutex>

#include "TypeLib/Quorvel.h"
#include "Video/DXTransitionsM.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

class VxConverterRC2;

// dst = a x (256 - f) / 256 + b x f / 256 on the whole pixels of every plane of three pictures of
// one format (`fcc`), f in 0..256.
void TransPlanesMix(const QV_VID_PTR& dst, const QV_VID_PTR& a, const QV_VID_PTR& b, DWORD fcc, WORD f);

// A video properties record that names a format: not disabled, and a standard format or a size
// and FourCC.
bool TransVidPropsValid(const VX_VID_PROPS& props);
// The display aspect of a picture: aspect x / y when both are at least 1, else width / |height|,
// else 16/9.
double TransAspectRatio(const VX_VID_PROPS& props);
// The aspect between the two sides at `position`: N:1000, N the nearest integer to
// 1000 x (from x (1 - position) + to x position).
void TransAspectBetween(VX_VID_PROPS& props, const VX_VID_PROPS& from, const VX_VID_PROPS& to, double position);
// "fade(name)" (quotes around the name dropped, any case) gives the name; empty otherwise.
CComBSTR TransFadePictureName(LPCWSTR type);
// Whether `type` asks for a DirectX transition: not empty and either not beginning with "fade" or
// holding "=".
bool TransTypeIsNamed(LPCWSTR type);

class CVxTransMix {
 public:
  CVxTransMix() = default;
  ~CVxTransMix();
  CVxTransMix(const CVxTransMix&) = delete;
  CVxTransMix& operator=(const CVxTransMix&) = delete;

  // The fade picture of a "fade(name)" type, from the frame factory's named objects (its scale type
  // set to ignore the aspect); none for other types or names that the factory does not hold.
  void FadePictureSet(LPCWSTR type);
  bool HasFadePicture();
  // Forgets the fade picture, its converted copy and the converter; with `closeDX` also the DirectX
  // transition's surfaces.
  void Reset(bool closeDX);

  // The stored output video properties (zero when none): what the outgoing side is converted to
  // when the caller asks for no format.
  void StoredPropsSet(const VX_VID_PROPS& props);
  VX_VID_PROPS StoredPropsGet();
  // The common format of both sides: the requested properties when valid, else the stored ones
  // when valid, else the side's; the scale type ignores the aspect unless requested. An ARGB32
  // side keeps ARGB32 with its height's sign and 4 bytes a pixel.
  VX_VID_PROPS Target(const VX_VID_PROPS& side, const VX_VID_PROPS* requested);

  // The CPU mix: the incoming picture `to` and the outgoing `from` brought into the target format
  // and mixed at `position` by `type`; `parameter` goes to a DirectX transition. The result (with
  // the incoming frame's time, audio and side data, and the sides' "mask" pictures mixed) in `*out`. S_FALSE and no frame without an
  // outgoing frame or incoming video; E_OUTOFMEMORY when a picture cannot be made.
  HRESULT Mix(LPCWSTR type, IQvFrame* to, IQvFrame* from, double position, double parameter,
              const VX_VID_PROPS* requested, bool fromEnded, IQvFrame** out);

 private:
  HRESULT OutgoingPicture(IQvFrame* from, const VX_VID_PROPS& fromProps, const VX_VID_PROPS& toProps,
                          VX_VID_PROPS& target, bool named, CComPtr<IQvFrame>& picture);
  HRESULT IncomingPicture(IQvFrame* to, const VX_AV_PROPS& toProps, const VX_VID_PROPS& target, double position,
                          bool named, CComPtr<IQvFrame>& picture);
  HRESULT FadeCopyGet(const VX_VID_PROPS& target, CComPtr<IQvFrame>& copy);
  HRESULT Convert(IQvFrame* frame, const VX_VID_PROPS& target, CComPtr<IQvFrame>& converted);
  HRESULT CrossFade(IQvFrame* picture, IQvFrame* from, double position);
  HRESULT Named(LPCWSTR type, IQvFrame* picture, IQvFrame* from, const VX_VID_PROPS& target, const VX_AV_PROPS& toProps,
                double position, double parameter);

  std::mutex m_lock;  // the fade picture and the stored properties
  CComPtr<IQvFrame> m_cpFade;
  CComPtr<IQvFrame> m_cpFadeConverted;  // the mixing thread's only
  VX_VID_PROPS m_stored{};
  VxConverterRC2* m_pConverter = nullptr;  // the mixing thread's only
  CDXTransitions2 m_dx;
};
