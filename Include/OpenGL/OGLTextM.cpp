/*
 * Turns a tree of styled text elements into a flat list of runs, breaks and scales them to a box,
 * and draws them with glyph display lists, either still, rolling upwards or crawling sideways.
 * Parsing works on a copy of the element and appends runs in reading order, closing lines with end
 * runs. Layout then measures those lines, may insert soft ends, and sets one scale from text units
 * to scene units. A draw first rebuilds the runs if the fonts or a watched source file changed,
 * then lays out again if the box, mode or a picture's aspect changed. Runs keep plain pointers to
 * cached fonts, so the cache's generation number must be compared before they are used. One mutex
 * per text object covers the runs, the layout and the scroll position.
 */
#include "OpenGL/OGLTextM.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxColors.h"
#include "Base/VxFileRead.h"
#include "Base/VxLog.h"
#include "Base/VxTextDecode.h"
#include "Classes/VxSceneImpl2.h"
#include "OpenGL/OGLImageFlash.h"
#include "win/file.h"
#include "win/text.h"

using VxScenes::CoElement;
using VxScenes::ElementPtr;

namespace {

constexpr char kSource[] = "Include\\OpenGL\\OGLTextM";
// Returned by a draw that finds the text object locked; nothing has been drawn or advanced then,
// so the caller can try again at its next frame.
constexpr HRESULT kHrBusy = HRESULT_FROM_WIN32(ERROR_BUSY);
constexpr double kTextUnits = 1.0 / kGLTextNatural;  // text units of one scene unit
constexpr double kBackStep = 0.0005;                 // a background behind its text

// ---- element attributes ----

bool SameI(LPCWSTR a, LPCWSTR b) { return a && b && _wcsicmp(a, b) == 0; }

std::u16string NameOf(CoElement* node) {
  CComBSTR name;
  node->NameGet(name);
  return name.m_str ? std::u16string(name.m_str) : std::u16string();
}

ElementPtr ParentOf(CoElement* node) {
  ElementPtr parent;
  if (!node || !node->ParentGet(parent)) return ElementPtr();
  return parent;
}

// The text of `name` on the node or its nearest ancestor that has it.
bool InheritedText(CoElement* node, LPCWSTR name, std::u16string& out) {
  ElementPtr current(node);
  while (!current.IsEmpty()) {
    CComBSTR text;
    // An attribute that is present but empty still ends the climb. A child can therefore cancel an
    // inherited value, for example with an empty "bg_color", which the callers read as no
    // background.
    if (current.Peek()->AttrTextGet(XMLParse::XMLName(name), text)) {
      out = text.m_str ? std::u16string(text.m_str) : std::u16string();
      return true;
    }
    current = ParentOf(current.Peek());
  }
  return false;
}

std::u16string Inherited(CoElement* node, LPCWSTR name, LPCWSTR def = u"") {
  std::u16string text;
  // The default applies only when neither the node nor an ancestor has the attribute; one that is
  // there but empty gives the empty string, not the default.
  return InheritedText(node, name, text) ? text : std::u16string(def);
}

double ToDouble(const std::u16string& text, double def) {
  if (text.empty()) return def;
  std::string narrow(text.begin(), text.end());
  char* end = nullptr;
  const double value = std::strtod(narrow.c_str(), &end);
  // Only the leading number counts, so "12px" gives 12. Text without a number, and infinite or NaN
  // results, fall back to the default and never reach the layout arithmetic.
  return end == narrow.c_str() || !std::isfinite(value) ? def : value;
}

bool ToBool(const std::u16string& text, bool def) {
  if (text.empty()) return def;
  if (SameI(text.c_str(), u"true") || SameI(text.c_str(), u"yes") || SameI(text.c_str(), u"on")) return true;
  if (SameI(text.c_str(), u"false") || SameI(text.c_str(), u"no") || SameI(text.c_str(), u"off")) return false;
  // Anything other than the six words is read as a number: "2" is true, "0" is false, and an
  // unknown word such as "maybe" keeps the default.
  return ToDouble(text, def ? 1 : 0) != 0;
}

double InheritedDouble(CoElement* node, LPCWSTR name, double def) { return ToDouble(Inherited(node, name), def); }
bool InheritedBool(CoElement* node, LPCWSTR name, bool def) { return ToBool(Inherited(node, name), def); }

double OwnDouble(CoElement* node, LPCWSTR name, double def) {
  CComBSTR text;
  if (!node->AttrTextGet(XMLParse::XMLName(name), text) || !text.m_str) return def;
  return ToDouble(text.m_str, def);
}

std::u16string OwnText(CoElement* node, LPCWSTR name) {
  CComBSTR text;
  if (!node->AttrTextGet(XMLParse::XMLName(name), text) || !text.m_str) return {};
  return text.m_str;
}

// Whether the node or an ancestor is named `name` or has `flag` true.
bool InsideOr(CoElement* node, LPCWSTR name, LPCWSTR flag) {
  // The flag and the element name are two independent ways in. A false flag does not cancel an
  // enclosing element called `name`, because the search by name still follows.
  if (InheritedBool(node, flag, false)) return true;
  for (ElementPtr current(node); !current.IsEmpty(); current = ParentOf(current.Peek()))
    if (SameI(NameOf(current.Peek()).c_str(), name)) return true;
  return false;
}

// ---- files ----

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

bool IsAbsolutePath(const std::u16string& path) {
  if (path.empty()) return false;
  if (IsSeparator(path[0])) return true;
  // A drive letter needs a separator after the colon: "C:/a" is absolute, "C:a" is not. Web
  // addresses are not absolute here either, which is why AddPicture tests for "://" separately.
  return path.size() > 2 && path[1] == u':' && IsSeparator(path[2]);
}

std::u16string FolderOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"/\\");
  // The separator stays on the folder, so "C:/a/b.txt" gives "C:/a/". A bare file name gives an
  // empty folder, and Joined then returns the name unchanged.
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
}

std::u16string Joined(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty() || IsAbsolutePath(name)) return name;
  return IsSeparator(folder.back()) ? folder + name : folder + u"/" + name;
}

// ---- code page 1252 letters ----

BYTE Upper1252(BYTE b) {
  // Lower and upper case lie 0x20 apart, except that 0xF7 is the division sign and has no case.
  // 0xFF is left to the switch because subtracting 0x20 would give 0xDF, the sharp s, instead of
  // 0x9F.
  if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) return static_cast<BYTE>(b - 0x20);
  switch (b) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return b;
  }
}

BYTE Lower1252(BYTE b) {
  // Mirror of Upper1252: 0xD7 is the multiplication sign, and adding 0x20 would turn it into the
  // division sign. The letters between 0x80 and 0x9F follow no fixed distance and are listed one
  // by one.
  if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) return static_cast<BYTE>(b + 0x20);
  switch (b) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return b;
  }
}

DWORD ColourOf(const std::u16string& text) { return ColorFromName(text.c_str(), 0xFFFFFFFF); }

}  // namespace

// ---- text helpers ----

std::string GLTextToAnsi(LPCWSTR text, int caseRule) {
  if (!text || !*text) return {};
  const int chars = static_cast<int>(std::char_traits<char16_t>::length(text));
  std::string bytes(static_cast<size_t>(chars) * 2 + 1, '\0');
  // The result has to be a single-byte code page, since each byte later picks one of a font's 256
  // glyph lists. Without best-fit mapping, a character the page lacks becomes the default
  // character and not a similar-looking letter.
  const int n = WideCharToMultiByte(CP_WESTERN, WC_NO_BEST_FIT_CHARS, text, chars, bytes.data(),
                                    static_cast<int>(bytes.size()), nullptr, nullptr);
  // A failed conversion returns 0 and so ends as an empty string, which draws nothing and has no
  // width.
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  for (char& c : bytes) {
    const BYTE b = static_cast<BYTE>(c);
    if (caseRule > 0) c = static_cast<char>(Upper1252(b));
    if (caseRule < 0) c = static_cast<char>(Lower1252(b));
  }
  return bytes;
}

int GLTextCaseRule(CoElement* node) {
  // The nearest case element decides: text in "lo" inside "up" comes out in lower case, as the
  // climb starts at the node and stops at the first match.
  for (ElementPtr current(node); !current.IsEmpty(); current = ParentOf(current.Peek())) {
    const std::u16string name = NameOf(current.Peek());
    if (SameI(name.c_str(), u"up")) return 1;
    if (SameI(name.c_str(), u"lo")) return -1;
  }
  return 0;
}

bool GLTextIsPicturePath(const std::u16string& text) {
  // A query part is ignored for the test, so "a.png?v=2" is judged as "a.png".
  const std::u16string path = text.substr(0, text.find(u'?'));
  if (path.empty()) return false;
  auto starts = [&](LPCWSTR prefix) {
    const size_t n = std::char_traits<char16_t>::length(prefix);
    return path.size() >= n && _wcsnicmp(path.c_str(), prefix, n) == 0;
  };
  if (starts(u"http://") || starts(u"https://")) return true;
  // Drive and network paths count as pictures whatever their extension; relative names must still
  // pass the character and extension tests below.
  if (path.size() > 2 && ((path[1] == u':' && IsSeparator(path[2])) || (path[0] == u'\\' && path[1] == u'\\')))
    return true;
  for (char16_t c : path)
    if (c < 32 || c == u'"' || c == u'<' || c == u'>' || c == u'|') return false;
  static const LPCWSTR kExtensions[] = {u".swf", u".bmp", u".jpg", u".jpeg", u".tga", u".tif", u".tiff",
                                        u".png", u".gif", u".wmf", u".emf", u".ico", u".exif", u".srt"};
  const size_t dot = path.find_last_of(u'.');
  // The dot must belong to the last path part. In "a.b/c" a separator follows the last dot, so the
  // name has no extension and is refused.
  if (dot == std::u16string::npos || path.find_first_of(u"/\\", dot) != std::u16string::npos) return false;
  for (LPCWSTR extension : kExtensions)
    if (SameI(path.c_str() + dot, extension)) return true;
  return false;
}

