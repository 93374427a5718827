#include "CoTickerContent.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "Base/VxFileRead.h"
#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "OpenGL/OGLTextM.h"
#include "win/utf.h"

using VxScenes::CoElement;
using VxScenes::ElementPtr;

namespace {

constexpr char kSource[] = "Objects\\VxComposer\\CoTickerContent";
constexpr char16_t kSlot[] = u"ticker_content";
constexpr char16_t kTaken[] = u"_bGet_";

// ---- sources ----

LONGLONG FileWriteTime(const std::u16string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// At most 2600 characters, none of the characters a path cannot hold, absolute or with an extension.
bool PathIsFile(const std::u16string& path) {
  if (path.empty() || path.size() > 2600 || path.find_first_of(u"?*\"<>|") != std::u16string::npos) return false;
  const bool absolute = path[0] == u'/' || PathIsAbsolute(path.c_str());
  return absolute || *PathFindExt(path.c_str()) != 0;
}

bool IsMask(const std::u16string& path) {
  const LPCWSTR name = PathFindFileNameW2(path.c_str());
  return name[0] == u'*' && name[1] == u'.';
}


// A file's bytes as text: UTF-16 by its byte-order mark or by the zero bytes of its high halves,
// else UTF-8 (the process's ANSI page), a byte-order mark skipped.
std::u16string TextFromBytes(const std::vector<unsigned char>& b) {
  const auto utf16 = [&](size_t from, bool big) {
    std::u16string text;
    for (size_t i = from; i + 1 < b.size(); i += 2)
      text.push_back(static_cast<char16_t>(big ? (b[i] << 8) | b[i + 1] : b[i] | (b[i + 1] << 8)));
    return text;
  };
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return utf16(2, false);
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return utf16(2, true);
  if (b.size() >= 2) {
    size_t oddZeros = 0, evenZeros = 0;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
      evenZeros += b[i] == 0;
      oddZeros += b[i + 1] == 0;
    }
    const double pairs = static_cast<double>(b.size() / 2);
    if (oddZeros >= 0.9 * pairs) return utf16(0, false);
    if (evenZeros >= 0.9 * pairs) return utf16(0, true);
  }
  const size_t skip = b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
  return corvane::win::ToUtf16(std::string_view(reinterpret_cast<const char*>(b.data()) + skip, b.size() - skip));
}

// Parses a source into `into` (see Load).
HRESULT ParseSource(const std::u16string& source, CoElement* into) {
  if (source.empty()) return E_INVALIDARG;
  if (IsMask(source)) {
    std::vector<CComBSTR> files;
    PathListFiles(source.c_str(), files);
    std::sort(files.begin(), files.end(), [](const CComBSTR& a, const CComBSTR& b) { return _wcsicmp(a, b) < 0; });
    for (const CComBSTR& file : files) {
      CComPtr<IVxElement> added;
      into->ElementsAdd(CComBSTR(u""), CComBSTR(u"img"), nullptr, &added, 0);
      if (CoElement* img = CoElement::FromUnknown(added)) img->AttrStringSet(XMLParse::XMLName(u"src"), file, true);
    }
    return S_OK;
  }
  if (!PathIsFile(source)) return into->ElementParseXML(source.c_str());
  std::vector<unsigned char> bytes;
  if (FAILED(FileReadAll(source.c_str(), bytes))) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::u16string text = TextFromBytes(bytes);
  if (_wcsicmp(PathFindExt(source.c_str()), u".xml") == 0) return into->ElementParseXML(text.c_str());
  // A fresh node: "sharp_as_links" takes its default, so the "#name#" pictures count.
  return into->ElementParseXML((u"<items>" + GLTextShorthands(LinesToTextItems(text), true) + u"</items>").c_str());
}

// ---- the state on the content object ----

double State(CoTickerContent* content, LPCWSTR name, double def) { return content->State()->ElementDoubleGet(name, def); }
bool StateBool(CoTickerContent* content, LPCWSTR name) { return content->State()->ElementBoolGet(name, false); }
void StateSet(CoTickerContent* content, LPCWSTR name, double value) {
  content->State()->AttrDoubleSet(XMLParse::XMLName(name), value, true);
}
void StateBoolSet(CoTickerContent* content, LPCWSTR name, bool value) {
  content->State()->AttrBoolSet(XMLParse::XMLName(name), value, true);
}
int StateInt(CoTickerContent* content, LPCWSTR name, int def) { return static_cast<int>(std::lround(State(content, name, def))); }
void StateIntSet(CoTickerContent* content, LPCWSTR name, int value) {
  content->State()->AttrIntSet(XMLParse::XMLName(name), value, true);
}

enum class eTickerUpdate : int { All = 0, Shift, One, OneRev };

eTickerUpdate UpdateModeOf(CoElement* ticker) {
  static const LPCWSTR kModes[] = {u"all", u"shift", u"one", u"one_rev", nullptr};
  CComBSTR text;
  ticker->ElementStringGet(u"item_update", text);
  INT index = 0;
  if (text.Length() && XMLParse::StrListFindI(kModes, text.m_str, &index)) return static_cast<eTickerUpdate>(index);
  const int value = text.Length() ? _wtoi(text.m_str) : 0;
  return value >= 0 && value <= 3 ? static_cast<eTickerUpdate>(value) : eTickerUpdate::All;
}

// A new display period: which slots change and where the pointer starts.
void PeriodStart(CoTickerContent* content, eTickerUpdate mode) {
  const int n = StateInt(content, u"_next_index_", 0);
  const int last = StateInt(content, u"_last_start_", 0);
  int show = StateInt(content, u"_show_index_", -1);
  if (n == 0) {
    show = mode == eTickerUpdate::One || mode == eTickerUpdate::OneRev ? 0 : -1;
  } else {
    switch (mode) {
      case eTickerUpdate::All:
        show = -1;
        content->SetNext(last + n);
        break;
      case eTickerUpdate::Shift:
        show = -1;
        content->SetNext(last + 1);
        break;
      case eTickerUpdate::One:
        show = ((show + 1) % n + n) % n;
        content->SetNext(last + 1);
        break;
      case eTickerUpdate::OneRev:
        show = ((show - 1) % n + n) % n;
        content->SetNext(last + 1);
        break;
    }
  }
  StateIntSet(content, u"_show_index_", show);
  StateIntSet(content, u"_last_start_", content->NextIndex());
}

// The period state as at a first load: the next frame starts the first period.
void PeriodsRestart(CoTickerContent* content) {
  static const LPCWSTR kState[] = {u"_start_time_", u"_time_pos_", u"_last_start_", u"_next_index_",
                                   u"_show_index_", u"_new_", nullptr};
  content->State()->AttrRemove(kState);
}

void CopyTimes(CoElement* from, CoTickerContent* to) {
  static const struct {
    LPCWSTR name;
    double def;
  } kTimes[] = {{u"item_delay", 0.1}, {u"display_time", 3.0}, {u"in_time", 0.1}, {u"out_time", 0.1}};
  for (const auto& time : kTimes) StateSet(to, time.name, from->ElementDoubleGet(time.name, time.def));
}

}  // namespace

