// The CharGen operations that add items: a file or description as the client wrote it, texts,
// tickers and shapes whose descriptions the engine writes from the client's values, the one
// subtitle item and the seven crop-guide items on a 1920 x 1080 canvas. New items are hidden at
// (0, 0) with absolute position and size. Client values are escaped in the descriptions the engine
// writes, so a quote or "&" keeps the description readable; a ticker's `Custom` stays verbatim, as
// it carries further attributes.
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "EngineCharGen.h"
#include "EngineText.h"
#include "TarvoService.h"

namespace corvane::engine {
namespace {

constexpr char16_t kSubtitle[] = u"Subtitle";
constexpr int32_t kCanvasWidth = 1920, kCanvasHeight = 1080;

// A text record whose texts this side owns.
struct TTextProps : CG_TEXT_PROPS {
  TTextProps() : CG_TEXT_PROPS{} {}
  ~TTextProps() {
    SysFreeString(bsTextString);
    SysFreeString(bsFontFace);
  }
  TTextProps(const TTextProps&) = delete;
  TTextProps& operator=(const TTextProps&) = delete;
  void Text(const std::u16string& text) {
    SysFreeString(bsTextString);
    bsTextString = SysAllocString(text.c_str());
  }
  void Face(const std::u16string& face) {
    SysFreeString(bsFontFace);
    bsFontFace = SysAllocString(face.c_str());
  }
};

// Reads an item's text properties; false (the record untouched) when the plug-in gives none.
bool TextProps(IZrCharGen* chargen, const std::u16string& ident, TTextProps& props) {
  CComBSTR id(ident.c_str());
  return SUCCEEDED(chargen->TextGetProps(id, &props));
}

// The reply to content that the plug-in refused for its size or its shape: it names the bound.
std::string ContentRefusedText(HRESULT hr) {
  switch (hr) {
    case ZR_E_CONTENT_TOO_MANY_LINES:
      return "the content has more than " + std::to_string(ZR_CONTENT_MAX_LINES) +
             " lines (table rows, feed items or text lines)";
    case ZR_E_CONTENT_TOO_MANY_CELLS:
      return "the content has more than " + std::to_string(ZR_CONTENT_MAX_CELLS) + " cells in its lines";
    case ZR_E_CONTENT_TOO_MANY_ELEMENTS:
      return "the content has more than " + std::to_string(ZR_CONTENT_MAX_ELEMENTS) + " XML elements";
    default:
      return "the content is larger than " + std::to_string(ZR_CONTENT_MAX_BYTES >> 20) + " MiB";
  }
}

// Content past the plug-in's limit of bytes or the bounds of its shape is an error reply, whatever
// else the operation passes over.
void ContentLimitChecked(HRESULT hr) {
  if (ZrContentRefused(hr)) throw std::runtime_error(ContentRefusedText(hr));
}

// A client's text in the call's log line: cut on its own, before the line is made and masked, so
// that a text of megabytes is neither copied nor scanned for the log.
std::u16string LoggedText(const std::u16string& text) { return CutText(text, kLogValueMax); }

// A failed add answers the client with an error instead of going on with the item of that name.
void AddChecked(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    char text[192];
    snprintf(text, sizeof text, "%s failed hr=%08X%s", what, static_cast<unsigned>(hr),
             hr == ZR_E_OUT_OF_RANGE
                 ? ": a position, size, font size, outline or number of sides is past its bound, or a number is "
                   "not finite"
                 : "");
    throw std::runtime_error(text);
  }
}

// An add the plug-in refuses for a value past its bounds, or for a text past the size bound, is an
// error reply even where other refusals are passed over: the client asked for something that will
// not be.
void BoundsChecked(HRESULT hr, const char* what) {
  TextSizeChecked(hr);
  if (hr == ZR_E_OUT_OF_RANGE) AddChecked(hr, what);
}

void TextPropsSet(IZrCharGen* chargen, const std::u16string& ident, TTextProps& props, bool fit) {
  CComBSTR id(ident.c_str());
  TextSizeChecked(chargen->TextSetProps(id, &props, fit ? 1 : 0, 0));
}

// Adds an item hidden at (0, 0); the identifier as the plug-in returned it. A refused add is passed
// over unless the caller goes on to change the item (`checked`): then it is an error reply, since the
// identifier still names the item that was there before. A value past the bounds is always one.
std::u16string AddItem(IZrCharGen* chargen, const std::u16string& description, const std::u16string& ident,
                       bool checked = false) {
  CComBSTR text(description.c_str()), id(ident.c_str());
  const HRESULT hr = chargen->AddNewItem(text, 0.0, 0.0, 0, 0, &id);
  ContentLimitChecked(hr);
  BoundsChecked(hr, "AddNewItem");
  if (checked) AddChecked(hr, "AddNewItem");
  return id.m_str ? std::u16string(id.m_str) : std::u16string();
}

using TAttributes = std::vector<std::pair<const char16_t*, std::u16string>>;

// One empty graphics element: each attribute as a space, its name, "=" and the value in double quotes.
std::u16string GraphicsDescription(const TAttributes& attributes) {
  std::u16string text = u"<graphics";
  for (const auto& [name, value] : attributes) text += u" " + std::u16string(name) + u"=\"" + XmlAttrEscape(value) + u"\"";
  return text + u"/>";
}

std::u16string RectDescription(const std::u16string& color) {
  return GraphicsDescription({{u"type", u"rect"}, {u"round-corners", u"0.0"}, {u"outline", u"0.0"}, {u"color", color}});
}

std::u16string BorderDescription(const std::u16string& outline, const std::u16string& color) {
  return GraphicsDescription(
      {{u"type", u"rect"}, {u"round-corners", u"0.0"}, {u"outline", outline}, {u"outline-color", color}});
}

// The crop-guide items in their order: the frame, the cross, then the four bands outside the
// rectangle ("gfx-rightshadow" is the band below it, "gfx-bottomshadow" the one to its right).
struct TCropItem {
  const char16_t* ident;
  bool white;
};
constexpr TCropItem kCropItems[] = {{u"gfx-border", true},      {u"gfx-hline", true},
                                    {u"gfx-vline", true},       {u"gfx-leftshadow", false},
                                    {u"gfx-topshadow", false},  {u"gfx-rightshadow", false},
                                    {u"gfx-bottomshadow", false}};

std::u16string CropDescription(size_t index) {
  if (index == 0) return BorderDescription(u"2", u"#FFFFFF(255)");
  return RectDescription(kCropItems[index].white ? u"#FFFFFF(255)" : u"#000000(120)");
}

// The nearest whole number to `n` / 2, a half going to the even neighbour.
int64_t HalfToEven(int64_t n) {
  const int64_t down = n >= 0 ? n / 2 : -((-n + 1) / 2);  // floor
  return (n % 2 != 0 && down % 2 != 0) ? down + 1 : down;
}

// Computed wide, so that no client numbers overflow; the plug-in takes them as doubles.
struct TCropPlace {
  bool shown;
  int64_t x, y, w, h;
};

// Where each crop-guide item goes for the rectangle's edges, in item order; sizes are not checked.
std::vector<TCropPlace> CropPlaces(bool valid, int64_t l, int64_t t, int64_t r, int64_t b) {
  return {
      {valid, l, t, r - l, b - t},
      {valid, l, t + HalfToEven(b - t), r - l, 1},
      {valid, l + HalfToEven(r - l), t, 1, b - t},
      {valid && l > 0, 0, t, l, b - t},
      {valid && t > 0, 0, 0, kCanvasWidth, t},
      {valid && b > 0 && b < kCanvasHeight, 0, b, kCanvasWidth, kCanvasHeight - b},
      {valid && r > 0 && r < kCanvasWidth, r, t, kCanvasWidth - r, b - t},
  };
}

// Every backslash-r-backslash-n written by the client (any letter case) as CR LF.
std::u16string RealLineBreaks(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    if (i + 4 <= text.size() && text[i] == u'\\' && (text[i + 1] | 0x20) == u'r' && text[i + 2] == u'\\' &&
        (text[i + 3] | 0x20) == u'n') {
      out += u"\r\n";
      i += 4;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

void TTarvoService::CharGenItemAdd(int32_t ID, std::u16string TargetIdent, std::u16string Item) {
  AddItem(LoggedCharGen(ID, u"CharGenItemAdd " + TargetIdent + u" " + LoggedText(Item)), Item, TargetIdent);
}

void TTarvoService::CharGenItemAddText(int32_t ID, std::u16string TargetIdent, std::u16string TextString,
                                       std::u16string Font, int32_t TextType, int32_t FontColor, int32_t FontSize,
                                       int32_t Outline, int32_t OutlineColor, int32_t BackgroundColor) {
  CComPtr<IZrCharGen> chargen =
      LoggedCharGen(ID, u"CharGenItemAddText " + TargetIdent + u" " + LoggedText(TextString));
  TextLookCheck(FontSize, Outline);
  TTextProps text;
  text.Text(TextString);
  text.Face(Font);
  text.eTextType = static_cast<eCG_TextType>(TextType);
  text.nFontHeight = FontSize;
  text.nTextColor = FontColor;
  text.nOutlineColor = OutlineColor;
  text.nDTFlags = eCGDT_WORDBREAK;
  text.dblOutlineWidth = Outline;
  text.nTimeOffset = 0;
  CComBSTR id(TargetIdent.c_str());
  const HRESULT added = chargen->AddNewTextItem(&text, 0.0, 0.0, 0, 0, &id);
  TextSizeChecked(added);
  AddChecked(added, "AddNewTextItem");
  const std::u16string ident = id.m_str ? std::u16string(id.m_str) : std::u16string();
  CG_ITEM_PROPS props = BaseProps(chargen, ident);
  props.nAlpha = 255;
  props.nBackColor = BackgroundColor;
  props.nEdgesSmooth = 4;
  props.eScale = eCGS_NoScale;
  BasePropsSet(chargen, ident, props);
}

void TTarvoService::CharGenItemUpdateText(int32_t ID, std::u16string TargetIdent, std::u16string TextString) {
  CComPtr<IZrCharGen> chargen =
      LoggedCharGen(ID, u"CharGenItemUpdateText " + TargetIdent + u" " + LoggedText(TextString));
  TTextProps text;
  TextProps(chargen, TargetIdent, text);
  text.Text(TextString);
  TextPropsSet(chargen, TargetIdent, text, true);
}

void TTarvoService::CharGenItemAddTicker(int32_t ID, std::u16string TargetIdent, std::u16string TickerType,
                                         std::u16string TickerSpeed, std::u16string FontFace,
                                         std::u16string FontColor, bool Background, std::u16string BackgroundColor1,
                                         std::u16string BackgroundColor2, std::u16string Custom) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemAddTicker " + TargetIdent + u" " + TickerType);
  std::u16string description = u"<cg-item><ticker type='" + XmlAttrEscape(TickerType) + u"' speed='" +
                               XmlAttrEscape(TickerSpeed) + u"' " + Custom + u"/>";
  if (Background) {
    const std::u16string outer = XmlAttrEscape(BackgroundColor2);
    description += u"<graphics color='" + outer + u"-" + XmlAttrEscape(BackgroundColor1) + u"-" + outer + u"'/>";
  }
  description +=
      u"<default-text face='" + XmlAttrEscape(FontFace) + u"' color='" + XmlAttrEscape(FontColor) + u"'/></cg-item>";
  CComBSTR text(description.c_str()), id(TargetIdent.c_str());
  BoundsChecked(chargen->TickerAddNew(text, 0.0, 0.0, 0.0, 0.0, 0, 0, &id), "TickerAddNew");
}

void TTarvoService::CharGenItemAddTickerContent(int32_t ID, std::u16string TargetIdent, std::u16string TextString) {
  CComPtr<IZrCharGen> chargen =
      LoggedCharGen(ID, u"CharGenItemAddTickerContent " + TargetIdent + u" " + LoggedText(TextString));
  CComBSTR id(TargetIdent.c_str()), text(RealLineBreaks(TextString).c_str()), how(u"remove-all");
  ContentLimitChecked(chargen->TickerAddContent(id, text, how));
}

void TTarvoService::CharGenItemAddGeo(int32_t ID, std::u16string TargetIdent, std::u16string Shape,
                                      std::u16string Color, std::u16string Outline, std::u16string OutlineColor,
                                      std::u16string Rounded, std::u16string Sides, std::u16string Inset) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemAddGeo " + TargetIdent + u" " + Shape);
  AddItem(chargen,
          GraphicsDescription({{u"type", Shape},
                               {u"round-corners", Rounded},
                               {u"sides", Sides},
                               {u"star-inset", Inset},
                               {u"outline", Outline},
                               {u"outline-color", OutlineColor},
                               {u"color", Color}}),
          TargetIdent);
}

void TTarvoService::CharGenItemAddRect(int32_t ID, std::u16string TargetIdent, int32_t RectWidth, int32_t RectHeight,
                                       std::u16string RectColor) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemAddRect " + TargetIdent);
  ItemSizeCheck(RectWidth, RectHeight);
  ItemSize(chargen, AddItem(chargen, RectDescription(RectColor), TargetIdent, true), RectWidth, RectHeight);
}

