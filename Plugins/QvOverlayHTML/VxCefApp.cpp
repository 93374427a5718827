/*
 * Turns the settings tree into command-line switches and makes one windowless browser. The
 * framework calls OnBeforeCommandLineProcessing first, where single settings choose the audio, GPU
 * and other switches and ConfigSwitches adds the free text at the end. Later it calls
 * OnContextInitialized, which needs the handler given to the constructor and lets it go
 * afterwards. GpuPipelineEnabled is read in both steps, so the adapter choice and the
 * shared-texture paints go together.
 */
#include "VxCefApp.h"

#include "Base/VxLog.h"
#include "Base/VxSettings.h"
#include "DirectX/DXBase.h"
#include "d3d11.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Plugins\\QvOverlayHTML\\VxCefApp";
constexpr uint32_t kWindowStyle = 0x16CF0000;  // visible overlapped window clipping children and siblings
constexpr int kDefaultPosition = static_cast<int>(0x80000000);

bool IsSeparator(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u',' || c == u';';
}
}  // namespace

VxCefApp::VxCefApp(XMLNodePtr props, CComPtr<VxCefHandler> handler, std::u16string startPage)
    : m_pXMLProps(std::move(props)), m_pHandler(std::move(handler)), m_sStartPage(std::move(startPage)) {}

bool VxCefApp::Flag(LPCWSTR name, bool def) { return XMLParse::PropsBoolGet(m_pXMLProps, name, def ? 1 : 0) != 0; }

std::vector<std::u16string> VxCefApp::SwitchTokens(std::u16string_view text) {
  std::vector<std::u16string> tokens;
  size_t i = 0;
  if (!text.empty() && IsSeparator(text[0])) {
    tokens.emplace_back();
    while (i < text.size() && IsSeparator(text[i])) ++i;
  }
  // Each pass starts on a non-separator, so the tokens found here are not empty and separators at
  // the end add none: "a=1, b;" gives "a=1" and "b".
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    tokens.emplace_back(text.substr(i, end - i));
    i = end;
    while (i < text.size() && IsSeparator(text[i])) ++i;
  }
  return tokens;
}

void VxCefApp::AudioSwitches(CefRefPtr<CefCommandLine>& commandLine) {
  if (Flag(u"cef.mute_audio", false)) {
    commandLine->AppendSwitchWithValue("cef-zr-id", "-1");
    commandLine->AppendSwitch("--mute-audio");
    return;
  }
  // The calling thread's id goes into the settings as "CefZrID" and onto the command line, so both
  // carry the same value. A muted object has returned above with -1 and no entry in the settings.
  const std::u16string id = CefString(std::to_string(static_cast<long long>(GetCurrentThreadId()))).ToU16String();
  XMLParse::PropsStringSet(m_pXMLProps, u"CefZrID", id.c_str(), true, false);
  commandLine->AppendSwitchWithValue("cef-zr-id", CefString(id));
}

// Shared-texture paints are made on the frame factory's adapter, where the handler opens them.
void VxCefApp::AdapterSwitch(CefRefPtr<CefCommandLine>& commandLine) {
  CComPtr<ID3D11Device> device;
  // Without a device or an adapter the switch is left out and the framework picks an adapter
  // itself.
  if (FAILED(DX_DeviceGetDefault(&device)) || !device) return;
  CComQIPtr<IDXGIDevice> dxgi(device);
  CComPtr<IDXGIAdapter> adapter;
  DXGI_ADAPTER_DESC desc{};
  if (!dxgi || FAILED(dxgi->GetAdapter(&adapter)) || FAILED(adapter->GetDesc(&desc))) return;
  const std::string luid = std::to_string(desc.AdapterLuid.HighPart) + "," + std::to_string(desc.AdapterLuid.LowPart);
  commandLine->AppendSwitchWithValue("use-adapter-luid", luid);
}

void VxCefApp::GpuSwitches(CefRefPtr<CefCommandLine>& commandLine) {
  if (GpuPipelineEnabled()) AdapterSwitch(commandLine);
  // With WebGL on, "gpu.rendering" is not read. With it off, compositing leaves the GPU, yet the
  // GPU itself stays enabled when that setting or the GPU pipeline asks for it.
  if (Flag(u"webGL.enabled", true)) {
    commandLine->AppendSwitch("--enable-gpu-compositing");
    commandLine->AppendSwitch("--enable-gpu");
    return;
  }
  commandLine->AppendSwitch("--disable-gpu-compositing");
  if (Flag(u"gpu.rendering", false) || GpuPipelineEnabled())
    commandLine->AppendSwitch("--enable-gpu");
  else
    commandLine->AppendSwitch("--disable-gpu");
}

