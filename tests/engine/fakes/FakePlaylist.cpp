// The fake playlist, its items and the fake file object: recording stand-ins with a working state
// (stopped, paused, running from the transport calls), an item list, positions, properties and a
// fixed list of conversion formats. Scripts beyond the journal's results and delays go through
// properties named "fake::...":
//   fake::state        the state FileStateGet reports from now on (a number)
//   fake::pos          the time in the current item that PlaylistPosGet reports
//   fake::switch       "1": the next PlaylistPosGet answers, then the playlist moves on one item
//   fake::frame        "1": ObjectFrameGet gives a 64 x 32 picture of the frame factory
// An item gets its in and out points, duration, video tracks and state from the parameter text of
// PlaylistAdd ("in=5 out=20 duration=60 video_tracks=0"); a path holding "error" opens in the
// error state. The command "frames" ("n=3 read=SCTE-35") fires n factory frames at the
// callback and journals what each frame then holds under the name read; "event" ("switch to")
// fires an event.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "EngineFakes.h"
#include "FakePlugins.h"
#include "FakeFormat.h"
#include "FakeRecorder.h"
#include "TypeLib/Quorvel.h"
#include "atlcom.h"
#include "win/utf.h"

namespace {

using corvane::win::ToUtf16;
using corvane::win::ToUtf8;

// The %g format keeps six significant digits and drops trailing zeros, so 5.0 is journaled as "5"
// and 0.25 as "0.25".
std::u16string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return ToUtf16(text);
}

// A factory frame: 64 x 32 top-down RGB32, blue to red from left to right, green rows downwards.
CComPtr<IUnknown> FactoryFrame(LONGLONG time) {
  CComPtr<IQvFactory> factory;
  // Without the factory there is no frame: ObjectFrameGet then returns its journal result, and the
  // "frames" command passes null to the callback and journals an empty value.
  if (FAILED(CoCreateInstance(CLSID_QvFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IQvFactory),
                              reinterpret_cast<void**>(&factory))))
    return nullptr;
  std::vector<BYTE> pixels(64 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      BYTE* p = &pixels[(y * 64 + x) * 4];
      // The bytes run blue, green, red, alpha. The factors keep each value within a byte: x = 63
      // gives blue 3 and red 252, and y = 31 gives green 248, so a pixel's colour tells its column
      // and row.
      p[0] = static_cast<BYTE>(255 - 4 * x), p[1] = static_cast<BYTE>(8 * y), p[2] = static_cast<BYTE>(4 * x), p[3] = 255;
    }
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_RGB32;
  props.vidProps.nWidth = 64;
  // The negative height declares the rows top-down, matching the loop above, which writes row 0
  // first.
  props.vidProps.nHeight = -32;
  props.vidProps.dblRate = 25;
  props.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> frame;
  CComBSTR options;
  factory->QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(pixels.data())), 0, 0,
                                &frame, options);
  CComQIPtr<IQvFrame> qv(frame);
  if (qv) {
    VX_TIME t{};
    t.rtStartTime = time;
    // The length equals the step between frames in ObjectCommandExecute, so consecutive frames
    // abut: the first runs from 400000 to 800000 and the second starts at 800000.
    t.rtEndTime = time + 400000;
    qv->QvTimeSet(&t);
  }
  return frame;
}

// "a=1 b=2": the value of a key, empty when absent.
std::u16string ParamOf(std::u16string_view params, std::u16string_view key) {
  size_t pos = 0;
  // Walks the space-separated parts. For key "out" in "in=5 out=20", the part "in=5" ends at 4,
  // the search resumes at 5, and "20" is returned. After the last part pos becomes size + 1, which
  // ends the loop. A value cannot contain a space, and the first of two equal keys wins.
  while (pos <= params.size()) {
    size_t end = params.find(u' ', pos);
    if (end == std::u16string_view::npos) end = params.size();
    const std::u16string_view part = params.substr(pos, end - pos);
    // The key must be followed directly by '=', so "in" does not match "index=3". "in=" matches
    // and yields an empty value, the same answer as for an absent key.
    if (part.size() > key.size() && part.substr(0, key.size()) == key && part[key.size()] == u'=')
      return std::u16string(part.substr(key.size() + 1));
    pos = end + 1;
  }
  return {};
}
// Gives def for empty text and for text std::stod rejects by throwing, whether not numeric or out
// of range. A leading number is enough: "12abc" gives 12.
double NumberOf(std::u16string_view text, double def = 0) {
  if (text.empty()) return def;
  try {
    return std::stod(ToUtf8(text));
  } catch (...) {
    return def;
  }
}

