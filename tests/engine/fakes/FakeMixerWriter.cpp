// The fake mixer and writer: the shell, settings and formats of CFakeObject. The mixer keeps its
// input streams (items named "stream:<id>") and a scene whose first top-level element ("scene")
// holds the layer elements ("element:<id>"); a StreamsAdd or ElementsAdd scripted to fail adds
// nothing. The writer also records its target name and answers it back.
#include <cstdio>
#include <map>

#include "EngineFakes.h"
#include "FakeObject.h"
#include "atlcom.h"

namespace {

std::u16string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return corvane::win::ToUtf16(text);
}

// An element of the scene: its attribute changes are recorded; the parent keeps its children.
class ATL_NO_VTABLE CFakeElement : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CFakeRecorder,
                                   public IVxElement,
                                   public IVxElements {
 public:
  CFakeElement() : CFakeRecorder(u"element") {}
  DECLARE_NOT_AGGREGATABLE(CFakeElement)
  BEGIN_COM_MAP(CFakeElement)
  COM_INTERFACE_ENTRY(IVxElement)
  COM_INTERFACE_ENTRY(IVxAttributes)
  COM_INTERFACE_ENTRY(IVxElements)
  END_COM_MAP()

  static CComPtr<IVxElement> Make(const std::u16string& name, CFakeElement* parent, const std::u16string& id) {
    CComObject<CFakeElement>* made = nullptr;
    CComObject<CFakeElement>::CreateInstance(&made);
    CComPtr<IVxElement> face(made);
    made->NameSet(name);
    made->m_parent = parent;
    made->m_id = id;
    return face;
  }

  // ---- IVxElements ----
  STDMETHOD(ElementsGetCount)(LONG* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(m_lock);
    *count = static_cast<LONG>(m_children.size());
    return S_OK;
  }
  STDMETHOD(ElementsGetByIndex)(LONG, IVxElement**) override { return E_NOTIMPL; }
  STDMETHOD(ElementsGetByID)(BSTR id, IVxElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    std::lock_guard lock(m_lock);
    const auto found = m_children.find(FakeText(id));
    if (found == m_children.end()) return E_INVALIDARG;
    return found->second.CopyTo(element);
  }
  STDMETHOD(ElementsAdd)(BSTR id, BSTR type, BSTR props, IVxElement** element, DOUBLE t) override {
    if (element) *element = nullptr;
    const HRESULT hr =
        Call(u"ElementsAdd", FakeText(id) + u"," + FakeText(type) + u"," + FakeText(props) + u"," + Num(t));
    if (FAILED(hr)) return hr;
    CComPtr<IVxElement> child = Make(u"element:" + FakeText(id), this, FakeText(id));
    {
      std::lock_guard lock(m_lock);
      m_children[FakeText(id)] = child;
    }
    return element ? child.CopyTo(element) : S_OK;
  }
  STDMETHOD(ElementsMediaAdd)() override { return E_NOTIMPL; }

  // ---- IVxElement ----
  STDMETHOD(ElementParentGet)(IVxElement**) override { return E_NOTIMPL; }
  STDMETHOD(ElementParentSet)(IVxElement*) override { return E_NOTIMPL; }
  STDMETHOD(ElementBoolSet)(BSTR, LONG, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ElementDoubleSet)(BSTR, DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ElementStringSet)(BSTR name, BSTR value, DOUBLE t) override {
    return Call(u"ElementStringSet", FakeText(name) + u"," + FakeText(value) + u"," + Num(t));
  }
  STDMETHOD(ElementMultipleSet)(BSTR list, DOUBLE t) override {
    return Call(u"ElementMultipleSet", FakeText(list) + u"," + Num(t));
  }
  STDMETHOD(ElementSet)(BSTR, BSTR, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ElementMediaSet)() override { return E_NOTIMPL; }
  STDMETHOD(ElementTypeGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ElementGet)(BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ElementReorder)(LONG) override { return E_NOTIMPL; }
  STDMETHOD(ElementInvoke)(BSTR, BSTR, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ElementDetach)(DOUBLE t) override {
    const HRESULT hr = Call(u"ElementDetach", Num(t));
    if (m_parent) m_parent->Erase(m_id);
    return hr;
  }
  STDMETHOD(ElementAbsolutePosGet)(DOUBLE*, DOUBLE*, DOUBLE*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(ElementAbsolutePosSet)(DOUBLE, DOUBLE, DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ElementInfoGet)(BSTR, BSTR*) override { return E_NOTIMPL; }

  // ---- IVxAttributes ----
  STDMETHOD(AttributesGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesGetByIndex)(LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(AttributesRemoveAll)() override { return E_NOTIMPL; }
  STDMETHOD(AttributesStringSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(AttributesBoolSet)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(AttributesIntSet)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(AttributesDoubleSet)(BSTR, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(AttributesHave)(BSTR, LONG*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesStringGet)(BSTR, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesIntGet)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesBoolGet)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesDoubleGet)(BSTR, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesMultipleSet)(BSTR, eVxUpdateType) override { return E_NOTIMPL; }
  STDMETHOD(AttributesSave)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesClone)(IVxAttributes**) override { return E_NOTIMPL; }
  STDMETHOD(AttributesSet)(IVxAttributes*, eVxUpdateType) override { return E_NOTIMPL; }
  STDMETHOD(AttributesInfoGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesInfoGetByIndex)(LONG, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesInfoGet)(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesValuesInfoGet)(BSTR, BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }

 private:
  void Erase(const std::u16string& id) {
    CComPtr<IVxElement> gone;
    std::lock_guard lock(m_lock);
    const auto found = m_children.find(id);
    if (found == m_children.end()) return;
    gone = found->second;
    m_children.erase(found);
  }

  std::mutex m_lock;
  std::map<std::u16string, CComPtr<IVxElement>> m_children;
  CFakeElement* m_parent = nullptr;  // the parent outlives its children: the mixer holds it
  std::u16string m_id;
};

class ATL_NO_VTABLE CFakeMixer : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<CFakeMixer, &CLSID_EngineFakeMixer>,
                                 public CFakeObject,
                                 public IVxStreams,
                                 public IVxElements {
 public:
  CFakeMixer() : CFakeObject(u"mixer"), m_scene(CFakeElement::Make(u"scene", nullptr, u"scene")) {}
  DECLARE_NOT_AGGREGATABLE(CFakeMixer)
  BEGIN_COM_MAP(CFakeMixer)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY(IVxStreams)
  COM_INTERFACE_ENTRY(IVxElements)
  END_COM_MAP()

  // ---- IVxStreams ----
  STDMETHOD(StreamsGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(StreamsGetByIndex)(LONG, BSTR*, IVxItem**) override { return E_NOTIMPL; }
  STDMETHOD(StreamsGet)(BSTR id, LONG* index, IVxItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index) *index = -1;
    std::lock_guard lock(m_streamLock);
    const auto found = m_streams.find(FakeText(id));
    return found == m_streams.end() ? E_INVALIDARG : found->second.CopyTo(item);
  }
  STDMETHOD(StreamsAdd)(BSTR id, IUnknown* object, BSTR path, BSTR params, IVxItem** item, DOUBLE t) override {
    if (item) *item = nullptr;
    const HRESULT hr = Call(u"StreamsAdd", FakeText(id) + (object ? u",object," : u",none,") + FakeText(path) + u"," +
                                               FakeText(params) + u"," + Num(t));
    if (FAILED(hr)) return hr;
    CComPtr<IVxItem> stream = FakeItemMake(u"stream:" + FakeText(id), FakeText(path));
    {
      std::lock_guard lock(m_streamLock);
      m_streams[FakeText(id)] = stream;
    }
    return item ? stream.CopyTo(item) : S_OK;
  }
  STDMETHOD(StreamsRemove)(IVxItem* item, DOUBLE t) override {
    std::u16string id;
    {
      std::lock_guard lock(m_streamLock);
      for (auto it = m_streams.begin(); it != m_streams.end(); ++it)
        if (it->second.IsEqualObject(item)) {
          id = it->first;
          m_streams.erase(it);
          break;
        }
    }
    return Call(u"StreamsRemove", id + u"," + Num(t));
  }
  STDMETHOD(StreamsRemoveByIndex)(LONG, LONG, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(StreamsReorder)(IVxItem*, LONG, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(StreamsBackgroundSet)(IUnknown* object, BSTR path, BSTR params, IVxItem** item, DOUBLE t) override {
    if (item) *item = nullptr;
    return Call(u"StreamsBackgroundSet",
                (object ? u"object," : u"none,") + FakeText(path) + u"," + FakeText(params) + u"," + Num(t));
  }
  STDMETHOD(StreamsBackgroundGet)(BSTR*, IVxItem**) override { return E_NOTIMPL; }

  // ---- IVxElements: the top-level elements of the scene ----
  STDMETHOD(ElementsGetCount)(LONG* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHOD(ElementsGetByIndex)(LONG index, IVxElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    return index == 0 ? m_scene.CopyTo(element) : E_INVALIDARG;
  }
  STDMETHOD(ElementsGetByID)(BSTR, IVxElement**) override { return E_NOTIMPL; }
  STDMETHOD(ElementsAdd)(BSTR, BSTR, BSTR, IVxElement**, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ElementsMediaAdd)() override { return E_NOTIMPL; }

 private:
  std::mutex m_streamLock;
  std::map<std::u16string, CComPtr<IVxItem>> m_streams;
  CComPtr<IVxElement> m_scene;
};

class ATL_NO_VTABLE CFakeWriter : public CComObjectRootEx<CComMultiThreadModel>,
                                  public CComCoClass<CFakeWriter, &CLSID_EngineFakeWriter>,
                                  public CFakeObject,
                                  public IVxWriter {
 public:
  CFakeWriter() : CFakeObject(u"writer") {}
  DECLARE_NOT_AGGREGATABLE(CFakeWriter)
  BEGIN_COM_MAP(CFakeWriter)
  COM_INTERFACE_ENTRY(IVxWriter)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  END_COM_MAP()

  STDMETHOD(WriterNameSet)(BSTR name, BSTR props) override {
    {
      std::lock_guard lock(m_lock);
      m_target = FakeText(name);
    }
    return Call(u"WriterNameSet", FakeText(name) + u"," + FakeText(props));
  }
  STDMETHOD(WriterNameGet)(BSTR* name) override {
    if (!name) return E_POINTER;
    std::lock_guard lock(m_lock);
    *name = SysAllocString(m_target.c_str());
    return S_OK;
  }
  STDMETHOD(WriterSkip)(DOUBLE) override { return E_NOTIMPL; }

 private:
  std::u16string m_target;
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_EngineFakeMixer, CFakeMixer)
OBJECT_ENTRY_AUTO(CLSID_EngineFakeWriter, CFakeWriter)
