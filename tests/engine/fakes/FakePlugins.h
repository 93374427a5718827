// The plug-in side of the engine's fakes: a plug-in list that journals its changes under its
// object's name (for the playlist, mixer, writer and preview fakes), and the plug-in callback that
// the list requires of the plug-in fakes, which also tell the list their names.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "FakeRecorder.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"
#include "win/utf.h"

// The name of a fake, for the journal lines of the lists it is added to.
struct IEngineFakeNamed : IUnknown {
  STDMETHOD(FakeNameGet)(BSTR* _pbsName) PURE;
};
CORVANE_INTERFACE_ID(IEngineFakeNamed, "C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7C12");

// "<name>" of a fake plug-in, "plugin" for any other object.
std::u16string FakePluginName(IUnknown* plugin);

// Journals "PluginsAdd(<plug-in>,<user>)", "PluginsRemove(<plug-in>)" and
// "PluginsReorder(<plug-in>,<change>)" and keeps the list in order.
class CFakePlugins : public IVxPlugins {
 public:
  explicit CFakePlugins(CFakeRecorder& recorder) : m_recorder(recorder) {}

  STDMETHOD(PluginsGetCount)(LONG* count) override;
  STDMETHOD(PluginsGetByIndex)(LONG index, IUnknown** plugin, LONGLONG* user) override;
  STDMETHOD(PluginsAdd)(IUnknown* plugin, LONGLONG user) override;
  STDMETHOD(PluginsRemove)(IUnknown* plugin) override;
  STDMETHOD(PluginsAddVB6)(IUnknown*, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PluginsGetByIndexVB6)(LONG, IUnknown**, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PluginsReorder)(IUnknown* plugin, LONG change) override;

 private:
  CFakeRecorder& m_recorder;
  std::mutex m_listLock;
  std::vector<std::pair<CComPtr<IUnknown>, LONGLONG>> m_plugins;
};

// The callback of a fake plug-in: frames pass unchanged; and its name.
class CFakePluginFace : public IVxPlugin, public IEngineFakeNamed {
 public:
  explicit CFakePluginFace(CFakeRecorder& recorder) : m_named(recorder) {}
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown*, IUnknown** result) override {
    if (result) *result = nullptr;
    return S_OK;
  }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(FakeNameGet)(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(m_named.Name().c_str());
    return S_OK;
  }

 private:
  CFakeRecorder& m_named;
};