namespace {

std::u16string PictureMarkup(const std::u16string& path) { return u"<img src='" + path + u"'/>"; }

// "#name#" pairs, a "#" after "&" not counting.
std::u16string SharpLinks(const std::u16string& text) {
  std::u16string out;
  size_t open = std::u16string::npos;
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skipping a "#" that follows "&" leaves numeric character references such as "&#160;" intact
    // for the XML parser.
    if (text[i] != u'#' || (i > 0 && text[i - 1] == u'&')) continue;
    if (open == std::u16string::npos) {
      open = i;
      continue;
    }
    // Worked through for "a#b#c": the sharps are at 1 and 3, so "a" is copied, an image of "b.png"
    // is written and copying resumes at index 4 with "c". A sharp without a partner moves nothing
    // on, so it remains in the text as written.
    out += text.substr(copied, open - copied);
    out += PictureMarkup(text.substr(open + 1, i - open - 1) + u".png");
    copied = i + 1;
    open = std::u16string::npos;
  }
  return out + text.substr(copied);
}

std::u16string BracketLinks(const std::u16string& text) {
  // Names defined so far in this text. "[[logo:a.png]]" shows a.png and records it as "logo"; a
  // later "[[LOGO]]" shows a.png again, since names are compared without case. A name works only
  // after its definition.
  std::vector<std::pair<std::u16string, std::u16string>> aliases;
  std::u16string out;
  size_t from = 0;
  for (;;) {
    const size_t open = text.find(u"[[", from);
    const size_t close = open == std::u16string::npos ? open : text.find(u"]]", open + 2);
    // An opening pair that is never closed ends the scan, and the remainder, brackets included, is
    // appended as ordinary text.
    if (close == std::u16string::npos) break;
    out += text.substr(from, open - from);
    const std::u16string inner = text.substr(open + 2, close - open - 2);
    const size_t colon = inner.find(u':');
    const std::u16string alias = colon == std::u16string::npos ? inner : inner.substr(0, colon);
    const std::u16string path = colon == std::u16string::npos ? std::u16string() : inner.substr(colon + 1);
    if (colon != std::u16string::npos && GLTextIsPicturePath(path)) {
      aliases.emplace_back(alias, path);
      out += PictureMarkup(path);
    } else {
      // Inner text that is neither a definition nor a picture path is looked up among the aliases,
      // newest first, so that a redefinition wins. An unknown name is kept as the image source
      // itself, which lets AddPicture pass it on as a plain identifier.
      std::u16string target = inner;
      if (!GLTextIsPicturePath(inner))
        for (auto it = aliases.rbegin(); it != aliases.rend(); ++it)
          if (SameI(it->first.c_str(), inner.c_str())) {
            target = it->second;
            break;
          }
      out += PictureMarkup(target);
    }
    from = close + 2;
  }
  return out + text.substr(from);
}

}  // namespace

std::u16string GLTextShorthands(const std::u16string& text, bool sharpAsLinks) {
  return BracketLinks(sharpAsLinks ? SharpLinks(text) : text);
}

std::u16string LinesToTextItems(const std::u16string& text) {
  std::u16string out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find(u'\n', from);
    const size_t next = end == std::u16string::npos ? text.size() : end + 1;
    if (end == std::u16string::npos) end = text.size();
    // Both line-ending styles give the same items. "a\r\n\nb\n" yields three: "a", an empty one
    // and "b"; the final newline opens no further item.
    if (end > from && text[end - 1] == u'\r') --end;
    out += u"<text>" + text.substr(from, end - from) + u"</text>";
    from = next;
  }
  return out;
}

std::u16string GLTextSourceMarkup(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  // Other characters pass through untouched, so a source file may carry markup of its own.
  // Dropping the carriage return keeps a CR LF pair from making two breaks.
  for (char16_t c : text) {
    if (c == u'\t') out += u"<tab/>";
    else if (c == u'\n') out += u"<br/>";
    else if (c != u'\r') out += c;
  }
  return out;
}

HRESULT MarginsParse(LPCWSTR text, double margins[4]) {
  if (!text || !margins) return E_INVALIDARG;
  std::vector<double> values;
  std::string narrow;
  // Characters beyond ASCII become a question mark, which strtod cannot read, so such text is
  // rejected and not silently shortened.
  for (LPCWSTR p = text; *p; ++p) narrow.push_back(*p < 128 ? static_cast<char>(*p) : '?');
  const char* p = narrow.c_str();
  // Reading stops after the fourth number; whatever follows it is ignored.
  while (*p && values.size() < 4) {
    while (*p == ' ' || *p == ',' || *p == ';' || *p == '\t') ++p;
    if (!*p) break;
    char* end = nullptr;
    const double value = std::strtod(p, &end);
    if (end == p || !std::isfinite(value)) return E_INVALIDARG;
    values.push_back(value);
    p = end;
  }
  // Into left, top, right, bottom: one for all sides; vertical then horizontal; top, horizontal,
  // bottom; four as written.
  static const int kOrder[4][4] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 0, 1, 2}, {0, 1, 2, 3}};
  if (values.empty()) return E_INVALIDARG;
  // The row is chosen by how many numbers were given. "1 2 3" uses {1, 0, 1, 2}, giving left 2,
  // top 1, right 2, bottom 3. The output is written only here, so on any failure the caller's
  // margins keep their former values.
  for (int side = 0; side < 4; ++side) margins[side] = values[kOrder[values.size() - 1][side]];
  return S_OK;
}

eGLTextScale GLTextScaleOf(LPCWSTR text, eGLTextScale def) {
  // The index in this table is cast straight to eGLTextScale, so its order must follow the enum's
  // values; a new mode has to be added at the same place in both. A single digit from 0 to 6
  // selects a mode by the same value.
  static const LPCWSTR kNames[] = {u"fit-ar", u"exact-fit", u"no-scale", u"shrink-to-fit", u"shrink-to-fit-ar",
                                   u"cover-ar", u"text-scale"};
  if (!text || !*text) return def;
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (SameI(text, kNames[i])) return static_cast<eGLTextScale>(i);
  if (text[0] >= u'0' && text[0] <= u'6' && !text[1]) return static_cast<eGLTextScale>(text[0] - u'0');
  return def;
}

// ---- fonts ----

GLTextFont::~GLTextFont() {
  // The destructor frees no lists, as deleting them needs the GL context to be current. The owner
  // must call Close first, while it is.
  VX_ASSERT_TEXT_AT(kSource, m_nListBase == 0, "m_nListBase == 0");
}

void GLTextFont::Close() {
  if (m_nListBase) glDeleteLists(m_nListBase, 256);
  m_nListBase = 0;
}

HRESULT GLTextFont::Build(HDC dc, LPCWSTR face, DWORD style) {
  // Lists of an earlier build are released first, otherwise the new base would overwrite the only
  // record of them.
  Close();
  const HFONT font = CreateFontW(1000, 0, 0, 0, (style & eGLTS_Bold) ? FW_BOLD : FW_NORMAL, (style & eGLTS_Italic) ? 1 : 0,
                                 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0,
                                 face ? face : u"");
  bool ok = font != nullptr;
  if (ok) {
    const HGDIOBJ old = SelectObject(dc, font);
    ok = GetTextMetricsW(dc, &m_txtMetric) && VX_CHECK_TEXT_AT(kSource, m_txtMetric.tmHeight > 0, "m_txtMetric.tmHeight > 0");
    // One list for each byte value, matching the way DrawBytes uses a byte as an offset from the
    // base.
    m_nListBase = ok ? glGenLists(256) : 0;
    // Extruded glyphs are built exactly one unit deep; DrawRun stretches them to the wanted depth
    // with the z part of the run's size, so a single font serves every depth.
    ok = ok && m_nListBase != 0 &&
         wglUseFontOutlinesA(dc, 0, 256, m_nListBase, 0, (style & eGLTS_Extruded) ? 1.0f : 0.0f, WGL_FONT_POLYGONS,
                             m_agmf);
    // A GDI font must not be deleted while it is selected into a device context, so the former
    // object goes back first, on failure as well.
    SelectObject(dc, old);
    DeleteObject(font);
  }
  if (!ok) {
    // Failure at any step leaves the object as if never built: no lists, zero metrics, no face.
    // Extent then measures 0 and AscentRatio returns its default.
    Close();
    std::fill(std::begin(m_agmf), std::end(m_agmf), GLYPHMETRICSFLOAT{});
    m_txtMetric = {};
    m_strFace.clear();
    m_dwStyle = 0;
    return E_FAIL;
  }
  m_strFace = face ? face : u"";
  m_dwStyle = style;
  return S_OK;
}

double GLTextFont::AscentRatio() const {
  return m_txtMetric.tmHeight > 0 ? static_cast<double>(m_txtMetric.tmAscent) / m_txtMetric.tmHeight
                                  : kGLTextDefaultAscent;
}

GLTextExtent GLTextFont::Extent(const std::string& bytes) const {
  GLTextExtent e;
  bool any = false;
  for (char c : bytes) {
    const GLYPHMETRICSFLOAT& g = m_agmf[static_cast<BYTE>(c)];
    // Glyphs without ink, such as the space, move the pen but must not affect top and bottom. The
    // first inked glyph sets both outright instead of being compared with 0: a quote mark from 0.5
    // to 0.7 keeps a height of 0.2 and is not stretched down to the baseline.
    if (g.gmfBlackBoxX > 0 && g.gmfBlackBoxY > 0) {
      const double top = g.gmfptGlyphOrigin.y, bottom = top - g.gmfBlackBoxY;
      e.top = any ? std::max(e.top, top) : top;
      e.bottom = any ? std::min(e.bottom, bottom) : bottom;
      e.right = std::max(e.right, e.advance + g.gmfptGlyphOrigin.x + g.gmfBlackBoxX);
      any = true;
    }
    e.advance += g.gmfCellIncX;
  }
  return e;
}

