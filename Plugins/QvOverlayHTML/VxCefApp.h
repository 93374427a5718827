// VxCefApp: the application object of a browser object's manager thread. It chooses the
// framework's switches from the object's settings and, once the framework is ready, creates the
// object's one off-screen browser with the handler as its client.
#pragma once
#include <string>

#include "VxCefHandler.h"

class VxCefApp : public CefApp, public CefBrowserProcessHandler {
 public:
  VxCefApp(XMLNodePtr props, CComPtr<VxCefHandler> handler, std::u16string startPage);

  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;
  void OnContextInitialized() override;

  // The tokens of a switch string: cut at runs of blanks, tabs, line ends, "," and ";" (a
  // separator at the very start gives an empty first token).
  static std::vector<std::u16string> SwitchTokens(std::u16string_view text);

 private:
  void AudioSwitches(CefRefPtr<CefCommandLine>& commandLine);
  void GpuSwitches(CefRefPtr<CefCommandLine>& commandLine);
  void AdapterSwitch(CefRefPtr<CefCommandLine>& commandLine);
  void ConfigSwitches(CefRefPtr<CefCommandLine>& commandLine);
  bool Flag(LPCWSTR name, bool def);

  XMLNodePtr m_pXMLProps;
  CComPtr<VxCefHandler> m_pHandler;
  std::u16string m_sStartPage;
};
