// The process-wide table of audio endpoints: ALSA devices, the built-in endpoints of the settings
// and the scripted endpoints, each kept by identifier for the life of the process so that a render
// endpoint and its loopback streams meet in one object.
#include <algorithm>
#include <map>

#include "AudioInternal.h"
#include "win/registry.h"
#include "win/utf.h"

namespace corvane::audio {

EndpointCore::EndpointCore(std::u16string id, std::u16string name, EDataFlow flow)
    : m_id(std::move(id)), m_name(std::move(name)), m_flow(flow) {}

WAVEFORMATEXTENSIBLE EndpointCore::Mix() const { return MakeFormat(48000, 2, 32, true); }

namespace {
class NullSink : public RenderSink {
 public:
  HRESULT Open(const Fmt&) override { return S_OK; }
  void Write(const BYTE*, UINT32) override {}
};
}  // namespace

std::unique_ptr<RenderSink> EndpointCore::MakeSink() { return std::make_unique<NullSink>(); }

std::shared_ptr<LoopbackTap> EndpointCore::TapOpen(WORD channels, size_t maxFrames) {
  auto tap = std::make_shared<LoopbackTap>();
  tap->channels = channels;
  tap->maxFrames = maxFrames;
  std::lock_guard lock(m_tapsLock);
  std::erase_if(m_taps, [](const std::weak_ptr<LoopbackTap>& t) { return t.expired(); });
  m_taps.push_back(tap);
  return tap;
}

void EndpointCore::Played(const float* samples, UINT32 frames, WORD channels) {
  std::vector<std::shared_ptr<LoopbackTap>> taps;
  {
    std::lock_guard lock(m_tapsLock);
    for (auto& weak : m_taps)
      if (auto tap = weak.lock()) taps.push_back(std::move(tap));
  }
  for (auto& tap : taps) {
    std::lock_guard lock(tap->lock);
    // A tap of another channel count takes the common channels and silence for the rest.
    for (UINT32 f = 0; f < frames; ++f)
      for (WORD c = 0; c < tap->channels; ++c) tap->samples.push_back(c < channels ? samples[f * channels + c] : 0.0f);
    const size_t limit = tap->maxFrames * tap->channels;
    if (limit && tap->samples.size() > limit)
      tap->samples.erase(tap->samples.begin(), tap->samples.begin() + static_cast<std::ptrdiff_t>(tap->samples.size() - limit));
  }
}

namespace {

struct Table {
  std::mutex lock;
  std::map<std::u16string, EndpointPtr> byId;  // every endpoint ever listed
  std::vector<EndpointPtr> scripted;
  unsigned scriptCounter = 0;
  std::map<std::u16string, ScriptedEndpoint> scripts;
};

Table& Endpoints() {
  static auto* table = new Table;  // never destroyed: streams may outlive static destruction
  return *table;
}

std::u16string SettingText(const char16_t* value) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(char16_t))
    return {};
  std::u16string text(bytes / sizeof(char16_t), u'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
    return {};
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

DWORD SettingNumber(const char16_t* value, DWORD def) {
  DWORD number = 0;
  DWORD bytes = sizeof(number);
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, value, RRF_RT_DWORD, nullptr, &number, &bytes) != ERROR_SUCCESS)
    return def;
  return number;
}

std::vector<std::u16string> Split(const std::u16string& text, std::u16string_view separators) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : text) {
    if (separators.find(c) != std::u16string_view::npos) {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  return parts;
}

std::u16string Trim(const std::u16string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == u' ' || text[b] == u'\t' || text[b] == u'\r')) ++b;
  while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t' || text[e - 1] == u'\r')) --e;
  return text.substr(b, e - b);
}

double Number(const std::u16string& text, double def) {
  if (text.empty()) return def;
  const std::string narrow = corvane::win::ToUtf8(text);
  char* end = nullptr;
  const double v = std::strtod(narrow.c_str(), &end);
  return end == narrow.c_str() ? def : v;
}

// The endpoint of one line of the "endpoints" setting (null for a line that names no known kind).
EndpointPtr BuiltinMake(const std::u16string& line, const std::u16string& id) {
  const auto f = Split(line, u"|");
  const std::u16string kind = Trim(f[0]);
  const std::u16string name = f.size() > 1 ? Trim(f[1]) : kind;
  const std::u16string arg = f.size() > 2 ? Trim(f[2]) : std::u16string();
  if (kind == u"null") return MakeNullRender(id, name);
  if (kind == u"wavin" && !arg.empty()) return MakeWavCapture(id, name, arg);
  if (kind == u"wavout" && !arg.empty()) {
    const auto format = Split(f.size() > 3 ? Trim(f[3]) : std::u16string(), u",");
    const auto rate = static_cast<DWORD>(Number(format[0], 48000));
    const auto channels = static_cast<WORD>(Number(format.size() > 1 ? format[1] : std::u16string(), 2));
    return MakeWavRender(id, name, arg, rate, channels);
  }
  if (kind == u"tone") {
    const auto tone = Split(arg, u",");
    return MakeToneCapture(id, name, Number(tone[0], 1000.0), Number(tone.size() > 1 ? tone[1] : std::u16string(), 0.5));
  }
  return nullptr;
}