void GLTextFont::DrawBytes(const std::string& bytes) const {
  if (!m_nListBase || bytes.empty()) return;
  // Byte n calls list base + n. Each glyph list also moves the matrix on by its advance, so
  // callers must wrap this in a matrix push and pop; the list base stays changed until an
  // enclosing attribute pop restores it.
  glListBase(m_nListBase);
  glCallLists(static_cast<GLsizei>(bytes.size()), GL_UNSIGNED_BYTE, bytes.data());
}

bool GLTextFontCache::KeyLess::operator()(const Key& a, const Key& b) const {
  // Faces are compared without case, so two spellings of a name share one font. The style decides
  // only between equal faces, which keeps the ordering strict as the map requires.
  const int order = _wcsicmp(a.face.c_str(), b.face.c_str());
  return order != 0 ? order < 0 : a.style < b.style;
}

GLTextFontCache::GLTextFontCache(GLContextBase* context) : m_pContext(context) {
  VX_ASSERT_TEXT_AT(kSource, m_pContext, "m_pContext");
}

GLTextFontCache::~GLTextFontCache() {
  VX_ASSERT_TEXT_AT(kSource, m_mapFonts.size() == 0, "m_mapFonts.size() == 0");
  Close();
}

void GLTextFontCache::Close() {
  // Each font is closed before the map drops it, because its destructor expects the lists to be
  // gone already. The GL context must be current here.
  for (auto& [key, font] : m_mapFonts) font->Close();
  m_mapFonts.clear();
  // Every font pointer handed out earlier is now dangling. Text objects notice the new number in
  // Prepare and rebuild their runs before touching a font.
  ++m_nGeneration;
}

DWORD GLTextFontCache::StyleOf(CoElement* node) {
  DWORD style = 0;
  if (InsideOr(node, u"b", u"bold")) style |= eGLTS_Bold;
  if (InsideOr(node, u"i", u"italic")) style |= eGLTS_Italic;
  if (InsideOr(node, u"u", u"underline")) style |= eGLTS_Underline;
  if (InsideOr(node, u"s", u"strikeout")) style |= eGLTS_Strikeout;
  // Depth belongs to the style key because flat and extruded glyphs need different display lists;
  // how deep the text is does not matter here.
  if (InheritedDouble(node, u"depth", 0) > 0) style |= eGLTS_Extruded;
  return style;
}

GLTextFont* GLTextFontCache::GetFont(CoElement* node, bool create) {
  if (!node) return nullptr;
  return GetFont(Inherited(node, u"face").c_str(), StyleOf(node), create);
}

GLTextFont* GLTextFontCache::GetFont(LPCWSTR face, DWORD style, bool create) {
  Key key{face ? face : u"", style};
  if (auto it = m_mapFonts.find(key); it != m_mapFonts.end()) return it->second.get();
  if (!create || !m_pContext) return nullptr;
  auto font = std::make_unique<GLTextFont>();
  // A font that fails to build is not stored, so the next request tries again. The pointer
  // returned on success is owned by the map and lasts until Close.
  if (FAILED(font->Build(m_pContext->GetDC(), key.face.c_str(), style))) return nullptr;
  GLTextFont* made = font.get();
  m_mapFonts.emplace(std::move(key), std::move(font));
  return made;
}

HRESULT GLTextFontCache::DrawString(CoElement* node, LPCWSTR text, GLPoint3* extents) {
  if (!VX_CHECK_TEXT_AT(kSource, node && text, "pStr && pNode && pszString")) return E_POINTER;
  GLTextFont* font = GetFont(node, true);
  if (!font) return E_UNEXPECTED;
  const std::string bytes = GLTextToAnsi(text, GLTextCaseRule(node));
  const GLTextExtent extent = font->Extent(bytes);
  std::u16string background;
  if (InheritedText(node, u"bg_color", background) && !background.empty()) {
    const double padding = InheritedDouble(node, u"bg_padding", 0);
    // The background is at least one line high, so that short letters do not get a thinner bar
    // than tall ones.
    const double height = std::max(InheritedDouble(node, u"line_spacing", 1), extent.Height());
    const GLYPHMETRICSFLOAT& x = font->Glyph('X');
    // The bar is centred on the middle of the capital X, not on the string's own ink, so it does
    // not shift when a string has descenders. With an X from 0 to 0.7 and a height of 1, it
    // reaches from -0.15 to 0.85.
    const double middle = x.gmfptGlyphOrigin.y - x.gmfBlackBoxY / 2;
    // Each background goes further back than the one before, so bars of several strings never
    // share a depth. Extruded fonts need a whole unit, the depth their glyphs are built with.
    m_dblStringDepth += font->Extruded() ? 1.0 : 0.001;
    glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
    SetColorValue(ColourOf(background));
    const double z = -m_dblStringDepth;
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    glVertex3d(-padding / 2, middle - height / 2, z);
    glVertex3d(extent.advance + padding / 2, middle - height / 2, z);
    glVertex3d(extent.advance + padding / 2, middle + height / 2, z);
    glVertex3d(-padding / 2, middle + height / 2, z);
    glEnd();
    glPopAttrib();
  }
  glPushMatrix();
  font->DrawBytes(bytes);
  glPopMatrix();
  if (extents) *extents = {static_cast<float>(extent.advance), static_cast<float>(extent.Height()),
                           font->Extruded() ? 1.0f : 0.0f};
  return S_OK;
}

// ---- text objects: parsing ----

// What the parse carries from node to node.
struct GLText::ParseState {
  GLPoint3 size{1, 1, 0};
  bool extrude = false;
  double penX = 0;    // laid-out width since the line's start
  double lineTall = 0;
  bool roll = false;
};

// One laid-out line: its runs [first, end] (end the line end), its measures.
struct GLText::Line {
  size_t first = 0, end = 0;
  double width = 0, height = 0, ascent = 0;
  // Counts every space marker of the line, including the one at its start; justification therefore
  // has markers - 1 gaps to fill.
  int markers = 0;
};

GLText::GLText(Context context) : m_context(std::move(context)) {}
GLText::~GLText() = default;

std::shared_ptr<GLText> GLText::SlotGet(CoElement* element) {
  std::shared_ptr<GLText> text;
  if (element) element->ObjectValGet(u"text", text);
  return text;
}

bool GLText::SlotSet(CoElement* element, const std::shared_ptr<GLText>& text) {
  if (!element) return false;
  // Setting the object already held changes nothing and returns false, so the result can be used
  // to see whether the element was really altered.
  if (SlotGet(element) == text) return false;
  CAutoObj<ObjectBase> value(new ObjectVal<std::shared_ptr<GLText>>(text));
  return element->ObjectSet(u"text", value.Peek());
}

HRESULT GLText::Build(CoElement* element) {
  if (!element) return S_FALSE;
  // This waits for a draw in progress, whereas the draws only try the lock. The mutex is not
  // recursive: code that already holds it has to call BuildLocked directly.
  std::lock_guard<std::mutex> hold(m_lock);
  return BuildLocked(element, element->ElementTypeIs(u"roll"));
}

HRESULT GLText::BuildLocked(CoElement* element, bool roll) {
  m_deqString.clear();
  m_watched.clear();
  // A size that no normal box has, so the comparison at the next draw fails and Layout runs for
  // the new runs.
  m_box = {-1, -1, -1};
  m_nFontGeneration = m_context.fonts ? m_context.fonts->Generation() : 0;
  // A copy of the content, so that the sources read into it and the background taken off it leave
  // the scene as it is.
  ElementPtr copy;
  if (FAILED(element->CloneDeep(copy)) || copy.IsEmpty()) return E_OUTOFMEMORY;
  CoElement* root = copy.Peek();
  // The element's own background is drawn once, behind the whole box, by DrawBackground. If it
  // stayed on the copy, every run would inherit it and paint it a second time.
  static const LPCWSTR kOwnBackground[] = {u"bg_color", u"bg_shape", nullptr};
  root->AttrRemove(kOwnBackground);
  ParseState state;
  state.roll = roll;
  state.size = {1, 1, 0};
  auto start = std::make_unique<GLTextRun>();
  // The first line starts with a space marker just like those AddLineEnd opens, so Wrap and
  // WalkLine can treat the first marker of any line alike.
  start->kind = eGLTR_Space;
  start->size = state.size;
  start->align = GLPosFlags(Inherited(root, u"align", u"left").c_str()) & eGLP_HorzMask;
  m_deqString.push_back(std::move(start));
  const HRESULT hr = ParseNode(root, state);
  if (FAILED(hr)) {
    m_deqString.clear();
    return hr;
  }
  const GLTextRun& last = *m_deqString.back();
  // Measure records a line only when it meets a line end, so trailing runs need one. After a final
  // break just a marker is left: still text adds no blank line there, while a roll does. Empty
  // content, where the deque holds the opening marker alone, still gets one line.
  if (!last.LineEnd() && (last.kind != eGLTR_Space || roll || m_deqString.size() == 1))
    AddLineEnd(root, state, eGLTR_HardEnd);
  return S_OK;
}

