// The fake character generator: journals every call with its arguments and keeps its items by
// identifier, each with its description, base properties and text properties. Adding refuses an
// identifier with a forbidden character (ZR_E_BAD_IDENTIFIER) or one in use
// (ZR_E_IDENTIFIER_IN_USE) and adds nothing then; calls on an unknown item answer ZR_E_NO_ITEM
// and leave the caller's record untouched. An empty identifier gets "item<n>".
#include <cstdio>
#include <map>

#include "EngineFakes.h"
#include "FakePlugins.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "atlcom.h"

namespace {

std::u16string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return corvane::win::ToUtf16(text);
}
std::u16string Num(LONG v) { return corvane::win::ToUtf16(std::to_string(v)); }

// Line breaks as <CR> and <LF>, so that a journal line stays one line.
std::u16string Visible(const std::u16string& text) {
  std::u16string out;
  for (const char16_t c : text) out += c == u'\r' ? u"<CR>" : c == u'\n' ? u"<LF>" : std::u16string(1, c);
  return out;
}

bool Forbidden(const std::u16string& ident) {
  return ident.find_first_of(u" \t\r\n&;,<>:?*'\"[]{}()\\/") != std::u16string::npos;
}

struct TFakeText {
  std::u16string text, face;
  eCG_TextType type = eCGTT_Text;
  LONG height = 0, color = 0, outlineColor = 0;
  eCG_DTFlags flags = eCGDT_TOP_LEFT;
  double outline = 0;
  LONG offset = 0;

  static TFakeText From(const CG_TEXT_PROPS& p) {
    return {FakeText(p.bsTextString), FakeText(p.bsFontFace), p.eTextType, p.nFontHeight, p.nTextColor,
            p.nOutlineColor,           p.nDTFlags,               p.dblOutlineWidth, p.nTimeOffset};
  }
  void To(CG_TEXT_PROPS& p) const {
    p = CG_TEXT_PROPS{SysAllocString(text.c_str()), SysAllocString(face.c_str()), type, height, color, outlineColor,
                      flags, outline, offset};
  }
  std::u16string Line() const {
    return u"text=" + text + u"|face=" + face + u"|type=" + Num(LONG{type}) + u"|height=" + Num(height) +
           u"|color=" + Num(color) + u"|outline-color=" + Num(outlineColor) + u"|flags=" + Num(LONG{flags}) +
           u"|outline=" + Num(outline) + u"|offset=" + Num(offset);
  }
};

std::u16string BaseLine(const CG_ITEM_PROPS& p) {
  return u"pos=" + Num(p.ptPos.x) + u"," + Num(p.ptPos.y) + u"|size=" + Num(p.szItem.cx) + u"x" + Num(p.szItem.cy) +
         u"|alpha=" + Num(p.nAlpha) + u"|back=" + Num(p.nBackColor) + u"|smooth=" + Num(p.nEdgesSmooth) +
         u"|show=" + Num(p.bShowItem) + u"|mode=" + Num(LONG{p.ePlayingMode}) + u"|scale=" + Num(LONG{p.eScale}) +
         u"|align=" + Num(LONG{p.eAlign});
}

struct TFakeCGItem {
  std::u16string description;
  CG_ITEM_PROPS base{};
  TFakeText text;
};

