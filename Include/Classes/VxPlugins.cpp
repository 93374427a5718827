// The plug-in list of a media object and the pass of each sent frame through its plug-ins.
#include "Classes/VxPlugins.h"

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSynchro.h"
#include "Base/VxText.h"
#include "Base/FrameLocal.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLProps.h"

namespace {


constexpr const char* kSource = "Include\\Classes\\VxObjectBase";

constexpr HRESULT kRpcServerUnavailable = HRESULT_FROM_WIN32(1722);  // RPC_S_SERVER_UNAVAILABLE
constexpr HRESULT kRpcCallFailed = HRESULT_FROM_WIN32(1726);         // RPC_S_CALL_FAILED

DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// The object's IUnknown (its COM identity), counted; null for null or an object that refuses.
CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> unknown;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}

// "_on_host_changed_" to a plug-in that also answers IVxCallback; the result does not matter.
void HostChangedNotify(IVxPlugin* plugin, LONGLONG userData, LPCWSTR param, IUnknown* host) {
  CComQIPtr<IVxCallback> callback(plugin);
  if (!callback) return;
  CComBSTR event(u"_on_host_changed_");
  CComBSTR parameter(param);
  callback->OnEvent(userData, nullptr, event, parameter, host);
}

// Whether the plug-in says it lives in another process (the "process-id" property of its
// IZrProperties).
bool PluginIsRemote(IVxPlugin* plugin) {
  CComPtr<IZrProperties> props;
  if (FAILED(plugin->QueryInterface(IID_IZrProperties, reinterpret_cast<void**>(&props))) || !props) return false;
  CComBSTR key(u"process-id");
  CComBSTR value;
  props->GetZrProps(key, &value);
  if (!value.m_str) return false;
  return static_cast<DWORD>(_wcstoui64(value.m_str, nullptr, 10)) != GetCurrentProcessId();
}

// The frame's buffer as one of this process: the buffer itself for a local frame, else the frame
// factory's copy of it with its side data; null when neither can be had.
CComPtr<IUnknown> FrameBufferLocal(IUnknown* frame, bool local) {
  CComPtr<IQvBuffer> buffer;
  if (FAILED(frame->QueryInterface(IID_IQvBuffer, reinterpret_cast<void**>(&buffer))) || !buffer) return nullptr;
  if (local) return CComPtr<IUnknown>(buffer.p);
  CComQIPtr<IQvBuffersAllocator> allocator(QvFactory_Get());
  CComPtr<IQvBuffer> copy;
  if (!allocator || FAILED(allocator->QvBufferTransferIPC(buffer, &copy, eQvTF_SideDataCopy))) return nullptr;
  return CComPtr<IUnknown>(copy.p);
}

// A frame a plug-in returned, made a frame of this process: its IVxFrame (from the local copy for a
// frame of another process, else from its buffer), or the frame as it came when that cannot be had.
CComPtr<IUnknown> FrameMakeLocal(IUnknown* returned) {
  CComPtr<IUnknown> obtained;
  const bool local = Frame_IsLocalProcess(returned);
  if (local) {
    returned->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&obtained));
  } else if (IQvFactory* factory = QvFactory_Get()) {
    CComPtr<IUnknown> copy;
    if (SUCCEEDED(factory->QvFrameMakeLocal(returned, &copy, FALSE)) && copy)
      copy->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&obtained));
  }
  if (!obtained) obtained = FrameBufferLocal(returned, local);
  CComPtr<IUnknown> frame;
  if (obtained) obtained->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(&frame));
  if (!frame) frame = returned;
  return frame;
}

}  // namespace

CVxPluginsCore::CVxPluginsCore() = default;

// Members go in reverse order: the probe, the audio filter, the video filter, then the list with
// the references it holds.
CVxPluginsCore::~CVxPluginsCore() = default;

// ---- IVxPlugins ----

HRESULT CVxPluginsCore::PluginsGetCount_(LONG* count) {
  CSRWGuard lock(&m_srwLock, false);
  const LONG n = m_mapPlugins.GetSize();
  if (count) *count = n;
  return n > 0 ? S_OK : S_FALSE;
}

HRESULT CVxPluginsCore::PluginsGetByIndex_(LONG index, IUnknown** plugin, LONGLONG* userData) {
  CSRWGuard lock(&m_srwLock, false);
  if (index < 0 || index >= m_mapPlugins.GetSize()) return E_INVALIDARG;
  if (userData) *userData = m_mapPlugins.GetValueAt(index);
  if (!plugin) return E_POINTER;
  return m_mapPlugins.GetKeyAt(index)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(plugin));
}