HRESULT GLText::ParseNode(CoElement* node, ParseState& state) {
  const ParseState saved = state;
  if (const double size = OwnDouble(node, u"size", 0); size > 0) {
    const double ar = OwnDouble(node, u"pixel-ar", 0);
    // An own size replaces the inherited one instead of multiplying it. "pixel-ar" widens the
    // letters only: size 2 with 1.5 gives 3 by 2.
    state.size.x = static_cast<float>(ar > 0 ? size * ar : size);
    state.size.y = static_cast<float>(size);
  }
  if (const double depth = OwnDouble(node, u"depth", 0); depth > 0) {
    state.size.z = static_cast<float>(depth);
    state.extrude = true;
  }
  const size_t firstRun = m_deqString.size();
  // A source file's content is parsed in the node's place.
  ElementPtr content;
  if (!OwnText(node, u"src").empty()) SourceExpand(node, content);
  // If the source could not be read or parsed, the node's own children are used instead.
  CoElement* children = content.IsEmpty() ? node : content.Peek();
  HRESULT hr = S_OK;
  const int count = children->ChildCount();
  for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
    ElementPtr child;
    if (!children->ChildAt(i, child) || child.IsEmpty()) continue;
    hr = ParseChild(child.Peek(), children, state);
  }
  // The block is appended after the node's runs and looks back to the first of them, so nothing
  // may be placed between the loop and this call.
  if (SUCCEEDED(hr)) AddBlock(node, firstRun, state);
  // Width and line state carry on; size, depth and extrusion end with the node.
  state.size = saved.size;
  state.extrude = saved.extrude;
  return hr;
}

HRESULT GLText::ParseChild(CoElement* child, CoElement* parent, ParseState& state) {
  if (child->IsText()) return ParseTextNode(child->TextRef(), parent, state);
  const std::u16string name = NameOf(child);
  const LPCWSTR n = name.c_str();
  if (SameI(n, u"pause")) {
    auto run = std::make_unique<GLTextRun>();
    run->kind = eGLTR_Pause;
    run->size = state.size;
    // A pause has no extent, so its time is kept in size.z. PausesCrossed copies it to m_dblPause,
    // which DrawScroll counts down by its step.
    run->size.z = static_cast<float>(OwnDouble(child, u"time", 1.0));
    m_deqString.push_back(std::move(run));
  } else if (SameI(n, u"br")) {
    AddLineEnd(child, state, eGLTR_HardEnd);
  } else if (SameI(n, u"tab")) {
    AddTab(child, state);
  } else if (SameI(n, u"img") || SameI(n, u"video")) {
    AddPicture(child, SameI(n, u"video"), state);
  } else {
    static const LPCWSTR kInline[] = {u"text", u"font", u"up", u"lo", u"b", u"p", u"i", u"s", u"u", nullptr};
    // Only these elements are entered; any other element is skipped together with its content,
    // without an error.
    if (XMLParse::StrListFindI(kInline, n, nullptr)) return ParseNode(child, state);
  }
  return S_OK;
}

HRESULT GLText::ParseTextNode(LPCWSTR text, CoElement* parent, ParseState& state) {
  if (!text || !*text) return S_OK;
  const std::u16string all(text);
  const bool wrap = InheritedBool(parent, u"word_wrap", false);
  const bool split = wrap || (GLPosFlags(Inherited(parent, u"align").c_str()) & eGLP_HorzMask) == eGLP_Justify;
  // Where no break or stretching can occur, the whole text becomes one run, which saves a run and
  // a marker for each word.
  if (!split) return AddWord(all, parent, wrap, state);
  size_t from = 0;
  while (from < all.size()) {
    // Searching from the second character on makes every piece at least one character long, so the
    // loop always moves ahead and AddWord can read word[0]. "a b" splits into "a " and "b": the
    // space stays with the word before it.
    const size_t space = all.find(u' ', from + 1);
    const size_t end = space == std::u16string::npos ? all.size() : space + 1;
    if (HRESULT hr = AddWord(all.substr(from, end - from), parent, wrap, state); FAILED(hr)) return hr;
    from = end;
  }
  return S_OK;
}

HRESULT GLText::AddWord(const std::u16string& word, CoElement* parent, bool wrap, ParseState& state) {
  GLTextFont* font = m_context.fonts ? m_context.fonts->GetFont(parent, true) : nullptr;
  if (!font) return E_UNEXPECTED;
  // The gap before the word.
  GLTextRun* previous = nullptr;
  // Pauses, tabs, pictures and blocks are passed over; the decision depends on the last text, line
  // end or marker.
  for (auto it = m_deqString.rbegin(); it != m_deqString.rend(); ++it)
    if ((*it)->kind & (eGLTR_Text | eGLTR_Word | eGLTR_HardEnd | eGLTR_Space)) {
      previous = it->get();
      break;
    }
  const bool allSpaces = word.find_first_not_of(u' ') == std::u16string::npos;
  if (previous && previous->kind != eGLTR_Space) {
    // A marker goes in where a space separates the two words, whether it ends the previous run or
    // begins this one. The marker is just a place to break or stretch; the space's own width is in
    // the text.
    const bool gap = (word[0] == u' ' && !allSpaces) || previous->text.empty() ||
                     (!previous->text.empty() && previous->text.back() == ' ');
    if (gap) {
      AddSpace(parent, state);
    } else if (wrap && previous->Wide()) {
      // Two pieces touch without a space, as when part of a word is bold. Both become plain text
      // and get no marker between them, so Wrap cannot split the word there.
      previous->kind = eGLTR_Text;
      wrap = false;
    }
  }
  auto run = std::make_unique<GLTextRun>();
  run->kind = wrap ? eGLTR_Word : eGLTR_Text;
  run->text = GLTextToAnsi(word.c_str(), GLTextCaseRule(parent));
  run->font = font;
  run->size = state.size;
  const GLTextExtent extent = font->Extent(run->text);
  // The width is the pen advance, not the ink, so that neighbouring runs join as they would in one
  // string and trailing spaces count.
  run->width = extent.advance;
  run->left = 0;
  run->height = std::max(extent.Height(), InheritedDouble(parent, u"line_spacing", 1.0));
  run->ascent = font->AscentRatio();
  run->bgColor = Inherited(parent, u"bg_color");
  run->bgShape = Inherited(parent, u"bg_shape");
  run->offset = {static_cast<float>(InheritedDouble(parent, u"horz_offset", 0)),
                 static_cast<float>(InheritedDouble(parent, u"vert_offset", 0)),
                 static_cast<float>(InheritedDouble(parent, u"z_offset", 0))};
  if (state.extrude) run->offset.z += 0.5f * state.size.z;  // extruded glyphs centred on the plane
  std::u16string colour;
  if (InheritedText(parent, u"color", colour) && !colour.empty()) {
    const DWORD c = ColourOf(colour);
    run->hasColor = true;
    // Red is in the lowest byte and alpha in the highest: 0x80FF0000 gives red 0, green 0, blue 1
    // and alpha about 0.5.
    for (int i = 0; i < 4; ++i) run->color[i] = static_cast<float>((c >> (8 * i)) & 0xFF) / 255.0f;
  }
  state.penX += run->LaidWidth();
  m_deqString.push_back(std::move(run));
  return S_OK;
}

void GLText::AddBlock(CoElement* node, size_t firstRun, ParseState& state) {
  const std::u16string colour = OwnText(node, u"block-color"), shape = OwnText(node, u"block-shape");
  if ((colour.empty() && shape.empty()) || firstRun >= m_deqString.size()) return;
  auto run = std::make_unique<GLTextRun>();
  run->kind = eGLTR_Block;
  run->size = state.size;
  run->bgColor = colour.empty() ? u"black" : colour;
  run->bgShape = shape;
  run->height = OwnDouble(node, u"block-padding", 0.1);  // the padding, half on each side
  // A pointer and not an index, because Wrap inserts runs and Layout erases soft ends, which
  // shifts positions. The run itself lives on the heap and is never a soft end, so the pointer
  // holds until the next build.
  run->blockFirst = m_deqString[firstRun].get();
  m_deqString.push_back(std::move(run));
}

void GLText::AddSpace(CoElement* parent, ParseState& state) {
  auto run = std::make_unique<GLTextRun>();
  run->kind = eGLTR_Space;
  run->size = state.size;
  // The marker carries the alignment because a soft end placed before it copies the value, and the
  // line's alignment is read from its end run.
  run->align = GLPosFlags(Inherited(parent, u"align", u"left").c_str()) & eGLP_HorzMask;
  run->bgColor = Inherited(parent, u"bg_color");
  m_deqString.push_back(std::move(run));
}

void GLText::AddTab(CoElement* node, ParseState& state) {
  GLTextFont* font = m_context.fonts ? m_context.fonts->GetFont(node, true) : nullptr;
  const double x = font ? font->Glyph('X').gmfCellIncX : 0.67;
  const double step = std::trunc(InheritedDouble(node, u"tab-pos", 8)) * x * state.size.x;
  auto run = std::make_unique<GLTextRun>();
  run->kind = eGLTR_Tab;
  run->size = state.size;
  // Moves to the next stop strictly after the pen. With "tab-pos" 8, an X of 0.67 and size 1,
  // stops are 5.36 apart; from pen 3 the tab is 2.36 wide. The small constant keeps a pen that
  // rounding put just short of a stop from getting a tab of almost no width.
  run->width = step > 0 ? (std::floor(state.penX / step + 1e-9) + 1) * step - state.penX : 0;
  run->height = InheritedDouble(node, u"line_spacing", 1.0);
  run->ascent = GLTextAscent(font);
  run->bgColor = Inherited(node, u"bg_color");
  state.penX += run->width;
  m_deqString.push_back(std::move(run));
}

