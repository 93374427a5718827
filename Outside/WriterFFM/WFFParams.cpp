/*
 * Turns a destination and a text of attributes into the settings for one encoding. WffParamsRead
 * loads the text into a temporary XML node and settles the muxer first, then the two streams: the
 * format supplies a codec when the text names none, and the codec supplies the default of each
 * option left out. Metadata and queue settings come last, so after an E_INVALIDARG they still hold
 * their initial values. The other public functions convert single texts and keep no state.
 */
#include "WFFParams.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>
#include <memory>

#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "win/utf.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace corvane::writerffm {
namespace {

// A null pointer reads as an empty text, so callers may pass an unset BSTR or a null destination.
std::string Utf8(LPCWSTR text) { return corvane::win::ToUtf8(text ? text : u""); }

std::string Text(CoXMLNode* node, LPCWSTR path) {
  CComBSTR value;
  XMLParse::PropsGetStr(node, path, value);
  return Utf8(value.m_str);
}

bool Flag(CoXMLNode* node, LPCWSTR path) { return XMLParse::PropsBoolGet(node, path, FALSE) != 0; }

// Case does not matter; an unknown or empty text gives Auto rather than an error.
eWffInterlace InterlaceOf(const std::string& text) {
  if (strcasecmp(text.c_str(), "progressive") == 0) return eWffInterlace::Progressive;
  if (strcasecmp(text.c_str(), "tff") == 0) return eWffInterlace::TopFirst;
  if (strcasecmp(text.c_str(), "bff") == 0) return eWffInterlace::BottomFirst;
  return eWffInterlace::Auto;
}

// The codec's catalog default of an option.
std::string Default(const WffCodec* codec, const char* key) {
  // A null codec, an unlisted key and an option listed without a default all give an empty text.
  if (codec)
    for (const WffOption& o : codec->options)
      if (strcmp(o.key, key) == 0 && o.def) return o.def;
  return {};
}

// An option given as `prefix`<key>, else the codec's default.
std::string Option(CoXMLNode* node, const std::u16string& prefix, const WffCodec* codec, const char* key) {
  const std::u16string path = prefix + corvane::win::ToUtf16(key);
  BYTE found = 0;
  CComBSTR value;
  // The found flag decides, not the text: an option reported as found keeps its value even when
  // that is empty, and only an absent one takes the default.
  XMLParse::PropsGetStr(node, path.c_str(), value, nullptr, &found);
  return found ? Utf8(value.m_str) : Default(codec, key);
}

// Leaves out.codec null when nothing matches, which WffParamsRead turns into E_INVALIDARG.
void StreamRead(CoXMLNode* node, bool video, const WffFormat* format, WffStream& out) {
  const std::u16string prefix = video ? u"video::" : u"audio::";
  std::string id = Text(node, (prefix + u"codec").c_str());
  // The first codec a format lists is its default, so the order of the catalog's lists matters and
  // neither list may be empty.
  if (id.empty() && format) id = video ? format->video.front() : format->audio.front();
  out.codec = WffCodecFind(id, video);
  if (!out.codec) return;
  out.bitrate = Option(node, prefix, out.codec, "b");
  if (video) {
    // atoi gives 0 for a text that is empty or does not start with a number, the same as the
    // field's initial value.
    out.gop = std::atoi(Option(node, prefix, out.codec, "g").c_str());
    out.preset = Option(node, prefix, out.codec, "preset");
    out.profile = Option(node, prefix, out.codec, "profile");
    out.interlace = InterlaceOf(Option(node, prefix, out.codec, "interlace"));
  } else {
    out.sampleRate = std::atoi(Option(node, prefix, out.codec, "ar").c_str());
    out.channels = std::atoi(Option(node, prefix, out.codec, "ac").c_str());
  }
}

// The muxer the destination implies: its extension, else its stream protocol's usual one.
std::string MuxerOfDestination(LPCWSTR destination) {
  const std::string name = Utf8(destination);
  // The extension is tried first, so a stream destination that ends in a known one gets that muxer
  // and not its scheme's.
  if (const AVOutputFormat* guessed = av_guess_format(nullptr, name.c_str(), nullptr)) return guessed->name;
  const std::string scheme = WffScheme(destination);
  if (scheme == "udp" || scheme == "srt" || scheme == "tcp") return "mpegts";
  if (scheme == "rtmp" || scheme == "rtmps") return "flv";
  // The empty name makes WffParamsRead refuse the destination.
  return {};
}

}  // namespace