// ---- the content object ----

CoTickerContent::CoTickerContent() : m_state(CoElement::ElementCreate(u"ticker", nullptr)) {}

HRESULT CoTickerContent::Create(CAutoObj<CoTickerContent>* out) {
  if (!out) return E_POINTER;
  CAutoObj<CoTickerContent> made(new (std::nothrow) CoTickerContent);
  if (made.IsEmpty() || !made.Peek()->State()) return E_OUTOFMEMORY;
  *out = made;
  return S_OK;
}

CoTickerContent* CoTickerContent::Of(CoElement* element) {
  CAutoObj<ObjectBase> held;
  if (!element || !element->ObjectGet(kSlot, held)) return nullptr;
  // The slot's own reference keeps the object while the element holds it.
  return dynamic_cast<CoTickerContent*>(held.Peek());
}

bool CoTickerContent::Attach(CoElement* element, CoTickerContent* content) {
  if (Of(element) == content) return false;
  return element->ObjectSet(kSlot, content);
}

void CoTickerContent::Detach(CoElement* element) { element->ObjectValRemove(kSlot); }

HRESULT CoTickerContent::Load(LPCWSTR source) {
  const std::u16string text(source ? source : u"");
  const ElementPtr parsed = CoElement::ElementCreate(u"temp", nullptr);
  if (parsed.IsEmpty()) return E_OUTOFMEMORY;
  const HRESULT hr = ParseSource(text, parsed.Peek());
  if (FAILED(hr)) return hr;
  // One child holding the rest: its children are the items.
  ElementPtr root = parsed;
  if (parsed.Peek()->ChildCount() == 1)
    if (const ElementPtr only = parsed.Peek()->ElementChildAt(0); !only.IsEmpty() && !only.Peek()->IsText()) root = only;
  std::vector<ElementPtr> items;
  for (int i = 0; i < root.Peek()->ChildCount(); ++i) {
    ElementPtr child, copy;
    if (!root.Peek()->ChildAt(i, child) || child.IsEmpty() || child.Peek()->IsText()) continue;
    if (SUCCEEDED(child.Peek()->CloneDeep(copy)) && !copy.IsEmpty()) items.push_back(std::move(copy));
  }
  std::unique_lock lock(m_lock);
  m_items = std::move(items);
  m_nNext = 0;
  m_strSource = text;
  m_llWriteTime = PathIsFile(text) ? FileWriteTime(text) : -1;
  return hr;
}

