// Corvane.TestCG.x64: a recording character generator under the plug-in's class identifier, for
// the character generator commands and item graphics of the playlist tests. Its IVxProps reads the
// calls made so far ("_calls", one "name(arguments)" a line) and takes its answers:
//   "compositions"  names (comma list) that CompositionsGetItemsCount knows
//   "shown"         item names GetItemBaseProps reports as shown
//   "missing"       item names SetItemProperties answers 0x80070002 for
//   "schedule"      "false": the object does not answer IZrCharGenSchedule
//   "throw"         "true": SetTimeOffset throws
#include <cstdio>
#include <string>

#include "../live/FakeRecorder.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "support/FakeZrCharGen.h"
#include "atlcom.h"
#include "com/module.h"

namespace {

// Writes a number as the recorded text shows it: %g keeps six significant digits and drops
// trailing zeros, so 2.0 gives "2", 0.5 gives "0.5" and 1000000 gives "1e+06". LONG arguments take
// the same path.
std::u16string Num(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Recording methods turn their arguments into text, join them with Args and pass the line to the
// recorder base through Record. Settings are looked up anew whenever a method needs one, so a test
// can change an answer between two calls on the same object.
class ATL_NO_VTABLE CFakeCharGen : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CFakeCharGen, &CLSID_CoZrCharGen>,
                                   public corvane::test::FakeZrCharGen,
                                   public IZrCharGenSchedule,
                                   public IVxPlugin,
                                   public CFakeRecorder {
 public:
  DECLARE_NOT_AGGREGATABLE(CFakeCharGen)
  BEGIN_COM_MAP(CFakeCharGen)
  COM_INTERFACE_ENTRY(IZrCharGen)
  COM_INTERFACE_ENTRY_FUNC(IID_IZrCharGenSchedule, 0, ScheduleQuery)
  COM_INTERFACE_ENTRY(IVxPlugin)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()

  // ---- IVxPlugin: frames pass untouched ----
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown*, IUnknown**) override { return S_OK; }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }

  // ---- IZrCharGen: the calls of the commands and item graphics ----
  STDMETHOD(LoadConfig)(BSTR path, LONG clear, BSTR params) override {
    return Record(u"LoadConfig", Args({Text(path), Num(clear), Text(params)}));
  }
  STDMETHOD(CompositionsGetItemsCount)(BSTR name, LONG* count) override {
    *count = 0;
    // The result code alone tells whether the name is known; the count is 0 either way, and the
    // query is not recorded.
    return InList(u"compositions", Text(name)) ? S_OK : ZR_E_NO_ITEM;
  }
  STDMETHOD(CompositionsDisplay)(BSTR name, BSTR params, DOUBLE intro, DOUBLE show, DOUBLE exit) override {
    return Record(u"CompositionsDisplay", Args({Text(name), Text(params), Num(intro), Num(show), Num(exit)}));
  }
  STDMETHOD(SetItemProperties)(BSTR item, BSTR name, BSTR value, BSTR change, LONG ms) override {
    const bool missing = InList(u"missing", Text(item));
    // The call is recorded even when the item is missing, so a test sees the attempt as well as
    // the failure.
    return Record(u"SetItemProperties", Args({Text(item), Text(name), Text(value), Text(change), Num(ms)}),
                  missing ? ZR_E_NO_ITEM : S_OK);
  }
  STDMETHOD(ShowItem)(BSTR item, LONG show, LONG ms) override {
    return Record(u"ShowItem", Args({Text(item), Num(show), Num(ms)}));
  }
  STDMETHOD(ShowItemWithDelay)(BSTR item, LONG show, LONG delay, LONG ms) override {
    return Record(u"ShowItemWithDelay", Args({Text(item), Num(show), Num(delay), Num(ms)}));
  }
  STDMETHOD(GetItemBaseProps)(BSTR item, BSTR*, CG_ITEM_PROPS* props) override {
    *props = {};
    // Only the shown flag carries an answer; the other fields stay zero and the string output is
    // not written. Nothing is recorded here.
    props->bShowItem = InList(u"shown", Text(item)) ? 1 : 0;
    return S_OK;
  }
  STDMETHOD(SetTimeOffset)(DOUBLE time, LONG stream) override {
    // Throws a bare HRESULT, which a handler for std::exception does not catch. It happens before
    // Record, so a throwing call leaves no line.
    if (Setting(u"throw") == u"true") throw static_cast<HRESULT>(0x8000FFFF);
    return Record(u"SetTimeOffset", Args({Num(time), Num(stream)}));
  }

