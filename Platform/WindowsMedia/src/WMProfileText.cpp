// Profile files: XML with a `profile` root, one `streamconfig` element per stream and, inside it,
// the media properties and the format block of the stream. Element and attribute names are read
// in any case; attributes this layer does not use are ignored.
#include <cstdlib>
#include <map>
#include <optional>

#include "WMProfileObjects.h"
#include "com/automation.h"
#include "win/text.h"
#include "win/utf.h"

namespace corvane::wmf {

namespace {
struct Element {
  std::string name;  // lower case
  std::map<std::string, std::string> attributes;  // names in lower case
  bool closing = false;
  bool empty = false;  // <x/>
};

// Changes ASCII letters alone, independent of the locale. The bytes of a multibyte UTF-8 character
// are outside A to Z and pass through unchanged.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Works in one pass and does not read its own output again, so an escaped ampersand followed by
// lt; yields the literal text of an entity and not a bracket. Entities outside the table, numeric
// ones included, are copied as they stand.
std::string Unescape(std::string_view text) {
  static const std::pair<std::string_view, char> entities[] = {
      {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : entities)
      if (text.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    if (!replaced) out += text[i++];
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The elements of the text in document order; comments, declarations and text between
// elements are skipped. nullopt when a tag is not closed or an attribute is malformed.
std::optional<std::vector<Element>> Elements(std::string_view xml) {
  std::vector<Element> out;
  size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    // Tested before the general exclamation mark case, because a comment may contain a closing
    // bracket that would end the skip too early.
    if (xml.substr(pos, 4) == "<!--") {
      const size_t end = xml.find("-->", pos);
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + 3;
      continue;
    }
    if (pos + 1 < xml.size() && (xml[pos + 1] == '?' || xml[pos + 1] == '!')) {
      const size_t end = xml.find('>', pos);
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + 1;
      continue;
    }
    Element element;
    size_t i = pos + 1;
    if (i < xml.size() && xml[i] == '/') {
      element.closing = true;
      ++i;
    }
    // The name runs up to white space, a slash or the closing bracket. For a closing tag the slash
    // has already been passed, so both tags of a pair get the same name.
    const size_t nameStart = i;
    while (i < xml.size() && !IsSpace(xml[i]) && xml[i] != '>' && xml[i] != '/') ++i;
    element.name = Lower(std::string(xml.substr(nameStart, i - nameStart)));
    // Each round takes one attribute or the slash of an empty element, and the closing bracket
    // ends the loop. Text that runs out inside a tag makes the whole input malformed.
    for (;;) {
      while (i < xml.size() && IsSpace(xml[i])) ++i;
      if (i >= xml.size()) return std::nullopt;
      if (xml[i] == '>') break;
      if (xml[i] == '/') {
        element.empty = true;
        ++i;
        continue;
      }
      const size_t keyStart = i;
      while (i < xml.size() && xml[i] != '=' && !IsSpace(xml[i]) && xml[i] != '>') ++i;
      const std::string key = Lower(std::string(xml.substr(keyStart, i - keyStart)));
      while (i < xml.size() && IsSpace(xml[i])) ++i;
      if (i >= xml.size() || xml[i] != '=') return std::nullopt;
      ++i;
      while (i < xml.size() && IsSpace(xml[i])) ++i;
      if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) return std::nullopt;
      // The value ends at the same kind of quote that opened it, so it may hold the other kind, as
      // well as slashes and closing brackets.
      const char quote = xml[i++];
      const size_t valueEnd = xml.find(quote, i);
      if (valueEnd == std::string_view::npos) return std::nullopt;
      // If a key is repeated within a tag, the last value wins.
      element.attributes[key] = Unescape(xml.substr(i, valueEnd - i));
      i = valueEnd + 1;
    }
    out.push_back(std::move(element));
    // i is still on the closing bracket, so the next search starts just after it.
    pos = i + 1;
  }
  return out;
}

// A missing attribute and an empty one look the same to the callers.
std::string Attr(const Element& e, const char* key) {
  const auto it = e.attributes.find(key);
  return it == e.attributes.end() ? std::string() : it->second;
}

// Base 0 accepts decimal, hex with 0x and octal with a leading 0, so 010 reads as 8. A missing
// attribute or text without a number gives 0, and anything after the digits is ignored.
LONGLONG Number(const Element& e, const char* key) { return std::strtoll(Attr(e, key).c_str(), nullptr, 0); }

std::optional<GUID> Guid(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::u16string wide = win::ToUtf16(text);
  // IIDFromString wants the braces, so a GUID written without them gets them here.
  if (wide.front() != u'{') wide = u"{" + wide + u"}";
  GUID id{};
  if (FAILED(IIDFromString(wide.c_str(), &id))) return std::nullopt;
  return id;
}

// A FourCC written as its four characters, or as a number.
DWORD FourCCText(const std::string& text) {
  // The test on the first character keeps short numbers out: 0x10 also has four characters but
  // reads as 16, while WMV2 gives 0x32564D57, the same value as the tag in the codec table.
  if (text.size() == 4 && !(text[0] >= '0' && text[0] <= '9'))
    return DWORD(uint8_t(text[0])) | DWORD(uint8_t(text[1])) << 8 | DWORD(uint8_t(text[2])) << 16 |
           DWORD(uint8_t(text[3])) << 24;
  return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 0));
}

RECT Rect(const Element& e) {
  return RECT{static_cast<LONG>(Number(e, "left")), static_cast<LONG>(Number(e, "top")),
              static_cast<LONG>(Number(e, "right")), static_cast<LONG>(Number(e, "bottom"))};
}

// What one `streamconfig` element collects before its media type is put together.
struct StreamText {
  CComPtr<CWMStreamConfig> config;
  GUID subtype{};
  // Both format blocks exist for either kind of stream; FinishStream uses the one that fits the
  // stream type.
  VIDEOINFOHEADER video{};
  WAVEFORMATEX audio{};
  bool rcTarget = false;  // the next rectangle is the target one
};

// Settings of the stream go straight into its configuration, while the subtype and the format
// fields are gathered in StreamText until the closing tag. Names that match no branch are ignored.
void ApplyElement(StreamText& stream, const Element& e) {
  CWMStreamConfig& config = *stream.config;
  if (e.name == "streamconfig") {
    // The setter's result is not looked at. A missing number, or one such as 64, leaves the stream
    // at 0, and AddStream then refuses it, which makes the whole profile invalid.
    config.SetStreamNumber(static_cast<WORD>(Number(e, "streamnumber")));
    config.SetStreamName(win::ToUtf16(Attr(e, "streamname")).c_str());
    config.SetConnectionName(win::ToUtf16(Attr(e, "inputname")).c_str());
    config.SetBitrate(static_cast<DWORD>(Number(e, "bitrate")));
    config.SetBufferWindow(static_cast<DWORD>(Number(e, "bufferwindow")));
  } else if (e.name == "videomediaprops") {
    config.SetMaxKeyFrameSpacing(Number(e, "maxkeyframespacing"));
    config.SetQuality(static_cast<DWORD>(Number(e, "quality")));
  } else if (e.name == "wmmediatype") {
    if (auto subtype = Guid(Attr(e, "subtype"))) stream.subtype = *subtype;
  } else if (e.name == "videoinfoheader") {
    stream.video.dwBitRate = static_cast<DWORD>(Number(e, "dwbitrate"));
    stream.video.dwBitErrorRate = static_cast<DWORD>(Number(e, "dwbiterrorrate"));
    stream.video.AvgTimePerFrame = Number(e, "avgtimeperframe");
  } else if (e.name == "rcsource") {
    stream.video.rcSource = Rect(e);
  } else if (e.name == "rctarget") {
    stream.video.rcTarget = Rect(e);
  } else if (e.name == "bitmapinfoheader") {
    BITMAPINFOHEADER& bmi = stream.video.bmiHeader;
    // Taken from the structure and not from the text, so it matches the record that is stored.
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = static_cast<LONG>(Number(e, "biwidth"));
    bmi.biHeight = static_cast<LONG>(Number(e, "biheight"));
    bmi.biPlanes = static_cast<WORD>(Number(e, "biplanes"));
    bmi.biBitCount = static_cast<WORD>(Number(e, "bibitcount"));
    bmi.biCompression = FourCCText(Attr(e, "bicompression"));
    bmi.biSizeImage = static_cast<DWORD>(Number(e, "bisizeimage"));
  } else if (e.name == "waveformatex") {
    stream.audio.wFormatTag = static_cast<WORD>(Number(e, "wformattag"));
    stream.audio.nChannels = static_cast<WORD>(Number(e, "nchannels"));
    stream.audio.nSamplesPerSec = static_cast<DWORD>(Number(e, "nsamplespersec"));
    stream.audio.nAvgBytesPerSec = static_cast<DWORD>(Number(e, "navgbytespersec"));
    stream.audio.nBlockAlign = static_cast<WORD>(Number(e, "nblockalign"));
    stream.audio.wBitsPerSample = static_cast<WORD>(Number(e, "wbitspersample"));
  }
}

// Puts the collected format block into the stream's media type.
HRESULT FinishStream(StreamText& stream) {
  // The type borrows the format block inside stream, so SetMediaType has to make its copy before
  // the caller resets stream.
  AM_MEDIA_TYPE type{};
  type.majortype = stream.config->IsVideo() ? MEDIATYPE_Video : MEDIATYPE_Audio;
  type.subtype = stream.subtype;
  if (stream.config->IsVideo()) {
    type.formattype = FORMAT_VideoInfo;
    type.bTemporalCompression = TRUE;
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    type.pbFormat = reinterpret_cast<BYTE*>(&stream.video);
  } else {
    type.formattype = FORMAT_WaveFormatEx;
    type.bFixedSizeSamples = TRUE;
    // For audio one sample is one block, as in the formats the profile manager builds.
    type.lSampleSize = stream.audio.nBlockAlign;
    type.cbFormat = sizeof(WAVEFORMATEX);
    type.pbFormat = reinterpret_cast<BYTE*>(&stream.audio);
  }
  return stream.config->SetMediaType(&type);
}
}  // namespace