void TTarvoService::CharGenItemAddBorder(int32_t ID, std::u16string TargetIdent, int32_t BorderWidth,
                                         int32_t BorderHeight, std::u16string Border, std::u16string BorderColor) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemAddBorder " + TargetIdent);
  ItemSizeCheck(BorderWidth, BorderHeight);
  ItemSize(chargen, AddItem(chargen, BorderDescription(Border, BorderColor), TargetIdent, true), BorderWidth, BorderHeight);
}

// A subtitle the plug-in refuses, or keeps only as a picture that did not load (a file that is
// missing or holds no subtitle), is an error reply instead of a success that shows nothing; the
// picture is taken out again, so that the name is free for the next try.
void TTarvoService::CharGenItemAddSubtitle(int32_t ID, std::u16string Item) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemAddSubtitle " + LoggedText(Item));
  CComBSTR id(AddItem(chargen, Item, kSubtitle, true).c_str());
  CG_ITEM_PROPS props{};
  if (FAILED(chargen->GetItemBaseProps(id, nullptr, &props)) || (props.eType & 0xFF) == eCGIT_Text) return;
  chargen->RemoveItem(id, 0);
  throw std::runtime_error("the subtitle file was not read");
}

void TTarvoService::CharGenItemRemoveSubtitle(int32_t ID) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemRemoveSubtitle ");
  CComBSTR id(kSubtitle);
  chargen->RemoveItem(id, 0);
}

