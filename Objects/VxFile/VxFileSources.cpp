/*
 * Sorts source names by their text alone and creates the picture source. An extension decides
 * first, and only a name without one can be colour bars or a colour; a sender reference is
 * recognised by its scheme instead. The creation function hands the file object's property tree to
 * the shared template.
 */
#include "VxFileSources.h"

#include <string_view>

#include "Base/VxColors.h"
#include "Base/VxLog.h"
#include "CoVxFileImg_I.h"

namespace {
constexpr const char* kSource = "Objects\\VxFile\\VxFileSources";

bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (_wcsnicmp(text.data() + i, part.data(), part.size()) == 0) return true;
  return false;
}
}  // namespace

eVxImageSourceType GetImageSourceType(LPCWSTR name) {
  if (!name || !*name) return eVxIST_None;
  const std::u16string_view n(name);
  // The extension: the search runs backwards and never looks at the first character.
  size_t dot = std::u16string_view::npos;
  for (size_t i = n.size() - 1; i > 0; --i) {
    const char16_t c = n[i];
    if (c == u'.') dot = i;
    if (c == u'.' || c == u'/' || c == u'\\' || c == u':') break;
  }
  if (dot != std::u16string_view::npos) {
    // A name with a wildcard, such as "shot*.png", is refused although its extension is known.
    if (n.find(u'*') != std::u16string_view::npos) return eVxIST_None;
    for (LPCWSTR known : {u".png", u".jpg", u".jpeg", u".bmp", u".tif", u".tiff", u".tga"})
      if (_wcsicmp(name + dot, known) == 0) return eVxIST_Picture;
    // Any other extension settles it: "colorbars.txt" is not tried as a colour.
    return eVxIST_None;
  }
  if (ContainsNoCase(n, u"colorbars")) return eVxIST_Colour;
  // A colour the parser knows reads the same whatever the default.
  return ColorFromStr(name, 0) == ColorFromStr(name, 0xFFFFFFFFu) ? eVxIST_Colour : eVxIST_None;
}

bool ParseSenderRef(LPCWSTR name, BSTR* sender) {
  if (!name) return false;
  const std::u16string_view n(name);
  const size_t colon = n.find(u':');
  if (colon == std::u16string_view::npos || colon == 0 || n.substr(colon + 1, 2) != u"//") return false;
  const bool known = (colon == 7 && _wcsnicmp(name, u"tessaly", 7) == 0) || (colon == 2 && _wcsnicmp(name, u"ts", 2) == 0);
  if (!known) return false;
  if (sender) {
    const std::u16string_view rest = n.substr(colon + 3);
    *sender = SysAllocStringLen(rest.data(), static_cast<UINT>(rest.size()));
    if (!*sender) throw E_OUTOFMEMORY;
  }
  return true;
}

HRESULT CreateVxFileImg_I(IVxObject_I** out, const XMLNodePtr& props) {
  return CreateInnerSource<CCoVxFileImg_I, CCoVxFileImgObject>(out, props, kSource);
}
