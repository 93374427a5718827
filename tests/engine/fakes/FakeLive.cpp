// The fake live source: a recording stand-in with device lists per type, the chosen device of
// each type, settings and a state. Its lists:
//   video           "<None>", "Camera 1", "Camera 2"
//   video::line-in  "SDI", "HDMI"
//   audio           "<No Audio>", "<From Video>"
//   ext_audio       "<No External Audio>", "Mic 1", "Mic 2"
// Its shell, settings and formats are those of CFakeObject, so a test sets the statistics it
// reports as properties. Started on a source, it takes the source's frames as a live source does
// (it becomes the receiver of the source's packer side) and drops them; a start without a source
// or a close lets the source go.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "EngineFakes.h"
#include "FakeObject.h"
#include "TypeLib/Internal.h"
#include "atlcom.h"
#include "win/utf.h"

namespace {


const std::vector<std::u16string>& DeviceList(const std::u16string& type) {
  static const std::map<std::u16string, std::vector<std::u16string>> lists = {
      {u"video", {u"<None>", u"Camera 1", u"Camera 2"}},
      {u"video::line-in", {u"SDI", u"HDMI"}},
      {u"audio", {u"<No Audio>", u"<From Video>"}},
      {u"ext_audio", {u"<No External Audio>", u"Mic 1", u"Mic 2"}},
  };
  static const std::vector<std::u16string> none;
  const auto found = lists.find(type);
  return found == lists.end() ? none : found->second;
}

class ATL_NO_VTABLE CFakeLive : public CComObjectRootEx<CComMultiThreadModel>,
                                public CComCoClass<CFakeLive, &CLSID_EngineFakeLive>,
                                public CFakeObject,
                                public IVxDevice,
                                public IVxReceiver_I {
 public:
  CFakeLive() : CFakeObject(u"live") {}
  DECLARE_NOT_AGGREGATABLE(CFakeLive)
  BEGIN_COM_MAP(CFakeLive)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY(IVxDevice)
  COM_INTERFACE_ENTRY(IVxReceiver_I)
  END_COM_MAP()

  void FinalRelease() {
    if (m_source) m_source->Release();
    m_source = nullptr;
  }

  // ---- IVxObject: the source whose frames it takes ----
  STDMETHOD(ObjectStart)(IUnknown* source) override {
    SourceSet(source);
    return CFakeObject::ObjectStart(source);
  }
  STDMETHOD(ObjectClose)() override {
    SourceSet(nullptr);
    return CFakeObject::ObjectClose();
  }

  // ---- IVxReceiver_I: frames are taken and dropped ----
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override { return S_OK; }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }

  // ---- IVxDevice ----
  STDMETHOD(DeviceGetCount)(LONG, BSTR type, LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(DeviceList(FakeText(type)).size());
    return S_OK;
  }
  STDMETHOD(DeviceGetByIndex)(LONG, BSTR type, LONG index, BSTR* name, BSTR* description) override {
    const auto& list = DeviceList(FakeText(type));
    if (index < 0 || index >= static_cast<LONG>(list.size())) return E_INVALIDARG;
    if (name) *name = SysAllocString(list[static_cast<size_t>(index)].c_str());
    if (description) *description = SysAllocString(u"");
    return S_OK;
  }
  STDMETHOD(DeviceSet)(BSTR type, BSTR name, BSTR param) override {
    {
      std::lock_guard lock(m_lock);
      m_devices[FakeText(type)] = FakeText(name);
    }
    return Call(u"DeviceSet", FakeText(type) + u"," + FakeText(name) + u"," + FakeText(param));
  }
  STDMETHOD(DeviceGet)(BSTR type, BSTR* name, BSTR* param, LONG* index) override {
    std::u16string chosen;
    {
      std::lock_guard lock(m_lock);
      const auto found = m_devices.find(FakeText(type));
      if (found != m_devices.end()) chosen = found->second;
    }
    if (name) *name = SysAllocString(chosen.c_str());
    if (param) *param = SysAllocString(u"");
    if (index) *index = -1;
    return S_OK;
  }
  STDMETHOD(DeviceShowProps)(BSTR, BSTR, LONGLONG) override { return E_NOTIMPL; }

 private:
  // Detaches from the former source's packer side and attaches to the new one's; the source is
  // held until the next start or the close, which break the pair's references.
  void SourceSet(IUnknown* source) {
    CComPtr<IVxObject_I> former;
    {
      std::lock_guard lock(m_lock);
      former.Attach(m_source);
      m_source = nullptr;
    }
    if (former) former->SetInterface(nullptr, 0);
    former.Release();
    CComQIPtr<IVxObject_I> side(source);
    if (!side) return;
    side->SetInterface(static_cast<IVxReceiver_I*>(this), 0);
    std::lock_guard lock(m_lock);
    m_source = side.Detach();
  }

  std::map<std::u16string, std::u16string> m_devices;
  IVxObject_I* m_source = nullptr;  // counted while attached
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_EngineFakeLive, CFakeLive)