void VxCefApp::ConfigSwitches(CefRefPtr<CefCommandLine>& commandLine) {
  CComBSTR config;
  XMLParse::PropsGetStr(m_pXMLProps, u"cef.config_string", config);
  if (!config.m_str || !*config.m_str) return;
  for (const std::u16string& token : SwitchTokens(config.m_str)) {
    const size_t eq = token.find(u'=');
    // Exactly one "=" splits a token into name and value; "a=b=c" goes on whole as a switch. A
    // value cannot hold a blank, comma or semicolon, since SwitchTokens has cut there:
    // "lang=en,fr" arrives as "lang=en" and "fr".
    if (eq != std::u16string::npos && token.find(u'=', eq + 1) == std::u16string::npos) {
      const std::u16string name = token.substr(0, eq), value = token.substr(eq + 1);
      VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefApp::OnBeforeCommandLineProcessing", u"CEF AppendSwitchWithValue(%ws, %ws)",
                  name.c_str(), value.c_str());
      commandLine->AppendSwitchWithValue(CefString(name), CefString(value));
    } else {
      VX_TRACE_AT(kSource, eVxLL_Trace, "VxCefApp::OnBeforeCommandLineProcessing", u"CEF Append Switch:%ws",
                  token.c_str());
      commandLine->AppendSwitch(CefString(token));
    }
  }
}

void VxCefApp::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> commandLine) {
  commandLine->AppendSwitchWithValue("cef-zr", "true");
  AudioSwitches(commandLine);
  GpuSwitches(commandLine);
  if (!Flag(u"frame.scheduling", true)) commandLine->AppendSwitch("--enable-begin-frame-scheduling");
  if (Flag(u"media_stream.enabled", true)) commandLine->AppendSwitch("--enable-media-stream");
  // No viewer gives the page a gesture: its media elements play without one (a token of
  // "cef.config_string" may set the policy back).
  commandLine->AppendSwitchWithValue("--autoplay-policy", "no-user-gesture-required");
  if (Flag(u"adobe_flash.enabled", false)) commandLine->AppendSwitch("--enable-system-flash");
  commandLine->AppendSwitch("--disable-gpu-shader-disk-cache");
  if (!Flag(u"cef.web_security", false)) {
    commandLine->AppendSwitch("--allow-universal-access-from-files");
    commandLine->AppendSwitch("--allow-access-from-files");
    commandLine->AppendSwitch("--disable-web-security");
  }
  // Runs last: a value appended again under the same name replaces the one set above.
  ConfigSwitches(commandLine);
}

void VxCefApp::OnContextInitialized() {
  if (!VX_CHECK_AT(kSource, m_pHandler)) return;
  VX_ASSERT_TEXT_AT(kSource, m_pHandler->PropsNode().Peek() == m_pXMLProps.Peek(), "m_pHandler->m_pXMLProps == m_pXMLProps");
  CefWindowInfo window;
  window.window_name = "cefsimple";
  window.style = kWindowStyle;
  window.x = window.y = window.width = window.height = kDefaultPosition;
  window.SetAsWindowless(nullptr);
  window.shared_texture_enabled = GpuPipelineEnabled() ? 1 : 0;
  CefBrowserSettings settings;
  settings.windowless_frame_rate = 30;
  settings.javascript = 1;
  settings.local_storage = 1;
  CComBSTR css;
  XMLParse::PropsGetStr(m_pXMLProps, u"cef.default_css", css);
  // Set before the browser exists: LoadContent refuses to work without one, so its first
  // successful run already finds the sheet.
  if (css.m_str && *css.m_str) m_pHandler->DefaultCssSet(css.m_str);
  const std::u16string start = !m_sStartPage.empty() ? m_sStartPage : m_pHandler->DummyPagePath();
  CefRefPtr<CefClient> client(m_pHandler.p);
  // The result is not needed here, as the handler enters the new browser in its list in
  // OnAfterCreated. client holds a reference of its own, so the browser can keep the handler after
  // the release below; a second call would stop at the check at the top.
  CefBrowserHost::CreateBrowserSync(window, client, CefString(start), settings, nullptr, nullptr);
  m_pHandler.Release();
}