// What the playlist, its items and the file share: shell, settings, formats and transport, on
// the file face `FileFace` (IVxFile, or IVxItem for an item).
template <class FileFace>
class ATL_NO_VTABLE CFakeShell : public CFakeRecorder, public FileFace, public IVxObject, public IVxProps, public CFakeFormat {
 public:
  // CFakeRecorder is the first base and so is already constructed when CFakeFormat receives the
  // reference to it. Keep that order in the base list.
  explicit CFakeShell(std::u16string_view className) : CFakeRecorder(className), CFakeFormat(static_cast<CFakeRecorder&>(*this)) {}

  // ---- IVxObject ----
  STDMETHOD(ObjectNameSet)(BSTR name) override {
    // The call is journaled before the rename, so its line, and any scripted answer looked up by
    // object name, use the old name.
    const HRESULT hr = Call(u"ObjectNameSet", FakeText(name));
    NameSet(FakeText(name));
    return hr;
  }
  STDMETHOD(ObjectNameGet)(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(Name().c_str());
    return S_OK;
  }
  STDMETHOD(ObjectStart)(IUnknown* source) override { return Call(u"ObjectStart", source ? u"source" : u"none"); }
  STDMETHOD(ObjectClose)() override {
    const HRESULT hr = Call(u"ObjectClose");
    // The lock is taken only after Call, which can sleep for a scripted delay; other threads can
    // still read the state meanwhile. Once closed, the object ignores transport calls (see
    // Transport) until Open gives it a new state.
    std::lock_guard lock(m_stateLock);
    m_state = eVxS_Closed;
    return hr;
  }
  STDMETHOD(ObjectStateGet)(eVxState* state) override {
    if (!state) return E_POINTER;
    *state = State();
    return S_OK;
  }
  STDMETHOD(ObjectCallbackSet)(IVxCallback* callback, LONGLONG user) override {
    {
      // Callback and cookie change together under the lock, so ObjectCommandExecute cannot pair a
      // new callback with an old cookie. The block ends before Call, which may sleep.
      std::lock_guard lock(m_stateLock);
      m_callback = callback;
      m_cookie = user;
    }
    return Call(u"ObjectCallbackSet", (callback ? u"sink," : u"none,") + ToUtf16(std::to_string(user)));
  }
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  // Drives the registered callback from a test. The command itself is not journaled; without a
  // callback it fails with E_UNEXPECTED. Any command other than "event" takes the frames path.
  STDMETHOD(ObjectCommandExecute)(BSTR command, BSTR param, IUnknown*, BSTR*) override {
    const std::u16string what = FakeText(command), params = FakeText(param);
    CComPtr<IVxCallback> callback;
    LONGLONG cookie = 0;
    {
      // Copies the callback with its own reference and then releases the lock. The callback may
      // therefore call back into this object, or replace itself, without a deadlock or losing the
      // object in use.
      std::lock_guard lock(m_stateLock);
      callback = m_callback;
      cookie = m_cookie;
    }
    if (!callback) return E_UNEXPECTED;
    CComBSTR channel(Name().c_str());
    if (what == u"event") {
      // Splits at the first space only: "switch to" sends name "switch" and value "to". Without a
      // space the whole text is the name and the value is empty.
      const size_t space = params.find(u' ');
      CComBSTR name(params.substr(0, space).c_str());
      CComBSTR value(space == std::u16string::npos ? u"" : params.substr(space + 1).c_str());
      return callback->OnEvent(cookie, channel, name, value, nullptr);
    }
    // A missing n means one frame. With n=3 the frames start at 400000, 800000 and 1200000, and
    // the journal numbers them 0, 1 and 2.
    const int n = static_cast<int>(NumberOf(ParamOf(params, u"n"), 1));
    const std::u16string read = ParamOf(params, u"read");
    for (int i = 0; i < n; ++i) {
      CComPtr<IUnknown> frame = FactoryFrame(400000LL * (i + 1));
      callback->OnFrame(cookie, channel, frame);
      CComQIPtr<IQvFrame> qv(frame);
      CComBSTR value;
      CComBSTR key(read.c_str());
      // Read after OnFrame has returned, so the journal shows what the callback left in the frame.
      // The value stays empty when no read key was given.
      if (qv && !read.empty()) qv->QvStrGet(key, &value);
      fake_journal::Record(Name() + u".frame(" + ToUtf16(std::to_string(i)) + u"," + FakeText(value) + u")");
    }
    return S_OK;
  }
  STDMETHOD(ObjectVirtualSourceCreate)(LONG, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(ObjectFrameGet)(IVxFrame** frame, BSTR) override {
    if (!frame) return E_POINTER;
    *frame = nullptr;
    const HRESULT hr = Call(u"ObjectFrameGet");
    // Without the fake::frame script there is no picture: the caller gets S_FALSE and a null
    // frame, whatever result the journal scripted for this call.
    if (Prop(u"fake::frame") != u"1") return S_FALSE;
    CComPtr<IUnknown> made = FactoryFrame(0);
    return made ? made->QueryInterface(__uuidof(IVxFrame), reinterpret_cast<void**>(frame)) : hr;
  }
  STDMETHOD(ObjectGetInternal)(BSTR, IUnknown**) override { return E_NOTIMPL; }

  // ---- IVxProps ----
  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    const HRESULT hr = Call(u"PropsSet", FakeText(name) + u"," + FakeText(value));
    // Stored whatever result is scripted. This is also how the "fake::..." scripts arrive, since
    // State, ObjectFrameGet and PlaylistPosGet read the same map.
    PropSet(FakeText(name), FakeText(value));
    return hr;
  }
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    // An unknown property is not an error: it reads as an empty string with S_OK.
    if (!value) return E_POINTER;
    *value = SysAllocString(Prop(FakeText(name)).c_str());
    return S_OK;
  }
  STDMETHOD(PropsGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsGetByIndex)(BSTR, LONG, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PropsInfoGet)(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetByIndex)(BSTR, LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionSetByIndex)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGet)(BSTR, LONG*, BSTR*, BSTR*) override { return E_NOTIMPL; }

  // ---- IVxFile ----
  STDMETHOD(FileNameSet)(BSTR path, BSTR param) override {
    const std::u16string file = FakeText(path), params = FakeText(param);
    const HRESULT hr = Call(u"FileNameSet", file + u"," + params);
    // A scripted failure leaves the state, the points and the properties of the previous media as
    // they were.
    if (FAILED(hr)) return hr;
    Open(file, params);
    return hr;
  }
  STDMETHOD(FileNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSet)(DOUBLE in, DOUBLE out) override {
    {
      std::lock_guard lock(m_stateLock);
      m_in = in, m_out = out;
    }
    return Call(u"FileInOutSet", Num(in) + u"," + Num(out));
  }
  STDMETHOD(FileInOutGet)(DOUBLE* in, DOUBLE* out, DOUBLE* duration) override {
    std::lock_guard lock(m_stateLock);
    if (in) *in = m_in;
    if (out) *out = m_out;
    if (duration) *duration = m_duration;
    return S_OK;
  }
  STDMETHOD(FilePosSet)(DOUBLE pos, DOUBLE preroll) override {
    // Only journaled: no position is stored, and FileStateGet reports time 0.
    return Call(u"FilePosSet", Num(pos) + u"," + Num(preroll));
  }
  STDMETHOD(FilePosGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStart)() override { return Transport(u"FilePlayStart", {}, eVxS_Running); }
  STDMETHOD(FilePlayPause)(DOUBLE s) override { return Transport(u"FilePlayPause", Num(s), eVxS_Paused); }
  STDMETHOD(FilePlayStop)(DOUBLE s) override { return Transport(u"FilePlayStop", Num(s), eVxS_Stopped); }
  STDMETHOD(FileStateGet)(eVxState* state, DOUBLE* time) override {
    if (!state) return E_POINTER;
    *state = State();
    if (time) *time = 0;
    return S_OK;
  }
  STDMETHOD(FileRateSet)(DOUBLE rate) override { return Call(u"FileRateSet", Num(rate)); }
  STDMETHOD(FileRateGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGet)(DOUBLE, DOUBLE, IVxFrame**) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE, VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE*, VX_TIMECODE*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE, IVxFrame**) override { return E_NOTIMPL; }

  // The media named and its parameters: in and out points, duration, tracks, the error state.
  void Open(const std::u16string& file, const std::u16string& params) {
    std::lock_guard lock(m_stateLock);
    // The path alone decides the state, so "error.mov" opens as eVxS_Error. Reopening also takes a
    // closed object out of eVxS_Closed.
    m_state = file.find(u"error") != std::u16string::npos ? eVxS_Error : eVxS_Stopped;
    m_in = NumberOf(ParamOf(params, u"in"));
    m_out = NumberOf(ParamOf(params, u"out"));
    m_duration = NumberOf(ParamOf(params, u"duration"));
    // Written to the map directly because PropSet would lock m_stateLock a second time. Media in
    // the error state show an empty duration property, while m_duration keeps the parsed number
    // for FileInOutGet.
    m_props[u"file::info::duration"] = m_state == eVxS_Error ? u"" : ParamOf(params, u"duration");
    const std::u16string tracks = ParamOf(params, u"video_tracks");
    // Media have one video track unless told otherwise; "video_tracks=0" stores "0".
    m_props[u"file::info::video_tracks"] = tracks.empty() ? u"1" : tracks;
    InputSet(FakeVideo(0, eQvCC_UYVY, 1920, -1080, eVxI_Progressive, 16, 9, 50));
  }
  std::u16string Prop(const std::u16string& key) {
    std::lock_guard lock(m_stateLock);
    const auto found = m_props.find(key);
    return found == m_props.end() ? std::u16string() : found->second;
  }
  void PropSet(const std::u16string& key, const std::u16string& value) {
    std::lock_guard lock(m_stateLock);
    m_props[key] = value;
  }
  eVxState State() {
    // Prop takes m_stateLock itself, so the script has to be read before the lock below.
    const std::u16string scripted = Prop(u"fake::state");
    std::lock_guard lock(m_stateLock);
    // A scripted number hides m_state without changing it; setting fake::state to an empty string
    // brings the real state back.
    return scripted.empty() ? m_state : static_cast<eVxState>(static_cast<LONG>(NumberOf(scripted)));
  }
  HRESULT Transport(const char16_t* method, const std::u16string& args, eVxState to) {
    const HRESULT hr = Call(method, args);
    std::lock_guard lock(m_stateLock);
    // A closed object stays closed. Otherwise the state moves to the target whatever result the
    // journal scripted for the call.
    if (m_state != eVxS_Closed) m_state = to;
    return hr;
  }

 protected:
  // Guards the fields below and, in the playlist, also m_items and m_current. It is not recursive:
  // code that holds it must not call Prop, PropSet, State or Open on the same object. Call stays
  // outside it because of the scripted delays.
  std::mutex m_stateLock;
  eVxState m_state = eVxS_Stopped;
  std::map<std::u16string, std::u16string> m_props;
  CComPtr<IVxCallback> m_callback;
  LONGLONG m_cookie = 0;
  double m_in = 0, m_out = 0, m_duration = 0;
};

