// The fake mixer and writer: the shell, settings and formats of CFakeObject. The mixer keeps its
// input streams (items named "stream:<id>") and a scene whose first top-level element ("scene")
// holds the layer elements ("element:<id>"); a StreamsAdd or ElementsAdd scripted to fail adds
// nothing. The writer keeps its target name, its configuration choices and their parameter sets,
// finds one running sender, and closes after a scripted time.
#include <chrono>
#include <cstdio>
#include <map>

#include "EngineFakes.h"
#include "FakeAttributes.h"
#include "FakeObject.h"
#include "FakePlugins.h"
#include "atlcom.h"

namespace {

// Numbers go into the journal with %g, so six significant digits are kept and trailing zeros
// dropped: 2.0 gives "2", 0.5 gives "0.5", 1234567 gives "1.23457e+06". The longest result is far
// below the 32 characters of the buffer.
std::u16string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return corvane::win::ToUtf16(text);
}

// An element of the scene: its attribute changes are recorded; the parent keeps its children.
class ATL_NO_VTABLE CFakeElement : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CFakeRecorder,
                                   public TFakeAttributes<IVxElement>,
                                   public IVxElements {
 public:
  // The recorder stands before TFakeAttributes in the base list, so it is fully constructed when
  // the reference to it is handed on. Keep that order if bases are added.
  CFakeElement() : CFakeRecorder(u"element"), TFakeAttributes(static_cast<CFakeRecorder&>(*this)) {}
  DECLARE_NOT_AGGREGATABLE(CFakeElement)
  BEGIN_COM_MAP(CFakeElement)
  COM_INTERFACE_ENTRY(IVxElement)
  COM_INTERFACE_ENTRY(IVxAttributes)
  COM_INTERFACE_ENTRY(IVxElements)
  END_COM_MAP()

  static CComPtr<IVxElement> Make(const std::u16string& name, CFakeElement* parent, const std::u16string& id) {
    // ATL's CreateInstance returns an object with a reference count of zero. The smart pointer
    // below takes the first reference, and from then on the object is freed by its last Release.
    CComObject<CFakeElement>* made = nullptr;
    CComObject<CFakeElement>::CreateInstance(&made);
    CComPtr<IVxElement> face(made);
    made->NameSet(name);
    // The back pointer is not counted. The parent's map already holds the child, so a counted
    // pointer here would form a cycle that keeps both alive.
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
  // An id that was not added, or was detached since, gives E_INVALIDARG with the result already
  // null. A hit gives the caller a reference of its own.
  STDMETHOD(ElementsGetByID)(BSTR id, IVxElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    std::lock_guard lock(m_lock);
    const auto found = m_children.find(FakeText(id));
    if (found == m_children.end()) return E_INVALIDARG;
    return found->second.CopyTo(element);
  }
  // The call is journalled before anything is made, because its result decides whether there is a
  // child at all. Id "a", type "img", props "x=1" and time 0.5 give the arguments "a,img,x=1,0.5".
  STDMETHOD(ElementsAdd)(BSTR id, BSTR type, BSTR props, IVxElement** element, DOUBLE t) override {
    if (element) *element = nullptr;
    const HRESULT hr =
        Call(u"ElementsAdd", FakeText(id) + u"," + FakeText(type) + u"," + FakeText(props) + u"," + Num(t));
    if (FAILED(hr)) return hr;
    CComPtr<IVxElement> child = Make(u"element:" + FakeText(id), this, FakeText(id));
    {
      std::lock_guard lock(m_lock);
      // Adding an id that is already present replaces the child in the map, so the count does not
      // grow.
      m_children[FakeText(id)] = child;
    }
    // CopyTo adds a reference for the caller, so the returned element stays valid after it is
    // detached from this parent. A caller that passes null still gets the child added.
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
  // The result is taken first and the child leaves its parent whatever that result is. The scene
  // element has no parent, so for it the call is a journal entry alone. No lock of this element is
  // held while the parent's lock is taken.
  STDMETHOD(ElementDetach)(DOUBLE t) override {
    const HRESULT hr = Call(u"ElementDetach", Num(t));
    if (m_parent) m_parent->Erase(m_id);
    return hr;
  }
  STDMETHOD(ElementAbsolutePosGet)(DOUBLE*, DOUBLE*, DOUBLE*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(ElementAbsolutePosSet)(DOUBLE, DOUBLE, DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ElementInfoGet)(BSTR, BSTR*) override { return E_NOTIMPL; }

 private:
  void Erase(const std::u16string& id) {
    // Declared before the lock so that it is destroyed after it: the reference taken from the map
    // is dropped once the mutex is free. If it is the last one, the child and its own children are
    // destroyed outside the parent's lock.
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
  // The key under which the parent's map holds this element, which ElementDetach passes to Erase.
  // It is set once, in Make.
  std::u16string m_id;
};

// Streams live in a map by id, and layers live below the single scene element made in the
// constructor. To reach a layer, a caller takes element 0 from the mixer and asks that element by
// id, since the mixer's own ElementsGetByID and ElementsAdd are not implemented.
class ATL_NO_VTABLE CFakeMixer : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<CFakeMixer, &CLSID_EngineFakeMixer>,
                                 public CFakeObject,
                                 public IVxStreams,
                                 public IVxElements,
                                 public CFakePlugins {
 public:
  CFakeMixer()
      : CFakeObject(u"mixer"),
        CFakePlugins(static_cast<CFakeRecorder&>(*this)),
        m_scene(CFakeElement::Make(u"scene", nullptr, u"scene")) {}
  DECLARE_NOT_AGGREGATABLE(CFakeMixer)
  BEGIN_COM_MAP(CFakeMixer)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxPlugins)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY(IVxStreams)
  COM_INTERFACE_ENTRY(IVxElements)
  END_COM_MAP()

  // ---- IVxStreams ----
  STDMETHOD(StreamsGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(StreamsGetByIndex)(LONG, BSTR*, IVxItem**) override { return E_NOTIMPL; }
  // Streams are found by id alone and no position is kept, so the index is reported as -1 even for
  // a stream that exists. An unknown id gives E_INVALIDARG and a null item.
  STDMETHOD(StreamsGet)(BSTR id, LONG* index, IVxItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (index) *index = -1;
    std::lock_guard lock(m_streamLock);
    const auto found = m_streams.find(FakeText(id));
    return found == m_streams.end() ? E_INVALIDARG : found->second.CopyTo(item);
  }
  // The source object is not kept; the journal just tells whether one was given. Id "s1" with no
  // object, path "a.mp4", params "loop=1" and time 0 gives "s1,none,a.mp4,loop=1,0".
  STDMETHOD(StreamsAdd)(BSTR id, IUnknown* object, BSTR path, BSTR params, IVxItem** item, DOUBLE t) override {
    if (item) *item = nullptr;
    const HRESULT hr = Call(u"StreamsAdd", FakeText(id) + (object ? u",object," : u",none,") + FakeText(path) + u"," +
                                               FakeText(params) + u"," + Num(t));
    if (FAILED(hr)) return hr;
    CComPtr<IVxItem> stream = FakeItemMake(u"stream:" + FakeText(id), FakeText(path));
    {
      std::lock_guard lock(m_streamLock);
      // A second add under the same id replaces the stored item, and the former one lives on only
      // through references held elsewhere.
      m_streams[FakeText(id)] = stream;
    }
    return item ? stream.CopyTo(item) : S_OK;
  }
  // The caller hands over an item, not an id, so the map is searched for it and the id found goes
  // into the journal. An item that is not in the map leaves the id empty: with time 0 the
  // arguments are ",0". The removal comes before the scripted result and does not depend on it.
  STDMETHOD(StreamsRemove)(IVxItem* item, DOUBLE t) override {
    std::u16string id;
    {
      std::lock_guard lock(m_streamLock);
      // IsEqualObject compares COM identity through IUnknown, so the item matches even when the
      // caller holds another interface pointer of the same object.
      for (auto it = m_streams.begin(); it != m_streams.end(); ++it)
        if (it->second.IsEqualObject(item)) {
          // The id is copied before the erase, which destroys the key, and the loop must end right
          // after it because the iterator is no longer valid.
          id = it->first;
          m_streams.erase(it);
          break;
        }
    }
    return Call(u"StreamsRemove", id + u"," + Num(t));
  }
  STDMETHOD(StreamsRemoveByIndex)(LONG, LONG, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(StreamsReorder)(IVxItem*, LONG, DOUBLE) override { return E_NOTIMPL; }
  // Only the call is recorded. No background item is made, so the item stays null even when the
  // result is success.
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
  // The scene is the one top-level element, in step with the count of 1 above; any other index
  // gives E_INVALIDARG.
  STDMETHOD(ElementsGetByIndex)(LONG index, IVxElement** element) override {
    if (!element) return E_POINTER;
    *element = nullptr;
    return index == 0 ? m_scene.CopyTo(element) : E_INVALIDARG;
  }
  STDMETHOD(ElementsGetByID)(BSTR, IVxElement**) override { return E_NOTIMPL; }
  STDMETHOD(ElementsAdd)(BSTR, BSTR, BSTR, IVxElement**, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(ElementsMediaAdd)() override { return E_NOTIMPL; }

 private:
  // Guards m_streams and is separate from the settings lock of CFakeObject. It is released before
  // each Call, so the recorder is never entered with it held.
  std::mutex m_streamLock;
  std::map<std::u16string, CComPtr<IVxItem>> m_streams;
  CComPtr<IVxElement> m_scene;
};

// A parameter set of the writer's configuration, named "<writer>:<type>".
class ATL_NO_VTABLE CFakeParamSet : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CFakeRecorder,
                                    public TFakeAttributes<IVxAttributes> {
 public:
  CFakeParamSet() : CFakeRecorder(u"params"), TFakeAttributes(static_cast<CFakeRecorder&>(*this)) {}
  DECLARE_NOT_AGGREGATABLE(CFakeParamSet)
  BEGIN_COM_MAP(CFakeParamSet)
  COM_INTERFACE_ENTRY(IVxAttributes)
  END_COM_MAP()

  static CComPtr<IVxAttributes> Make(const std::u16string& name, std::vector<TFakeParam> params) {
    CComObject<CFakeParamSet>* made = nullptr;
    CComObject<CFakeParamSet>::CreateInstance(&made);
    CComPtr<IVxAttributes> face(made);
    made->NameSet(name);
    made->Describe(std::move(params));
    return face;
  }
};

// The writer's lists: "format" mp4, mpegts, flv (with the parameter "extensions"); the codecs
// "format::video" libx264, mpeg2video and "format::audio" aac, mp2 (with "b" and "preset"). Any
// other node becomes a set with the same two parameters once it is chosen. Nothing is chosen at
// first. A sender named "main-out" is running. After ObjectClose the state is closed once the
// time of the property fake::close_ms (0 by default) has passed.
class ATL_NO_VTABLE CFakeWriter : public CComObjectRootEx<CComMultiThreadModel>,
                                  public CComCoClass<CFakeWriter, &CLSID_EngineFakeWriter>,
                                  public CFakeObject,
                                  public IVxWriter,
                                  public TFakeAttributes<IVzAdivod>,
                                  public IVxSenders,
                                  public CFakePlugins {
 public:
  // Both helper bases receive the recorder inside CFakeObject. That base comes first in the base
  // list, so the recorder exists by the time they take the reference.
  CFakeWriter()
      : CFakeObject(u"writer"),
        TFakeAttributes(static_cast<CFakeRecorder&>(*this)),
        CFakePlugins(static_cast<CFakeRecorder&>(*this)) {}
  DECLARE_NOT_AGGREGATABLE(CFakeWriter)
  BEGIN_COM_MAP(CFakeWriter)
  COM_INTERFACE_ENTRY(IVxWriter)
  COM_INTERFACE_ENTRY(IVxPlugins)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY(IVzAdivod)
  COM_INTERFACE_ENTRY(IVxSenders)
  END_COM_MAP()

  // ---- IVxObject: the closing time ----
  STDMETHOD(ObjectStart)(IUnknown* source) override {
    {
      std::lock_guard lock(m_writerLock);
      m_running = true;
    }
    return Call(u"ObjectStart", source ? u"source" : u"none");
  }
  STDMETHOD(ObjectClose)() override {
    // The setting is read before m_writerLock is taken, because Prop takes the settings lock and
    // the two are kept from nesting. It has to be set before the close; a later change does not
    // move the closing time.
    const std::u16string ms = Prop(u"fake::close_ms");
    {
      std::lock_guard lock(m_writerLock);
      // With "250" the state stays running for 250 ms from here and is closed afterwards; without
      // the setting the next query already reports closed. The steady clock keeps the wait
      // independent of changes to the system time.
      m_closedAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms.empty() ? 0 : std::stol(corvane::win::ToUtf8(ms)));
      m_closing = true;
    }
    return Call(u"ObjectClose");
  }
  // No timer or thread ends the closing: each query compares the clock with m_closedAt. A close
  // takes precedence over m_running, and the fake::state setting of the base is not consulted
  // here.
  STDMETHOD(ObjectStateGet)(eVxState* state) override {
    if (!state) return E_POINTER;
    std::lock_guard lock(m_writerLock);
    if (m_closing) *state = std::chrono::steady_clock::now() >= m_closedAt ? eVxS_Closed : eVxS_Running;
    else *state = m_running ? eVxS_Running : eVxS_Stopped;
    return S_OK;
  }

  // ---- IVxWriter ----
  STDMETHOD(WriterNameSet)(BSTR name, BSTR props) override {
    {
      // The target is kept apart from the object's own name, which ObjectNameSet changes. It is
      // stored before the scripted result is known, so WriterNameGet returns it even after a
      // failure.
      std::lock_guard lock(m_writerLock);
      m_target = FakeText(name);
    }
    return Call(u"WriterNameSet", FakeText(name) + u"," + FakeText(props));
  }
  STDMETHOD(WriterNameGet)(BSTR* name) override {
    if (!name) return E_POINTER;
    std::lock_guard lock(m_writerLock);
    *name = SysAllocString(m_target.c_str());
    return S_OK;
  }
  STDMETHOD(WriterSkip)(DOUBLE) override { return E_NOTIMPL; }

  // ---- IVzAdivod ----
  STDMETHOD(ConfigTypesGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(ConfigTypesGetByIndex)(LONG, BSTR*) override { return E_NOTIMPL; }
  // A type without a list counts as zero entries and is not an error.
  STDMETHOD(ConfigGetCount)(BSTR type, LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(Names(FakeText(type)).size());
    return S_OK;
  }
  // Valid indexes run from 0 to the count less one: for "format" 0 to 2, while 3 gives
  // E_INVALIDARG and leaves the name untouched.
  STDMETHOD(ConfigGetByIndex)(BSTR type, LONG index, BSTR* name) override {
    const auto& names = Names(FakeText(type));
    if (index < 0 || index >= static_cast<LONG>(names.size())) return E_INVALIDARG;
    if (name) *name = SysAllocString(names[static_cast<size_t>(index)].c_str());
    return S_OK;
  }
  // The name is not checked against the lists, so a test can choose one they lack. The choice is
  // made before the scripted result is taken: even on a failure it stands and the caller receives
  // its set.
  STDMETHOD(ConfigSet)(BSTR type, BSTR name, IVxAttributes** set) override {
    if (set) *set = nullptr;
    const std::u16string kind = FakeText(type);
    CComPtr<IVxAttributes> params = Choose(kind, FakeText(name));
    const HRESULT hr = Call(u"ConfigSet", kind + u"," + FakeText(name));
    if (set) params.CopyTo(set);
    return hr;
  }
  // A type with nothing chosen is a success with an empty name and a null set. Otherwise the set
  // is the very object ConfigSet handed out, so changes made through one pointer show through the
  // other.
  STDMETHOD(ConfigGet)(BSTR type, BSTR* name, IVxAttributes** set) override {
    if (set) *set = nullptr;
    std::lock_guard lock(m_writerLock);
    const auto found = m_choices.find(FakeText(type));
    if (name) *name = SysAllocString(found == m_choices.end() ? u"" : found->second.name.c_str());
    if (found != m_choices.end() && set) found->second.params.CopyTo(set);
    return S_OK;
  }
  STDMETHOD(ConfigShowProps)(BSTR, BSTR, LONGLONG) override { return E_NOTIMPL; }
  // Only the format of the line is chosen, as the writer chooses a format it has.
  STDMETHOD(ConfigSetAll)(BSTR line) override {
    const std::u16string text = FakeText(line);
    for (size_t at = 0; at < text.size();) {
      // For the last pair find returns npos, which min turns into the end of the text. "a=1
      // format=flv" has 14 characters: the pairs are 0 to 3 and 4 to 14, then the position becomes
      // 15 and the loop ends.
      const size_t end = std::min(text.find(u' ', at), text.size());
      const std::u16string pair = text.substr(at, end - at);
      // The prefix is seven characters, so substr(7) is the bare name, "flv" for "format=flv". A
      // pair such as "format::video=libx264" fails the prefix test and is passed over, as is the
      // empty pair between two spaces.
      if (pair.starts_with(u"format=") && pair.find(u"::") == std::u16string::npos) Choose(u"format", pair.substr(7));
      at = end + 1;
    }
    return Call(u"ConfigSetAll", text);
  }
  STDMETHOD(ConfigGetAll)(LONG line, BSTR* text) override {
    if (!text) return E_POINTER;
    std::u16string all;
    {
      std::lock_guard lock(m_writerLock);
      // The map sorts by type, so the order does not depend on the order of the choices: mp4 and
      // libx264 give "format=mp4 format::video=libx264". A `line` of zero asks for the other form,
      // a fixed text without the choices.
      for (const auto& [type, choice] : m_choices) all += (all.empty() ? u"" : u" ") + type + u"=" + choice.name;
    }
    *text = SysAllocString(line ? all.c_str() : u"<config/>");
    return S_OK;
  }

  // ---- IVxSenders ----
  STDMETHOD(SendersGetCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(SendersGetByIndex)(LONG, BSTR*, VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(SendersGet)(BSTR name, IUnknown** sender) override {
    if (!sender) return E_POINTER;
    *sender = nullptr;
    // Recorded before the name is checked, so a search for an unknown sender shows in the journal
    // too. For such a name E_INVALIDARG wins over a scripted result.
    const HRESULT hr = Call(u"SendersGet", FakeText(name));
    if (FakeText(name) != u"main-out") return E_INVALIDARG;
    CComPtr<IVxItem> found = FakeItemMake(u"sender:main-out", u"main-out");
    return SUCCEEDED(hr) ? found.QueryInterface(sender) : hr;
  }

 private:
  static const std::vector<std::u16string>& Names(const std::u16string& type) {
    static const std::map<std::u16string, std::vector<std::u16string>> lists = {
        {u"format", {u"mp4", u"mpegts", u"flv"}},
        {u"format::video", {u"libx264", u"mpeg2video"}},
        {u"format::audio", {u"aac", u"mp2"}},
    };
    // Static so that an unknown type can also return a reference that outlives the call;
    // ConfigGetByIndex keeps the reference while it reads the entry.
    static const std::vector<std::u16string> none;
    const auto found = lists.find(type);
    return found == lists.end() ? none : found->second;
  }
  static std::vector<TFakeParam> Described(const std::u16string& type) {
    if (type == u"format") return {{u"extensions", u"File extensions", u"string", u"mp4,m4v", u""}};
    return {{u"b", u"Bit rate (bits/s)", u"string", u"1M", u""},
            {u"preset", u"Encoder preset", u"string", u"a b=c", u"fast|slow"}};
  }

  // Makes `name` the choice of `type`, with a parameter set of its own.
  CComPtr<IVxAttributes> Choose(const std::u16string& type, const std::u16string& name) {
    // The set is named after the writer's name at this moment: for a writer named "out" the video
    // codec's set is "out:format::video", and renaming the writer later leaves it unchanged.
    CComPtr<IVxAttributes> params = CFakeParamSet::Make(Name() + u":" + type, Described(type));
    std::lock_guard lock(m_writerLock);
    // Choosing the same type again replaces name and set together. Parameters set on the former
    // set do not carry over.
    m_choices[type] = {name, params};
    return params;
  }

  struct TChoice {
    std::u16string name;
    CComPtr<IVxAttributes> params;
  };
  // Guards the target, the choices and the state fields below. It is not recursive, so Choose must
  // be called without it, and it is released before each Call.
  std::mutex m_writerLock;
  std::u16string m_target;
  std::map<std::u16string, TChoice> m_choices;
  bool m_running = false;
  bool m_closing = false;
  // Has a meaning only once m_closing is true.
  std::chrono::steady_clock::time_point m_closedAt;
};

}  // namespace

// Enters the class in ATL's object map, through which the module's class factory creates it by its
// class id.
OBJECT_ENTRY_AUTO(CLSID_EngineFakeMixer, CFakeMixer)
OBJECT_ENTRY_AUTO(CLSID_EngineFakeWriter, CFakeWriter)
