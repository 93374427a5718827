// GDI fonts in the object table: matched to a face file by fontconfig, read back by GetObjectW,
// selected into a DC beside its bitmap, measured by GetTextMetricsW against FreeType's own
// reading of the same face, and gone after DeleteObject.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <string>

#include "wingdi.h"

namespace {

HFONT Font(LONG height, LONG weight, const char16_t* face = u"DejaVu Sans") {
  return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                     ANTIALIASED_QUALITY, VARIABLE_PITCH, face);
}

// The Windows ascent and descent of a face file, in font units, and its em.
struct FaceMetrics {
  double ascent = 0, descent = 0, upem = 0;
};
FaceMetrics ReadFace(const std::string& file, int index) {
  FaceMetrics m;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, file.c_str(), index, &face) == 0) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2) m = {static_cast<double>(os2->usWinAscent), static_cast<double>(os2->usWinDescent),
                  static_cast<double>(face->units_per_EM)};
    FT_Done_Face(face);
  }
  if (library) FT_Done_FreeType(library);
  return m;
}

TEST(GdiFonts, ABoldFaceIsMatchedReadBackAndMeasured) {
  HFONT font = Font(-1000, FW_BOLD);
  ASSERT_NE(nullptr, font);
  LOGFONTW log{};
  EXPECT_EQ(static_cast<INT>(sizeof log), GetObjectW(font, 0, nullptr));
  ASSERT_EQ(static_cast<INT>(sizeof log), GetObjectW(font, sizeof log, &log));
  EXPECT_EQ(-1000, log.lfHeight);
  EXPECT_EQ(FW_BOLD, log.lfWeight);
  EXPECT_EQ(std::u16string(u"DejaVu Sans"), log.lfFaceName);
  std::string file;
  INT index = -1;
  ASSERT_TRUE(CorvaneFontFile(font, &file, &index, nullptr));
  EXPECT_NE(std::string::npos, file.find("DejaVuSans-Bold")) << file;
  const FaceMetrics face = ReadFace(file, index);
  ASSERT_GT(face.upem, 0);

  HDC dc = GetDC(nullptr);
  TEXTMETRICW tm{};
  EXPECT_FALSE(GetTextMetricsW(dc, &tm)) << "no font selected";
  EXPECT_EQ(nullptr, SelectObject(dc, font));
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  // A negative height is the em: the cell adds the internal leading.
  EXPECT_EQ(1000, tm.tmHeight - tm.tmInternalLeading);
  EXPECT_NEAR((face.ascent + face.descent) * 1000 / face.upem, tm.tmHeight, 1);
  EXPECT_NEAR(face.ascent / (face.ascent + face.descent), static_cast<double>(tm.tmAscent) / tm.tmHeight, 1e-3);
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_EQ(700, tm.tmWeight);
  EXPECT_EQ(u'?', tm.tmDefaultChar);
  EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_TRUETYPE);

  // A positive height is the cell.
  HFONT cell = Font(1000, FW_NORMAL);
  ASSERT_NE(nullptr, cell);
  EXPECT_EQ(font, SelectObject(dc, cell));
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  EXPECT_EQ(1000, tm.tmHeight);
  EXPECT_EQ(400, tm.tmWeight);

  // A bitmap has its own slot in the DC.
  HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
  EXPECT_EQ(nullptr, SelectObject(dc, bitmap));
  EXPECT_EQ(cell, SelectObject(dc, font));

  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font));
  EXPECT_EQ(0, GetObjectW(font, sizeof log, &log));
  EXPECT_FALSE(GetTextMetricsW(dc, &tm)) << "the selected font is gone";
  EXPECT_EQ(nullptr, SelectObject(dc, font));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_TRUE(DeleteObject(cell));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_EQ(1, ReleaseDC(nullptr, dc));
  EXPECT_EQ(nullptr, SelectObject(dc, bitmap));
}

// The font mapper's stand-in: generic names and letter case reach the same kind of face.
TEST(GdiFonts, FontconfigAliasesAndLetterCaseMatchAFace) {
  const struct {
    const char16_t* face;
    LONG weight;
    const char* file;
  } cases[] = {
      {u"dejavu sans", FW_NORMAL, "DejaVuSans.ttf"},
      {u"DEJAVU SANS", FW_BOLD, "DejaVuSans-Bold"},
      {u"sans-serif", FW_NORMAL, ""},
      {u"", FW_NORMAL, ""},
  };
  for (const auto& c : cases) {
    HFONT font = Font(-20, c.weight, c.face);
    ASSERT_NE(nullptr, font) << static_cast<int>(c.weight);
    std::string file;
    ASSERT_TRUE(CorvaneFontFile(font, &file, nullptr, nullptr));
    EXPECT_NE(std::string::npos, file.find(c.file)) << file;
    EXPECT_TRUE(DeleteObject(font));
  }
}

}  // namespace