bool CoTickerContent::SourceChanged(LPCWSTR path) {
  const std::u16string text(path ? path : u"");
  std::shared_lock lock(m_lock);
  if (text != m_strSource) return true;
  return m_llWriteTime != -1 && FileWriteTime(text) != m_llWriteTime;
}

int CoTickerContent::ItemCount() {
  std::shared_lock lock(m_lock);
  return static_cast<int>(m_items.size());
}

ElementPtr CoTickerContent::ItemAt(int index) {
  std::shared_lock lock(m_lock);
  return index >= 0 && index < static_cast<int>(m_items.size()) ? m_items[static_cast<size_t>(index)] : ElementPtr();
}

bool CoTickerContent::SetNext(int index) {
  std::unique_lock lock(m_lock);
  if (m_items.empty()) {
    VX_ASSERT_TEXT_AT(kSource, m_nNext == 0, "m_nNext == 0");
    m_nNext = 0;
    return false;
  }
  if (index == -1) index = m_nNext + 1;
  if (!VX_CHECK_TEXT_AT(kSource, index >= 0, "m_nNext >= 0")) index = 0;
  m_nNext = index >= static_cast<int>(m_items.size()) ? 0 : index;
  return true;
}

ElementPtr CoTickerContent::NextItem(LPCWSTR name, bool advance) {
  int next = 0;
  {
    std::shared_lock lock(m_lock);
    next = m_nNext;
  }
  ElementPtr item = ItemAt(next);
  if (item.IsEmpty()) return item;
  if (!name || !*name) {
    if (advance) SetNext(-1);
    return item;
  }
  ElementPtr part = item.Peek()->NameIs(name) ? item : item.Peek()->ElementNodeGet(name, false);
  if (part.IsEmpty() || !advance) return part;
  CAutoObj<ObjectBase> taken;
  if (part.Peek()->ObjectGet(kTaken, taken)) {
    // This part was handed out already: the next item instead.
    part.Peek()->ObjectValRemove(kTaken);
    SetNext(-1);
    {
      std::shared_lock lock(m_lock);
      next = m_nNext;
    }
    part = ItemAt(next);
    if (part.IsEmpty()) return part;
  }
  CAutoObj<ObjectBase> mark(new ObjectVal<bool>(true));
  part.Peek()->ObjectSet(kTaken, mark.Peek());
  return part;
}