HRESULT CVxPluginsCore::PluginsGetByIndexVB6_(LONG index, IUnknown** plugin, LONG* userData) {
  LONGLONG value = 0;
  const HRESULT hr = PluginsGetByIndex_(index, plugin, &value);
  if (SUCCEEDED(hr) && userData) *userData = static_cast<LONG>(value);
  return hr;
}

int CVxPluginsCore::FindLocked(IUnknown* identity) {
  for (int i = 0; i < m_mapPlugins.GetSize(); ++i)
    if (Identity(m_mapPlugins.GetKeyAt(i)).p == identity) return i;
  return -1;
}

HRESULT CVxPluginsCore::PluginsAdd_(IUnknown* plugin, LONGLONG userData) {
  CComPtr<IVxPlugin> added;
  if (!plugin || FAILED(plugin->QueryInterface(IID_IVxPlugin, reinterpret_cast<void**>(&added))) || !added)
    return E_NOINTERFACE;
  const CComPtr<IUnknown> identity = Identity(added);

  CSRWGuard lock(&m_srwLock, true);
  const int same = FindLocked(identity);
  if (same >= 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "IVxPluginsImpl::PluginsAdd",
                u"###Err### IVxPluginsImpl(%08X)::PluginsAdd(%08X, %I64X) SAME PLUGIN (Idx:%d)\n", Low32(this),
                Low32(plugin), userData, same);
    return S_FALSE;
  }
  const int count = m_mapPlugins.GetSize();
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxPluginsImpl::PluginsAdd", u"IVxPluginsImpl(%08X)::PluginsAdd(%08X, %I64X) Size:%d\n",
              Low32(this), Low32(plugin), userData, count);
  WCHAR index[16];
  swprintf_s(index, 16, u"%d", count);
  HostChangedNotify(added, userData, index, PluginsHostUnknown());
  return m_mapPlugins.Add(added, userData) ? S_OK : E_OUTOFMEMORY;
}

void CVxPluginsCore::EndEntryLocked(int index) {
  const CComPtr<IVxPlugin> plugin = m_mapPlugins.GetKeyAt(index);
  const LONGLONG userData = m_mapPlugins.GetValueAt(index);
  plugin->OnMediaEnd(userData, nullptr, 0xFFFFFFFF);
  HostChangedNotify(plugin, userData, nullptr, nullptr);
  m_mapPlugins.RemoveAt(index);
}

HRESULT CVxPluginsCore::PluginsRemove_(IUnknown* plugin) {
  CSRWGuard lock(&m_srwLock, true);
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxPluginsImpl::PluginsRemove", u"IVxPluginsImpl(%08X)::PluginsRemove(%08X) Size:%d\n",
              Low32(this), Low32(plugin), m_mapPlugins.GetSize());
  if (plugin) {
    const CComPtr<IUnknown> identity = Identity(plugin);
    const int index = identity ? FindLocked(identity) : -1;
    if (index >= 0) EndEntryLocked(index);
    return S_OK;
  }
  while (m_mapPlugins.GetSize() > 0) EndEntryLocked(0);
  return E_INVALIDARG;
}

HRESULT CVxPluginsCore::PluginsReorder_(IUnknown* plugin, LONG orderChange) {
  if (orderChange == 0) return S_FALSE;
  CSRWGuard lock(&m_srwLock, true);
  const int count = m_mapPlugins.GetSize();
  VX_TRACE_AT(kSource, eVxLL_Trace, "IVxPluginsImpl::PluginsReorder",
              u"IVxPluginsImpl(%08p)::PluginsReorder(%08p, Order:%d) Size:%d\n", static_cast<const void*>(this),
              static_cast<const void*>(plugin), orderChange, count);
  const CComPtr<IUnknown> identity = Identity(plugin);
  const int index = identity ? FindLocked(identity) : -1;
  if (index < 0) return E_INVALIDARG;
  const CComPtr<IVxPlugin> moved = m_mapPlugins.GetKeyAt(index);
  const LONGLONG userData = m_mapPlugins.GetValueAt(index);
  // Computed in 64 bits: the change may be any LONG.
  LONGLONG target = static_cast<LONGLONG>(index) + orderChange;
  if (target < 0) target = 0;
  if (target > count - 1) target = count - 1;
  m_mapPlugins.RemoveAt(index);
  // The entry was just taken out, so the arrays have room and the insertion cannot fail.
  m_mapPlugins.InsertAt(static_cast<int>(target), moved, userData);
  return S_OK;
}