void GLText::AddPicture(CoElement* node, bool video, ParseState& state) {
  auto run = std::make_unique<GLTextRun>();
  run->kind = eGLTR_Picture;
  run->video = video;
  run->size = state.size;
  std::u16string src = OwnText(node, u"src");
  if (!src.empty()) {
    // Only relative picture paths are joined to the folder of the enclosing source; absolute
    // paths, web addresses and plain identifiers go on as written.
    run->picture = GLTextIsPicturePath(src) && !IsAbsolutePath(src) && src.find(u"://") == std::u16string::npos
                       ? Joined(SourceFolder(node), src)
                       : src;
  } else if (std::u16string id = OwnText(node, u"stream_id"); !id.empty()) {
    run->picture = id;
    run->video = true;
  } else {
    run->streamIndex = static_cast<int>(OwnDouble(node, u"stream_idx", 0));
    run->video = true;
  }
  run->height = OwnDouble(node, u"size", 1.0) * state.size.y;
  // A provisional aspect, as the picture may not be loaded yet. PicturesChanged replaces it with
  // the real one and has the text laid out again.
  run->aspect = video ? 16.0 / 9.0 : 4.0 / 3.0;
  run->width = run->aspect * run->height;
  run->ascent = kGLTextDefaultAscent;
  run->bgColor = Inherited(node, u"bg_color");
  state.penX += run->width;
  m_deqString.push_back(std::move(run));
}

void GLText::AddLineEnd(CoElement* node, ParseState& state, DWORD kind) {
  auto run = std::make_unique<GLTextRun>();
  run->kind = kind;
  run->size = state.size;
  const double spacing = InheritedDouble(node, u"line_spacing", 1.0);
  // This height counts only for a line without wide runs or with fixed spacing; otherwise Measure
  // takes the tallest run.
  run->height = spacing;
  run->spaces = InheritedBool(node, u"fixed-spacing", false) ? 1 : 0;  // line ends: 1 keeps the height fixed
  const int align = GLPosFlags(Inherited(node, u"align", u"left").c_str()) & eGLP_HorzMask;
  run->align = align;
  state.penX = 0;
  m_deqString.push_back(std::move(run));
  // Every line starts with a space marker.
  auto start = std::make_unique<GLTextRun>();
  start->kind = eGLTR_Space;
  start->size = state.size;
  start->align = align;
  m_deqString.push_back(std::move(start));
}

std::u16string GLText::SourceFolder(CoElement* node) {
  // The search starts at the parent, since the node's own source is what is being resolved.
  // Relative sources on the way are passed over, so the nearest absolute one sets the folder, with
  // the module folder as the last resort.
  for (ElementPtr current = ParentOf(node); !current.IsEmpty(); current = ParentOf(current.Peek())) {
    const std::u16string src = OwnText(current.Peek(), u"src");
    if (IsAbsolutePath(src)) return FolderOf(src);
  }
  return m_context.moduleFolder;
}

void GLText::SourceExpand(CoElement* node, ElementPtr& content) {
  const std::u16string src = OwnText(node, u"src");
  const std::u16string path = IsAbsolutePath(src) ? src : Joined(SourceFolder(node), src);
  std::vector<BYTE> bytes;
  if (FAILED(FileReadAll(path.c_str(), bytes))) return;  // an unreadable source adds nothing and is not watched
  m_watched.push_back({path, FileWriteStamp(path.c_str())});
  CComBSTR decoded;
  if (!bytes.empty()) TextToBSTR(decoded, reinterpret_cast<const char*>(bytes.data()), static_cast<INT>(bytes.size()));
  std::u16string text = GLTextSourceMarkup(decoded.m_str ? decoded.m_str : u"");
  text = GLTextShorthands(text, ToBool(OwnText(node, u"sharp_as_links"), true));
  const std::u16string name = NameOf(node);
  content = CoElement::ElementCreate(name.c_str(), node);
  if (content.IsEmpty()) return;
  // The text is wrapped in an element so that it has the single root XML needs. A file that fails
  // to parse stays on the watch list, so saving a corrected version leads to a rebuild.
  if (FAILED(content.Peek()->ElementParseXML((u"<" + name + u">" + text + u"</" + name + u">").c_str())))
    content = ElementPtr();
}

bool GLText::WatchesChanged() const {
  // Prepare calls this at each draw, so every watched file has its write stamp read once a frame;
  // keep the check cheap.
  for (const GLTextWatch& watch : m_watched)
    if (FileWriteStamp(watch.path.c_str()) != watch.written) return true;
  return false;
}

// ---- text objects: layout ----

void GLText::Measure(std::vector<Line>& lines) const {
  lines.clear();
  Line line;
  bool tallSet = false;
  for (size_t i = 0; i < m_deqString.size(); ++i) {
    const GLTextRun& run = *m_deqString[i];
    if (run.Wide()) {
      line.width += run.LaidWidth();
      const double tall = run.LaidHeight();
      // The first wide run sets the height and later ones can only raise it.
      if (!tallSet || tall > line.height) line.height = tall;
      line.ascent = std::max(line.ascent, run.ascent * tall);
      tallSet = true;
    }
    if (run.kind == eGLTR_Space) ++line.markers;
    if (!run.LineEnd()) continue;
    if (!tallSet) {
      // A line without wide runs, such as one made by two breaks in a row, takes its height from
      // its end run and so still occupies space.
      line.height = run.LaidHeight();
      line.ascent = kGLTextDefaultAscent * line.height;
    } else if (run.spaces) {
      line.height = run.LaidHeight();  // "fixed-spacing"
    }
    line.end = i;
    lines.push_back(line);
    line = Line();
    // Runs after the last line end belong to no line; the opening marker left after a final break
    // is never measured or drawn in lines.
    line.first = i + 1;
    tallSet = false;
  }
}

void GLText::Wrap(double limit) {
  double x = 0;
  size_t lineStart = 0;
  size_t marker = std::string::npos;
  for (size_t i = 0; i < m_deqString.size(); ++i) {
    GLTextRun& run = *m_deqString[i];
    if (run.LineEnd()) {
      x = 0;
      lineStart = i + 1;
      marker = std::string::npos;
      continue;
    }
    if (run.kind == eGLTR_Space) {
      // The marker that starts a line is no place to break: a soft end before it would only make
      // an empty line.
      if (i != lineStart) marker = i;
      continue;
    }
    if (!run.Wide()) continue;
    x += run.LaidWidth();
    // Tabs and pictures add to the width but never cause a break themselves. Without a marker
    // since the line's start there is nowhere to break, and the word is left to run past the
    // limit.
    if (!(run.kind & (eGLTR_Text | eGLTR_Word)) || x <= limit + 1e-9 || marker == std::string::npos) continue;
    // The line ends before its last space marker, which starts the next one.
    auto end = std::make_unique<GLTextRun>();
    end->kind = eGLTR_SoftEnd;
    end->size = m_deqString[marker]->size;
    end->align = m_deqString[marker]->align;
    end->height = 1;
    m_deqString.insert(m_deqString.begin() + static_cast<std::ptrdiff_t>(marker), std::move(end));
    // The insertion moved the current run one place on; stepping with it keeps the loop from
    // handling the same run twice.
    ++i;
    lineStart = marker + 1;
    x = 0;
    // The runs from the marker to the current one now open the new line, so their widths are
    // summed afresh. With limit 10 and three words of 4, the third brings x to 12, the line ends
    // before it, and x restarts at 4.
    for (size_t k = lineStart; k <= i; ++k)
      if (m_deqString[k]->Wide()) x += m_deqString[k]->LaidWidth();
    marker = std::string::npos;
  }
}

bool GLText::PicturesChanged() {
  bool changed = false;
  for (auto& run : m_deqString) {
    if (!(run->kind & eGLTR_Picture)) continue;
    // Aspects are unknown until a texture is ready and may change later. Width follows aspect
    // while height stays, so a change can move every run after it and calls for a new layout.
    const double before = run->aspect;
    PictureAspect(*run, nullptr);
    if (std::abs(run->aspect - before) > 1e-6) {
      run->width = run->aspect * run->height;
      changed = true;
    }
  }
  return changed;
}

