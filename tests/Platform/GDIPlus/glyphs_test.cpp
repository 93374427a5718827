// Glyph outlines, kerning pairs and path recording of the GDI table's fonts, on memory DCs.
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gdiplus.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<long> g_kerningLookups{0};

}  // namespace

// FreeType's pair look-up as the platform library calls it, counted: this program's definition
// comes before the FreeType library's, which it calls on.
extern "C" FT_Error FT_Get_Kerning(FT_Face face, FT_UInt left, FT_UInt right, FT_UInt mode, FT_Vector* kerning) {
  using LookUp = FT_Error (*)(FT_Face, FT_UInt, FT_UInt, FT_UInt, FT_Vector*);
  static const auto real = reinterpret_cast<LookUp>(dlsym(RTLD_NEXT, "FT_Get_Kerning"));
  ++g_kerningLookups;
  return real(face, left, right, mode, kerning);
}

namespace {

MAT2 Identity() { return MAT2{{0, 1}, {0, 0}, {0, 0}, {0, 1}}; }

// A memory DC with DejaVu Sans of the em in pixels (and the weight) selected.
struct FontDc {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font;
  explicit FontDc(LONG em, LONG weight = FW_NORMAL) {
    LOGFONTW lf{};
    lf.lfHeight = -em;
    lf.lfWeight = weight;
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

// The DC's kerning pairs.
std::vector<KERNINGPAIR> PairsOf(HDC dc) {
  std::vector<KERNINGPAIR> pairs(GetKerningPairsW(dc, 0, nullptr));
  pairs.resize(GetKerningPairsW(dc, static_cast<DWORD>(pairs.size()), pairs.data()));
  return pairs;
}

int AmountOf(const std::vector<KERNINGPAIR>& pairs, WCHAR first, WCHAR second) {
  for (const KERNINGPAIR& p : pairs)
    if (p.wFirst == first && p.wSecond == second) return p.iKernAmount;
  return 0;
}

TEST(GdiGlyphs, KerningPairsOfTheKernTable) {
  FontDc f(48);
  const DWORD count = GetKerningPairsW(f.dc, 0, nullptr);
  ASSERT_GT(count, 0u);
  std::vector<KERNINGPAIR> pairs(count);
  ASSERT_EQ(GetKerningPairsW(f.dc, count, pairs.data()), count);
  EXPECT_LT(AmountOf(pairs, u'A', u'V'), 0) << "A and V move together";
  EXPECT_EQ(GetKerningPairsW(CreateCompatibleDC(nullptr), 0, nullptr), 0u);
}

// Before, every call walked all pairs of the range's glyphs through FreeType (about 300,000
// look-ups, 15 ms, for DejaVu Sans), and a text drawn glyph by glyph made two calls. A face's
// table is read once now: later calls, at any size and on any DC, look up no pair, and give the
// pairs scaled to their font; another face (the bold file) has pairs of its own.
TEST(GdiGlyphs, AFacesKernTableIsReadOnceAndScaledToEachSize) {
  const std::vector<KERNINGPAIR> at48 = PairsOf(FontDc(48).dc);
  ASSERT_FALSE(at48.empty());
  const long before = g_kerningLookups.load();
  const std::vector<KERNINGPAIR> again = PairsOf(FontDc(48).dc);
  const std::vector<KERNINGPAIR> at96 = PairsOf(FontDc(96).dc);
  const std::vector<KERNINGPAIR> at12 = PairsOf(FontDc(12).dc);
  EXPECT_EQ(g_kerningLookups.load() - before, 0) << "pair look-ups after the face's first call";
  ASSERT_EQ(again.size(), at48.size());
  for (size_t i = 0; i < at48.size(); ++i) {
    EXPECT_EQ(again[i].wFirst, at48[i].wFirst);
    EXPECT_EQ(again[i].wSecond, at48[i].wSecond);
    EXPECT_EQ(again[i].iKernAmount, at48[i].iKernAmount);
  }
  const int av48 = AmountOf(at48, u'A', u'V');
  ASSERT_LT(av48, -1);
  EXPECT_NEAR(AmountOf(at96, u'A', u'V'), 2 * av48, 1) << "twice the size, twice the amount";
  EXPECT_LT(at12.size(), at48.size()) << "amounts that round to nothing at 12 pixels are left out";
  // The bold file, which no other test reads, is walked on its first use only.
  const long beforeBold = g_kerningLookups.load();
  const std::vector<KERNINGPAIR> bold = PairsOf(FontDc(48, FW_BOLD).dc);
  const long boldLookups = g_kerningLookups.load() - beforeBold;
  PairsOf(FontDc(30, FW_BOLD).dc);
  EXPECT_GT(boldLookups, 10000) << "the bold table read";
  EXPECT_EQ(g_kerningLookups.load() - beforeBold, boldLookups) << "and not again";
  ASSERT_FALSE(bold.empty());
  EXPECT_NE(bold.size(), at48.size()) << "the bold face's own table";
}

// The glyphs' native outlines and the kerning pairs of a face, in pixels of the em.
std::vector<BYTE> GlyphsAndPairs(LONG em) {
  FontDc f(em);
  const MAT2 id = Identity();
  std::vector<BYTE> all;
  for (int round = 0; round < 20; ++round)
    for (const WCHAR c : std::u16string(u"AVWOg&")) {
      GLYPHMETRICS gm{};
      const DWORD need = GetGlyphOutlineW(f.dc, c, GGO_NATIVE | GGO_UNHINTED, &gm, 0, nullptr, &id);
      std::vector<BYTE> records(need == GDI_ERROR ? 0 : need);
      GetGlyphOutlineW(f.dc, c, GGO_NATIVE | GGO_UNHINTED, &gm, need, records.data(), &id);
      all.insert(all.end(), records.begin(), records.end());
    }
  for (const KERNINGPAIR& p : PairsOf(f.dc)) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&p);
    all.insert(all.end(), b, b + sizeof p);
  }
  return all;
}

// The calls of several threads on one face (which is opened once for all of them) give what each
// gives alone.
TEST(GdiGlyphs, ThreadsOnTheSameFaceGetTheirOwnGlyphs) {
  const std::vector<BYTE> alone[2] = {GlyphsAndPairs(40), GlyphsAndPairs(64)};
  ASSERT_FALSE(alone[0].empty());
  ASSERT_NE(alone[0], alone[1]);
  std::vector<std::vector<BYTE>> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = GlyphsAndPairs(i % 2 ? 64 : 40); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) EXPECT_TRUE(results[i] == alone[i % 2]) << "thread " << i;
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