HRESULT CVxPluginsCore::PluginsQueryInterface_(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CSRWGuard lock(&m_srwLock, false);
  for (int i = 0; i < m_mapPlugins.GetSize(); ++i) {
    void* answer = nullptr;
    if (SUCCEEDED(m_mapPlugins.GetKeyAt(i)->QueryInterface(riid, &answer)) && answer) {
      *ppv = answer;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

// ---- the character generator among the plug-ins ----

HRESULT CVxPluginsCore::Plugins_CharGenGet(IZrCharGen** charGen) {
  if (!charGen) return E_POINTER;
  CSRWGuard lock(&m_srwLock, false);
  for (int i = 0; i < m_mapPlugins.GetSize(); ++i) {
    const HRESULT hr = m_mapPlugins.GetKeyAt(i)->QueryInterface(IID_IZrCharGen, reinterpret_cast<void**>(charGen));
    if (SUCCEEDED(hr)) return hr;
  }
  return E_NOINTERFACE;
}

HRESULT CVxPluginsCore::Plugins_OnEvent(BSTR channel, BSTR name, BSTR param, IUnknown* object) {
  HRESULT result = S_FALSE;
  CSRWGuard lock(&m_srwLock, false);
  for (int i = 0; i < m_mapPlugins.GetSize(); ++i) {
    CComQIPtr<IVxCallback> callback(m_mapPlugins.GetKeyAt(i));
    if (!callback) continue;
    // Each plug-in gets texts of its own: one that frees or changes them cannot spoil the next.
    CComBSTR bsChannel(channel), bsName(name), bsParam(param);
    result = callback->OnEvent(m_mapPlugins.GetValueAt(i), bsChannel, bsName, bsParam, object);
  }
  return result;
}

// ---- end and flush notices ----

HRESULT CVxPluginsCore::NoticePass(bool flush, IUnknown* sender, ULONG flags) {
  CSRWGuard lock(&m_srwLock, false);
  for (int i = 0; i < m_mapPlugins.GetSize(); ++i) {
    IVxPlugin* plugin = m_mapPlugins.GetKeyAt(i);
    const LONGLONG userData = m_mapPlugins.GetValueAt(i);
    const HRESULT hr = flush ? plugin->OnMediaFlush(userData, sender, flags) : plugin->OnMediaEnd(userData, sender, flags);
    if (FAILED(hr)) {
      if (flush)
        VX_TRACE_AT(kSource, eVxLL_Error, "IVxPluginsImpl::Plugins_OnMediaFlush",
                    u"%s::Plugins_OnMediaFlush() m_mapPlugins[%d]->OnMediaFlush(%lld,...) FAILED hr=%08X\n",
                    PluginsHostClass(), i, userData, static_cast<DWORD>(hr));
      else
        VX_TRACE_AT(kSource, eVxLL_Error, "IVxPluginsImpl::Plugins_OnMediaEnd",
                    u"%s::Plugins_OnMediaEnd() m_mapPlugins[%d]->OnMediaEnd(%lld,...) FAILED hr=%08X\n",
                    PluginsHostClass(), i, userData, static_cast<DWORD>(hr));
      return hr;
    }
  }
  return S_OK;
}

HRESULT CVxPluginsCore::Plugins_OnMediaEnd(IUnknown* sender, ULONG flags) { return NoticePass(false, sender, flags); }

HRESULT CVxPluginsCore::Plugins_OnMediaFlush(IUnknown* sender, ULONG flags) { return NoticePass(true, sender, flags); }

// ---- the frame pass ----

HRESULT CVxPluginsCore::Plugins_OnMediaReceive(IUnknown* sender, IUnknown* _pFrame, IVxFrame_I** result) {
  if (!_pFrame) {
    VX_ASSERT_AT(kSource, _pFrame);
    return E_POINTER;
  }
  if (!result) return E_POINTER;
  *result = nullptr;

  CSRWGuard lock(&m_srwLock, true);
  CComPtr<IVxFrame_I> input;
  if (FAILED(_pFrame->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(&input))) || !input)
    return E_NOINTERFACE;
  const CComPtr<IUnknown> inputIdentity = Identity(input);
  CComPtr<IVxFrame_I> current = input;
  m_avgPass.m_clock.MarkSet(m_avgPass.m_clock.TimeGet());

  const XMLNodePtr settings = PluginsHostSettings();
  const bool optimization = XMLParse::PropsBoolGet(settings, u"plugins.optimization", 1) != 0;
  const bool overlayRms = XMLParse::PropsBoolGet(settings, u"overlay_rms", 0) != 0;
  const bool overlayTimecode = XMLParse::PropsBoolGet(settings, u"overlay_timecode", 0) != 0;
  const bool overlayWaveform = XMLParse::PropsBoolGet(settings, u"overlay_waveform", 0) != 0;

  // A frame that an overlay or a plug-in gave back takes the place of the current one.
  auto replaceCurrent = [&current](IUnknown* frame) {
    if (!frame || ComSameObject(frame, current)) return;
    CComPtr<IVxFrame_I> next;
    frame->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(&next));
    current = next;
  };

  if (overlayRms) {
    CComPtr<IUnknown> drawn;
    PluginsHostOverlay(eVxPO_AudioRms, current, &drawn, settings);
    // A drawn copy that is no frame of ours leaves the current frame in place.
    CComQIPtr<IVxFrame_I> drawnFrame(drawn);
    if (drawnFrame) replaceCurrent(drawnFrame);
  }
  if (overlayTimecode && current) {
    CComQIPtr<IQvFrame> qvFrame(current);
    if (qvFrame) {
      const VX_TIME time = FrameTimeGet(current);
      WCHAR text[64];
      TimecodeToStr2(&time.tcFrame, text, 0);
      CComBSTR print(text);
      CComBSTR param(u"bg-color=black(100)");
      QV_RECT rect{1.0, 1.0, 0.0, 0.0, eQvRT_Fixed20};
      qvFrame->QvPrint(print, 1.0, &rect, eQvTF_TopLeft, param);
    }
  }
  if (overlayWaveform) {
    if (ComSameObject(current, inputIdentity)) {
      // The input frame is the caller's: draw into a copy.
      CComPtr<IUnknown> drawn;
      PluginsHostOverlay(eVxPO_AudioWaveform, current, &drawn, settings);
      CComQIPtr<IVxFrame_I> drawnFrame(drawn);
      if (drawnFrame) replaceCurrent(drawnFrame);
    } else {
      PluginsHostOverlay(eVxPO_AudioWaveform, current, nullptr, settings);
    }
  }

  // The most recently added plug-in sees the frame first.
  for (int i = m_mapPlugins.GetSize() - 1; i >= 0; --i) {
    const CComPtr<IVxPlugin> plugin = m_mapPlugins.GetKeyAt(i);
    const LONGLONG userData = m_mapPlugins.GetValueAt(i);
    CComQIPtr<IQvProcess> process(plugin);
    if (!process) continue;
    const bool remote = PluginIsRemote(plugin);
    // The input frame belongs to the caller and is never drawn on in place.
    const bool inPlace = optimization && !remote && (!current || !ComSameObject(current, inputIdentity));

    CComPtr<IUnknown> returned;
    HRESULT hr = plugin->OnMediaReceive(userData, sender, current, inPlace ? nullptr : &returned);
    if (inPlace && FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxPluginsImpl::Plugins_OnMediaReceive",
                  u"m_mapPlugins[%d]->OnMediaReceive(%lld, NULL) FAILED hr=%08X", i, userData, static_cast<DWORD>(hr));
      returned.Release();
      hr = plugin->OnMediaReceive(userData, sender, current, &returned);
    }
    if (hr == kRpcServerUnavailable || hr == kRpcCallFailed) {
      // The plug-in's process is gone: drop it without notice.
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxPluginsImpl::Plugins_OnMediaReceive",
                  u"m_mapPlugins[%d]->OnMediaReceive(%lld,...) RPC FAILED hr=%08X", i, userData, static_cast<DWORD>(hr));
      m_mapPlugins.RemoveAt(i);
    } else if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "IVxPluginsImpl::Plugins_OnMediaReceive",
                  u"m_mapPlugins[%d]->OnMediaReceive(%lld,...) FAILED hr=%08X", i, userData, static_cast<DWORD>(hr));
      return hr;
    }
    if (returned) {
      const CComPtr<IUnknown> local = FrameMakeLocal(returned);
      replaceCurrent(local);
    }
  }

  if (VxLogIsOpen()) {
    WCHAR in[320], out[320];
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxPluginsImpl::Plugins_OnMediaReceive", u"(Plugins:%d) In:[%ws] OUT:[%ws]",
                m_mapPlugins.GetSize(), FrameToStr(input, in, 320), FrameToStr(current, out, 320));
  }

  if (current) {
    const HRESULT hr = current->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(result));
    if (FAILED(hr)) {
      VX_ASSERT_AT(kSource, SUCCEEDED(hr));
      return hr;
    }
  }

  m_avgPass.OnTime(1.0);
  const XMLNodePtr stat = PluginsHostStatNode();
  if (!stat.IsEmpty()) {
    WCHAR perf[256];
    m_avgPass.StatStr(perf, true);
    const INT count = m_mapPlugins.GetSize();
    XMLParse::PropsStringSet(stat, u"plugins.perf", perf, true, false);
    XMLParse::PropsIntSet(stat, u"plugins.count", &count, true, false);
  }
  return m_mapPlugins.GetSize() == 0 ? S_FALSE : S_OK;
}
