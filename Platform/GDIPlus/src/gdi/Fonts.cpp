// Font objects of the GDI table: CreateFontW matches the logical font to a face file through
// fontconfig (whose aliases, such as "sans-serif", stand in for GDI's font mapper), and
// GetTextMetricsW measures that face (its file opened once, and again when it changed before a
// font is made) with FreeType at the font's height as GDI does for outline fonts: the cell from the
// face's Windows ascent and descent, the em from a negative height.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <mutex>

#include "Faces.h"
#include "GdiObjects.h"
#include "win/utf.h"
#include "wingdi.h"

namespace {

std::mutex& FontLock() {
  static std::mutex lock;
  return lock;
}

int FcWeightOf(LONG weight) {
  return FcWeightFromOpenType(weight == FW_DONTCARE ? FW_NORMAL : static_cast<int>(weight));
}

// The face file and index fontconfig gives for the description; false when it has none.
bool MatchFace(const LOGFONTW& log, std::string* file, int* index) {
  std::lock_guard lock(FontLock());
  if (!FcInit()) return false;
  std::u16string face(log.lfFaceName);
  const std::string family = face.empty() ? std::string("sans-serif") : corvane::win::ToUtf8(face);
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightOf(log.lfWeight));
  FcPatternAddInteger(pattern, FC_SLANT, log.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  FcChar8* path = nullptr;
  const bool found = match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
  if (found) {
    *file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
  }
  if (match) FcPatternDestroy(match);
  return found;
}

// GDI's pixel metrics of a face at a logical height.
bool Measure(const gdi::Font& font, TEXTMETRICW* tm) {
  const gdi::FaceLease lease(font.file, font.faceIndex);
  const FT_Face face = lease.Get();
  const bool ok = face && FT_IS_SCALABLE(face);
  if (ok) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const double upem = face->units_per_EM;
    const double ascent = os2 ? os2->usWinAscent : face->ascender;
    const double descent = os2 ? os2->usWinDescent : -face->descender;
    const LONG h = font.log.lfHeight;
    const double em = h < 0 ? -h : h > 0 ? h * upem / (ascent + descent) : 12.0;
    const double scale = em / upem;
    *tm = TEXTMETRICW{};
    tm->tmAscent = std::lround(ascent * scale);
    tm->tmHeight = std::lround((ascent + descent) * scale);
    tm->tmDescent = tm->tmHeight - tm->tmAscent;
    tm->tmInternalLeading = tm->tmHeight - std::lround(em);
    const double hheaSpan = face->ascender - face->descender;
    tm->tmExternalLeading = std::max(0L, std::lround((face->height - hheaSpan - (ascent + descent - hheaSpan)) * scale));
    tm->tmAveCharWidth = std::lround((os2 ? os2->xAvgCharWidth : face->max_advance_width / 2.0) * scale);
    tm->tmMaxCharWidth = std::lround(face->max_advance_width * scale);
    tm->tmWeight = os2 ? os2->usWeightClass : (font.log.lfWeight ? font.log.lfWeight : FW_NORMAL);
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = u'?';
    tm->tmBreakChar = u' ';
    tm->tmItalic = font.log.lfItalic;
    tm->tmUnderlined = font.log.lfUnderline;
    tm->tmStruckOut = font.log.lfStrikeOut;
    // The low bit set means a variable pitch.
    tm->tmPitchAndFamily = TMPF_VECTOR | TMPF_TRUETYPE | (FT_IS_FIXED_WIDTH(face) ? 0 : TMPF_FIXED_PITCH);
    tm->tmCharSet = font.log.lfCharSet;
  }
  return ok;
}

}  // namespace

extern "C" {

HFONT CreateFontW(INT cHeight, INT cWidth, INT cEscapement, INT cOrientation, INT cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
  auto font = std::make_unique<gdi::Font>();
  LOGFONTW& log = font->log;
  log = LOGFONTW{cHeight, cWidth, cEscapement, cOrientation, cWeight, static_cast<BYTE>(bItalic ? 1 : 0),
                 static_cast<BYTE>(bUnderline ? 1 : 0), static_cast<BYTE>(bStrikeOut ? 1 : 0),
                 static_cast<BYTE>(iCharSet), static_cast<BYTE>(iOutPrecision), static_cast<BYTE>(iClipPrecision),
                 static_cast<BYTE>(iQuality), static_cast<BYTE>(iPitchAndFamily), {}};
  for (int i = 0; pszFaceName && pszFaceName[i] && i < LF_FACESIZE - 1; ++i) log.lfFaceName[i] = pszFaceName[i];
  if (!MatchFace(log, &font->file, &font->faceIndex)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A text makes its font first: its face follows a file changed since (one stat a text).
  const gdi::FaceLease follow(font->file, font->faceIndex, gdi::FaceFile::kFollow);
  return static_cast<HFONT>(gdi::EnterFont(std::move(font)));
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* lptm) {
  gdi::Font font;
  if (!lptm || !gdi::FindFont(CorvaneDcFont(hdc), &font)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!Measure(font, lptm)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

BOOL CorvaneFontFile(HFONT handle, std::string* path, INT* faceIndex, LOGFONTW* logFont) {
  gdi::Font font;
  if (!gdi::FindFont(handle, &font)) return FALSE;
  if (path) *path = font.file;
  if (faceIndex) *faceIndex = font.faceIndex;
  if (logFont) *logFont = font.log;
  return TRUE;
}
