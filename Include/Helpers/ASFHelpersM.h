// The Windows Media helpers of the writer's Windows Media output: the codec lists (for the format
// catalog), profiles built from the output's settings or loaded from a profile file, the formats of
// the SDK writer's inputs and its advanced input settings, and the closing of its sinks. Each
// function returns an HRESULT; a failed SDK call is logged as "###Err### ASFHelpersM::..." and
// returned.
#pragma once
#include <string>
#include <vector>

#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"
#include "wmsdk.h"

namespace ASFHelpersM {

// The options of `interlace_coding` and `video::interlace_coding`, by index.
enum class eWMInterlaceCoding : INT { Auto = 0, Progressive, Interlace, Blend, DoubleRate, OneField };

// ---- codec enumeration (each call opens its own profile manager) ----
HRESULT GetCodecCount(REFGUID mediaType, DWORD* count);
HRESULT GetCodecName(REFGUID mediaType, DWORD codec, CComBSTR& name);
HRESULT GetFormatCount(REFGUID mediaType, DWORD codec, DWORD* count);
// The description of an audio codec's format (asked as audio whatever `mediaType` says).
HRESULT GetFormatName(REFGUID mediaType, DWORD codec, DWORD format, CComBSTR& description);

// Completes the `audio` and `video` children of a catalog's format node with `codec` children:
// the default entry, the named codecs (newest index first), the "null" entry.
HRESULT FillFormatCodecs(CoXMLNode* format);

// ---- profiles ----
HRESULT CreateProfile(IWMProfile** profile, const VX_VID_PROPS& video, const VX_AUD_PROPS& audio, CoXMLNode* config);
HRESULT CreateVideoStream(IWMProfileManager* manager, IWMStreamConfig** stream, const VX_VID_PROPS& video,
                          CoXMLNode* config);
HRESULT CreateAudioStream(IWMStreamConfig** stream, const VX_AUD_PROPS& audio, CoXMLNode* config);
HRESULT CreateProfileFromData(LPCWSTR text, const VX_VID_PROPS& video, IWMProfile** profile);

// The profile text with the zero picture sizes (right, bottom, biwidth, biheight, any case)
// replaced by the picture's width and height.
std::u16string ProfileTextSized(std::u16string_view text, LONG width, LONG height);

// The audio format description chosen by the settings when `audio::format` names none: the bit
// rate rule, then the sample rate, the bits and the channels; each filter keeps the whole list
// when it would leave nothing. Empty for an empty list.
std::u16string AudioFormatChoose(const std::vector<std::u16string>& descriptions, LONGLONG bitrate,
                                 const VX_AUD_PROPS& audio);
// A bit-rate text: leading digits, times 1024 with "K"/"k", else times 1048576 with "M"/"m";
// `def` for 0.
LONGLONG BitrateFromText(LPCWSTR text, LONGLONG def);

// ---- the writer's inputs ----
HRESULT ConfigureVideoInput(IWMWriter* writer, DWORD input, const VX_AV_PROPS* props);
HRESULT ConfigureAudioInput(IWMWriter* writer, DWORD input, const VX_AUD_PROPS& audio);
// The deinterlace mode of the setting (or of the picture, for "auto"): 0 progressive, 1 interlace
// and blend, 3 double-rate, 2 one-field.
DWORD DeinterlaceMode(CoXMLNode* config, const VX_VID_PROPS& video);
HRESULT ConfigureAdvancedProps(IWMWriter* writer, CoXMLNode* config, DWORD input, const VX_VID_PROPS& video);

// ---- sinks ----
// The writer's sinks in their order; the result of asking their count.
HRESULT SinksOf(IWMWriterAdvanced2* advanced, std::vector<CComPtr<IWMWriterSink>>& sinks);
// Closes and removes every sink of the writer; the last result.
HRESULT CloseAllSinks(IWMWriter* writer);

// Whether the properties describe a picture / a sound the output can write.
bool VideoPropsValid(const VX_VID_PROPS& video);
bool AudioPropsValid(const VX_AUD_PROPS& audio);

}  // namespace ASFHelpersM