void GLText::Layout(const GLPoint3& box, eGLTextScale mode) {
  // Soft ends belong to the former box. They must go first, or the old breaks would be measured as
  // if they were part of the text.
  std::erase_if(m_deqString, [](const std::unique_ptr<GLTextRun>& run) { return run->kind == eGLTR_SoftEnd; });
  m_box = box;
  m_eMode = mode;
  std::vector<Line> lines;
  Measure(lines);
  double blockW = 0, blockH = 0, total = 0, widest = 0, chain = 0;
  int chains = 0;
  for (const auto& run : m_deqString) {
    if (run->Wide()) {
      total += run->LaidWidth();
      // A chain is a row of wide runs with no marker or line end between them, that is, a piece
      // that cannot be broken. The widest one is the lower limit for any wrap width.
      if (chain == 0) ++chains;
      chain += run->LaidWidth();
      widest = std::max(widest, chain);
    } else if (run->kind & (eGLTR_Space | eGLTR_LineEnd)) {
      chain = 0;
    }
  }
  for (const Line& line : lines) {
    blockW = std::max(blockW, line.width);
    blockH += line.height;
  }
  const double n = static_cast<double>(lines.size());
  const double boxW = box.x * kTextUnits;
  const double boxH = (box.x == 0 && box.y == 0 && box.z == 0 ? 1.0 : box.y) * kTextUnits;
  const bool growing = mode == eGLTextScale::FitAR || mode == eGLTextScale::ExactFit || mode == eGLTextScale::CoverAR;
  m_dblWrap = 0;
  // If the widest line is no wider than the widest chain, breaking cannot make the block narrower.
  const bool breakable = blockW > widest + 1e-9;
  if (!m_bNoWrap && breakable && (growing || blockW >= boxW || (boxH > 0 && blockH >= boxH))) {
    const double C = std::max(widest, boxW);
    // An estimate of the width a line wastes at its end because the next piece no longer fits; it
    // is taken as the average piece width.
    const double a = total / std::max(1.0, chains + n);
    double e = 1;
    if (boxH > 0) {
      // Looks for the scale e at which wrapped text fills the box: lines are then C / e wide and N
      // = boxH / e of them fit, taking lines as one unit high. Requiring (N - n) * (C / e - a) =
      // total - n * widest gives F * e * e + G * e - boxH * C = 0. With n 1, nine chains, total
      // 20, widest 4 and a box of 10 by 4: a is 2, F 14, G 18 and e about 1.17.
      const double F = total - n * widest - n * a;
      const double G = a * boxH + n * C;
      if (total - n * widest <= 0) {
        // A widest run of 0 takes no quotient.
        e = widest > 0 ? C / widest : 1;
        if (blockH > 0) e = widest > 0 ? std::min(e, boxH / blockH) : boxH / blockH;
      } else if (std::abs(F) < 1e-12) {
        e = G > 0 ? boxH * C / G : 1;  // the linear equation
      } else {
        const double d = G * G + 4 * F * boxH * C;
        // The positive root is the usable scale; with a negative F the other root may be the valid
        // one. A negative discriminant means that no scale fits, and e stays 1.
        e = d >= 0 ? (-G + std::sqrt(d)) / (2 * F) : 1;
        if (!(e > 0)) e = (-G - std::sqrt(std::max(0.0, d))) / (2 * F);
      }
      if (!std::isfinite(e) || e <= 0) e = 1;
    }
    // Modes that may enlarge wrap at C / e, about 8.6 in the example above, so the block takes the
    // shape of the box. The others never enlarge, so they wrap at the full 10 unless e is below 1,
    // when lines grow longer because the text will shrink.
    m_dblWrap = std::max(widest, growing ? C / e : C / std::min(1.0, e));
    Wrap(m_dblWrap);
    Measure(lines);
    blockW = blockH = 0;
    for (const Line& line : lines) {
      blockW = std::max(blockW, line.width);
      blockH += line.height;
    }
    VX_ASSERT_TEXT_AT(kSource, blockW <= m_dblWrap + 0.001 || blockW <= widest + 0.001,
                      "dblMaxWidth <= dblWidthLimit + 0.001");
  }
  m_dblWidth = blockW;
  m_dblHeight = blockH;
  ScaleFor(box, mode);
}

void GLText::ScaleFor(const GLPoint3& box, eGLTextScale mode) {
  const double f = 2.0 / m_dblLines;
  double sx = m_dblWidth > 0 ? box.x / m_dblWidth : 0;
  double sy = m_dblHeight > 0 ? box.y / m_dblHeight : 0;
  // A side of 0 means free: it borrows the scale of the other side, so text given only a width
  // keeps its proportions.
  if (box.x == 0) sx = sy;
  if (box.y == 0) sy = sx;
  if (sx == 0 && sy == 0) sx = sy = f;  // nothing to fit: the natural size
  double x = f, y = f;
  // With a box of 2 by 1, text of 10 by 4 and a natural scale f of 0.1: sx is 0.2 and sy 0.25.
  // "fit-ar" gives 0.2 both ways, "cover-ar" 0.25, "exact-fit" 0.2 by 0.25, and the shrinking
  // modes stay at 0.1.
  switch (mode) {
    case eGLTextScale::FitAR: x = y = std::min(sx, sy); break;
    case eGLTextScale::ExactFit: x = sx, y = sy; break;
    case eGLTextScale::NoScale: break;
    case eGLTextScale::ShrinkToFit: x = std::min(sx, f), y = std::min(sy, f); break;
    case eGLTextScale::ShrinkToFitAR: x = y = std::min({sx, sy, f}); break;
    case eGLTextScale::CoverAR: x = y = std::max(sx, sy); break;
    case eGLTextScale::TextScale: x = std::min(sx, f), y = f; break;
  }
  VX_ASSERT_TEXT_AT(kSource, x != 0 || y != 0, "dblScaleX != 0 || dblScaleY != 0");
  m_scale = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(std::min(x, y))};
}

std::string GLText::LinesText() const {
  std::string out;
  for (const auto& run : m_deqString) {
    if (run->kind & (eGLTR_Text | eGLTR_Word)) out += run->text;
    if (run->kind == eGLTR_Tab) out += "[tab]";
    if (run->kind == eGLTR_Pause) out += "[pause]";
    if (run->kind == eGLTR_Picture) out += run->video ? "[video]" : "[img]";
    if (run->LineEnd()) out += "|";
  }
  return out;
}

// ---- text objects: drawing ----

namespace {

void StateBegin() {
  glPushMatrix();
  // Saves what drawing changes, including the list base set by DrawBytes and the clip planes
  // enabled by DrawScroll. StateEnd must follow on every path, or the GL stacks fill up.
  glPushAttrib(GL_LIST_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  // With lighting on, glColor has no effect unless it drives the material; SetColor depends on
  // this.
  glEnable(GL_COLOR_MATERIAL);
  glDisable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);  // glyphs and backgrounds are plain; pictures bind their own
}

void StateEnd() {
  glPopAttrib();
  glPopMatrix();
}

// The box less the margins of "indent", and the move of its centre.
GLPoint3 Indented(CoElement* element, const GLPoint3& box, double* moveX, double* moveY) {
  *moveX = *moveY = 0;
  double m[4] = {};
  // A missing or unreadable "indent" leaves the box as it is, with no move.
  if (FAILED(MarginsParse(OwnText(element, u"indent").c_str(), m))) return box;
  GLPoint3 inner = box;
  if (box.x > 0) {
    // A side of 0 takes its size from the text, so margins apply only to positive sides. For width
    // 2 with left 0.4 and right 0, the inner width is 1.6 and the centre moves right by 0.2.
    inner.x = static_cast<float>(std::max(0.0, box.x - m[0] - m[2]));
    *moveX = (m[0] - m[2]) / 2;
  }
  if (box.y > 0) {
    inner.y = static_cast<float>(std::max(0.0, box.y - m[1] - m[3]));
    *moveY = (m[3] - m[1]) / 2;
  }
  return inner;
}

eGLTextScale ScaleModeOf(CoElement* element) {
  CComBSTR text;
  element->ElementStringGet(u"scale", text);
  return GLTextScaleOf(text.m_str, eGLTextScale::ShrinkToFitAR);
}

// A shape of `size` centred at (x, y) in the current colour.
void ShapeAt(GLLists* lists, const std::u16string& shape, double x, double y, double w, double h) {
  GLPoint3 position{static_cast<float>(x), static_cast<float>(y), 0};
  GLPoint3 size{static_cast<float>(w), static_cast<float>(h), 0};
  DrawShape(shape.empty() ? u"box" : shape.c_str(), nullptr, lists, &position, &size, nullptr, 0, 0, false, -1);
}

}  // namespace

void GLTextLineStart(const GLTextRun& end, double blockW, double lineW, double height, int markers, double* x,
               double* gap) {
  double free = blockW - lineW;
  // Rounding can leave a line a hair wider or narrower than the block; such traces count as no
  // free space.
  if (free < 1e-5) free = 0;
  VX_ASSERT_TEXT_AT(kSource, free >= 0, "dblOffset >= 0");
  *x = *gap = 0;
  switch (end.align & eGLP_HorzMask) {
    case eGLP_Right: *x = free; break;
    case eGLP_Center: *x = free / 2; break;
    case eGLP_Justify:
      // Only softly ended lines are stretched, so the last line of a paragraph stays at the left.
      // At least two gaps are needed, and none may exceed five line heights. Free width 3 with 4
      // markers gives 3 gaps of 1.
      if (end.kind == eGLTR_SoftEnd && markers - 1 >= 2 && free / (markers - 1) <= 5 * height)
        *gap = free / (markers - 1);
      break;
    default: break;
  }
}

GLTexArray* GLText::PictureTexture(const GLTextRun& run) {
  if (!m_context.images) return nullptr;
  if (!run.video) return m_context.images->GetImage(false, run.picture.c_str(), nullptr, true);
  return m_context.images->GetVideoInput(false, run.picture.empty() ? nullptr : run.picture.c_str(), run.streamIndex);
}

double GLText::PictureAspect(GLTextRun& run, GLTexArray** texture) {
  GLTexArray* picture = PictureTexture(run);
  if (texture) *texture = picture;
  // A texture that is not initialised has no usable aspect, so the same provisional values as in
  // AddPicture apply until it is.
  const double own = picture && picture->IsInit() ? picture->GetAspect() : 0;
  run.aspect = own > 0 ? own : (run.video ? 16.0 / 9.0 : 4.0 / 3.0);
  return run.aspect;
}

HRESULT GLText::Prepare(CoElement* element, eScroll scroll) {
  // The lock must already be held here. Fonts may have been released since the build, and the
  // runs' pointers to them must not be followed before the rebuild.
  const bool fontsGone = m_context.fonts && m_context.fonts->Generation() != m_nFontGeneration;
  if (m_deqString.empty() || fontsGone || WatchesChanged()) {
    const HRESULT hr = BuildLocked(element, scroll == eScroll::Roll);
    if (FAILED(hr)) return hr;
  }
  return m_deqString.empty() ? E_FAIL : S_OK;
}

void GLText::DrawBackground(CoElement* element, const GLPoint3& box) {
  const std::u16string colour = OwnText(element, u"bg_color");
  if (colour.empty() || box.x <= 0 || box.y <= 0) return;
  glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
  SetColorValue(ColourOf(colour));
  glPushMatrix();
  glTranslated(0, 0, -kBackStep);
  ShapeAt(m_context.lists, OwnText(element, u"bg_shape"), 0, 0, box.x, box.y);
  glPopMatrix();
  glPopAttrib();
}