  // ---- IZrCharGenSchedule ----
  STDMETHOD(ScheduleTimelineStart)(BSTR timeline, DOUBLE start, DOUBLE cycle, LONG stopOthers) override {
    return Record(u"ScheduleTimelineStart", Args({Text(timeline), Num(start), Num(cycle), Num(stopOthers)}));
  }
  STDMETHOD(ScheduleBasic)(BSTR id, LONG isItem, BSTR params, CG_SCHEDULE_TIMES* t) override {
    // The structure is flattened after the three plain arguments, in the order scheduled, intro,
    // show, exit, show/hide; t must point to a filled structure.
    return Record(u"ScheduleBasic", Args({Text(id), Num(isItem), Text(params), Num(t->dblScheduledTime),
                                          Num(t->dblIntroTime), Num(t->dblShowTime), Num(t->dblExitTime),
                                          Num(t->nShowHide)}));
  }
  STDMETHOD(ScheduleBasicCancel)(BSTR id, LONG isItem, LONG showHide) override {
    return Record(u"ScheduleBasicCancel", Args({Text(id), Num(isItem), Num(showHide)}));
  }

 private:
  // The interface map calls this for IZrCharGenSchedule with pv as the CFakeCharGen object. The
  // cast moves to the right base among several, and the function must add the reference itself
  // because the map does not do so for function entries.
  static HRESULT WINAPI ScheduleQuery(void* pv, REFIID, void** ppv, DWORD_PTR) {
    auto* self = static_cast<CFakeCharGen*>(pv);
    *ppv = nullptr;
    if (self->Setting(u"schedule") == u"false") return E_NOINTERFACE;
    *ppv = static_cast<IZrCharGenSchedule*>(self);
    self->AddRef();
    return S_OK;
  }
  std::u16string Setting(const char16_t* name) {
    CComBSTR value;
    PropsGet(CComBSTR(name), &value.m_str);
    return Text(value);
  }
  bool InList(const char16_t* list, const std::u16string& name) {
    // Commas around both the list and the name make only whole entries match: with "ab,c" the name
    // "a" is not found, but "c" is. Spaces count as part of an entry.
    const std::u16string names = u"," + Setting(list) + u",";
    return names.find(u"," + name + u",") != std::u16string::npos;
  }
  static std::u16string Args(std::initializer_list<std::u16string> parts) {
    std::u16string line;
    // The first part is told by its address, not by the line being empty alone, so an empty first
    // argument keeps its place: "" and "1" give ",1".
    for (const std::u16string& part : parts) line += (line.empty() && &part == parts.begin() ? u"" : u",") + part;
    return line;
  }
  HRESULT Record(const char16_t* call, const std::u16string& arguments, HRESULT result = S_OK) {
    // The base name is needed: unqualified, the call would pick this overload again, since the
    // text converts back to std::u16string, and recurse without end.
    return CFakeRecorder::Record(call, arguments.c_str(), result);
  }
};

}  // namespace

// Puts the class into the module's object map, where the class factory lookup finds it by its
// identifier.
OBJECT_ENTRY_AUTO(CLSID_CoZrCharGen, CFakeCharGen)

CORVANE_COM_MODULE_ENTRY_POINTS()