void TTarvoService::CharGenItemUpdateSubtitleFile(int32_t ID, std::u16string Item) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemUpdateSubtitleFile " + LoggedText(Item));
  // The new subtitle takes the old one's place and look; without an old one it keeps its own.
  CG_ITEM_PROPS place{};
  CComBSTR subtitle(kSubtitle), description;
  const bool placed = SUCCEEDED(chargen->GetItemBaseProps(subtitle, &description, &place));
  TTextProps look;
  const bool looked = TextProps(chargen, kSubtitle, look);
  chargen->RemoveItem(subtitle, 0);
  const std::u16string ident = AddItem(chargen, Item, kSubtitle, true);
  if (looked) TextPropsSet(chargen, ident, look, false);
  if (placed) BasePropsSet(chargen, ident, place);
}

void TTarvoService::CharGenItemUpdateSubtitleStyle(int32_t ID, std::u16string Font, int32_t FontColor,
                                                   int32_t FontSize, int32_t Outline, int32_t OutlineColor,
                                                   int32_t BackgroundColor, int32_t TimeOffset,
                                                   int32_t VerticalMargin) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemUpdateSubtitleStyle ");
  TextLookCheck(FontSize, Outline);
  TTextProps text;
  TextProps(chargen, kSubtitle, text);
  text.Text(u"");
  text.Face(Font);
  text.eTextType = eCGTT_Subtitles;
  text.nFontHeight = FontSize;
  text.nTextColor = FontColor;
  text.nOutlineColor = OutlineColor;
  text.nDTFlags = eCGDT_TOP_LEFT;
  text.dblOutlineWidth = Outline;
  text.nTimeOffset = TimeOffset;
  TextPropsSet(chargen, kSubtitle, text, false);
  CG_ITEM_PROPS props = BaseProps(chargen, kSubtitle);
  props.ptPos.x = 0;
  props.ptPos.y = VerticalMargin;
  props.nAlpha = 255;
  props.nBackColor = BackgroundColor;
  props.nEdgesSmooth = 4;
  BasePropsSet(chargen, kSubtitle, props);
}

