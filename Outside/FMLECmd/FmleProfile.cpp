/*
 * Turns the XML encoder profile into a filled `Profile`, then derives from it where the streams go
 * and the text that identifies the running encoder. ProfileLoad parses the document and has three
 * readers fill the capture, encoding and output parts through lookups by element path, in which a
 * missing element reads as empty text. Only then does it check that an output and a capture device
 * are named. ProfileUid and ProfileDestinations work on the loaded `Profile` alone; the latter
 * makes its entries per datarate, so it relies on EncodeRead leaving at least one.
 */
#include "FmleProfile.h"

#include <cstdlib>
#include <cwctype>

#include "Base/VxPropsXML.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "win/utf.h"

namespace fmle {
namespace {

// The text of the element at `path` ("capture::video::device"); `found` tells whether it exists.
std::u16string Text(const XMLNodePtr& root, LPCWSTR path, bool* found = nullptr) {
  XMLParse::XMLHeld<CoXMLNode> node(root);
  XMLNodePtr element;
  const bool there = node.get() && node->NodeGetByPath(element, path, false) && !element.IsEmpty();
  if (found) *found = there;
  if (!there) return {};
  XMLParse::XMLHeld<CoXMLNode> held(element);
  CComBSTR text;
  held->NodeValueGet(&text);
  // An element without text may leave the BSTR null, from which no string can be constructed.
  return text.m_str ? std::u16string(text.m_str) : std::u16string();
}

std::string Narrow(const XMLNodePtr& root, LPCWSTR path) { return corvane::win::ToUtf8(Text(root, path)); }

// The element's existence is the switch; its text plays no part.
bool Present(const XMLNodePtr& root, LPCWSTR path) {
  bool found = false;
  Text(root, path, &found);
  return found;
}

// `def` stands in only for a missing or empty element: text that is no number gives 0.
int Int(const XMLNodePtr& root, LPCWSTR path, int def) {
  const std::string text = Narrow(root, path);
  return text.empty() ? def : std::atoi(text.c_str());
}

// "500;300;" -> {500, 300}; "640x360;320x180;" -> {{640, 360}, {320, 180}}.
std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  size_t from = 0;
  while (from < list.size()) {
    size_t end = list.find(';', from);
    if (end == std::string::npos) end = list.size();
    // Empty entries are left out, so "500;;300" gives two entries; the last one needs no ';' after
    // it.
    if (end > from) entries.push_back(list.substr(from, end - from));
    from = end + 1;
  }
  return entries;
}

std::pair<int, int> SizeOf(const std::string& entry) {
  char* rest = nullptr;
  const long width = std::strtol(entry.c_str(), &rest, 10);
  // Whatever single character stopped the first number is passed over as the separator; "640"
  // alone gives {640, 0}.
  const long height = rest && *rest ? std::strtol(rest + 1, nullptr, 10) : 0;
  return {static_cast<int>(width), static_cast<int>(height)};
}

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, which UTF-8 bytes above 127 are where char is
  // signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The stream number in place of the first "%i".
std::string Numbered(std::string text, size_t stream) {
  // Streams count from 0 in the code and from 1 in names: "live%i" for stream 0 becomes "live1".
  const size_t at = text.find("%i");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(stream + 1));
  return text;
}

void CaptureRead(const XMLNodePtr& root, Profile* p) {
  p->videoDevice = Text(root, u"capture::video::device");
  p->audioDevice = Text(root, u"capture::audio::device");
  // A missing rate gives 0, for which the encoder's keyframe distance falls back to 25.
  p->frameRate = std::atof(Narrow(root, u"capture::video::frame_rate").c_str());
  p->width = Int(root, u"capture::video::size::width", 0);
  p->height = Int(root, u"capture::video::size::height", 0);
  p->sampleRate = Int(root, u"capture::audio::sample_rate", 44100);
  p->channels = Int(root, u"capture::audio::channels", 2);
  p->crop = {Int(root, u"process::video::crop::left", 0), Int(root, u"process::video::crop::top", 0),
             Int(root, u"process::video::crop::right", 0), Int(root, u"process::video::crop::bottom", 0)};
  p->deinterlace = Present(root, u"process::video::deinterlace");
  p->preserveAspect = Present(root, u"process::video::preserve_aspect");
}

