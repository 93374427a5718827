// The text-cost part of cg_bench. `--only title`: a title's text changed through TextSetProps (as
// the engine's CharGenItemUpdateText does) in an installed face, "DejaVu Sans", and in a face that
// is not installed, "Liberation Sans" (drawn glyph by glyph from the face fontconfig gives for it),
// beside pango and cairo laying out and filling the same title; alternating rounds, the best
// milliseconds an update of each, the ratio of the two faces (goal 2.0) and ours over pango's.
// `--only table`: a crawl ticker given a CSV table of 1,990 rows of two 2,500-character cells
// (10 MB) through TickerAddContent: every cell is too wide for a picture and is left empty; the
// seconds of the call beside pango laying out the same cells once.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "CoZrCharGen.h"
#include "cg_frame_bench.h"
#include "win/utf.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int kTitlePixels = 48;
constexpr const char16_t* kTitles[] = {u"Evening news: markets close higher", u"Weather: rain moving east overnight"};

// A generator holding one title in the face; each Update gives it the other text.
class TitleSide {
 public:
  explicit TitleSide(const char16_t* face) : m_cg(BenchGeneratorMake(false)) {
    CG_TEXT_PROPS props{};
    props.bsTextString = SysAllocString(kTitles[0]);
    props.bsFontFace = SysAllocString(face);
    props.nFontHeight = kTitlePixels;
    props.nTextColor = -1;
    props.nDTFlags = eCGDT_WORDBREAK;
    const HRESULT hr = m_cg->AddNewTextItem(&props, 0, 0, 0, 1, &m_id);
    SysFreeString(props.bsTextString);
    SysFreeString(props.bsFontFace);
    if (FAILED(hr)) BenchFail("title", hr);
  }
  ~TitleSide() { m_cg->Release(); }
  TitleSide(const TitleSide&) = delete;
  TitleSide& operator=(const TitleSide&) = delete;

  double Update() {
    const auto start = Clock::now();
    CG_TEXT_PROPS props{};
    if (FAILED(m_cg->TextGetProps(m_id, &props))) BenchFail("TextGetProps", 0);
    SysFreeString(props.bsTextString);
    props.bsTextString = SysAllocString(kTitles[++m_step & 1]);
    const HRESULT hr = m_cg->TextSetProps(m_id, &props, 1, 0);
    SysFreeString(props.bsTextString);
    SysFreeString(props.bsFontFace);
    if (FAILED(hr)) BenchFail("TextSetProps", hr);
    return MsSince(start);
  }

 private:
  CComObject<CCoCharGen>* m_cg;
  CComBSTR m_id{u"title"};
  int m_step = 0;
};

// A 10 MB CSV: 1,990 rows of two cells of 2,500 characters of words.
std::string TableFile(const std::filesystem::path& path, std::string* cell) {
  const std::string words = "markets weather sport traffic headline ";
  while (cell->size() < 2500) *cell += words;
  cell->resize(2500);
  std::ofstream out(path, std::ios::binary);
  for (int row = 0; row < 1990; ++row) out << *cell << ';' << *cell << '\n';
  return path.string();
}

// pango laying out a cell at the ticker's text size once, as measuring it takes at the least.
double PangoMeasureMs(const std::string& cell, int cells) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  const auto start = Clock::now();
  for (int i = 0; i < cells; ++i) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, 576 * 0.9 / 24 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, cell.c_str(), -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    pango_font_description_free(font);
    g_object_unref(layout);
  }
  const double ms = MsSince(start);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ms;
}

}  // namespace

void TitleBench(int rounds) {
  TitleSide installed(u"DejaVu Sans"), glyphs(u"Liberation Sans");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1024, 80);
  const std::string title = corvane::win::ToUtf8(kTitles[1]);
  installed.Update();
  glyphs.Update();
  double bestInstalled = 1e30, bestGlyphs = 1e30, bestPango = 1e30;
  for (int r = 0; r < rounds * 10; ++r) {
    bestInstalled = std::min(bestInstalled, installed.Update());
    bestGlyphs = std::min(bestGlyphs, glyphs.Update());
    bestPango = std::min(bestPango, BenchPangoDraw(surface, title, "DejaVu Sans", kTitlePixels, true));
  }
  cairo_surface_destroy(surface);
  std::printf("title update %d px  not installed (Liberation Sans) %7.3f ms  installed (DejaVu Sans) %7.3f ms  "
              "ratio %.2f (goal 2.0)  pango layout_path+fill %7.3f ms  ratios %.2f %.2f (ours over pango's)\n",
              kTitlePixels, bestGlyphs, bestInstalled, bestGlyphs / bestInstalled, bestPango, bestGlyphs / bestPango,
              bestInstalled / bestPango);
}

void TableBench() {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "cg_bench_table.csv";
  std::string cell;
  const std::u16string file = corvane::win::ToUtf16(TableFile(path, &cell));
  CComObject<CCoCharGen>* cg = BenchGeneratorMake(false);
  CComBSTR id(u"news");
  if (FAILED(cg->TickerAddNew(CComBSTR(u"<cg-item><ticker type='crawl' speed='2'/><default-text face='DejaVu Sans' "
                                       u"color='white'/></cg-item>"),
                              0, 900, 1920, 100, 0, 1, &id)))
    BenchFail("ticker", 0);
  const auto start = Clock::now();
  const HRESULT hr = cg->TickerAddContent(id, CComBSTR(file.c_str()), CComBSTR(u"remove-all"));
  const double ours = MsSince(start) / 1000;
  if (FAILED(hr)) BenchFail("TickerAddContent", hr);
  cg->Release();
  std::filesystem::remove(path);
  const double pango = PangoMeasureMs(cell, 2 * 1990) / 1000;
  std::printf("table of 1990 rows of two 2500-character cells (10 MB), every cell too wide  TickerAddContent "
              "%7.2f s  pango laying out the cells %7.2f s  ratio %.2f\n",
              ours, pango, ours / pango);
}