int CoTickerContent::NextIndex() {
  std::shared_lock lock(m_lock);
  return m_nNext;
}

void CoTickerContent::ClearItems() {
  std::unique_lock lock(m_lock);
  m_items.clear();
  m_nNext = 0;
}

// ---- the ticker steps ----

namespace {

// The element's content after this frame's load or reload; null when there is none or it failed.
CoTickerContent* ContentLoaded(CoElement* element) {
  CComBSTR src;
  element->ElementStringGet(u"src", src);
  CoTickerContent* content = CoTickerContent::Of(element);
  if (!src.Length()) return content;
  if (!content) {
    CAutoObj<CoTickerContent> made;
    if (FAILED(CoTickerContent::Create(&made))) return nullptr;
    CoTickerContent* fresh = made.Peek();
    CoTickerContent::Attach(element, fresh);
    if (FAILED(fresh->Load(src.m_str))) {
      CoTickerContent::Detach(element);
      return nullptr;
    }
    CopyTimes(element, fresh);
    return fresh;
  }
  if (!content->SourceChanged(src.m_str)) return content;
  if (FAILED(content->Load(src.m_str))) {
    CoTickerContent::Detach(element);
    return nullptr;
  }
  PeriodsRestart(content);
  return content;
}

}  // namespace

CoTickerContent* TickerUpdate(CoElement* element, double t, bool animated) {
  CoTickerContent* content = ContentLoaded(element);
  if (!content) return nullptr;
  if (!animated) {
    content->SetNext(0);
    StateIntSet(content, u"_next_index_", -1);
    StateBoolSet(content, u"_static_", true);
    return content;
  }
  const double period = std::max(element->ElementDoubleGet(u"display_time", 3.0), 0.001);
  double start = State(content, u"_start_time_", -1);
  if (start < 0) {
    start = t;
    StateSet(content, u"_start_time_", t);
  }
  double elapsed = t - start;
  if (!VX_CHECK_TEXT_AT(kSource, elapsed >= 0, "dblTimePos >= 0")) elapsed = 0;
  const int p = static_cast<int>(std::floor(elapsed / period));
  if (p == StateInt(content, u"_time_pos_", -1)) {
    StateBoolSet(content, u"_new_", false);
    content->SetNext(StateInt(content, u"_last_start_", 0));
  } else {
    StateIntSet(content, u"_time_pos_", p);
    PeriodStart(content, UpdateModeOf(element));
    StateBoolSet(content, u"_new_", true);
  }
  StateSet(content, u"_delay_time_", 0);
  StateIntSet(content, u"_next_index_", 0);
  return content;
}

void TickerNext(CoElement* ticker, CoTickerContent* content) {
  if (!content || !StateBool(content, u"_new_")) return;
  const ElementPtr reaction = ticker->ElementNodeGet(u"on_ticker_next", false);
  if (reaction.IsEmpty()) return;
  const ElementPtr add = reaction.Peek()->ElementNodeGet(u"add", false);
  const ElementPtr set = reaction.Peek()->ElementNodeGet(u"set", false);
  if (add.IsEmpty() && set.IsEmpty()) return;
  // The new values, reached through a timed change from the current ones.
  const ElementPtr values = CoElement::ElementCreate(u"set", nullptr);
  if (values.IsEmpty()) return;
  if (!add.IsEmpty())
    for (int i = 0; i < add.Peek()->AttrCount(); ++i) {
      CComBSTR name, text;
      add.Peek()->AttrNameGetByIndex(i, std::addressof(name));
      add.Peek()->AttrGetByIndexStr(i, std::addressof(text));
      LPWSTR end = nullptr;
      const double step = text.m_str ? wcstod(text.m_str, &end) : 0;
      if (!text.Length() || end == text.m_str) continue;
      values.Peek()->AttrDoubleSet(XMLParse::XMLName(name), ticker->ElementDoubleGet(name.m_str, 0) + step, true);
    }
  if (!set.IsEmpty()) set.Peek()->AttributesCopyTo(values.Peek(), eVxUT_Update);
  // The values before the first step, which the scene puts back when it is left.
  ElementPtr restore;
  if (ticker->ElementObjectGet(u"_ticker_next_restore_").IsEmpty() &&
      ticker->ObjectValGetOrCreate(u"_ticker_next_restore_", true, restore) && !restore.IsEmpty())
    for (int i = 0; i < values.Peek()->AttrCount(); ++i) {
      CComBSTR name, before;
      values.Peek()->AttrNameGetByIndex(i, std::addressof(name));
      if (ticker->AttrTextGet(XMLParse::XMLName(name), before))
        restore.Peek()->AttrCopySet(XMLParse::XMLName(name), before, true);
    }
  ticker->ElementChangeBegin(values.Peek(), reaction.Peek()->ElementDoubleGet(u"time", 0), 0);
}

