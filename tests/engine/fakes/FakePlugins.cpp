/*
 * Keeps plug-ins with their user values in the order they were added and journals the changes
 * through the owner's recorder. Changes are journaled before m_listLock is taken, so a scripted
 * delay does not block readers of the list. The getters leave no journal line.
 */
#include "FakePlugins.h"

#include <algorithm>


std::u16string FakePluginName(IUnknown* plugin) {
  CComPtr<IEngineFakeNamed> named;
  CComBSTR name;
  if (!plugin || FAILED(plugin->QueryInterface(IID_IEngineFakeNamed, reinterpret_cast<void**>(&named))) ||
      FAILED(named->FakeNameGet(&name)))
    return u"plugin";
  return FakeText(name);
}

STDMETHODIMP CFakePlugins::PluginsGetCount(LONG* count) {
  if (!count) return E_POINTER;
  std::lock_guard lock(m_listLock);
  *count = static_cast<LONG>(m_plugins.size());
  return S_OK;
}

STDMETHODIMP CFakePlugins::PluginsGetByIndex(LONG index, IUnknown** plugin, LONGLONG* user) {
  if (!plugin) return E_POINTER;
  *plugin = nullptr;
  std::lock_guard lock(m_listLock);
  if (index < 0 || index >= static_cast<LONG>(m_plugins.size())) return E_INVALIDARG;
  if (user) *user = m_plugins[static_cast<size_t>(index)].second;
  // CopyTo adds a reference, which the caller must release.
  return m_plugins[static_cast<size_t>(index)].first.CopyTo(plugin);
}

STDMETHODIMP CFakePlugins::PluginsAdd(IUnknown* plugin, LONGLONG user) {
  const HRESULT hr = m_recorder.Call(
      u"PluginsAdd", FakePluginName(plugin) + u"," + corvane::win::ToUtf16(std::to_string(user)));
  // A scripted failure, like a null plug-in, leaves the list unchanged.
  if (FAILED(hr) || !plugin) return FAILED(hr) ? hr : E_POINTER;
  std::lock_guard lock(m_listLock);
  m_plugins.emplace_back(plugin, user);
  return hr;
}

STDMETHODIMP CFakePlugins::PluginsRemove(IUnknown* plugin) {
  const HRESULT hr = m_recorder.Call(u"PluginsRemove", FakePluginName(plugin));
  std::lock_guard lock(m_listLock);
  const auto found = std::find_if(m_plugins.begin(), m_plugins.end(),
                                  [&](const auto& entry) { return entry.first.IsEqualObject(plugin); });
  // A plug-in not in the list gives S_FALSE, whatever result was scripted.
  if (found == m_plugins.end()) return S_FALSE;
  m_plugins.erase(found);
  return hr;
}

STDMETHODIMP CFakePlugins::PluginsReorder(IUnknown* plugin, LONG change) {
  // Only journals the request; m_plugins keeps its order.
  return m_recorder.Call(u"PluginsReorder",
                         FakePluginName(plugin) + u"," + corvane::win::ToUtf16(std::to_string(change)));
}
