// The conversion of one decoded frame to the format a client asked for. The frame is passed on
// unchanged (S_FALSE), relabelled with the wanted video format and aspect (S_FALSE), or sent
// through a converter component (S_OK, converted frames appended to the caller's list): the
// frame factory's built-in converter, or the media converter when the setting "converter" says
// "nvmedia" (the built-in one stands in when the media converter cannot be made). The converter
// is made on the first frame that needs one and kept, with the frames it buffers, until a frame
// needs none. Calls on one object are serialised by the conversion's own lock.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "TypeLib/Quorvel.h"
#include "TypeLib/VxTypes.h"
#include "atlbase.h"

// The requested record asks for video: a rate, a standard format, a FourCC, an aspect, a size
// or an interlace.
bool FormatConvertVideoRequested(const VX_VID_PROPS& props);

// The output format a request resolves to for a source: unset video fields are taken from the
// source (or from the standard format named), audio is taken whole when the request's is valid,
// else completed from the source. Ancillary data stays zero.
VX_AV_PROPS FormatConvertResolve(const VX_AV_PROPS& request, const VX_AV_PROPS& source);

class CVxFormatConvert {
 public:
  // Reads a setting of the object ("converter", "object::force_conversion", "gpu_pipeline", ...):
  // false when the key is absent.
  using SettingGet = std::function<bool(LPCWSTR key, CComBSTR& value)>;
  // Makes a converter of the class given (the built-in or the media converter).
  using ConverterMake = std::function<HRESULT(REFCLSID clsid, IQvConverter** out)>;
  using FrameList = std::vector<CComPtr<IUnknown>>;

  // `className` names the owning class in the log lines' function name.
  CVxFormatConvert(const char* className, SettingGet settings, ConverterMake make = {});
  ~CVxFormatConvert();
  CVxFormatConvert(const CVxFormatConvert&) = delete;
  CVxFormatConvert& operator=(const CVxFormatConvert&) = delete;

  // Converts `frame` to `requested` (written back with the resolved format once conversion is
  // wanted), or to `own` when `requested` is null. S_OK converted (0, 1 or more frames appended
  // to `out`), S_FALSE pass the frame on as it is, E_NOINTERFACE for an object that is no frame,
  // else the failure of making the converter or of converting.
  HRESULT Convert(IUnknown* frame, VX_AV_PROPS* requested, const VX_AV_PROPS& own, FrameList& out, double rate,
                  bool force);

  bool HasConverter();
  // Drops the converter (and the frames it still holds).
  void Release();

 private:
  bool Setting(LPCWSTR key, CComBSTR& value) const;
  bool SettingBool(LPCWSTR key, bool def) const;
  bool ForceByRateOrColour(const VX_AV_PROPS& source, double rate, bool force) const;
  void ReleaseLocked(LPCWSTR line, const VX_AV_PROPS* source);
  HRESULT ConverterEnsure();
  std::u16string PropsList(double rate, bool force) const;
  HRESULT RunConverter(IQvFrame* input, VX_AV_PROPS& output, const VX_AV_PROPS& source, const std::u16string& props,
                       FrameList& out);

  std::string m_function;
  SettingGet m_settings;
  ConverterMake m_make;
  CRITICAL_SECTION m_lock;
  CComPtr<IQvConverter> m_pConverter;
};