HRESULT ParseProfileText(std::u16string_view text, CComPtr<CWMProfile>& profile) {
  // The UTF-8 text is a temporary that ends with this statement; that works because the elements
  // hold strings of their own and no views into it.
  const auto elements = Elements(win::ToUtf8(text));
  if (!elements) return NS_E_INVALID_PROFILE;
  CComPtr<CWMProfile> made;
  std::optional<StreamText> stream;
  for (const Element& e : *elements) {
    if (e.name == "profile" && !e.closing) {
      // A second profile element is an error, whether nested or following the first.
      if (made) return NS_E_INVALID_PROFILE;
      const LONGLONG version = Number(e, "version");
      // A missing or zero version falls back to 9.0.
      made = CWMProfile::Make(version ? static_cast<WMT_VERSION>(version) : WMT_VER_9_0);
      made->SetName(win::ToUtf16(Attr(e, "name")).c_str());
      made->SetDescription(win::ToUtf16(Attr(e, "description")).c_str());
      continue;
    }
    // Elements ahead of the profile root are skipped and not treated as errors.
    if (!made) continue;
    if (e.name == "streamconfig" && !e.closing) {
      // The major type is needed before anything else, since a stream configuration gets its type
      // at construction and has no setter for it.
      const auto major = Guid(Attr(e, "majortype"));
      if (!major || (!IsEqualGUID(*major, MEDIATYPE_Video) && !IsEqualGUID(*major, MEDIATYPE_Audio)))
        return NS_E_INVALID_PROFILE;
      // Starts with zeroed format blocks, so nothing carries over from the previous stream.
      stream.emplace();
      stream->config = CWMStreamConfig::Make(*major);
    }
    if (!stream) continue;
    // Closing tags are left out: they have no attributes, and applying one would overwrite the
    // values read from the opening tag with zeros and empty strings.
    if (!e.closing) ApplyElement(*stream, e);
    // An empty streamconfig element has no closing tag to wait for, so it is finished at once.
    if (e.name == "streamconfig" && (e.closing || e.empty)) {
      HRESULT hr = FinishStream(*stream);
      // AddStream stores a clone, so the collected stream can be dropped right after. It also
      // refuses a number that an earlier stream already uses.
      if (SUCCEEDED(hr)) hr = made->AddStream(stream->config);
      if (FAILED(hr)) return NS_E_INVALID_PROFILE;
      stream.reset();
    }
  }
  // A stream still held here means that its closing tag was missing.
  if (!made || stream) return NS_E_INVALID_PROFILE;
  // Assigned at the very end, so the caller's pointer is untouched when parsing fails.
  profile = made;
  return S_OK;
}

}  // namespace corvane::wmf
