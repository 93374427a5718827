// Glyph outlines, kerning pairs and path recording of the GDI table's fonts, on memory DCs.
#include <gdiplus.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

MAT2 Identity() { return MAT2{{0, 1}, {0, 0}, {0, 0}, {0, 1}}; }

// A memory DC with DejaVu Sans of the em in pixels selected.
struct FontDc {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font;
  explicit FontDc(LONG em) {
    LOGFONTW lf{};
    lf.lfHeight = -em;
    lf.lfWeight = FW_NORMAL;
    std::memcpy(lf.lfFaceName, u"DejaVu Sans", sizeof(u"DejaVu Sans"));
    font = CreateFontIndirectW(&lf);
    SelectObject(dc, font);
  }
  ~FontDc() {
    DeleteDC(dc);
    DeleteObject(font);
  }
};

TEST(GdiGlyphs, IndirectFontsAreTableFontsOnMemoryDcs) {
  FontDc f(48);
  ASSERT_NE(f.font, nullptr);
  LOGFONTW back{};
  ASSERT_EQ(GetObjectW(f.font, sizeof back, &back), static_cast<INT>(sizeof back));
  EXPECT_EQ(back.lfHeight, -48);
  EXPECT_EQ(std::u16string(back.lfFaceName), u"DejaVu Sans");
  TEXTMETRICW tm{};
  EXPECT_TRUE(GetTextMetricsW(f.dc, &tm));
  EXPECT_TRUE(DeleteDC(CreateCompatibleDC(nullptr)));
  EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(0x7)));
  EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
}

TEST(GdiGlyphs, MetricsAndNativeOutlines) {
  FontDc f(2048);  // one pixel a font unit for DejaVu Sans
  const MAT2 id = Identity();
  GLYPHMETRICS gm{};
  ASSERT_NE(GetGlyphOutlineW(f.dc, u'O', GGO_METRICS, &gm, 0, nullptr, &id), GDI_ERROR);
  EXPECT_NEAR(gm.gmCellIncX, 1612, 1) << "the advance of O in font units";
  EXPECT_EQ(gm.gmCellIncY, 0);
  const DWORD need = GetGlyphOutlineW(f.dc, u'O', GGO_NATIVE | GGO_UNHINTED, &gm, 0, nullptr, &id);
  ASSERT_NE(need, GDI_ERROR);
  ASSERT_GT(need, 0u);
  std::vector<BYTE> records(need);
  ASSERT_EQ(GetGlyphOutlineW(f.dc, u'O', GGO_NATIVE | GGO_UNHINTED, &gm, need, records.data(), &id), need);
  EXPECT_EQ(GetGlyphOutlineW(f.dc, u'O', GGO_NATIVE, &gm, need - 1, records.data(), &id), GDI_ERROR);
  // O has two contours of quadratic records; every point lies inside the black box.
  int contours = 0, splines = 0;
  for (size_t at = 0; at < records.size();) {
    TTPOLYGONHEADER h;
    std::memcpy(&h, &records[at], sizeof h);
    EXPECT_EQ(h.dwType, TT_POLYGON_TYPE);
    ++contours;
    for (size_t r = at + sizeof h; r < at + h.cb;) {
      WORD type, count;
      std::memcpy(&type, &records[r], 2);
      std::memcpy(&count, &records[r + 2], 2);
      EXPECT_TRUE(type == TT_PRIM_LINE || type == TT_PRIM_QSPLINE);
      splines += type == TT_PRIM_QSPLINE;
      for (WORD k = 0; k < count; ++k) {
        POINTFX p;
        std::memcpy(&p, &records[r + 4 + k * sizeof p], sizeof p);
        EXPECT_GE(p.x.value, gm.gmptGlyphOrigin.x - 1);
        EXPECT_LE(p.y.value, gm.gmptGlyphOrigin.y + 1);
      }
      r += 4 + count * sizeof(POINTFX);
    }
    at += h.cb;
  }
  EXPECT_EQ(contours, 2);
  EXPECT_GT(splines, 0);
  // A space has metrics and no outline.
  EXPECT_EQ(GetGlyphOutlineW(f.dc, u' ', GGO_NATIVE, &gm, 0, nullptr, &id), 0u);
  EXPECT_EQ(GetGlyphOutlineW(f.dc, u'O', GGO_BITMAP, &gm, 0, nullptr, &id), GDI_ERROR);
}

TEST(GdiGlyphs, KerningPairsOfTheKernTable) {
  FontDc f(48);
  const DWORD count = GetKerningPairsW(f.dc, 0, nullptr);
  ASSERT_GT(count, 0u);
  std::vector<KERNINGPAIR> pairs(count);
  ASSERT_EQ(GetKerningPairsW(f.dc, count, pairs.data()), count);
  int av = 0;
  for (const KERNINGPAIR& p : pairs)
    if (p.wFirst == u'A' && p.wSecond == u'V') av = p.iKernAmount;
  EXPECT_LT(av, 0) << "A and V move together";
  EXPECT_EQ(GetKerningPairsW(CreateCompatibleDC(nullptr), 0, nullptr), 0u);
}

TEST(GdiGlyphs, RecordedTextStartsWithItsOpaqueCell) {
  FontDc f(48);
  EXPECT_EQ(GetPath(f.dc, nullptr, nullptr, 0), -1) << "no path recorded yet";
  ASSERT_TRUE(BeginPath(f.dc));
  ASSERT_TRUE(TextOutW(f.dc, 10, 20, u"AV", 2));
  ASSERT_TRUE(EndPath(f.dc));
  const INT n = GetPath(f.dc, nullptr, nullptr, 0);
  ASSERT_GT(n, 8);
  std::vector<POINT> points(static_cast<size_t>(n));
  std::vector<BYTE> types(static_cast<size_t>(n));
  ASSERT_EQ(GetPath(f.dc, points.data(), types.data(), n), n);
  const MAT2 id = Identity();
  GLYPHMETRICS a{}, v{};
  GetGlyphOutlineW(f.dc, u'A', GGO_METRICS, &a, 0, nullptr, &id);
  GetGlyphOutlineW(f.dc, u'V', GGO_METRICS, &v, 0, nullptr, &id);
  EXPECT_EQ(points[0].x, 10);
  EXPECT_EQ(points[0].y, 20);
  EXPECT_NEAR(points[1].x - points[0].x, a.gmCellIncX + v.gmCellIncX, 1);
  EXPECT_EQ(types[0], PT_MOVETO);
  EXPECT_EQ(types[3], PT_LINETO | PT_CLOSEFIGURE);
  EXPECT_EQ(types[4], PT_MOVETO);
  EXPECT_TRUE(types.back() & PT_CLOSEFIGURE);
  // Glyph points lie within the cell.
  for (INT i = 4; i < n; ++i) {
    EXPECT_GE(points[i].y, 20 - 1);
    EXPECT_LE(points[i].y, points[2].y + 1);
  }
  EXPECT_EQ(GetPath(f.dc, points.data(), types.data(), n - 1), -1);
}

}  // namespace