// An item is a file with the item face on top; IVxFile is answered through IVxItem, which derives
// from it. Items have no class ID here and are created through Make.
class ATL_NO_VTABLE CFakeItem : public CComObjectRootEx<CComMultiThreadModel>, public CFakeShell<IVxItem> {
 public:
  CFakeItem() : CFakeShell(u"item") {}
  DECLARE_NOT_AGGREGATABLE(CFakeItem)
  BEGIN_COM_MAP(CFakeItem)
  COM_INTERFACE_ENTRY(IVxItem)
  COM_INTERFACE_ENTRY2(IVxFile, IVxItem)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  END_COM_MAP()

  STDMETHOD(ItemTypeGet)(eVxItemType*) override { return E_NOTIMPL; }
  STDMETHOD(ItemStartTimeSet)(VX_DATETIME*, eVxStartType) override { return E_NOTIMPL; }
  STDMETHOD(ItemTimesGet)(VX_DATETIME*, VX_DATETIME*, eVxStartType*) override { return E_NOTIMPL; }
  STDMETHOD(ItemPlayTimeGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(ItemCommandSet)(BSTR, BSTR, IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ItemCommandGet)(BSTR*, BSTR*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(ItemInnerGet)(IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(ItemCommandExecute)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ItemPosGet)(DOUBLE*, LONG*) override { return E_NOTIMPL; }

  static CComPtr<IVxItem> Make(const std::u16string& path, const std::u16string& params) {
    CComObject<CFakeItem>* item = nullptr;
    CComObject<CFakeItem>::CreateInstance(&item);
    // CreateInstance hands out an object with a reference count of zero. This pointer takes the
    // first reference and keeps the item alive during the setup below.
    CComPtr<IVxItem> face(item);
    item->NameSet(u"item:" + path);
    item->Open(path, params);
    return face;
  }
};

// Adds an ordered item list, a current index and a plug-in list to the shared shell. The plug-in
// list has its own lock, separate from m_stateLock.
class ATL_NO_VTABLE CFakePlaylist : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CFakePlaylist, &CLSID_EngineFakePlaylist>,
                                    public CFakeShell<IVxFile>,
                                    public IVxPlaylist,
                                    public CFakePlugins {
 public:
  CFakePlaylist() : CFakeShell(u"playlist"), CFakePlugins(static_cast<CFakeRecorder&>(*this)) {}
  DECLARE_NOT_AGGREGATABLE(CFakePlaylist)
  BEGIN_COM_MAP(CFakePlaylist)
  COM_INTERFACE_ENTRY(IVxPlaylist)
  COM_INTERFACE_ENTRY(IVxPlugins)
  COM_INTERFACE_ENTRY(IVxFile)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  END_COM_MAP()

  STDMETHOD(PlaylistGetCount)(LONG* count, DOUBLE* duration) override {
    std::lock_guard lock(m_stateLock);
    if (count) *count = static_cast<LONG>(m_items.size());
    if (duration) *duration = 0;
    return S_OK;
  }
  STDMETHOD(PlaylistGetByIndex)(LONG index, DOUBLE* offset, BSTR* path, IVxItem** item) override {
    std::lock_guard lock(m_stateLock);
    if (item) *item = nullptr;
    // Any item pointer has already been cleared, so a caller with a bad index gets null along with
    // E_INVALIDARG.
    if (index < 0 || index >= static_cast<LONG>(m_items.size())) return E_INVALIDARG;
    if (offset) *offset = 0;
    if (path) *path = SysAllocString(u"");
    if (item) m_items[static_cast<size_t>(index)].CopyTo(item);
    return S_OK;
  }
  STDMETHOD(PlaylistAdd)(IUnknown* ref, BSTR path, BSTR param, LONG* index, IVxItem** item) override {
    const std::u16string file = FakeText(path), params = FakeText(param);
    // The journal shows the index as the caller passed it, before it is adjusted; -2 stands for a
    // null index pointer, which keeps it apart from a passed -1.
    const HRESULT hr = Call(u"PlaylistAdd", std::u16string(ref ? u"ref," : u"") + file + u"," + params + u"," +
                                                ToUtf16(std::to_string(index ? *index : -2)));
    if (FAILED(hr)) return hr;
    CComPtr<IVxItem> made = CFakeItem::Make(file, params);
    std::lock_guard lock(m_stateLock);
    LONG at = index ? *index : -1;
    // A negative or too large index appends: with two items, 7 becomes 2. The caller gets the
    // final index back.
    if (at < 0 || at > static_cast<LONG>(m_items.size())) at = static_cast<LONG>(m_items.size());
    m_items.insert(m_items.begin() + at, made);
    // Keeps the current index on its item: with current 2, an insert at 1 makes it 3. When nothing
    // is current, -1 is below any at and stays.
    if (m_current >= at) ++m_current;
    if (index) *index = at;
    if (item) made.CopyTo(item);
    return hr;
  }
  STDMETHOD(PlaylistCommandAdd)(BSTR, BSTR, IUnknown*, LONG*, IVxItem**) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistRemove)(IVxItem* item) override {
    CComBSTR name;
    // The name is fetched before the lock and the removal, for the journal line. A null item gives
    // an empty name and matches nothing in the list.
    CComQIPtr<IVxObject> shell(item);
    if (shell) shell->ObjectNameGet(&name);
    const HRESULT hr = Call(u"PlaylistRemove", FakeText(name));
    std::lock_guard lock(m_stateLock);
    for (size_t i = 0; i < m_items.size(); ++i)
      if (m_items[i].IsEqualObject(item)) {
        // The loop must stop here, since erasing shifts the remaining items.
        EraseAt(static_cast<LONG>(i), 1);
        break;
      }
    return hr;
  }
  STDMETHOD(PlaylistRemoveByIndex)(LONG index, LONG extra) override {
    const HRESULT hr = Call(u"PlaylistRemoveByIndex", ToUtf16(std::to_string(index) + "," + std::to_string(extra)));
    std::lock_guard lock(m_stateLock);
    const LONG size = static_cast<LONG>(m_items.size());
    // Index 0 with a negative extra clears the list. Otherwise extra counts the items after index,
    // cut at the end of the list: index 1 with extra 5 in a list of three removes min(6, 2) = 2
    // items.
    if (index == 0 && extra < 0) EraseAt(0, size);
    else if (index >= 0 && index < size) EraseAt(index, std::min(extra + 1, size - index));
    return hr;
  }
  STDMETHOD(PlaylistReorder)(LONG, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistPosSet)(LONG index, DOUBLE time, DOUBLE preroll) override {
    const HRESULT hr = Call(u"PlaylistPosSet", ToUtf16(std::to_string(index)) + u"," + Num(time) + u"," + Num(preroll));
    std::lock_guard lock(m_stateLock);
    // Stored as given; PlaylistPosGet turns an index past the end into -1.
    m_current = index;
    return hr;
  }
  STDMETHOD(PlaylistPosGet)(LONG* index, LONG* next, DOUBLE* fileTime, DOUBLE* listTime) override {
    const double pos = NumberOf(Prop(u"fake::pos"));
    const bool move = Prop(u"fake::switch") == u"1";
    // The script works once: it is cleared before the answer, so the following call no longer
    // moves. Prop and PropSet lock for themselves, so they come before the lock below.
    if (move) PropSet(u"fake::switch", u"");
    std::lock_guard lock(m_stateLock);
    const LONG size = static_cast<LONG>(m_items.size());
    const LONG current = m_current < size ? m_current : -1;
    if (index) *index = current;
    if (next) *next = current >= 0 && current + 1 < size ? current + 1 : -1;
    if (fileTime) *fileTime = pos;
    if (listTime) *listTime = pos + 100;
    // Moves after the answer is filled in. With three items and current 0, this call reports 0 and
    // next 1, and the following one reports 1 and 2. Moving off the last item makes later calls
    // report -1.
    if (move && current >= 0) ++m_current;
    return S_OK;
  }
  STDMETHOD(PlaylistBackgroundSet)(IUnknown* ref, BSTR path, BSTR params, IVxItem** item) override {
    const HRESULT hr = Call(u"PlaylistBackgroundSet", std::u16string(ref ? u"ref," : u"") + FakeText(path) + u"," +
                                                          FakeText(params));
    // The background item does not join m_items, so it is neither counted nor found by index. It
    // is made only when the caller asks for it.
    if (item) CFakeItem::Make(FakeText(path), FakeText(params)).CopyTo(item);
    return hr;
  }
  STDMETHOD(PlaylistBackgroundGet)(BSTR*, IVxItem**) override { return E_NOTIMPL; }
  STDMETHOD(PlaylistGetByOffset)(DOUBLE, LONG*, DOUBLE*, BSTR*, IVxItem**) override { return E_NOTIMPL; }

 private:
  // Removes `count` items from `at`; the current index follows its item (none when removed).
  void EraseAt(LONG at, LONG count) {
    // The caller holds m_stateLock and passes a range inside the list. After removing two items at
    // 1, current 5 becomes 3, current 2 becomes -1, and current 0 stays.
    m_items.erase(m_items.begin() + at, m_items.begin() + at + count);
    if (m_current >= at + count) m_current -= count;
    else if (m_current >= at) m_current = -1;
  }

  std::vector<CComPtr<IVxItem>> m_items;
  LONG m_current = -1;
};

class ATL_NO_VTABLE CFakeFile : public CComObjectRootEx<CComMultiThreadModel>,
                                public CComCoClass<CFakeFile, &CLSID_EngineFakeFile>,
                                public CFakeShell<IVxFile> {
 public:
  CFakeFile() : CFakeShell(u"file") {}
  DECLARE_NOT_AGGREGATABLE(CFakeFile)
  BEGIN_COM_MAP(CFakeFile)
  COM_INTERFACE_ENTRY(IVxFile)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  END_COM_MAP()
};

}  // namespace

CComPtr<IVxItem> FakeItemMake(const std::u16string& name, const std::u16string& path) {
  CComPtr<IVxItem> item = CFakeItem::Make(path, {});
  // Make has already named the item "item:<path>", so the journal shows this ObjectNameSet under
  // that name and later calls under the new one.
  CComQIPtr<IVxObject>(item)->ObjectNameSet(CComBSTR(name.c_str()));
  return item;
}

// Enters the two classes in ATL's object map, from which the module creates them by class ID.
OBJECT_ENTRY_AUTO(CLSID_EngineFakePlaylist, CFakePlaylist)
OBJECT_ENTRY_AUTO(CLSID_EngineFakeFile, CFakeFile)