void EncodeRead(const XMLNodePtr& root, Profile* p) {
  p->videoFormat = Lower(Narrow(root, u"encode::video::format")) == "vp6" ? eVideoFormat::VP6 : eVideoFormat::H264;
  for (const std::string& entry : Entries(Narrow(root, u"encode::video::datarate")))
    if (const int kbps = std::atoi(entry.c_str()); kbps > 0) p->datarates.push_back(kbps);
  // Without a usable datarate there would be no stream and so no destination.
  if (p->datarates.empty()) p->datarates.push_back(500);
  // Sizes belong to datarates by position: "500;300" with "640x360;320x180" makes the second
  // stream 300 kbit/s at 320x180.
  for (const std::string& entry : Entries(Narrow(root, u"encode::video::outputsize"))) p->outputSizes.push_back(SizeOf(entry));
  const int keyframes = std::atoi(Narrow(root, u"encode::video::advanced::keyframe_frequency").c_str());
  p->keyframeSeconds = keyframes > 0 ? keyframes : 5;
  if (const std::string profile = Lower(Narrow(root, u"encode::video::advanced::profile")); !profile.empty())
    p->h264Profile = profile;
  p->h264Level = Narrow(root, u"encode::video::advanced::level");
  p->audioFormat =
      Lower(Narrow(root, u"encode::audio::format")) == "nellymoser" ? eAudioFormat::NellyMoser : eAudioFormat::MP3;
  // The default bitrate depends on `audioFormat`, which must be set before this.
  p->audioKbps = Int(root, u"encode::audio::datarate", p->audioFormat == eAudioFormat::NellyMoser ? 88 : 128);
}

void OutputRead(const XMLNodePtr& root, Profile* p) {
  p->rtmpUrl = Narrow(root, u"output::rtmp::url");
  p->backupUrl = Narrow(root, u"output::rtmp::backup_url");
  p->stream = Narrow(root, u"output::rtmp::stream");
  // Kept before the separators change, since ProfileUid returns this spelling.
  p->filePathAsWritten = Text(root, u"output::file::path");
  p->filePath = corvane::win::ToUtf8(p->filePathAsWritten);
  for (char& c : p->filePath)
    if (c == '\\') c = '/';
}

}  // namespace

// The readers append to the datarate and size lists, so `profile` should come in fresh; it may be
// partly filled when false is returned.
bool ProfileLoad(const std::u16string& path, Profile* profile, std::string* error) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"flashmedialiveencoder_profile");
  if (root.IsEmpty()) return false;
  const HRESULT hr = XMLNodeLoadFromFile(root.Peek(), path.c_str());
  if (FAILED(hr)) {
    *error = "cannot read the profile " + corvane::win::ToUtf8(path);
    return false;
  }
  CaptureRead(root, profile);
  EncodeRead(root, profile);
  OutputRead(root, profile);
  // RTMP counts only with both URL and stream name; a file path is enough by itself.
  if ((profile->rtmpUrl.empty() || profile->stream.empty()) && profile->filePath.empty()) {
    *error = "the profile names no output";
    return false;
  }
  if (profile->videoDevice.empty() && profile->audioDevice.empty()) {
    *error = "the profile names no capture device";
    return false;
  }
  return true;
}

std::u16string ProfileUid(const Profile& profile) {
  if (!profile.rtmpUrl.empty()) {
    std::string stream = profile.stream;
    // Everything from the first '%' on gives way to "1", so "live%i" becomes "live1".
    if (const size_t at = stream.find('%'); at != std::string::npos) stream = stream.substr(0, at) + "1";
    return corvane::win::ToUtf16(profile.rtmpUrl + "+" + stream);
  }
  return profile.filePathAsWritten;
}

std::vector<Destination> ProfileDestinations(const Profile& profile, const std::string& credentials) {
  std::vector<Destination> out;
  std::string url = profile.rtmpUrl;
  // The credentials and "@" go in after the URL's first 7 characters; a URL no longer than that,
  // an empty one included, stays as it is.
  if (!credentials.empty() && url.size() > 7) url = url.substr(0, 7) + credentials + "@" + url.substr(7);
  for (size_t i = 0; i < profile.datarates.size(); ++i) {
    // The test for an empty URL also guards `back()`. Two datarates with both outputs give four
    // destinations: RTMP and file of stream 0, then of stream 1.
    if (!url.empty() && !profile.stream.empty())
      out.push_back({i, url + (url.back() == '/' ? "" : "/") + Numbered(profile.stream, i), "flv"});
    if (!profile.filePath.empty())
      out.push_back({i, Numbered(profile.filePath, i), profile.videoFormat == eVideoFormat::VP6 ? "flv" : "f4v"});
  }
  return out;
}

}  // namespace fmle