class ATL_NO_VTABLE CFakeCharGen : public CComObjectRootEx<CComMultiThreadModel>,
                                   public CComCoClass<CFakeCharGen, &CLSID_EngineFakeCharGen>,
                                   public CFakeRecorder,
                                   public IZrCharGen,
                                   public IZrProperties,
                                   public CFakePluginFace {
 public:
  CFakeCharGen() : CFakeRecorder(u"chargen"), CFakePluginFace(static_cast<CFakeRecorder&>(*this)) {}
  DECLARE_NOT_AGGREGATABLE(CFakeCharGen)
  BEGIN_COM_MAP(CFakeCharGen)
  COM_INTERFACE_ENTRY(IZrCharGen)
  COM_INTERFACE_ENTRY(IZrProperties)
  COM_INTERFACE_ENTRY(IVxPlugin)
  COM_INTERFACE_ENTRY(IEngineFakeNamed)
  END_COM_MAP()

  // ---- IZrProperties ----
  STDMETHOD(SetZrProps)(BSTR name, BSTR value) override {
    return Call(u"SetZrProps", FakeText(name) + u"," + FakeText(value));
  }
  STDMETHOD(GetZrProps)(BSTR, BSTR*) override { return E_NOTIMPL; }

  // ---- IZrCharGen: adding ----
  STDMETHOD(AddNewItem)(BSTR description, DOUBLE x, DOUBLE y, LONG relative, LONG show, BSTR* ident) override {
    const HRESULT hr = Call(u"AddNewItem", FakeText(description) + u"," + Place(x, y, relative, show, ident));
    TFakeCGItem item;
    item.description = FakeText(description);
    // A subtitle file makes a text item, as the plug-in's do when they load.
    item.base.eType = item.description.ends_with(u".srt") ? eCGIT_Text : eCGIT_Graphics;
    return SUCCEEDED(hr) ? Add(ident, std::move(item), x, y, show) : hr;
  }
  STDMETHOD(AddNewTextItem)(CG_TEXT_PROPS* text, DOUBLE x, DOUBLE y, LONG relative, LONG show, BSTR* ident) override {
    if (!text) return E_POINTER;
    const TFakeText fields = TFakeText::From(*text);
    const HRESULT hr = Call(u"AddNewTextItem", fields.Line() + u"," + Place(x, y, relative, show, ident));
    TFakeCGItem item;
    item.text = fields;
    item.base.eType = eCGIT_Text;
    return SUCCEEDED(hr) ? Add(ident, std::move(item), x, y, show) : hr;
  }
  STDMETHOD(TickerAddNew)(BSTR description, DOUBLE x, DOUBLE y, DOUBLE w, DOUBLE h, LONG relative, LONG show,
                          BSTR* ident) override {
    const HRESULT hr = Call(u"TickerAddNew", FakeText(description) + u"," + Num(w) + u"," + Num(h) + u"," +
                                                 Place(x, y, relative, show, ident));
    TFakeCGItem item;
    item.description = FakeText(description);
    item.base.eType = eCGIT_Text;
    return SUCCEEDED(hr) ? Add(ident, std::move(item), x, y, show) : hr;
  }
  STDMETHOD(TickerAddContent)(BSTR ident, BSTR text, BSTR how) override {
    return Known(Call(u"TickerAddContent", FakeText(ident) + u"," + Visible(FakeText(text)) + u"," + FakeText(how)), ident,
                 [&](TFakeCGItem& item) { item.text.text = FakeText(text); });
  }
  STDMETHOD(RemoveItem)(BSTR ident, LONG fade) override {
    const HRESULT hr = Call(u"RemoveItem", FakeText(ident) + u"," + Num(fade));
    if (FAILED(hr)) return hr;
    std::lock_guard lock(m_itemLock);
    if (FakeText(ident).empty()) m_items.clear();
    else if (!m_items.erase(FakeText(ident))) return ZR_E_NO_ITEM;
    return hr;
  }

  // ---- IZrCharGen: the items' properties ----
  STDMETHOD(GetItemBaseProps)(BSTR ident, BSTR* description, CG_ITEM_PROPS* props) override {
    return Known(Call(u"GetItemBaseProps", FakeText(ident)), ident, [&](TFakeCGItem& item) {
      if (description) *description = SysAllocString(item.description.c_str());
      if (props) *props = item.base;
    });
  }
  STDMETHOD(SetItemBaseProps)(BSTR ident, CG_ITEM_PROPS* props, LONG ms) override {
    if (!props) return E_POINTER;
    return Known(Call(u"SetItemBaseProps", FakeText(ident) + u"," + BaseLine(*props) + u"," + Num(ms)), ident,
                 [&](TFakeCGItem& item) { item.base = *props; });
  }
  STDMETHOD(TextGetProps)(BSTR ident, CG_TEXT_PROPS* props) override {
    if (!props) return E_POINTER;
    return Known(Call(u"TextGetProps", FakeText(ident)), ident, [&](TFakeCGItem& item) { item.text.To(*props); });
  }
  STDMETHOD(TextSetProps)(BSTR ident, CG_TEXT_PROPS* props, LONG fit, LONG ms) override {
    if (!props) return E_POINTER;
    const TFakeText fields = TFakeText::From(*props);
    return Known(Call(u"TextSetProps", FakeText(ident) + u"," + fields.Line() + u"," + Num(fit) + u"," + Num(ms)),
                 ident, [&](TFakeCGItem& item) { item.text = fields; });
  }
  STDMETHOD(SetItemProperties)(BSTR ident, BSTR name, BSTR value, BSTR change, LONG ms) override {
    return Known(Call(u"SetItemProperties", FakeText(ident) + u"," + FakeText(name) + u"," + FakeText(value) + u"," +
                                                FakeText(change) + u"," + Num(ms)),
                 ident, [](TFakeCGItem&) {});
  }
  STDMETHOD(ChangeItemZOrder)(BSTR ident, LONG change) override {
    return Known(Call(u"ChangeItemZOrder", FakeText(ident) + u"," + Num(change)), ident, [](TFakeCGItem&) {});
  }
  STDMETHOD(ShowItem)(BSTR ident, LONG show, LONG ms) override {
    return Known(Call(u"ShowItem", FakeText(ident) + u"," + Num(show) + u"," + Num(ms)), ident,
                 [&](TFakeCGItem& item) { item.base.bShowItem = show ? 1 : 0; });
  }
  STDMETHOD(SetItemPos)(BSTR ident, DOUBLE x, DOUBLE y, LONG relative, LONG ms) override {
    return Known(Call(u"SetItemPos", FakeText(ident) + u"," + Num(x) + u"," + Num(y) + u"," + Num(relative) + u"," +
                                         Num(ms)),
                 ident, [&](TFakeCGItem& item) {
                   item.base.ptPos = {static_cast<LONG>(x), static_cast<LONG>(y)};
                 });
  }
  STDMETHOD(SetItemSize)(BSTR ident, DOUBLE w, DOUBLE h, LONG relative, LONG ms) override {
    return Known(Call(u"SetItemSize", FakeText(ident) + u"," + Num(w) + u"," + Num(h) + u"," + Num(relative) + u"," +
                                          Num(ms)),
                 ident, [&](TFakeCGItem& item) {
                   item.base.szItem = {static_cast<LONG>(w), static_cast<LONG>(h)};
                 });
  }
  STDMETHOD(SetItemAlpha)(BSTR ident, LONG alpha, LONG ms) override {
    return Known(Call(u"SetItemAlpha", FakeText(ident) + u"," + Num(alpha) + u"," + Num(ms)), ident,
                 [&](TFakeCGItem& item) { item.base.nAlpha = alpha; });
  }
  STDMETHOD(SetItemAnchorPos)(BSTR ident, eCG_Align item, eCG_Align screen) override {
    return Known(Call(u"SetItemAnchorPos", FakeText(ident) + u"," + Num(LONG{item}) + u"," + Num(LONG{screen})),
                 ident, [](TFakeCGItem&) {});
  }

 private:
  static std::u16string Place(double x, double y, LONG relative, LONG show, BSTR* ident) {
    return Num(x) + u"," + Num(y) + u"," + Num(relative) + u"," + Num(show) + u"," +
           (ident ? FakeText(*ident) : std::u16string());
  }

  HRESULT Add(BSTR* ident, TFakeCGItem item, double x, double y, LONG show) {
    if (!ident) return E_POINTER;
    std::lock_guard lock(m_itemLock);
    std::u16string id = FakeText(*ident);
    if (id.empty()) {
      id = u"item" + Num(static_cast<LONG>(++m_serial));
      SysFreeString(*ident);
      *ident = SysAllocString(id.c_str());
    }
    if (Forbidden(id)) return ZR_E_BAD_IDENTIFIER;
    if (m_items.count(id)) return ZR_E_IDENTIFIER_IN_USE;
    item.base.ptPos = {static_cast<LONG>(x), static_cast<LONG>(y)};
    item.base.bShowItem = show ? 1 : 0;
    m_items[id] = std::move(item);
    return S_OK;
  }

  // Runs `change` on the item when the call succeeded and the item exists.
  template <class Change>
  HRESULT Known(HRESULT hr, BSTR ident, Change change) {
    if (FAILED(hr)) return hr;
    std::lock_guard lock(m_itemLock);
    const auto found = m_items.find(FakeText(ident));
    if (found == m_items.end()) return ZR_E_NO_ITEM;
    change(found->second);
    return hr;
  }

  std::mutex m_itemLock;
  std::map<std::u16string, TFakeCGItem> m_items;
  unsigned m_serial = 0;
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_EngineFakeCharGen, CFakeCharGen)