std::string WffScheme(LPCWSTR destination) {
  const std::string name = Utf8(destination);
  const size_t colon = name.find(':');
  // A drive letter or a path with a colon later on is a file.
  if (colon == std::string::npos || colon < 2) return "file";
  std::string scheme = name.substr(0, colon);
  for (char& c : scheme) {
    // A character that no URL scheme can hold marks a path: in "/rec/a:b.mp4" the leading slash
    // already gives "file".
    if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "file";
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

bool WffDestinationAllowed(LPCWSTR destination) {
  // Checked here because WffScheme calls an empty text "file", which would be allowed.
  if (!destination || !*destination) return false;
  const std::string scheme = WffScheme(destination);
  for (const char* allowed : {"file", "udp", "srt", "rtmp", "rtmps", "tcp"})
    if (scheme == allowed) return true;
  return false;
}

eVxInterlace WffInterlaceOfText(const std::u16string& text, eVxInterlace def) {
  static constexpr std::pair<const char16_t*, eVxInterlace> kNames[] = {
      {u"auto", eVxI_Default},       {u"top", eVxI_Field1First}, {u"bottom", eVxI_Field2First},
      {u"progressive", eVxI_Progressive}, {u"inverse", eVxI_Inverse},  {u"field", eVxI_OneField},
  };
  // The match is exact, case included, unlike that of InterlaceOf.
  for (const auto& [name, value] : kNames)
    if (text == name) return value;
  return def;
}

eQvCC WffPixelFormatOfText(const std::u16string& text, eQvCC def) {
  if (text.size() == 4) {
    uint32_t code = 0;
    // The first character goes into the lowest byte: "UYVY" gives 0x59565955.
    for (size_t i = 0; i < 4; ++i) code |= static_cast<uint32_t>(text[i] & 0xFF) << (8 * i);
    // Four characters that start with a digit are a number instead: "0x20" goes on to strtoll and
    // gives 32.
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) return static_cast<eQvCC>(code);
  }
  const std::string number = corvane::win::ToUtf8(text);
  char* end = nullptr;
  const long long value = std::strtoll(number.c_str(), &end, 0);
  // The number must fill the whole text, and 0 counts as no format, so both "12x" and "0" give
  // def.
  return !number.empty() && end && *end == 0 && value != 0 ? static_cast<eQvCC>(static_cast<LONG>(value)) : def;
}

long long WffBitrate(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  // strtod stops at the suffix, which scales by thousands, not 1024: "1.5M" gives 1500000.
  // Anything after the suffix letter is ignored, and a negative or missing number gives 0.
  const double value = std::strtod(text.c_str(), &end);
  double scale = 1;
  if (end && (*end == 'k' || *end == 'K')) scale = 1e3;
  if (end && (*end == 'm' || *end == 'M')) scale = 1e6;
  return value > 0 ? static_cast<long long>(value * scale) : 0;
}

HRESULT WffParamsRead(LPCWSTR destination, LPCWSTR params, WffParams& out) {
  // Clears what an earlier read left in out, since many fields below are set only under a
  // condition.
  out = WffParams();
  XMLNodePtr node = XMLParse::XMLNodeNew(u"params");
  if (node.IsEmpty()) return E_OUTOFMEMORY;
  if (params && *params)
    static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node.Peek())
        ->AttributesMultipleSet(params, nullptr, false, eVxUT_Update, true);
  CoXMLNode* p = node.Peek();
  const std::string id = Text(p, u"format");
  // When the id finds no format, the destination decides, as if no id had been given.
  out.format = id.empty() ? nullptr : WffFormatFind(id);
  out.muxer = out.format ? out.format->muxer : MuxerOfDestination(destination);
  // A muxer guessed from the destination may still be in the catalog; if it is not, format stays
  // null and the text has to name the codecs itself.
  if (!out.format) out.format = WffFormatOfMuxer(out.muxer);
  // Asks libavformat whether it really has this muxer, as a catalog entry alone does not prove it.
  if (out.muxer.empty() || !av_guess_format(out.muxer.c_str(), nullptr, nullptr)) return E_INVALIDARG;
  StreamRead(p, true, out.format, out.video);
  StreamRead(p, false, out.format, out.audio);
  // Both streams are required, so a text that leaves either without a codec is refused.
  if (!out.video.codec || !out.audio.codec) return E_INVALIDARG;
  XMLNodePtr metadata;
  if (p->NodeGetByPath(metadata, u"metadata", false) && !metadata.IsEmpty()) {
    const int count = metadata.Peek()->AttrCount();
    for (int i = 0; i < count; ++i) {
      CComBSTR name, value;
      metadata.Peek()->AttrNameGetByIndex(i, std::addressof(name));
      metadata.Peek()->AttrGetByIndexStr(i, std::addressof(value));
      // Attributes without a name are skipped, and of two equal names the later one wins.
      if (name.Length()) out.metadata[Utf8(name.m_str)] = Utf8(value.m_str);
    }
  }
  // The flag has no effect for muxers other than these two.
  out.fragmented = Flag(p, u"play_while_rec") && (out.muxer == "mp4" || out.muxer == "mov");
  out.buffers = XMLParse::PropsIntGet(p, u"video.buffers", 10);
  if (out.buffers < 1) out.buffers = 1;
  out.dropFrames = Flag(p, u"video.drop_frames");
  out.forceSrt = Flag(p, u"srt.force_ffmpeg");
  // A negative count becomes 0, which means a single source.
  out.senders = std::max(0, static_cast<int>(XMLParse::PropsIntGet(p, u"multiple-senders", 0)));
  return S_OK;
}

}  // namespace corvane::writerffm