void TTarvoService::CharGenItemAddCrop(int32_t ID) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemAddCrop ");
  for (size_t i = 0; i < std::size(kCropItems); ++i) AddItem(chargen, CropDescription(i), kCropItems[i].ident);
}

void TTarvoService::CharGenItemUpdateCrop(int32_t ID, bool Valid, int32_t CropLeft, int32_t CropTop,
                                          int32_t CropRight, int32_t CropBottom) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemUpdateCrop ");
  const std::vector<TCropPlace> places = CropPlaces(Valid, CropLeft, CropTop, CropRight, CropBottom);
  for (size_t i = 0; i < places.size(); ++i) {
    const std::u16string ident = kCropItems[i].ident;
    const TCropPlace& place = places[i];
    if (place.shown) {
      ItemPlace(chargen, ident, static_cast<double>(place.x), static_cast<double>(place.y));
      ItemSize(chargen, ident, static_cast<double>(place.w), static_cast<double>(place.h));
    }
    ShowItem(chargen, ident, place.shown, 0);
  }
}

void TTarvoService::CharGenItemDeleteCrop(int32_t ID) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemDeleteCrop ");
  for (const TCropItem& item : kCropItems) {
    CComBSTR id(item.ident);
    chargen->RemoveItem(id, 0);
  }
}

void RegisterCharGenItemOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  constexpr const char* kHidden = "The new item is hidden at (0, 0).";
  constexpr const char* kRefused = "`AddNewItem failed hr=<8 hex digits>` when the plug-in refuses the item";
  const std::string kept = "; nothing of it is taken, the item keeps what it had";
  const std::vector<std::string> refused = {
      "`" + ContentRefusedText(ZR_E_CONTENT_TOO_LARGE) +
          "` when the content file or address (text, CSV, feed or XML) holds more" + kept,
      "`" + ContentRefusedText(ZR_E_CONTENT_TOO_MANY_LINES) + "` when the content has more" + kept,
      "`" + ContentRefusedText(ZR_E_CONTENT_TOO_MANY_CELLS) +
          "` when its lines hold more cells together (a table's cells, the elements of a block's lines)" + kept,
      "`" + ContentRefusedText(ZR_E_CONTENT_TOO_MANY_ELEMENTS) +
          "` when a feed or XML content holds more tags that open an element" + kept};
  std::vector<std::string> addErrors = {OutOfRangeErrorDoc("AddNewItem"), TextSizeErrorDoc("nothing is added")};
  addErrors.insert(addErrors.end(), refused.begin(), refused.end());
  remoting::ServiceClass<S>(service)
      .Operation("CharGenItemAdd", &S::CharGenItemAdd, {"ID", "TargetIdent", "Item"},
                 {.summary = std::string("Adds an item from a file or description as given. ") + kHidden,
                  .errors = addErrors})
      .Operation("CharGenItemAddText", &S::CharGenItemAddText,
                 {"ID", "TargetIdent", "TextString", "Font",
                  {"TextType", "0 text, 1 date and time, 2 timecode, 3 timecode without drop frame, 4 frame time, 5 "
                               "subtitles, 6 frame number, 7 counter"},
                  "FontColor", "FontSize", "Outline", "OutlineColor", "BackgroundColor"},
                 {.summary = std::string("Adds a text item (word-wrapped, opaque, not scaled). ") + kHidden,
                  .errors = {kTextLookErrorDoc, TextSizeErrorDoc("nothing is added"),
                             "`AddNewTextItem failed hr=<8 hex digits>` when the plug-in refuses the item"}})
      .Operation("CharGenItemUpdateText", &S::CharGenItemUpdateText, {"ID", "TargetIdent", "TextString"},
                 {.summary = "Replaces the text of a text item, its look kept.",
                  .errors = {TextSizeErrorDoc("the item keeps its text")}})
      .Operation("CharGenItemAddTicker", &S::CharGenItemAddTicker,
                 {"ID", "TargetIdent", {"TickerType", "ticker kind as the plug-in names it"},
                  {"TickerSpeed", "speed as the plug-in reads it"}, {"FontFace", "font face name"},
                  {"FontColor", "text colour as the plug-in reads it"}, {"Background", "whether to draw a band"},
                  {"BackgroundColor1", "colour of the band's middle"}, {"BackgroundColor2", "colour of its edges"},
                  {"Custom", "further ticker attributes, inserted into the description verbatim"}},
                 {.summary = std::string("Adds a ticker; the texts are XML-escaped in its description except "
                                         "Custom. ") +
                             kHidden,
                  .errors = {OutOfRangeErrorDoc("TickerAddNew")}})
      .Operation("CharGenItemAddTickerContent", &S::CharGenItemAddTickerContent,
                 {"ID", "TargetIdent", {"TextString", "the ticker's text; \"\\r\\n\" written as four characters "
                                                      "becomes a line break"}},
                 {.summary = "Replaces the content of a ticker: a text, or a text, CSV, feed or XML file or "
                             "address.",
                  .errors = refused})
      .Operation("CharGenItemAddGeo", &S::CharGenItemAddGeo,
                 {"ID", "TargetIdent", {"Shape", "the graphics type"}, {"Color", "fill colour"},
                  {"Outline", "outline width"}, {"OutlineColor", "outline colour"},
                  {"Rounded", "corner rounding"}, {"Sides", "number of sides"}, {"Inset", "star inset"}},
                 {.summary = std::string("Adds a shape; every value goes XML-escaped into its description. ") +
                             kHidden,
                  .errors = {OutOfRangeErrorDoc("AddNewItem")}})
      .Operation("CharGenItemAddRect", &S::CharGenItemAddRect,
                 {"ID", "TargetIdent", {"RectWidth", "width, pixels, at most 16384 either way"},
                  {"RectHeight", "height, pixels, at most 16384 either way"},
                  {"RectColor", "fill colour"}},
                 {.summary = std::string("Adds a filled rectangle of the size. ") + kHidden,
                  .errors = {kItemSizeErrorDoc, kRefused}})
      .Operation("CharGenItemAddBorder", &S::CharGenItemAddBorder,
                 {"ID", "TargetIdent", {"BorderWidth", "width, pixels, at most 16384 either way"},
                  {"BorderHeight", "height, pixels, at most 16384 either way"},
                  {"Border", "line width"}, {"BorderColor", "line colour"}},
                 {.summary = std::string("Adds a rectangle outline of the size. ") + kHidden,
                  .errors = {kItemSizeErrorDoc, kRefused}})
      .Operation("CharGenItemAddSubtitle", &S::CharGenItemAddSubtitle, {"ID", {"Item", "subtitle file"}},
                 {.summary = "Adds the subtitle item (identifier \"Subtitle\").",
                  .errors = {kRefused, "`the subtitle file was not read` when the file is missing or holds no "
                                       "subtitle (nothing is added)"}})
      .Operation("CharGenItemRemoveSubtitle", &S::CharGenItemRemoveSubtitle, {"ID"},
                 {.summary = "Removes the subtitle item."})
      .Operation("CharGenItemUpdateSubtitleFile", &S::CharGenItemUpdateSubtitleFile,
                 {"ID", {"Item", "subtitle file"}},
                 {.summary = "Replaces the subtitle item by one of another file, its look and place kept.",
                  .errors = {kRefused}})
      .Operation("CharGenItemUpdateSubtitleStyle", &S::CharGenItemUpdateSubtitleStyle,
                 {"ID", "Font", "FontColor", "FontSize", "Outline", "OutlineColor", "BackgroundColor",
                  {"TimeOffset", "shift of the subtitles' times, milliseconds"},
                  {"VerticalMargin", "top of the subtitle item, pixels"}},
                 {.summary = "Sets the look of the subtitle item.", .errors = {kTextLookErrorDoc}})
      .Operation("CharGenItemAddCrop", &S::CharGenItemAddCrop, {"ID"},
                 {.summary = "Adds the seven crop-guide items (a border, two centre lines and four shades, "
                             "\"gfx-border\" ... \"gfx-bottomshadow\") on a 1920 x 1080 canvas, hidden."})
      .Operation("CharGenItemUpdateCrop", &S::CharGenItemUpdateCrop,
                 {"ID", {"Valid", "false hides the guides"}, {"CropLeft", "left edge of the crop, pixels of 1920"},
                  {"CropTop", "top edge, pixels of 1080"}, {"CropRight", "right edge, pixels of 1920"},
                  {"CropBottom", "bottom edge, pixels of 1080"}},
                 {.summary = "Places and shows the crop guides around the rectangle (shades only where the "
                             "rectangle leaves room)."})
      .Operation("CharGenItemDeleteCrop", &S::CharGenItemDeleteCrop, {"ID"},
                 {.summary = "Removes the crop-guide items."});
}

}  // namespace corvane::engine