// The endpoint known by `id`, or the new one that `make` gives (kept under that id).
template <class Make>
EndpointPtr Keep(Table& t, const std::u16string& id, Make make) {
  auto it = t.byId.find(id);
  if (it != t.byId.end()) return it->second;
  EndpointPtr made = make();
  if (made) t.byId.emplace(id, made);
  return made;
}

}  // namespace

std::vector<EndpointPtr> EndpointsList() {
  std::vector<EndpointPtr> listed;
  std::vector<AlsaDevice> alsa;
  if (SettingNumber(u"alsa", 1) != 0) alsa = AlsaDevicesList();
  const std::u16string lines = SettingText(u"endpoints");

  Table& t = Endpoints();
  std::lock_guard lock(t.lock);
  for (const AlsaDevice& d : alsa) {
    const std::u16string base = u"alsa:" + corvane::win::ToUtf16(d.pcm);
    if (d.playback) listed.push_back(Keep(t, base + u":render", [&] { return MakeAlsa(base + u":render", d, eRender); }));
    if (d.capture) listed.push_back(Keep(t, base + u":capture", [&] { return MakeAlsa(base + u":capture", d, eCapture); }));
  }
  for (const std::u16string& raw : Split(lines, u";\n")) {
    const std::u16string line = Trim(raw);
    if (line.empty()) continue;
    const std::u16string id = u"builtin:" + line;
    if (EndpointPtr e = Keep(t, id, [&] { return BuiltinMake(line, id); })) listed.push_back(e);
  }
  for (const EndpointPtr& e : t.scripted) listed.push_back(e);
  // An endpoint listed once and dropped from the settings since is no longer present.
  for (auto& [id, e] : t.byId) e->PresentSet(std::find(listed.begin(), listed.end(), e) != listed.end());
  return listed;
}

EndpointPtr EndpointFind(const std::u16string& id) {
  for (const EndpointPtr& e : EndpointsList())
    if (e->Id() == id) return e;
  Table& t = Endpoints();
  std::lock_guard lock(t.lock);
  auto it = t.byId.find(id);
  return it == t.byId.end() ? nullptr : it->second;
}

EndpointPtr EndpointDefault(EDataFlow flow) {
  const std::vector<EndpointPtr> all = EndpointsList();
  std::vector<EndpointPtr> ofFlow;
  for (const EndpointPtr& e : all)
    if (e->Flow() == flow) ofFlow.push_back(e);
  if (ofFlow.empty()) return nullptr;
  const std::u16string chosen = SettingText(flow == eRender ? u"default_render" : u"default_capture");
  if (!chosen.empty())
    for (const EndpointPtr& e : ofFlow)
      if (e->Name() == chosen) return e;
  {
    Table& t = Endpoints();
    std::lock_guard lock(t.lock);
    for (const auto& [id, script] : t.scripts)
      if (script.isDefault && script.flow == flow)
        for (const EndpointPtr& e : ofFlow)
          if (e->Id() == id) return e;
  }
  for (const EndpointPtr& e : ofFlow)
    if (e->Id() == u"alsa:default:render" || e->Id() == u"alsa:default:capture") return e;
  return ofFlow.front();
}

std::u16string ScriptedEndpointAdd(const ScriptedEndpoint& endpoint) {
  Table& t = Endpoints();
  std::lock_guard lock(t.lock);
  const std::u16string id = u"script:" + corvane::win::ToUtf16(std::to_string(++t.scriptCounter));
  EndpointPtr e = MakeScripted(id, endpoint);
  t.scripted.push_back(e);
  t.byId.emplace(id, e);
  t.scripts.emplace(id, endpoint);
  return id;
}

void ScriptedEndpointRemove(const std::u16string& id) {
  Table& t = Endpoints();
  std::lock_guard lock(t.lock);
  std::erase_if(t.scripted, [&](const EndpointPtr& e) {
    if (e->Id() != id) return false;
    e->PresentSet(false);
    return true;
  });
  t.scripts.erase(id);
}

void ScriptedEndpointsClear() {
  Table& t = Endpoints();
  std::lock_guard lock(t.lock);
  for (const EndpointPtr& e : t.scripted) e->PresentSet(false);
  t.scripted.clear();
  t.scripts.clear();
}

}  // namespace corvane::audio
