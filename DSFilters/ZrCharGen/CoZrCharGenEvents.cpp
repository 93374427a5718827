// The generator's clients: callback registrations and the raising of its events to them and to
// the event sinks, the Flash external calls, the keying switch, the time offset of the filter
// path, the property frame, and the task queue of the schedule.
#include <cmath>
#include <functional>
#include <memory>

#include "Base/VxLog.h"
#include "CoZrCharGen.h"
#include "com/oleauto.h"
#include "com/proppage.h"
#include "win/message.h"
#include "win/threadpool.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenEvents";

LPCWSTR Text(BSTR text) { return text ? text : u""; }

// One notification of one callback on the pool: its own reference on the callback and its own
// copies of the texts (inside `invoke`), so that it may run after the registration is gone.
struct CCallbackCall {
  CComPtr<IZrCharGenCallback> callback;
  LONGLONG cookie;
  std::function<void(IZrCharGenCallback*, LONGLONG)> invoke;

  static DWORD WINAPI Run(LPVOID param) {
    std::unique_ptr<CCallbackCall> call(static_cast<CCallbackCall*>(param));
    call->invoke(call->callback, call->cookie);
    return 0;
  }
};

}  // namespace

// ---- registrations ----

HRESULT CCoCharGen::AddCallback(IZrCharGenCallback* _pCallback, LONG _nCookie) {
  CComPtr<IZrCharGenCallback> callback;
  if (!_pCallback ||
      FAILED(_pCallback->QueryInterface(IID_IZrCharGenCallback, reinterpret_cast<void**>(&callback.p))))
    return E_NOINTERFACE;
  std::lock_guard<std::mutex> lock(m_csCallbacks);
  CreateMsgWindow();
  for (const Registration& entry : m_arrCallbacks)
    if (entry.callback == callback) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  m_arrCallbacks.push_back({callback, static_cast<LONGLONG>(_nCookie)});
  return S_OK;
}

HRESULT CCoCharGen::RemoveCallback(IZrCharGenCallback* _pCallback) {
  CComPtr<IZrCharGenCallback> callback;
  if (!_pCallback ||
      FAILED(_pCallback->QueryInterface(IID_IZrCharGenCallback, reinterpret_cast<void**>(&callback.p))))
    return E_NOINTERFACE;
  Registration removed;  // released after the lock is left
  std::lock_guard<std::mutex> lock(m_csCallbacks);
  for (auto it = m_arrCallbacks.begin(); it != m_arrCallbacks.end(); ++it) {
    if (it->callback != callback) continue;
    removed = std::move(*it);
    m_arrCallbacks.erase(it);
    return S_OK;
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

HRESULT CCoCharGen::RemoveCallback2(LONG _nCookie) {
  std::vector<Registration> removed;  // released after the lock is left
  std::lock_guard<std::mutex> lock(m_csCallbacks);
  for (size_t i = m_arrCallbacks.size(); i-- > 0;) {
    if (m_arrCallbacks[i].cookie != _nCookie) continue;
    removed.push_back(std::move(m_arrCallbacks[i]));
    m_arrCallbacks.erase(m_arrCallbacks.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return removed.empty() ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : S_OK;
}

void CCoCharGen::CallbacksRelease() {
  std::vector<Registration> removed;
  {
    std::lock_guard<std::mutex> lock(m_csCallbacks);
    removed.swap(m_arrCallbacks);
  }
}

template <class Call>
void CCoCharGen::CallbacksRaise(const Call& call) {
  const bool sync = EventsSync();
  std::unique_lock<std::mutex> lock(m_csCallbacks);
  // The count is read again for every entry: a callback added meanwhile at the end is called too.
  for (size_t i = 0; i < m_arrCallbacks.size(); ++i) {
    CComPtr<IZrCharGenCallback> callback = m_arrCallbacks[i].callback;
    const LONGLONG cookie = m_arrCallbacks[i].cookie;
    lock.unlock();
    if (sync) {
      call(callback.p, cookie);
    } else {
      auto* work = new CCallbackCall{callback, cookie, call};
      if (!QueueUserWorkItem(&CCallbackCall::Run, work, WT_EXECUTEDEFAULT)) delete work;
    }
    callback.Release();
    lock.lock();
  }
}

// ---- the events ----

HRESULT CCoCharGen::Put_OnFrame(double time, ULONG mediaTime, LONG frameNum, HANDLE ack) {
  const LONG media = static_cast<LONG>(mediaTime);
  CallbacksRaise([time, media, frameNum](IZrCharGenCallback* callback, LONGLONG cookie) {
    callback->OnFrame(cookie, time, media, frameNum);
  });
  return CProxyIZrCharGenEvents_VB<CCoCharGen>::Put_OnFrame(time, media, frameNum, ack);
}

HRESULT CCoCharGen::Put_OnEndOfClip(BSTR item) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::Put_OnEndOfClip", u"CCoZrCharGen::Put_OnEndOfClip( %ls)\n", Text(item));
  CallbacksRaise([id = CComBSTR(item)](IZrCharGenCallback* callback, LONGLONG cookie) {
    callback->OnEndOfClip(cookie, id.m_str);
  });
  return CProxyIZrCharGenEvents_VB<CCoCharGen>::Put_OnEndOfClip(item);
}

HRESULT CCoCharGen::Put_OnTransitionDone(BSTR item, LONG show) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::Put_OnTransitionDone", u"CCoZrCharGen::Put_OnTransitionDone( %ls, %d)\n",
              Text(item), static_cast<INT>(static_cast<SHORT>(show)));
  const VARIANT_BOOL shown = show ? VARIANT_TRUE : VARIANT_FALSE;
  CallbacksRaise([id = CComBSTR(item), shown](IZrCharGenCallback* callback, LONGLONG cookie) {
    callback->OnTransitionDone(cookie, id.m_str, shown);
  });
  return CProxyIZrCharGenEvents_VB<CCoCharGen>::Put_OnTransitionDone(item, shown);
}

HRESULT CCoCharGen::Put_OnCGEvent(BSTR id, BSTR type, BSTR param) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::Put_OnCGEvent", u"CCoZrCharGen::Put_OnCGEvent( %ls, Method:%ls Param:%ls)\n",
              Text(id), Text(type), Text(param));
  CallbacksRaise([ident = CComBSTR(id), kind = CComBSTR(type), value = CComBSTR(param)](
                     IZrCharGenCallback* callback, LONGLONG cookie) {
    callback->OnCGEvent(cookie, ident.m_str, kind.m_str, value.m_str);
  });
  return CProxyIZrCharGenEvents_VB<CCoCharGen>::Put_OnCGEvent(id, type, param);
}