void GLText::DrawRun(GLTextRun& run, double alpha, double pen, double baseline) {
  if (!run.Wide()) return;
  const double w = run.LaidWidth(), h = run.LaidHeight();
  const double top = baseline + run.ascent * h;
  glPushMatrix();
  if (!run.bgColor.empty() && w > 0) {
    glPushAttrib(GL_CURRENT_BIT);
    SetColorValue(ColourOf(run.bgColor), alpha);
    ShapeAt(m_context.lists, run.bgShape, pen + w / 2, top - h / 2, w, h);
    glPopAttrib();
    // Glyphs and pictures are lifted off the run's background so that the two do not compete at
    // the same depth.
    glTranslated(0, 0, kBackStep);
  }
  static const float kWhite[4] = {1, 1, 1, 1};
  // The colour is set for every run, white when it has none, because it would otherwise keep the
  // colour of the run before.
  SetColor(run.hasColor ? run.color : kWhite, alpha);
  if (run.kind & (eGLTR_Text | eGLTR_Word)) {
    if (run.font) {
      glTranslated(pen + run.offset.x, baseline + run.offset.y, run.offset.z);
      // Flat glyphs have a size.z of 0 unless a depth was given, and a zero scale would flatten
      // the normals that lighting needs, so their z scale is 1.
      glScaled(run.size.x, run.size.y, run.font->Extruded() ? run.size.z : 1.0);
      run.font->DrawBytes(run.text);
    }
  } else if (run.kind & eGLTR_Picture) {
    GLTexArray* picture = nullptr;
    PictureAspect(run, &picture);
    // The texture is asked for at each draw and the run is left blank until it is initialised,
    // while its space in the line is kept.
    if (picture && picture->IsInit()) {
      const double width = run.aspect * h;
      const double dst[4] = {pen, top, pen + width, top - h};
      picture->Draw(false, nullptr, alpha, nullptr, dst);
    }
  }
  glPopMatrix();
}

// The one place that turns a line into pen positions. DrawLine and LineBoxes both go through it,
// so block backgrounds stay under their text with any alignment. The visitor gets the pen before
// the run's width is added, and the line end itself is not visited.
template <class F>
void GLText::WalkLine(const Line& line, double x, double top, F&& visit) {
  double lineX = 0, gap = 0;
  GLTextLineStart(*m_deqString[line.end], m_dblWidth, line.width, line.height, line.markers, &lineX, &gap);
  double pen = x + lineX;
  const double baseline = top - line.ascent;
  bool first = true;
  for (size_t i = line.first; i < line.end; ++i) {
    const GLTextRun& run = *m_deqString[i];
    if (run.kind == eGLTR_Space) {
      // The opening marker adds no gap; otherwise a justified line would start indented and run
      // past the right edge.
      if (!first) pen += gap;
      first = false;
    }
    visit(i, pen, baseline);
    if (run.Wide()) pen += run.LaidWidth();
  }
}

void GLText::DrawLine(const Line& line, double alpha, double x, double top) {
  WalkLine(line, x, top, [&](size_t i, double pen, double baseline) { DrawRun(*m_deqString[i], alpha, pen, baseline); });
}

bool GLText::HasBlocks() const {
  return std::any_of(m_deqString.begin(), m_deqString.end(), [](const auto& run) { return run->kind == eGLTR_Block; });
}

std::vector<GLText::RunBox> GLText::LineBoxes(const std::vector<Line>& lines, double x) {
  // One entry for each run, at the same index as in m_deqString. Entries of runs without width
  // stay unset and are skipped when blocks are merged.
  std::vector<RunBox> boxes(m_deqString.size());
  double top = 0;
  for (const Line& line : lines) {
    WalkLine(line, x, top, [&](size_t i, double pen, double baseline) {
      const GLTextRun& run = *m_deqString[i];
      if (!run.Wide()) return;
      const double h = run.LaidHeight(), runTop = baseline + run.ascent * h;
      boxes[i] = {true, pen, runTop, pen + run.LaidWidth(), runTop - h};
    });
    top -= line.height;
  }
  return boxes;
}

std::vector<GLText::RunBox> GLText::RowBoxes(double baseline) const {
  // A crawl runs every line's runs in one row on one baseline.
  std::vector<RunBox> boxes(m_deqString.size());
  double pen = 0;
  for (size_t i = 0; i < m_deqString.size(); ++i) {
    const GLTextRun& run = *m_deqString[i];
    if (!run.Wide()) continue;
    const double h = run.LaidHeight(), runTop = baseline + run.ascent * h;
    boxes[i] = {true, pen, runTop, pen + run.LaidWidth(), runTop - h};
    // The pen moves as in DrawCrawlRuns, past wide runs only and with no alignment or gaps, so the
    // boxes match what the crawl draws.
    pen += run.LaidWidth();
  }
  return boxes;
}

std::vector<GLText::RunBox> GLText::BlockBoxes(const std::vector<RunBox>& boxes) const {
  // Each block's runs merged and padded (half the padding on each side); one box a block run.
  std::vector<RunBox> blocks;
  for (size_t i = 0; i < m_deqString.size(); ++i) {
    const GLTextRun& block = *m_deqString[i];
    if (block.kind != eGLTR_Block) continue;
    size_t from = i;
    while (from > 0 && m_deqString[from].get() != block.blockFirst) --from;
    RunBox merged;
    // The result is one rectangle around all the block's runs, also when they spread over several
    // lines.
    for (size_t k = from; k < i; ++k) {
      if (!boxes[k].set) continue;
      merged = merged.set ? RunBox{true, std::min(merged.l, boxes[k].l), std::max(merged.t, boxes[k].t),
                                   std::max(merged.r, boxes[k].r), std::min(merged.b, boxes[k].b)}
                          : boxes[k];
    }
    // Padding scales with the text size: 0.1 at size 2 adds 0.1 on every side.
    const double pad = block.height * block.size.y / 2;
    if (merged.set) blocks.push_back({true, merged.l - pad, merged.t + pad, merged.r + pad, merged.b - pad, i});
  }
  return blocks;
}

void GLText::DrawBlock(const RunBox& box, double alpha, double dx, double dy) {
  const GLTextRun& block = *m_deqString[box.run];
  glPushAttrib(GL_CURRENT_BIT);
  SetColorValue(ColourOf(block.bgColor), alpha);
  glPushMatrix();
  glTranslated(dx, dy, -kBackStep / 2);
  ShapeAt(m_context.lists, block.bgShape, (box.l + box.r) / 2, (box.t + box.b) / 2, box.r - box.l, box.t - box.b);
  glPopMatrix();
  glPopAttrib();
}

void GLText::DrawScrolledBlocks(const std::vector<RunBox>& blocks, double alpha, eScroll scroll, double position,
                                double visible, double length) {
  if (blocks.empty() || length <= 0) return;
  // Repetition r of the content lies one content length further on; the one before the first
  // shows only its blocks' padding, and only once the content has wrapped.
  const bool roll = scroll == eScroll::Roll;
  // Enough repetitions to cover the view at any position. With 10 visible and a length of 4, last
  // is 4; for a roll at position 3 the shifts are 3, -1, -5, -9 and -13, and the span test drops
  // what falls outside.
  const int last = static_cast<int>(visible / length) + 2;
  for (int r = position >= 0 ? -1 : 0; r <= last; ++r) {
    const double shift = roll ? position - r * length : r * length - position;
    for (const RunBox& box : blocks) {
      // The box's span along the scroll, into the box (down for a roll, right for a crawl).
      const double from = roll ? -(box.t + shift) : box.l + shift, to = roll ? -(box.b + shift) : box.r + shift;
      if (to > 0 && from < visible) DrawBlock(box, alpha, roll ? 0 : shift, roll ? shift : 0);
    }
  }
}

HRESULT GLText::Draw(CoElement* element, double alpha, GLPoint3* box, int pos, int field) {
  (void)field;
  if (!element || !box) return E_POINTER;
  // The draw thread does not wait, because a build may be reading source files under the lock; the
  // frame is given up instead.
  std::unique_lock<std::mutex> hold(m_lock, std::try_to_lock);
  if (!hold.owns_lock()) return kHrBusy;
  if (const HRESULT hr = Prepare(element, eScroll::None); FAILED(hr)) return hr;
  double moveX = 0, moveY = 0;
  const GLPoint3 inner = Indented(element, *box, &moveX, &moveY);
  const eGLTextScale mode = ScaleModeOf(element);
  // The flag is shared with the crawl, which turns wrapping off, so each way of drawing sets it
  // before Layout can run.
  m_bNoWrap = false;
  if (inner.x != m_box.x || inner.y != m_box.y || inner.z != m_box.z || mode != m_eMode || PicturesChanged())
    Layout(inner, mode);
  std::vector<Line> lines;
  Measure(lines);
  const double bw = m_dblWidth * m_scale.x, bh = m_dblHeight * m_scale.y;
  // The block's anchor point sits at the element's origin; a larger box moves it by "align" and
  // the vertical part of "pos".
  int anchor = GLPosFlags(OwnText(element, u"anchor").empty() ? u"auto" : OwnText(element, u"anchor").c_str());
  // An automatic anchor follows "pos" on the sides the text sizes itself, and centres the block on
  // sides with a given size.
  if (anchor == eGLP_Auto) anchor = (inner.x == 0 ? pos & eGLP_HorzMask : 0) | (inner.y == 0 ? pos & eGLP_VertMask : 0);
  double left = -bw / 2, top = bh / 2;
  if ((anchor & eGLP_HorzMask) == eGLP_Left) left = 0;
  if ((anchor & eGLP_HorzMask) == eGLP_Right) left = -bw;
  if ((anchor & eGLP_VertMask) == eGLP_Top) top = 0;
  if ((anchor & eGLP_VertMask) == eGLP_Bottom) top = bh;
  const std::u16string align = OwnText(element, u"align");
  const int horz = (align.empty() ? pos : GLPosFlags(align.c_str())) & eGLP_HorzMask;
  // Room left in a box larger than the text. With inner width 4 and a centred block 2 wide, left
  // starts at -1; aligning left takes off half the free 2 and gives -2, the edge of the box.
  const double freeW = std::max(0.0, inner.x - bw), freeH = std::max(0.0, inner.y - bh);
  if (horz == eGLP_Left) left -= freeW / 2;
  if (horz == eGLP_Right) left += freeW / 2;
  if ((pos & eGLP_VertMask) == eGLP_Top) top += freeH / 2;
  if ((pos & eGLP_VertMask) == eGLP_Bottom) top -= freeH / 2;
  StateBegin();
  GLPoint3 drawn = *box;
  // A free side takes the size of the drawn text. The background uses it, and the caller gets it
  // back through `box`.
  if (drawn.x == 0) drawn.x = static_cast<float>(bw);
  if (drawn.y == 0) drawn.y = static_cast<float>(bh);
  DrawBackground(element, drawn);
  // From here the origin is the top-left corner of the block and lines run towards negative y, in
  // text units once scaled. Blocks come first so that the text is drawn over them.
  glTranslated(left + moveX, top + moveY, 0);
  glScaled(m_scale.x, m_scale.y, m_scale.z);
  if (HasBlocks())
    for (const RunBox& block : BlockBoxes(LineBoxes(lines, 0))) DrawBlock(block, alpha, 0, 0);
  double lineTop = 0;
  for (const Line& line : lines) {
    DrawLine(line, alpha, 0, lineTop);
    lineTop -= line.height;
  }
  StateEnd();
  *box = drawn;
  return S_OK;
}