namespace {

// The slot's content node, made (empty, with an ID of that name) when missing.
ElementPtr SlotNode(CoElement* slot, LPCWSTR name, bool& created) {
  created = false;
  if (ElementPtr node = slot->ElementNodeGet(name, false); !node.IsEmpty()) return node;
  CComPtr<IVxElement> added;
  if (FAILED(slot->ElementsAdd(CComBSTR(name), CComBSTR(u"item"), nullptr, &added, 0))) return {};
  created = true;
  return ElementPtr(CoElement::FromUnknown(added));
}

// The slot's own value, else the content's copy of the ticker's, else 0.
double SlotTime(CoElement* slot, CoTickerContent* content, LPCWSTR name) {
  bool found = false;
  const double own = slot->ElementDoubleGet(name, 0, &found);
  return found ? own : State(content, name, 0);
}

// A timed change of "show" over `time` after `delay`.
void ShowChange(CoElement* element, bool show, double time, double delay) {
  const ElementPtr values = CoElement::ElementCreate(u"set", nullptr);
  if (values.IsEmpty()) return;
  values.Peek()->AttrBoolSet(XMLParse::XMLName(u"show"), show, true);
  element->ElementChangeBegin(values.Peek(), time, delay);
}

// The current content fades out in a copy of its own ("clone"), dropped when the fade ends.
void HideCopy(CoElement* node, double time, double delay) {
  if (const ElementPtr old = node->ElementNodeGet(u"clone", false); !old.IsEmpty()) node->ChildRemove(old.Peek());
  ElementPtr copy;
  if (FAILED(node->CloneDeep(copy)) || copy.IsEmpty()) return;
  copy.Peek()->NameSet(u"clone");
  copy.Peek()->AttrBoolSet(XMLParse::XMLName(u"_remove_"), true, true);
  node->ChildAppend(copy);
  ShowChange(copy.Peek(), false, time, delay);
}

// The node takes the item: its attributes and children, its type from "item_type" (else "img"
// with a "src", else "text"), and the slot's attributes where the item has none.
void TakeItem(CoElement* node, CoElement* item, CoElement* slot) {
  // The fading copy stays through the exchange.
  const ElementPtr fading = node->ElementNodeGet(u"clone", false);
  // What was made for the last item (its text object, its changes) goes with it.
  node->ObjectValRemove(nullptr);
  node->AttrRemove();
  node->NodeRemoveAllChildren();
  if (item) item->CopyTo(node, false, eVxUT_Update);
  if (!fading.IsEmpty()) node->ChildAppend(fading);
  if (!item) return;
  CComBSTR type;
  if (item->ElementStringGet(u"item_type", type) && type.Length()) {
    static const LPCWSTR kType[] = {u"item_type", nullptr};
    node->AttrRemove(kType);
  } else {
    type = item->ElementHasAttribute(u"src") ? u"img" : u"text";
  }
  node->ElementTypeSet(type.m_str);
  static const LPCWSTR kSlotOnly[] = {u"id",        u"item_type",       u"next",            u"control",
                                      u"show",      u"show_delay_time", u"hide_delay_time", u"item_delay",
                                      u"in_time",   u"out_time",        nullptr};
  slot->AttributesCopyTo(node, eVxUT_AddNew, nullptr, kSlotOnly);
}

bool Drawable(CoElement* node) {
  if (!node->HasAttributes() && node->ChildCount() == 0) return false;
  CComBSTR type;
  node->ElementTypeGet(type);
  return !VxScenes::IsTickerItemType(type.m_str);
}

}  // namespace

