// The fake vision switcher library: the vendor's discovery class, connecting to a switcher whose
// layout the address gives, "host;me=2;dsk=2;usk=2" (the defaults: 1 block, 2 downstream and 2
// upstream keys); inputs 1000 "Color Bars" and 4294967297 "Camera 1". "fail:cfnr" fails with
// that four-character reason, "broken" gives no switcher and no reason. The callbacks that the
// engine registers are recorded ("switcher", "block1", "dsk0", "usk0", ...) and fired from
// threads of the fake through IEngineFakeSwitcher.
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineFakes.h"
#include "FakeRecorder.h"
#include "TypeLib/BMDSwitcherAPI.h"
#include "atlcom.h"
#include "com/refcounted.h"
#include "win/utf.h"

namespace {

using corvane::win::ToUtf16;
using corvane::win::ToUtf8;

// Callbacks of one kind registered on one object.
template <class Callback>
class TCallbacks {
 public:
  HRESULT Add(CFakeRecorder& recorder, Callback* callback) {
    {
      std::lock_guard lock(m_lock);
      m_list.emplace_back(callback);
    }
    return recorder.Call(u"AddCallback");
  }
  HRESULT Remove(CFakeRecorder& recorder, Callback* callback) {
    {
      std::lock_guard lock(m_lock);
      std::erase_if(m_list, [&](const CComPtr<Callback>& c) { return c.p == callback; });
    }
    return recorder.Call(u"RemoveCallback");
  }
  void Fire(LONG eventType) {
    std::vector<CComPtr<Callback>> list;
    {
      std::lock_guard lock(m_lock);
      list = m_list;
    }
    for (auto& c : list) c->Notify(eventType);
  }

 private:
  std::mutex m_lock;
  std::vector<CComPtr<Callback>> m_list;
};

template <class Face, class Item>
class TFakeIterator final : public CRefCounted<TFakeIterator<Face, Item>, Face> {
 public:
  explicit TFakeIterator(std::vector<CComPtr<Item>> items) : m_items(std::move(items)) {}
  STDMETHOD(Next)(Item** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    std::lock_guard lock(m_lock);
    if (m_next >= m_items.size()) return S_FALSE;
    return m_items[m_next++].CopyTo(item);
  }

 private:
  std::mutex m_lock;
  std::vector<CComPtr<Item>> m_items;
  size_t m_next = 0;
};

template <class Face, class Item>
HRESULT Iterate(const std::vector<CComPtr<Item>>& items, void** out) {
  CComPtr<Face> it(TFakeIterator<Face, Item>::Make(items).p);
  *out = it.Detach();
  return S_OK;
}

template <class Face, class Callback>
class TFakeKey final : public CRefCounted<TFakeKey<Face, Callback>, Face>, public CFakeRecorder {
 public:
  explicit TFakeKey(const std::u16string& name) : CFakeRecorder(name) { NameSet(name); }
  STDMETHOD(AddCallback)(Callback* c) override { return m_callbacks.Add(*this, c); }
  STDMETHOD(RemoveCallback)(Callback* c) override { return m_callbacks.Remove(*this, c); }
  STDMETHOD(GetOnAir)(LONG* onAir) override {
    if (!onAir) return E_POINTER;
    *onAir = m_onAir.load();
    return S_OK;
  }
  void Fire(LONG eventType, double value) {
    m_onAir = static_cast<LONG>(value);
    m_callbacks.Fire(eventType);
  }