HRESULT GLText::DrawRoll(CoElement* element, double alpha, GLPoint3* box, double t, double step, int field) {
  return DrawScroll(element, alpha, box, t, step, field, eScroll::Roll);
}

HRESULT GLText::DrawCrawl(CoElement* element, double alpha, GLPoint3* box, double t, double step, int field) {
  return DrawScroll(element, alpha, box, t, step, field, eScroll::Crawl);
}

void GLText::PausesCrossed(double from, double to, double length, eScroll scroll) {
  if (length <= 0 || to <= from) return;
  std::vector<Line> lines;
  Measure(lines);
  double lineTop = 0, pen = 0;
  size_t line = 0;
  for (size_t i = 0; i < m_deqString.size(); ++i) {
    const GLTextRun& run = *m_deqString[i];
    if (run.Wide()) pen += run.LaidWidth();
    if (run.LineEnd() && line < lines.size()) lineTop += lines[line++].height;
    if (run.kind != eGLTR_Pause) continue;
    // A pause takes effect where it stands in the content: below the lines before its own for a
    // roll, after the runs before it for a crawl.
    const double at = scroll == eScroll::Roll ? lineTop : pen;
    // The content repeats every `length`, so each pause recurs at at + k * length. The interval
    // leaves out `from` and includes `to`, so a pause on a step's boundary fires once. With length
    // 10, at 3 and a step from 12 to 14, k 0 gives 3, which is past, and k 1 gives 13, which
    // fires.
    for (double k = std::max(0.0, std::floor((from - at) / length)); at + k * length <= to; k += 1)
      if (at + k * length > from) {
        m_dblPause = run.size.z;
        return;
      }
  }
}

HRESULT GLText::DrawScroll(CoElement* element, double alpha, GLPoint3* box, double t, double step, int field,
                           eScroll scroll) {
  if (!VX_CHECK_TEXT_AT(kSource, box != nullptr, "pSizeSrc")) return E_POINTER;
  if (!element) return E_POINTER;
  std::unique_lock<std::mutex> hold(m_lock, std::try_to_lock);
  if (!hold.owns_lock()) return kHrBusy;
  if (const HRESULT hr = Prepare(element, scroll); FAILED(hr)) return hr;
  // A call for a field other than 0 draws without moving the scroll or counting down a pause, so
  // both fields of a frame advance the text just once.
  if (field != 0) step = 0;
  double moveX = 0, moveY = 0;
  const GLPoint3 inner = Indented(element, *box, &moveX, &moveY);
  const bool roll = scroll == eScroll::Roll;
  const eGLTextScale mode = roll ? ScaleModeOf(element) : eGLTextScale::NoScale;
  m_bNoWrap = !roll;
  if (inner.x != m_box.x || inner.y != m_box.y || inner.z != m_box.z || mode != m_eMode || PicturesChanged())
    Layout(inner, mode);
  std::vector<Line> lines;
  Measure(lines);
  if (lines.empty()) return E_FAIL;
  double tallest = 0, total = 0, ascent = 0;
  for (const Line& line : lines) {
    tallest = std::max(tallest, line.height);
    total += line.width;
    ascent = std::max(ascent, line.ascent);
  }
  if (!roll) {
    // A crawl is one row, so the box height alone decides its scale: the tallest line fills it.
    // This replaces the scale Layout chose and is repeated at every draw.
    const double s = tallest > 0 ? inner.y / tallest : kGLTextNatural;
    m_scale = {static_cast<float>(s), static_cast<float>(s), static_cast<float>(s)};
  }
  // Must come before the divisions by the scale and before StateBegin, so that this return leaves
  // no GL state pushed.
  if (m_scale.x <= 0 || m_scale.y <= 0) return S_OK;
  const double speed = element->ElementValueAt(u"speed", 1.0, t, 0, 25);
  const double startPos = element->ElementDoubleGet(u"start-pos", 0.0);
  const double visible = roll ? inner.y / m_scale.y : inner.x / m_scale.x;
  const double length = roll ? m_dblHeight : total;
  const double advance = roll ? speed * step * lines.front().height : speed * 4 * step;
  // With "start-pos" 0 the value begins at -visible, so the content enters from the far edge; with
  // 1 it begins at 0 with the view already filled. A view of 10 and a start of 0.5 begin at -5.
  const double unwrapped = m_dblScroll - (1 - startPos) * visible;
  double position = unwrapped;
  // Only positions from 0 on wrap round; negative ones are the first entry, when nothing precedes
  // the content. The unwrapped value is kept for PausesCrossed, which counts repetitions itself.
  if (position >= 0 && length > 0) position = std::fmod(position, length);

  StateBegin();
  DrawBackground(element, *box);
  glTranslated(-inner.x / 2 + moveX, inner.y / 2 + moveY, 0);
  glScaled(m_scale.x, m_scale.y, m_scale.z);
  const GLdouble below[4] = {0, -1, 0, 0}, above[4] = {0, 1, 0, visible * 1.0};
  const GLdouble right[4] = {1, 0, 0, 0}, left[4] = {-1, 0, 0, visible * 1.0};
  // glClipPlane transforms the equations with the matrix current at the call, so these must follow
  // the move and the scale. For a roll the planes keep y between -visible and 0, for a crawl x
  // between 0 and visible.
  glClipPlane(GL_CLIP_PLANE0, roll ? below : right);
  glClipPlane(GL_CLIP_PLANE1, roll ? above : left);
  glEnable(GL_CLIP_PLANE0);
  glEnable(GL_CLIP_PLANE1);
  const double lineX = std::max(0.0, (inner.x / m_scale.x - m_dblWidth) / 2);
  if (HasBlocks())
    DrawScrolledBlocks(BlockBoxes(roll ? LineBoxes(lines, lineX) : RowBoxes(-ascent)), alpha, scroll, position, visible,
                       length);
  if (roll) DrawRollLines(lines, alpha, lineX, position, visible, length);
  else DrawCrawlRuns(alpha, position, visible, length, -ascent);
  StateEnd();

  // Movement comes after drawing, so this frame shows the old position. While a pause lasts the
  // position stands still; a pause crossed in this step holds the text from the next draw on.
  if (m_dblPause > 0) {
    m_dblPause = std::max(0.0, m_dblPause - step);
  } else if (advance > 0) {
    PausesCrossed(unwrapped, unwrapped + advance, length, scroll);
    m_dblScroll += advance;
  }
  return S_OK;
}

void GLText::DrawRollLines(const std::vector<Line>& lines, double alpha, double x, double position, double visible,
                           double length) {
  if (length <= 0) return;
  // Content coordinate c (downwards) appears at y = position - c.
  double c = 0;
  size_t i = 0;
  // An upper bound on the lines visited, enough for all repetitions in view, so the loop ends even
  // if the height tests never break it.
  const size_t limit = lines.size() * (static_cast<size_t>(visible / length) + 3);
  for (size_t n = 0; n < limit; ++n, ++i) {
    if (i == lines.size()) i = 0;
    const Line& line = lines[i];
    const double y = position - c;
    c += line.height;
    // A line is skipped only when its lower edge is at or above the top; one partly in view is
    // drawn and cut by the clip planes.
    if (y - line.height >= 0) continue;  // above the box
    if (y <= -visible) break;            // below it
    DrawLine(line, alpha, x, y);
  }
}

void GLText::DrawCrawlRuns(double alpha, double position, double visible, double length, double baseline) {
  if (length <= 0) return;
  double pen = -position;
  const size_t limit = m_deqString.size() * (static_cast<size_t>(visible / length) + 3);
  for (size_t n = 0, i = 0; n < limit && pen < visible; ++n, ++i) {
    if (i == m_deqString.size()) i = 0;
    GLTextRun& run = *m_deqString[i];
    if (!run.Wide()) continue;
    const double w = run.LaidWidth();
    // Runs wholly past the left edge only move the pen. One that straddles the edge is drawn whole
    // and clipped, so letters slide out smoothly.
    if (pen + w <= 0) {
      pen += w;  // left of the box
      continue;
    }
    DrawRun(run, alpha, pen, baseline);
    pen += w;
  }
}