namespace {

// What a slot's type says: the part of the items it shows ("ticker_item.img": "img"; none for the
// whole item) and whether it is a `loaded_item`.
struct SlotKind {
  std::u16string part;
  bool loaded = false;
};
SlotKind SlotKindOf(CoElement* slot) {
  CComBSTR type;
  slot->ElementTypeGet(type);
  SlotKind kind;
  if (const LPCWSTR dot = type.m_str ? wcschr(type.m_str, u'.') : nullptr) kind.part = dot + 1;
  kind.loaded = type.m_str && _wcsnicmp(type.m_str, u"loaded_item", 11) == 0;
  return kind;
}

// The slot's index in this frame (an unnamed slot counts itself), and whether it changes: a new
// content node of a static content, or a new period that changes all slots or this one.
bool SlotChanges(CoTickerContent* content, const SlotKind& kind, bool created) {
  const int index = StateInt(content, u"_next_index_", 0);
  if (kind.part.empty()) StateIntSet(content, u"_next_index_", index + 1);
  if (StateBool(content, u"_static_") && created) return true;
  const int show = StateInt(content, u"_show_index_", -1);
  return StateBool(content, u"_new_") && (show == -1 || show == index);
}

// The content node takes the next item: the old one fades out in a copy, the new one fades in, each
// after the delays the slots changed before it in this frame add up to.
void SlotTakeNext(CoElement* slot, CoElement* node, bool created, const SlotKind& kind, CoTickerContent* content) {
  const double g = SlotTime(slot, content, u"item_delay"), in = SlotTime(slot, content, u"in_time"),
               out = SlotTime(slot, content, u"out_time");
  const bool advance = slot->ElementBoolGet(u"next", kind.loaded || kind.part.empty());
  if (slot->ElementBoolGet(u"control", false)) {
    content->NextItem(nullptr, advance);
    return;
  }
  const double h = slot->ElementDoubleGet(u"hide_delay_time", 0);
  double delay = State(content, u"_delay_time_", 0);
  if (out > 0 && !created && node->ElementBoolGet(u"show", true)) {
    HideCopy(node, out, delay + h);
    delay = in * g + delay + h;
  }
  const ElementPtr item = content->NextItem(kind.part.empty() ? nullptr : kind.part.c_str(), advance);
  TakeItem(node, item.Peek(), slot);
  if (in != 0 && node->ElementBoolGet(u"show", true)) {
    node->AttrBoolSet(XMLParse::XMLName(u"show"), false, true);
    ShowChange(node, true, in, slot->ElementDoubleGet(u"show_delay_time", delay) + h);
    delay = in * g + delay;
  }
  StateSet(content, u"_delay_time_", delay);
}

}  // namespace

ElementPtr TickerSlotUpdate(CoElement* slot, LPCWSTR slotName, CoTickerContent* content) {
  if (!VX_CHECK_TEXT_AT(kSource, content != nullptr, "_pTickerContent")) return {};
  bool created = false;
  const ElementPtr node = SlotNode(slot, slotName && *slotName ? slotName : u"dynamic_item", created);
  if (node.IsEmpty()) return node;
  const SlotKind kind = SlotKindOf(slot);
  if (SlotChanges(content, kind, created)) SlotTakeNext(slot, node.Peek(), created, kind, content);
  return Drawable(node.Peek()) ? node : ElementPtr();
}
