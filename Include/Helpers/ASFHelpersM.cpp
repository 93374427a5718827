/*
 * Builds Windows Media profiles from picture and sound properties plus a settings tree, sets up
 * the inputs of a writer, and lists the installed codecs in a property tree. CreateProfile starts
 * from an empty profile and adds the streams that CreateVideoStream and CreateAudioStream make.
 * The Configure functions then describe the uncompressed data to a writer, one input index at a
 * time. CloseAllSinks ends the writer's outputs. No state is kept between calls, and the catalog
 * queries open a new profile manager each time. Results are HRESULTs, with many failures also
 * logged.
 */
#include "Helpers/ASFHelpersM.h"

#include <cstdlib>
#include <cwctype>

#include "Base/VxAudioCalc.h"
#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "DSTL/DSVideoType.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

namespace ASFHelpersM {

namespace {
constexpr char kSource[] = "Include\\Helpers\\ASFHelpersM";
// The stream numbers inside a profile. CreateProfile also names the audio stream by its number in
// the language exclusion, so both places must use the same constant.
constexpr WORD kVideoStream = 1;
constexpr WORD kAudioStream = 2;
// The position in this list is compared with and cast to eWMInterlaceCoding, so the order must
// follow that enumeration. The null ends the list.
constexpr LPCWSTR kInterlaceOptions[] = {u"auto", u"progressive", u"interlace", u"blend", u"double-rate",
                                         u"one-field", nullptr};
constexpr LPCWSTR kDefaultVideoCodec = u"Windows Media Video 8";
constexpr LPCWSTR kDefaultAudioCodec = u"Windows Media Audio 9.2";

#define ASF_ERR(function, format, ...) VX_TRACE_AT(kSource, eVxLL_Error, function, format, ##__VA_ARGS__)
#define ASF_LOG(function, format, ...) VX_TRACE_AT(kSource, eVxLL_Info, function, format, ##__VA_ARGS__)

bool TextIs(LPCWSTR a, LPCWSTR b) { return a && b && _wcsicmp(a, b) == 0; }

// A std::u16string must not be built from a null pointer, and an empty CComBSTR may hold one, so
// null becomes an empty string here.
std::u16string Text(const CComBSTR& text) { return text.m_str ? std::u16string(text.m_str) : std::u16string(); }

std::u16string Setting(CoXMLNode* config, LPCWSTR path, LPCWSTR def) {
  CComBSTR value;
  XMLParse::PropsGetStr(config, path, value, def);
  return Text(value);
}

// Both the display names and the id "null" that FillCodecs writes for its last entry switch a
// stream off. An empty setting does not, so a stream without a codec setting stays on.
bool SwitchedOff(const std::u16string& codec) { return TextIs(codec.c_str(), u"<No Video>") ||
                                                       TextIs(codec.c_str(), u"<No Audio>") ||
                                                       TextIs(codec.c_str(), u"null"); }

HRESULT CodecInfo(CComPtr<IWMProfileManager>& manager, CComPtr<IWMCodecInfo3>& info) {
  HRESULT hr = WMCreateProfileManager(&manager);
  if (FAILED(hr)) return hr;
  hr = manager->QueryInterface(IID_IWMCodecInfo3, reinterpret_cast<void**>(&info));
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CodecInfo(CComPtr<IWMCodecInfo3>& info) {
  CComPtr<IWMProfileManager> manager;
  // The local manager is released on return; the reference in `info` keeps the object behind it
  // alive.
  return CodecInfo(manager, info);
}

HRESULT NameOf(IWMCodecInfo3* info, REFGUID type, DWORD codec, CComBSTR& name) {
  // The first call only asks for the length, which includes the terminating null. The name is then
  // assigned through c_str(), so it ends at that null and the terminator does not become part of
  // the text.
  DWORD cch = 0;
  HRESULT hr = info->GetCodecName(type, codec, nullptr, &cch);
  if (FAILED(hr)) return hr;
  std::u16string text(cch, u'\0');
  hr = info->GetCodecName(type, codec, text.data(), &cch);
  if (FAILED(hr)) return hr;
  name = text.c_str();
  return S_OK;
}

HRESULT DescriptionOf(IWMCodecInfo3* info, DWORD codec, DWORD format, IWMStreamConfig** config, CComBSTR& desc) {
  DWORD cch = 0;
  // The length query passes no configuration pointer, so a stream configuration is requested just
  // once, by the second call. `config` may be null when only the text is wanted.
  HRESULT hr = info->GetCodecFormatDesc(MEDIATYPE_Audio, codec, format, nullptr, nullptr, &cch);
  if (FAILED(hr)) return hr;
  std::u16string text(cch, u'\0');
  hr = info->GetCodecFormatDesc(MEDIATYPE_Audio, codec, format, config, text.data(), &cch);
  if (FAILED(hr)) return hr;
  desc = text.c_str();
  return S_OK;
}

// A media type read out of media properties into a record of its own.
struct ReadType {
  // `type` points into `block`, and so does the format data behind it. The record must outlive
  // every use of `type`, and a copy would still point into the block of the original.
  std::vector<BYTE> block;
  WM_MEDIA_TYPE* type = nullptr;
  HRESULT Read(IWMMediaProps* props) {
    DWORD cb = 0;
    HRESULT hr = props->GetMediaType(nullptr, &cb);
    if (FAILED(hr)) return hr;
    block.assign(cb, 0);
    type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
    return props->GetMediaType(type, &cb);
  }
};

// ---- catalog ----
HRESULT InsertCodec(CoXMLNode* parent, int position, LPCWSTR id, LPCWSTR name, XMLNodePtr* out = nullptr) {
  XMLNodePtr codec;
  if (FAILED(XMLParse::ChildInsertAt(parent, u"codec", position, &codec)) || codec.IsEmpty()) return E_OUTOFMEMORY;
  codec.Peek()->AttrStringSet(XMLParse::XMLName(u"id"), id, true);
  codec.Peek()->AttrStringSet(XMLParse::XMLName(u"name"), name, true);
  if (out) *out = codec;
  return S_OK;
}

// Puts the default entry first, then the codecs, then the "null" entry. Each codec goes in at
// position 1, directly behind the default, so codecs enumerated as A, B, C are listed as default,
// C, B, A.
HRESULT FillCodecs(CoXMLNode* parent, REFGUID type, LPCWSTR defaultName, LPCWSTR nullName) {
  DWORD count = 0;
  // A failed query or a system without codecs of this type is no error: the parent stays as it
  // was, without even the default and "null" entries.
  if (FAILED(GetCodecCount(type, &count)) || count == 0) return S_OK;
  HRESULT hr = InsertCodec(parent, 0, defaultName, defaultName);
  const bool audio = IsEqualGUID(type, MEDIATYPE_Audio);
  for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
    CComBSTR name;
    DWORD formats = 0;
    // The results of these two calls are not tested because a failure leaves the name empty or the
    // count 0, and the next check skips such a codec. A video codec is listed even with a count of
    // 0; only audio needs formats to choose from.
    GetCodecName(type, i, name);
    GetFormatCount(type, i, &formats);
    if (!name.Length() || (audio && formats == 0)) continue;
    XMLNodePtr codec;
    hr = InsertCodec(parent, 1, name, name, &codec);
    if (FAILED(hr) || !audio) continue;
    // The choices form one text separated by "|" and a line feed: two formats X and Y give
    // "auto|\nX|\nY". The attribute is written only for audio codecs.
    std::u16string values = u"auto";
    for (DWORD j = 0; j < formats; ++j) {
      CComBSTR desc;
      GetFormatName(type, i, j, desc);
      values += u"|\n" + Text(desc);
    }
    XMLNodePtr info, format;
    if (FAILED(XMLParse::ChildInsertAt(codec.Peek(), u"attributes_info", -1, &info)) ||
        FAILED(XMLParse::ChildInsertAt(info.Peek(), u"format", -1, &format)))
      return E_OUTOFMEMORY;
    format.Peek()->AttrStringSet(XMLParse::XMLName(u"type"), u"option", true);
    format.Peek()->AttrStringSet(XMLParse::XMLName(u"values"), values.c_str(), true);
  }
  if (SUCCEEDED(hr)) hr = InsertCodec(parent, 20, u"null", nullName);
  return hr;
}

// ---- audio format choice ----
// The number before "kbps" at the start of a description; -1 without one.
LONGLONG KbpsOf(const std::u16string& desc) {
  // The number is read from the start of the text and ends at the first non-digit: "128 kbps, 48
  // kHz, stereo" gives 128. A text that has "kbps" but does not start with a number gives 0.
  if (desc.find(u"kbps") == std::u16string::npos) return -1;
  return wcstol(desc.c_str(), nullptr, 10);
}

using Descriptions = std::vector<std::u16string>;

// A filter that would remove everything is ignored and the list is returned whole. A non-empty
// list therefore never becomes empty, which AudioFormatChoose relies on when it takes the last
// element.
template <class Keep>
Descriptions Filter(const Descriptions& list, Keep keep) {
  Descriptions kept;
  for (const auto& d : list)
    if (keep(d)) kept.push_back(d);
  return kept.empty() ? list : kept;
}

// Prefers the exact rate, then the highest one below the target, then the lowest of all. With 64,
// 96 and 160 on offer a target of 128 picks 96, and a target of 48 picks 64. When no description
// names a rate, `wanted` is -1, which matches them all, and the list stays whole.
Descriptions FilterBitrate(const Descriptions& list, LONGLONG target) {
  LONGLONG below = -1, smallest = -1;
  bool equal = false;
  for (const auto& d : list) {
    const LONGLONG kbps = KbpsOf(d);
    if (kbps < 0) continue;
    equal |= kbps == target;
    if (kbps < target && kbps > below) below = kbps;
    if (smallest < 0 || kbps < smallest) smallest = kbps;
  }
  const LONGLONG wanted = equal ? target : below >= 0 ? below : smallest;
  return Filter(list, [wanted](const std::u16string& d) { return KbpsOf(d) == wanted; });
}

// Widens character by character, which is right for ASCII only; the callers pass digits and fixed
// names.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// ---- video stream ----
HRESULT VideoFormatFill(IWMStreamConfig* stream, const VX_VID_PROPS& video, CoXMLNode* config, DWORD bitrate) {
  // The codec's own media type is read, edited in place and set back, so whatever is not written
  // here, such as codec data behind the header, keeps the codec's values.
  CComQIPtr<IWMMediaProps> props(stream);
  if (!props) return E_NOINTERFACE;
  ReadType read;
  HRESULT hr = read.Read(props);
  if (FAILED(hr)) return hr;
  if (!IsEqualGUID(read.type->formattype, FORMAT_VideoInfo)) {
    OLECHAR text[40] = {};
    StringFromGUID2(read.type->formattype, text, 40);
    ASF_ERR("ASFHelpersM::CreateVideoStream",
            u"###Err### ASFHelpersM::CreateVideoStream - UNSUPPORTED or UNKNOWN Video format:[%s]\n", text);
    return static_cast<HRESULT>(0x80040248);
  }
  // The cast below is valid only for a format block that holds at least a whole VIDEOINFOHEADER.
  if (!read.type->pbFormat || read.type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_UNEXPECTED;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(read.type->pbFormat);
  const LONG height = std::abs(video.nHeight);
  vih->rcSource = vih->rcTarget = RECT{0, 0, video.nWidth, height};
  vih->dwBitRate = bitrate;
  // The rate is doubled in a copy because only the frame duration depends on it: at double rate 25
  // frames per second become 50, and a frame lasts 200000 units of 100 ns instead of 400000.
  VX_VID_PROPS timing = video;
  if (XMLParse::PropsTextIndexGet(config, u"video::interlace_coding", kInterlaceOptions) ==
      static_cast<INT>(eWMInterlaceCoding::DoubleRate))
    timing.dblRate *= 2;
  vih->AvgTimePerFrame = FrameDurationFromProps(&timing);
  vih->bmiHeader.biWidth = video.nWidth;
  // The height keeps its sign here, where a negative value marks a top-down picture, while the
  // rectangles and the image size use its absolute value.
  vih->bmiHeader.biHeight = video.nHeight;
  VX_PICTURE_SIZE size{video.fccType, video.nWidth, height, 0};
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(VidPropsImageSize(&size));
  hr = props->SetMediaType(read.type);
  if (FAILED(hr))
    ASF_ERR("ASFHelpersM::CreateVideoStream",
            u"###Err### ASFHelpersM::CreateVideoStream - pWMMediaProps->SetMediaType() FAILED hr = 0x%08X\n", hr);
  return hr;
}

// The connection name ties a stream to a writer input, so the different names that video and audio
// pass give each an input of its own. The first failing call ends the sequence.
HRESULT StreamNamesSet(IWMStreamConfig* stream, WORD number, LPCWSTR connection, LPCWSTR name) {
  HRESULT hr = stream->SetStreamNumber(number);
  if (SUCCEEDED(hr)) hr = stream->SetConnectionName(connection);
  if (SUCCEEDED(hr)) hr = stream->SetStreamName(name);
  return hr;
}

// ---- inputs ----
HRESULT InputTypeSet(IWMWriter* writer, DWORD input, AM_MEDIA_TYPE* type) {
  // Changing the properties object alone does not affect the writer; the new type takes effect
  // only when SetInputProps hands the object back.
  CComPtr<IWMInputMediaProps> props;
  HRESULT hr = writer->GetInputProps(input, &props);
  if (SUCCEEDED(hr)) hr = props->SetMediaType(type);
  if (SUCCEEDED(hr)) hr = writer->SetInputProps(input, props);
  return hr;
}

// The two interlaced values differ only in bit 0x4, which is set when field 1 comes first. Every
// other interlace value counts as not interlaced and gives 0.
DWORD InterlaceFlags(eVxInterlace interlace) {
  switch (interlace) {
    case eVxI_Field1First:
      return 0xA5;
    case eVxI_Field2First:
      return 0xA1;
    default:
      return 0;
  }
}
}  // namespace

bool VideoPropsValid(const VX_VID_PROPS& video) {
  if (video.eVideoFormat == eVxVF_Disabled) return false;
  // A positive named format is enough without a size. Otherwise width, height and pixel format
  // must all be given, and the height may be negative.
  return video.eVideoFormat > 0 || (video.nWidth > 0 && video.nHeight != 0 && video.fccType != 0);
}

bool AudioPropsValid(const VX_AUD_PROPS& audio) {
  // -32 stands for 32-bit floating point, as ConfigureAudioInput turns negative depths into the
  // float subtype. That function has a lower channel limit of its own, 32.
  return audio.nChannels >= 1 && audio.nChannels <= 128 && audio.nSamplesPerSec > 800 &&
         (audio.nBitsPerSample == 16 || audio.nBitsPerSample == 20 || audio.nBitsPerSample == 24 ||
          audio.nBitsPerSample == 32 || audio.nBitsPerSample == -32);
}

HRESULT GetCodecCount(REFGUID mediaType, DWORD* count) {
  if (!count) return E_POINTER;
  CComPtr<IWMCodecInfo3> info;
  const HRESULT hr = CodecInfo(info);
  return FAILED(hr) ? hr : info->GetCodecInfoCount(mediaType, count);
}

HRESULT GetCodecName(REFGUID mediaType, DWORD codec, CComBSTR& name) {
  CComPtr<IWMCodecInfo3> info;
  HRESULT hr = CodecInfo(info);
  if (FAILED(hr)) return hr;
  DWORD count = 0;
  hr = info->GetCodecInfoCount(mediaType, &count);
  if (FAILED(hr)) return hr;
  // Valid indexes run from 0 to count - 1; a larger one is refused here before the codec interface
  // sees it.
  if (codec >= count) return E_INVALIDARG;
  return NameOf(info, mediaType, codec, name);
}

HRESULT GetFormatCount(REFGUID mediaType, DWORD codec, DWORD* count) {
  if (!count) return E_POINTER;
  CComPtr<IWMCodecInfo3> info;
  HRESULT hr = CodecInfo(info);
  if (FAILED(hr)) return hr;
  DWORD codecs = 0;
  hr = info->GetCodecInfoCount(mediaType, &codecs);
  if (FAILED(hr)) return hr;
  if (codec >= codecs) return E_INVALIDARG;
  return info->GetCodecFormatCount(mediaType, codec, count);
}

HRESULT GetFormatName(REFGUID mediaType, DWORD codec, DWORD format, CComBSTR& description) {
  DWORD formats = 0;
  // GetFormatCount already refuses a codec index out of range, so only the format index is left to
  // check.
  HRESULT hr = GetFormatCount(mediaType, codec, &formats);
  if (FAILED(hr)) return hr;
  if (format >= formats) return E_INVALIDARG;
  CComPtr<IWMCodecInfo3> info;
  hr = CodecInfo(info);
  return FAILED(hr) ? hr : DescriptionOf(info, codec, format, nullptr, description);
}

HRESULT FillFormatCodecs(CoXMLNode* format) {
  if (!format) return E_POINTER;
  XMLNodePtr audio, video;
  // Both nodes are looked up before either is filled, so a missing one ends the call before any
  // codec has been inserted.
  if (!format->NodeGetByPath(audio, u"audio", false) || audio.IsEmpty()) return E_OUTOFMEMORY;
  if (!format->NodeGetByPath(video, u"video", false) || video.IsEmpty()) return E_OUTOFMEMORY;
  HRESULT hr = FillCodecs(audio.Peek(), MEDIATYPE_Audio, u"Default Audio codec", u"<No Audio>");
  if (SUCCEEDED(hr)) hr = FillCodecs(video.Peek(), MEDIATYPE_Video, u"Default Video codec", u"<No Video>");
  return hr;
}

LONGLONG BitrateFromText(LPCWSTR text, LONGLONG def) {
  if (!text) return def;
  // Only the leading whole number counts, and the unit letter may stand anywhere behind it: "128k"
  // gives 131072, "2M" gives 2097152, and "1.5M" gives 1048576. Text without a number, or a plain
  // 0, falls back to `def`.
  LONGLONG value = wcstol(text, nullptr, 10);
  const std::u16string_view view(text);
  if (view.find_first_of(u"Kk") != std::u16string_view::npos)
    value *= 1024;
  else if (view.find_first_of(u"Mm") != std::u16string_view::npos)
    value *= 1048576;
  return value ? value : def;
}

std::u16string AudioFormatChoose(const Descriptions& descriptions, LONGLONG bitrate, const VX_AUD_PROPS& audio) {
  if (descriptions.empty()) return {};
  // Each step narrows what the step before left, so bit rate outranks sample rate, then depth,
  // then stereo. A setting of "128k" arrives as 131072, is cut to 131, and picks the 128 kbps
  // formats when none has 131.
  Descriptions left = FilterBitrate(descriptions, bitrate / 1000);
  const std::u16string rate = Wide(std::to_string(audio.nSamplesPerSec / 1000) + " kHz");
  left = Filter(left, [&](const std::u16string& d) { return d.find(rate) != std::u16string::npos; });
  // A depth that no description mentions, such as -32 for float, matches nothing, and Filter then
  // leaves the list as it was.
  const std::u16string bits = Wide(std::to_string(audio.nBitsPerSample) + " bit");
  left = Filter(left, [&](const std::u16string& d) { return d.find(bits) != std::u16string::npos; });
  left = Filter(left, [](const std::u16string& d) {
    return d.find(u"stereo") != std::u16string::npos || d.find(u"2 channel") != std::u16string::npos;
  });
  return left.back();
}

// Fills in the picture size only where the profile text has the value "0": with a width of 1280,
// biwidth="0" becomes biwidth="1280", while biwidth="640" stays. Names match without regard to
// case and are written back in lower case.
std::u16string ProfileTextSized(std::u16string_view text, LONG width, LONG height) {
  std::u16string out(text);
  const std::pair<const char*, LONG> replaced[] = {
      {"right", width}, {"bottom", std::abs(height)}, {"biwidth", width}, {"biheight", std::abs(height)}};
  for (const auto& [name, value] : replaced) {
    const std::u16string zero = Wide(std::string(name) + "=\"0\"");
    const std::u16string sized = Wide(std::string(name) + "=\"" + std::to_string(value) + "\"");
    for (size_t at = 0; at + zero.size() <= out.size();) {
      if (_wcsnicmp(out.c_str() + at, zero.c_str(), zero.size()) == 0) {
        out.replace(at, zero.size(), sized);
        // Going on behind the inserted text is what ends the loop when the size itself is 0: the
        // replacement would then match the search text again at the same place.
        at += sized.size();
      } else {
        ++at;
      }
    }
  }
  return out;
}

HRESULT CreateProfileFromData(LPCWSTR text, const VX_VID_PROPS& video, IWMProfile** profile) {
  if (!text || !profile) return E_POINTER;
  const std::u16string sized = ProfileTextSized(text, video.nWidth, video.nHeight);
  // The text is logged before it is loaded, so a profile that the manager refuses can still be
  // read in the log.
  ASF_LOG("ASFHelpersM::CreateProfileFromData", u"ASFHelpersM::CreateProfileFromData - Profile:\n%s\n", sized.c_str());
  CComPtr<IWMProfileManager> manager;
  HRESULT hr = WMCreateProfileManager(&manager);
  if (SUCCEEDED(hr)) hr = manager->LoadProfileByData(sized.c_str(), profile);
  if (FAILED(hr))
    ASF_ERR("ASFHelpersM::CreateProfileFromData",
            u"###Err### ASFHelpersM::CreateProfileFromData - cpWMProfileManager->LoadProfileByData() FAILED hr = 0x%08X\n",
            hr);
  return hr;
}

// Takes format 0 of the chosen codec as a template and fills in size, rate and settings. `*stream`
// is cleared first and set only at the very end, so it is null after every later failure.
HRESULT CreateVideoStream(IWMProfileManager* manager, IWMStreamConfig** stream, const VX_VID_PROPS& video,
                          CoXMLNode* config) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  CComQIPtr<IWMCodecInfo3> info(manager);
  if (!info) return E_NOINTERFACE;
  DWORD count = 0;
  HRESULT hr = info->GetCodecInfoCount(MEDIATYPE_Video, &count);
  if (FAILED(hr)) return hr;
  std::u16string wanted = Setting(config, u"video::codec", kDefaultVideoCodec);
  // The catalog offers "Default Video codec" as an entry, but no codec has to carry that name, so
  // it is translated into a real one. The comparison ignores case.
  if (TextIs(wanted.c_str(), u"Default video codec")) wanted = kDefaultVideoCodec;
  LONG chosen = -1;
  for (DWORD i = 0; i < count; ++i) {
    CComBSTR name;
    DWORD formats = 0;
    NameOf(info, MEDIATYPE_Video, i, name);
    info->GetCodecFormatCount(MEDIATYPE_Video, i, &formats);
    ASF_LOG("ASFHelpersM::CreateVideoStream", u"ASFHelpersM::CreateVideoStream - Codec:[%s] Index:[%d] Formats:[%d]\n",
            name.m_str ? name.m_str : u"", i, formats);
    // The loop does not stop at a match, so every codec is logged, and of several usable codecs
    // with the same name the last one is taken. A codec without formats cannot be chosen, since
    // format 0 is requested from it below.
    if (formats > 0 && TextIs(name, wanted.c_str())) chosen = static_cast<LONG>(i);
  }
  if (chosen < 0) {
    ASF_ERR("ASFHelpersM::CreateVideoStream", u"###Err### ASFHelpersM::CreateVideoStream - Codec [%ws] NOT FOUND\n",
            wanted.c_str());
    return E_INVALIDARG;
  }
  CComPtr<IWMStreamConfig> config0;
  hr = info->GetCodecFormat(MEDIATYPE_Video, static_cast<DWORD>(chosen), 0, &config0);
  if (FAILED(hr)) return hr;
  // A missing, zero or unreadable "video::b" gives 512000. The same number goes into the format
  // header and into SetBitrate, so the two agree.
  const DWORD bitrate = static_cast<DWORD>(BitrateFromText(Setting(config, u"video::b", nullptr).c_str(), 512000));
  hr = VideoFormatFill(config0, video, config, bitrate);
  if (FAILED(hr)) return hr;
  CComQIPtr<IWMVideoMediaProps> videoProps(config0);
  if (videoProps) {
    // The setting is in milliseconds and the call takes units of 100 ns: 5000 becomes 50000000,
    // which is 5 seconds. The factor is widened first because from 214749 ms on the product no
    // longer fits 32 bits.
    videoProps->SetMaxKeyFrameSpacing(LONGLONG(XMLParse::PropsIntGet(config, u"video::keyframe", 5000)) * 10000);
    videoProps->SetQuality(static_cast<DWORD>(XMLParse::PropsIntGet(config, u"video::quality", 80)));
  }
  config0->SetBufferWindow(1000);
  config0->SetBitrate(bitrate);
  StreamNamesSet(config0, kVideoStream, u"Video Input", u"Video_Stream_1");
  // Samples can carry extra data only if the stream configuration declares it, so the extensions
  // are added before the stream goes into a profile. The timecode one is left out when
  // "start_timecode" is "disabled"; the pixel aspect one is added regardless of settings.
  CComQIPtr<IWMStreamConfig2> extensions(config0);
  if (!extensions) return E_NOINTERFACE;
  if (!TextIs(Setting(config, u"start_timecode", u"").c_str(), u"disabled")) {
    hr = extensions->AddDataUnitExtension(WM_SampleExtensionGUID_Timecode, sizeof(WMT_TIMECODE_EXTENSION_DATA),
                                          nullptr, 0);
    if (FAILED(hr)) {
      ASF_ERR("ASFHelpersM::CreateVideoStream",
              u"###Err### ASFHelpersM::CreateVideoStream - AddDataUnitExtension(Timecode) FAILED hr = 0x%08X\n", hr);
      return hr;
    }
  }
  hr = extensions->AddDataUnitExtension(WM_SampleExtensionGUID_PixelAspectRatio, 2, nullptr, 0);
  if (FAILED(hr)) {
    ASF_ERR("ASFHelpersM::CreateVideoStream",
            u"###Err### ASFHelpersM::CreateVideoStream - AddDataUnitExtension(PixelAspectRatio) FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  *stream = config0.Detach();
  return S_OK;
}

// Looks for a format in two steps: the description named by "audio::format", then the choice
// AudioFormatChoose makes from bit rate and sound properties. The output is cleared first and set
// only on success.
HRESULT CreateAudioStream(IWMStreamConfig** stream, const VX_AUD_PROPS& audio, CoXMLNode* config) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  CComPtr<IWMCodecInfo3> info;
  HRESULT hr = CodecInfo(info);
  if (FAILED(hr)) return hr;
  DWORD count = 0;
  hr = info->GetCodecInfoCount(MEDIATYPE_Audio, &count);
  if (FAILED(hr)) return hr;
  std::u16string wanted = Setting(config, u"audio::codec", kDefaultAudioCodec);
  if (TextIs(wanted.c_str(), u"Default audio codec")) wanted = kDefaultAudioCodec;
  const std::u16string format = Setting(config, u"audio::format", u"");
  const LONGLONG bitrate = BitrateFromText(Setting(config, u"audio::b", nullptr).c_str(), 128000);
  LONG chosen = -1;
  for (DWORD i = 0; i < count; ++i) {
    CComBSTR name;
    DWORD formats = 0;
    NameOf(info, MEDIATYPE_Audio, i, name);
    info->GetCodecFormatCount(MEDIATYPE_Audio, i, &formats);
    ASF_LOG("ASFHelpersM::CreateAudioStream", u"ASFHelpersM::CreateAudioStream - Codec:[%s] Index:[%d] Formats:[%d]\n",
            name.m_str ? name.m_str : u"", i, formats);
    // Unlike the video loop, this keeps the first match. An empty codec name accepts the first
    // codec that has any formats.
    if (chosen < 0 && formats > 0 && (wanted.empty() || TextIs(name, wanted.c_str()))) chosen = static_cast<LONG>(i);
  }
  if (chosen < 0) return E_INVALIDARG;
  const DWORD codec = static_cast<DWORD>(chosen);
  ASF_LOG("ASFHelpersM::CreateAudioStream", u"ASFHelpersM::CreateAudioStream - Codec [%s] FOUND Index:%d\n",
          wanted.c_str(), chosen);
  DWORD formats = 0;
  info->GetCodecFormatCount(MEDIATYPE_Audio, codec, &formats);
  Descriptions descriptions;
  std::vector<CComPtr<IWMStreamConfig>> configs;
  CComPtr<IWMStreamConfig> taken;
  for (DWORD j = 0; j < formats; ++j) {
    CComPtr<IWMStreamConfig> candidate;
    CComBSTR desc;
    // A format that cannot be described is left out of both vectors together, so they always share
    // one index, which may be smaller than the codec's own format index j.
    if (FAILED(DescriptionOf(info, codec, j, &candidate, desc))) continue;
    descriptions.push_back(Text(desc));
    configs.push_back(candidate);
    ASF_LOG("ASFHelpersM::CreateAudioStream", u">> Codec:[%ws] Format:[%ws] Format Index:[%d]\n", wanted.c_str(),
            desc.m_str ? desc.m_str : u"", j);
    if (!format.empty() && TextIs(desc, format.c_str())) {
      ASF_LOG("ASFHelpersM::CreateAudioStream", u"ASFHelpersM::CreateAudioStream - Format [%s] FOUND Index:%d\n",
              desc.m_str, j);
      taken = candidate;
    }
  }
  if (!taken && !descriptions.empty()) {
    // The choice is one of the texts in `descriptions`, so the search below finds it. Of several
    // formats with the same description the first is taken.
    const std::u16string choice = AudioFormatChoose(descriptions, bitrate, audio);
    for (size_t j = 0; j < descriptions.size() && !taken; ++j)
      if (TextIs(descriptions[j].c_str(), choice.c_str())) {
        ASF_LOG("ASFHelpersM::CreateAudioStream", u"ASFHelpersM::CreateAudioStream - Format [%s] FOUND Index:%d\n",
                choice.c_str(), static_cast<INT>(j));
        taken = configs[j];
      }
  }
  if (!taken) {
    ASF_LOG("ASFHelpersM::CreateAudioStream", u"ASFHelpersM::CreateAudioStream - LAST FORMAT USED");
    // When no format could be described, both vectors are empty and there is nothing to fall back
    // on.
    if (configs.empty()) return E_INVALIDARG;
    taken = configs.back();
  }
  StreamNamesSet(taken, kAudioStream, u"Audio Input 2", u"Audio Stream 2");
  *stream = taken.Detach();
  return S_OK;
}

HRESULT CreateProfile(IWMProfile** profile, const VX_VID_PROPS& video, const VX_AUD_PROPS& audio, CoXMLNode* config) {
  if (!profile) return E_POINTER;
  *profile = nullptr;
  CComPtr<IWMProfileManager> manager;
  HRESULT hr = WMCreateProfileManager(&manager);
  if (FAILED(hr)) return hr;
  CComPtr<IWMProfile> made;
  hr = manager->CreateEmptyProfile(WMT_VER_9_0, &made);
  if (FAILED(hr)) return hr;
  // The exclusion object is created before any stream, but it is filled and attached only after
  // the audio stream has been added, because it refers to that stream by number.
  const bool exclusion = XMLParse::PropsBoolGet(config, u"audio::mutual_exclusion", 0) != 0;
  CComPtr<IWMMutualExclusion> mutex;
  if (exclusion) {
    hr = made->CreateNewMutualExclusion(&mutex);
    if (FAILED(hr)) {
      ASF_ERR("ASFHelpersM::ConfigureAudio",
              u"###Err### ASFHelpersM::ConfigureAudio - _pProfile->CreateNewMutualExclusion() FAILED hr = 0x%08X\n", hr);
      return hr;
    }
  }
  // Invalid properties or a switched-off codec skip the stream without an error. With both streams
  // skipped the function still succeeds and returns a profile without streams.
  if (VideoPropsValid(video) && !SwitchedOff(Setting(config, u"video::codec", u""))) {
    CComPtr<IWMStreamConfig> stream;
    hr = CreateVideoStream(manager, &stream, video, config);
    if (SUCCEEDED(hr)) hr = made->AddStream(stream);
    if (FAILED(hr)) {
      ASF_ERR("ASFHelpersM::CreateProfile",
              u"###Err### ASFHelpersM::CreateProfile - cpWMProfile->AddStream(VIDEO[%d]) FAILED hr = 0x%08X\n", 0, hr);
      return hr;
    }
  }
  if (AudioPropsValid(audio) && !SwitchedOff(Setting(config, u"audio::codec", u""))) {
    CComPtr<IWMStreamConfig> stream;
    hr = CreateAudioStream(&stream, audio, config);
    if (FAILED(hr)) return hr;
    // The interface is required even when no exclusion is wanted. The language has to be set
    // before AddStream, while the configuration is still being prepared for the profile.
    CComQIPtr<IWMStreamConfig3> language(stream);
    if (!language) return E_POINTER;
    if (exclusion) language->SetLanguage(u"en-us");
    hr = made->AddStream(stream);
    if (FAILED(hr)) {
      ASF_ERR("ASFHelpersM::CreateProfile",
              u"###Err### ASFHelpersM::CreateProfile - cpWMProfile->AddStream(AUDIO[%d]) FAILED hr = 0x%08X\n", 1, hr);
      return hr;
    }
    if (exclusion) {
      mutex->AddStream(kAudioStream);
      mutex->SetType(CLSID_WMMUTEX_Language);
      made->AddMutualExclusion(mutex);
    }
  }
  *profile = made.Detach();
  return S_OK;
}

HRESULT ConfigureVideoInput(IWMWriter* writer, DWORD input, const VX_AV_PROPS* props) {
  if (!props) return E_INVALIDARG;
  const VX_VID_PROPS& v = props->vidProps;
  // Unset fields get defaults one by one: UYVY, 720 x 576, 25 frames per second. A negative rate
  // is used by its absolute value.
  const DWORD fcc = v.fccType ? static_cast<DWORD>(v.fccType) : 0x59565955u;  // 'UYVY'
  const LONG width = v.nWidth ? v.nWidth : 720;
  const LONG height = v.nHeight ? v.nHeight : 576;
  const double rate = v.dblRate != 0 ? std::abs(v.dblRate) : 25.0;
  const bool aspect = v.nAspectX > 0 && v.nAspectY > 0;
  // Only VIDEOINFOHEADER2 has fields for interlacing and picture aspect, so the larger header is
  // used as soon as either has to be described.
  const bool info2 = (v.eInterlace != eVxI_Default && v.eInterlace != eVxI_Progressive) || aspect;
  CDSMediaType type;
  HRESULT built = VideoMediaTypeCreate(&type, fcc, info2 ? FORMAT_VideoInfo2 : FORMAT_VideoInfo, width, height, 0);
  if (FAILED(built)) return built;
  // The frame time is in units of 100 ns: 25 gives 400000. The bit rate is bytes per frame times
  // the rounded rate times 8, so 720 x 576 UYVY with 829440 bytes at 25 gives 165888000.
  const LONGLONG frameTime = std::llround(1e7 / rate);
  const DWORD bitrate = static_cast<DWORD>(type.lSampleSize * std::llround(rate) * 8);
  if (info2) {
    auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat);
    vih2->AvgTimePerFrame = frameTime;
    vih2->dwBitRate = bitrate;
    vih2->dwInterlaceFlags = InterlaceFlags(v.eInterlace);
    // Without a given aspect the ratio of the pixel counts is used, which amounts to square
    // pixels: 720 x 576 has the divisor 144 and gives 5:4.
    const LONGLONG g = gcd(width, std::abs(height));
    vih2->dwPictAspectRatioX = aspect ? static_cast<DWORD>(v.nAspectX) : static_cast<DWORD>(width / g);
    vih2->dwPictAspectRatioY = aspect ? static_cast<DWORD>(v.nAspectY) : static_cast<DWORD>(std::abs(height) / g);
  } else {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
    vih->AvgTimePerFrame = frameTime;
    vih->dwBitRate = bitrate;
  }
  if (fcc == 0x43594448u) {  // 'HDYC' goes in as UYVY
    // The converted type is built in an object of its own because `type` is the source of the
    // conversion. If the conversion fails, the HDYC type is tried as it is.
    CDSMediaType uyvy;
    if (SUCCEEDED(VideoMediaTypeConvert(&uyvy, &type, type.formattype, 0x59565955u, -1, 0, 0))) type = uyvy;
  }
  HRESULT hr = InputTypeSet(writer, input, &type);
  // A refused VIDEOINFOHEADER2 type is tried once more with the plain header, giving up
  // interlacing and aspect so that the input can still be set. If the conversion fails too, the
  // first error stands.
  if (FAILED(hr) && IsEqualGUID(type.formattype, FORMAT_VideoInfo2)) {
    CDSMediaType plain;
    if (SUCCEEDED(VideoMediaTypeConvert(&plain, &type, FORMAT_VideoInfo, 0, -1, 0, 0))) hr = InputTypeSet(writer, input, &plain);
  }
  if (FAILED(hr)) {
    ASF_ERR("CoVxStreamWN_I::ConfigureVideoInput",
            u"###Err### CoVxStreamWN_I::ConfigureVideoInput - _pWMWriter->SetInputProps() FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  // Returns the result of creating the media type rather than plain S_OK, so a success code other
  // than S_OK from there reaches the caller.
  return built;
}

HRESULT ConfigureAudioInput(IWMWriter* writer, DWORD input, const VX_AUD_PROPS& audio) {
  const LONG rate = audio.nSamplesPerSec ? audio.nSamplesPerSec : 48000;
  const LONG channels = audio.nChannels ? audio.nChannels : 2;
  const LONG bits = audio.nBitsPerSample ? audio.nBitsPerSample : 16;
  // The limit of 32 channels matches the channel mask below, which has one bit per channel in a
  // 32-bit field.
  if (channels < 1 || channels > 32 || rate == 0) return E_INVALIDARG;
  WAVEFORMATEXTENSIBLE wfx{};
  ULONG cb = sizeof(WAVEFORMATEX);
  wfx.Format.nChannels = static_cast<WORD>(channels);
  wfx.Format.nSamplesPerSec = static_cast<DWORD>(rate);
  // The plain format serves only mono and stereo with 8 or 16 bits. More channels, deeper samples
  // and negative (float) depths take the extensible branch, so six channels of 16 bits go there
  // too.
  if (channels <= 2 && bits >= 1 && bits <= 16) {
    if (bits != 8 && bits != 16) return E_INVALIDARG;
    wfx.Format.wFormatTag = WAVE_FORMAT_PCM;
    wfx.Format.wBitsPerSample = static_cast<WORD>(bits);
    wfx.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  } else {
    const LONG valid = std::abs(bits);
    if (valid < 4) return E_INVALIDARG;
    // Rounds the depth up to whole bytes: 20 valid bits lie in a 24-bit container, so a stereo
    // block takes 2 * 24 / 8 = 6 bytes. The true depth is kept in wValidBitsPerSample.
    const LONG container = (valid + 7) / 8 * 8;
    wfx.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wfx.Format.wBitsPerSample = static_cast<WORD>(container);
    wfx.Format.nBlockAlign = static_cast<WORD>(channels * container / 8);
    wfx.Format.cbSize = 22;
    wfx.Samples.wValidBitsPerSample = static_cast<WORD>(valid);
    // Sets the lowest bits, one per channel: 2 channels give 0x3, 6 give 0x3F. The shift is done
    // in 64 bits because shifting a 32-bit value by 32 would be undefined.
    wfx.dwChannelMask = static_cast<DWORD>((1ull << channels) - 1);
    wfx.SubFormat = bits <= 0 ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    cb = sizeof(WAVEFORMATEXTENSIBLE);
  }
  // Must follow both branches, as it uses the block size they set: 48000 Hz stereo with 16 bits
  // has blocks of 4 bytes and gives 192000 bytes per second.
  wfx.Format.nAvgBytesPerSec = wfx.Format.nSamplesPerSec * wfx.Format.nBlockAlign;
  CDSMediaType type;
  MediaTypeInit(&type, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = wfx.Format.nBlockAlign;
  type.formattype = FORMAT_WaveFormatEx;
  HRESULT hr = MediaTypeFormatSet(&type, cb, &wfx);
  if (SUCCEEDED(hr)) hr = InputTypeSet(writer, input, &type);
  if (FAILED(hr))
    ASF_ERR("CoVxStreamWN_I::ConfigureAudioInput",
            u"###Err### CoVxStreamWN_I::ConfigureAudioInput - _pWMWriter->SetInputProps() FAILED hr = 0x%08X\n", hr);
  return hr;
}

DWORD DeinterlaceMode(CoXMLNode* config, const VX_VID_PROPS& video) {
  INT index = XMLParse::PropsTextIndexGet(config, u"interlace_coding", kInterlaceOptions);
  // "auto", and any index below it, is decided by the picture: its own interlace value, or that of
  // its named format when it has none. Either field order then leads to Blend and the result 1,
  // anything else to Progressive and the result 0.
  if (index <= static_cast<INT>(eWMInterlaceCoding::Auto)) {
    eVxInterlace interlace = video.eInterlace;
    if (interlace == eVxI_Default) interlace = VideoFormatInterlace(video.eVideoFormat);
    index = static_cast<INT>(interlace == eVxI_Field1First || interlace == eVxI_Field2First ? eWMInterlaceCoding::Blend
                                                                                : eWMInterlaceCoding::Progressive);
  }
  switch (static_cast<eWMInterlaceCoding>(index)) {
    case eWMInterlaceCoding::Interlace:
    case eWMInterlaceCoding::Blend:
      return 1;
    case eWMInterlaceCoding::DoubleRate:
      return 3;
    case eWMInterlaceCoding::OneField:
      return 2;
    default:
      return 0;
  }
}

HRESULT ConfigureAdvancedProps(IWMWriter* writer, CoXMLNode* config, DWORD input, const VX_VID_PROPS& video) {
  const DWORD mode = DeinterlaceMode(config, video);
  CComQIPtr<IWMWriterAdvanced2> advanced(writer);
  if (!advanced) return E_NOINTERFACE;
  if (mode == 2) {
    const BOOL on = TRUE;
    const HRESULT hr =
        advanced->SetInputSetting(input, u"InterlacedCoding", WMT_TYPE_BOOL, reinterpret_cast<const BYTE*>(&on), 4);
    if (FAILED(hr)) {
      ASF_ERR("ASFHelpersM::ConfigureAdvancedProps",
              u"###Err### ASFHelpersM::ConfigureAdvancedProps - SetInputSetting(InterlacedCoding) FAILED hr = 0x%08X\n", hr);
      return hr;
    }
  }
  // The setting is passed as raw bytes, so the length 4 has to match the DWORD that `mode` is.
  return advanced->SetInputSetting(input, u"DeinterlaceMode", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&mode), 4);
}

HRESULT SinksOf(IWMWriterAdvanced2* advanced, std::vector<CComPtr<IWMWriterSink>>& sinks) {
  sinks.clear();
  DWORD count = 0;
  const HRESULT hr = advanced->GetSinkCount(&count);
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < count; ++i) {
    CComPtr<IWMWriterSink> sink;
    // A sink that cannot be fetched is left out, so the list may be shorter than the count while
    // the call still succeeds.
    if (SUCCEEDED(advanced->GetSink(i, &sink))) sinks.push_back(sink);
  }
  return S_OK;
}

HRESULT CloseAllSinks(IWMWriter* writer) {
  CComQIPtr<IWMWriterAdvanced2> advanced(writer);
  if (!advanced) return E_NOINTERFACE;
  std::vector<CComPtr<IWMWriterSink>> sinks;
  HRESULT hr = SinksOf(advanced, sinks);
  if (FAILED(hr)) {
    ASF_ERR("ASFHelpersM::CloseAllSinks",
            u"###Err### ASFHelpersM::CloseAllSinks - qpWMWriterAdvanced->GetSinkCount() FAILED hr = 0x%08X\n", hr);
    return hr;
  }
  // The loop runs over collected references and not over writer indexes, since each RemoveSink
  // changes the writer's own list. Every sink is closed through the first interface it supports,
  // tried as file, network, then push, and is removed after that.
  for (const auto& sink : sinks) {
    if (CComQIPtr<IWMWriterFileSink2> file(sink); file)
      hr = file->Close();
    else if (CComQIPtr<IWMWriterNetworkSink> network(sink); network)
      hr = network->Close();
    else if (CComQIPtr<IWMWriterPushSink> push(sink); push)
      hr = push->EndSession();
    // This overwrites the result of closing, so the caller gets the result of the last removal, or
    // S_OK when the writer had no sinks.
    hr = advanced->RemoveSink(sink);
  }
  return hr;
}

}  // namespace ASFHelpersM