 private:
  TCallbacks<Callback> m_callbacks;
  std::atomic<LONG> m_onAir{0};
};
using TFakeDownstreamKey = TFakeKey<IBMDSwitcherDownstreamKey, IBMDSwitcherDownstreamKeyCallback>;
using TFakeUpstreamKey = TFakeKey<IBMDSwitcherKey, IBMDSwitcherKeyCallback>;

class TFakeBlock final : public CRefCounted<TFakeBlock, IBMDSwitcherMixEffectBlock>, public CFakeRecorder {
 public:
  TFakeBlock(int number, int keys) : CFakeRecorder(u"block") {
    NameSet(u"block" + ToUtf16(std::to_string(number)));
    for (int i = 0; i < keys; ++i)
      m_keys.emplace_back(TFakeUpstreamKey::Make(u"usk" + ToUtf16(std::to_string(i))).p);
  }
  STDMETHOD(AddCallback)(IBMDSwitcherMixEffectBlockCallback* c) override { return m_callbacks.Add(*this, c); }
  STDMETHOD(RemoveCallback)(IBMDSwitcherMixEffectBlockCallback* c) override { return m_callbacks.Remove(*this, c); }
  STDMETHOD(GetProgramInput)(LONGLONG* input) override { return Read(input, m_program); }
  STDMETHOD(GetPreviewInput)(LONGLONG* input) override { return Read(input, m_preview); }
  STDMETHOD(GetTransitionPosition)(DOUBLE* position) override {
    if (!position) return E_POINTER;
    std::lock_guard lock(m_lock);
    *position = m_position;
    return S_OK;
  }
  STDMETHOD(GetPreviewTransition)(LONG* flag) override {
    if (!flag) return E_POINTER;
    std::lock_guard lock(m_lock);
    *flag = m_previewOnly;
    return S_OK;
  }
  STDMETHOD(CreateIterator)(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, __uuidof(IBMDSwitcherKeyIterator))) return E_NOINTERFACE;
    std::vector<CComPtr<IBMDSwitcherKey>> keys(m_keys.begin(), m_keys.end());
    return Iterate<IBMDSwitcherKeyIterator>(keys, out);
  }
  // The value goes with the event: an input, or a transition position with `flag` the preview flag.
  void Fire(LONG eventType, double value, LONG flag) {
    {
      std::lock_guard lock(m_lock);
      if (eventType == bmdSwitcherMixEffectBlockEventTypeProgramInputChanged) m_program = static_cast<LONGLONG>(value);
      if (eventType == bmdSwitcherMixEffectBlockEventTypePreviewInputChanged) m_preview = static_cast<LONGLONG>(value);
      if (eventType == bmdSwitcherMixEffectBlockEventTypeInTransitionChanged) m_position = value, m_previewOnly = flag;
    }
    m_callbacks.Fire(eventType);
  }
  TFakeUpstreamKey* Key(size_t i) { return i < m_keys.size() ? m_keys[i].p : nullptr; }

 private:
  HRESULT Read(LONGLONG* out, const LONGLONG& field) {
    if (!out) return E_POINTER;
    std::lock_guard lock(m_lock);
    *out = field;
    return S_OK;
  }
  TCallbacks<IBMDSwitcherMixEffectBlockCallback> m_callbacks;
  std::vector<CComPtr<TFakeUpstreamKey>> m_keys;
  std::mutex m_lock;
  LONGLONG m_program = 1, m_preview = 2;
  double m_position = 0;
  LONG m_previewOnly = 0;
};

class TFakeInput final : public CRefCounted<TFakeInput, IBMDSwitcherInput> {
 public:
  TFakeInput(LONGLONG id, std::u16string name) : m_id(id), m_name(std::move(name)) {}
  STDMETHOD(GetInputId)(LONGLONG* id) override {
    if (!id) return E_POINTER;
    *id = m_id;
    return S_OK;
  }
  STDMETHOD(GetLongName)(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(m_name.c_str());
    return S_OK;
  }

 private:
  LONGLONG m_id;
  std::u16string m_name;
};

int Option(const std::string& address, const std::string& key, int def) {
  const size_t at = address.find(";" + key + "=");
  return at == std::string::npos ? def : std::atoi(address.c_str() + at + key.size() + 2);
}