HRESULT CCoCharGen::Put_OnFlashCallback(BSTR item, BSTR method, BSTR params) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::Put_OnFlashCallback",
              u"CCoZrCharGen::Put_OnFlashCallback( %ls, Method:%ls Param:%ls)\n", Text(item), Text(method), Text(params));
  CallbacksRaise([id = CComBSTR(item), name = CComBSTR(method), value = CComBSTR(params)](
                     IZrCharGenCallback* callback, LONGLONG cookie) {
    callback->OnFlashCallback(cookie, id.m_str, name.m_str, value.m_str);
  });
  return CProxyIZrCharGenEvents_VB<CCoCharGen>::Put_OnFlashCallback(item, method, params);
}

// A movie called out: the clients hear of it, and the movie gets the reply the clients gave last.
HRESULT CCoCharGen::CallExternal(BSTR _bsMethod, BSTR _bsParameters, BSTR _bsItemID, IFlashProperties* _pShell) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::CallExternal", u"CCoCharGen::CallExternal( %ls, %ls, %ls)\n",
              Text(_bsItemID), Text(_bsMethod), Text(_bsParameters));
  Put_OnFlashCallback(_bsItemID, _bsMethod, _bsParameters);
  if (_pShell) {
    std::lock_guard<std::mutex> lock(m_csFlashReply);
    _pShell->SetReturnValue(m_bsFlashReply);
  }
  return S_OK;
}

// ---- keying, time offset, property frame ----

HRESULT CCoCharGen::EnableKeyingMode(LONG _bEnable) {
  m_bKeying.store(_bEnable != 0, std::memory_order_relaxed);
  return S_OK;
}

HRESULT CCoCharGen::IsKeyingMode(LONG* _pbEnabled) {
  const bool keying = IsKeying();
  if (_pbEnabled) *_pbEnabled = keying ? 1 : 0;
  return keying ? S_OK : S_FALSE;
}

HRESULT CCoCharGen::SetTimeOffset(DOUBLE _dblTimeOffset, LONG _bStreamTime) {
  std::lock_guard<std::mutex> lock(m_csOffset);
  m_llTimeOffset = std::llround(_dblTimeOffset * 10000000.0);
  m_bOffsetStreamTime = _bStreamTime != 0;
  return S_OK;
}

LONGLONG CCoCharGen::TimeOffset(bool* streamTime) const {
  std::lock_guard<std::mutex> lock(m_csOffset);
  if (streamTime) *streamTime = m_bOffsetStreamTime;
  return m_llTimeOffset;
}

// Opens the property frame over the given window, else over the active one; the frame's answer
// does not change the result.
HRESULT CCoCharGen::ShowPropertiesPage(LONG _hParentWnd) {
  CComQIPtr<ISpecifyPropertyPages> pages(GetUnknown());
  CAUUID list = {};
  if (!pages || FAILED(pages->GetPages(&list))) return S_OK;
  if (list.cElems > 0) {
    HWND owner = reinterpret_cast<HWND>(static_cast<LONG_PTR>(_hParentWnd));
    if (!IsWindow(owner)) owner = GetActiveWindow();
    IUnknown* self = GetUnknown();
    OleCreatePropertyFrame(owner, 0, 0, m_wszName, 1, &self, list.cElems, list.pElems, LOCALE_USER_DEFAULT, 0,
                           nullptr);
  }
  CoTaskMemFree(list.pElems);
  return S_OK;
}

// ---- the task queue ----

void CCoCharGen::AddTask(const CGTask& task) {
  std::lock_guard<std::mutex> lock(m_csTasks);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::AddTask",
              u"CCoCharGen::AddTask() - SCHEDULE Composition:%ls(Layer:%ls) (%.3f-%.3f-%.3f) Time:%.3f Param:%ls\n",
              Text(task.bsComposition), Text(task.bsLayer), task.dblIntro, task.dblShow, task.dblExit, task.dblTime,
              Text(task.bsParam));
  m_queTasks.push_back(task);
  m_taskThread.WakeThread();
}