class TFakeSwitcher final : public CRefCounted<TFakeSwitcher, IBMDSwitcher>, public CFakeRecorder {
 public:
  explicit TFakeSwitcher(const std::string& address) : CFakeRecorder(u"switcher") {
    NameSet(u"switcher");
    for (int i = 0; i < Option(address, "me", 1); ++i)
      m_blocks.emplace_back(TFakeBlock::Make(i + 1, Option(address, "usk", 2)).p);
    for (int i = 0; i < Option(address, "dsk", 2); ++i)
      m_keys.emplace_back(TFakeDownstreamKey::Make(u"dsk" + ToUtf16(std::to_string(i))).p);
    m_inputs.emplace_back(TFakeInput::Make(1000, u"Color Bars").p);
    m_inputs.emplace_back(TFakeInput::Make(4294967297LL, u"Camera 1").p);
  }
  STDMETHOD(AddCallback)(IBMDSwitcherCallback* c) override { return m_callbacks.Add(*this, c); }
  STDMETHOD(RemoveCallback)(IBMDSwitcherCallback* c) override { return m_callbacks.Remove(*this, c); }
  STDMETHOD(CreateIterator)(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, __uuidof(IBMDSwitcherMixEffectBlockIterator)))
      return Iterate<IBMDSwitcherMixEffectBlockIterator>(
          std::vector<CComPtr<IBMDSwitcherMixEffectBlock>>(m_blocks.begin(), m_blocks.end()), out);
    if (IsEqualIID(iid, __uuidof(IBMDSwitcherDownstreamKeyIterator)))
      return Iterate<IBMDSwitcherDownstreamKeyIterator>(
          std::vector<CComPtr<IBMDSwitcherDownstreamKey>>(m_keys.begin(), m_keys.end()), out);
    if (IsEqualIID(iid, __uuidof(IBMDSwitcherInputIterator))) return Iterate<IBMDSwitcherInputIterator>(m_inputs, out);
    return E_NOINTERFACE;
  }
  STDMETHOD(GetProductName)(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(u"ATEM Fake Production Switcher");
    return S_OK;
  }

  void Fire(LONG target, LONG index, LONG eventType, double value, LONG flag) {
    const size_t i = static_cast<size_t>(index);
    if (target == 0) m_callbacks.Fire(eventType);
    if (target == 1 && i < m_blocks.size()) m_blocks[i]->Fire(eventType, value, flag);
    if (target == 2 && i < m_keys.size()) m_keys[i]->Fire(eventType, value);
    if (target == 3 && !m_blocks.empty())
      if (TFakeUpstreamKey* key = m_blocks[0]->Key(i)) key->Fire(eventType, value);
  }

 private:
  TCallbacks<IBMDSwitcherCallback> m_callbacks;
  std::vector<CComPtr<TFakeBlock>> m_blocks;
  std::vector<CComPtr<TFakeDownstreamKey>> m_keys;
  std::vector<CComPtr<IBMDSwitcherInput>> m_inputs;
};

// The switcher of the last connect, for the control interface.
std::mutex g_lastLock;
CComPtr<TFakeSwitcher> g_last;

class ATL_NO_VTABLE CFakeDiscovery : public CComObjectRootEx<CComMultiThreadModel>,
                                     public CComCoClass<CFakeDiscovery, &CLSID_CBMDSwitcherDiscovery>,
                                     public CFakeRecorder,
                                     public IBMDSwitcherDiscovery,
                                     public IEngineFakeSwitcher {
 public:
  CFakeDiscovery() : CFakeRecorder(u"discovery") {}
  DECLARE_NOT_AGGREGATABLE(CFakeDiscovery)
  BEGIN_COM_MAP(CFakeDiscovery)
  COM_INTERFACE_ENTRY(IBMDSwitcherDiscovery)
  COM_INTERFACE_ENTRY(IEngineFakeSwitcher)
  END_COM_MAP()

  STDMETHOD(ConnectTo)(BSTR address, IBMDSwitcher** switcher, LONG* reason) override {
    if (!switcher || !reason) return E_POINTER;
    *switcher = nullptr;
    *reason = 0;
    const std::string where = ToUtf8(FakeText(address));
    const HRESULT hr = Call(u"ConnectTo", FakeText(address));
    if (where.rfind("fail:", 0) == 0 && where.size() >= 9) {
      *reason = static_cast<LONG>((static_cast<unsigned>(where[5]) << 24) | (static_cast<unsigned>(where[6]) << 16) |
                                  (static_cast<unsigned>(where[7]) << 8) | static_cast<unsigned>(where[8]));
      return E_FAIL;
    }
    if (where == "broken") return E_FAIL;
    CComPtr<TFakeSwitcher> made = TFakeSwitcher::Make(where);
    {
      std::lock_guard lock(g_lastLock);
      g_last = made;
    }
    made.QueryInterface(switcher);
    return hr;
  }

  STDMETHOD(Fire)(LONG target, LONG index, LONG eventType, DOUBLE value, LONG flag, LONG threads) override {
    CComPtr<TFakeSwitcher> last;
    {
      std::lock_guard lock(g_lastLock);
      last = g_last;
    }
    if (!last) return E_UNEXPECTED;
    if (threads <= 0) threads = 1;
    std::vector<std::thread> pool;
    for (LONG t = 0; t < threads; ++t)
      pool.emplace_back([&] { last->Fire(target, index, eventType, value, flag); });
    for (auto& t : pool) t.join();
    return S_OK;
  }
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_CBMDSwitcherDiscovery, CFakeDiscovery)
