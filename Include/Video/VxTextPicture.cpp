/*
 * Lays out marked-up coloured text as a grid of equally wide cells and draws it with GDI+ straight
 * into the pixel memory of a factory frame. The markup is cut into lines, cells and coloured runs.
 * A first pass measures the cells on a throwaway bitmap, because the frame's size follows from the
 * widest cell and the line height. A second pass repeats the same measurements to place the runs.
 * GDI+ must already be started when Create is called.
 */
#include "Video/VxTextPicture.h"

#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Base/VxColors.h"
#include "Base/VxModule.h"
#include "Base/VxStrUtil.h"
#include "Video/VxGdipColor.h"
#include "win/text.h"

namespace {

struct Run {
  DWORD color;  // 0xAABBGGRR
  std::u16string text;
};
using Cell = std::vector<Run>;
using Line = std::vector<Cell>;

// The default applies only when the option is not found; an option found with an empty value comes
// back empty.
std::u16string OptionGet(LPCWSTR options, std::u16string_view name, std::u16string_view def) {
  std::u16string value;
  return OptionValueGet(options, name, &value) ? value : std::u16string(def);
}

// The colour of a run's opening tag ("<text color=Green>" or with the value quoted).
DWORD TagColor(std::u16string_view tag) {
  // The tag arrives without its closing bracket, so all that follows the six characters of
  // "color=" is the value. Quotes are dropped wherever they stand: 'Green' and Green give the same
  // colour. Without "color=" the run is white.
  const size_t at = tag.find(u"color=");
  if (at == std::u16string_view::npos) return 0xFFFFFFFF;
  std::u16string value(tag.substr(at + 6));
  value.erase(std::remove_if(value.begin(), value.end(), [](char16_t c) { return c == u'\'' || c == u'"'; }),
              value.end());
  return ColorFromStr(value.c_str(), 0xFFFFFFFF);
}

// Text between tags becomes white runs, so "a<text color=Green>b</text>c" gives a white "a", a
// green "b" and a white "c". Empty text gives a cell without runs.
Cell CellParse(std::u16string_view text) {
  Cell cell;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find(u"<text", pos);
    // Also true when no further tag exists (npos); the plain run then reaches to the end of the
    // cell.
    if (open != pos) {
      const size_t end = open == std::u16string_view::npos ? text.size() : open;
      cell.push_back({0xFFFFFFFF, std::u16string(text.substr(pos, end - pos))});
      pos = end;
      continue;
    }
    const size_t tagEnd = text.find(u'>', open);
    if (tagEnd == std::u16string_view::npos) break;  // an unclosed tag ends the cell
    const size_t close = text.find(u"</text>", tagEnd);
    // A run without its closing tag takes the rest of the cell.
    const size_t end = close == std::u16string_view::npos ? text.size() : close;
    cell.push_back({TagColor(text.substr(open, tagEnd - open)), std::u16string(text.substr(tagEnd + 1, end - tagEnd - 1))});
    pos = close == std::u16string_view::npos ? text.size() : close + 7;
  }
  return cell;
}

// Keeps empty parts and returns at least one: "a\t\tb" gives "a", "" and "b". The parts are views,
// so `text` must outlive them.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::u16string_view::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Separators are cut before tags are read, so a run cannot span two cells or lines. The runs own
// copies of their text, and the result does not depend on `markup` afterwards.
std::vector<Line> MarkupParse(std::u16string_view markup) {
  std::vector<Line> lines;
  for (std::u16string_view line : Split(markup, u'\n')) {
    Line cells;
    for (std::u16string_view cell : Split(line, u'\t')) cells.push_back(CellParse(cell));
    lines.push_back(std::move(cells));
  }
  return lines;
}

// Widths of the runs of a cell and their sum; the height of one line.
struct Measure {
  Gdiplus::Graphics* graphics;
  const Gdiplus::Font* font;
  Gdiplus::RectF Box(const std::u16string& text) const {
    Gdiplus::RectF box;
    graphics->MeasureString(text.c_str(), static_cast<INT>(text.size()), font, Gdiplus::PointF(), &box);
    return box;
  }
  double CellWidth(const Cell& cell) const {
    double w = 0;
    for (const Run& run : cell) w += Box(run.text).Width;
    return w;
  }
};

HRESULT FrameMake(LONG width, LONG height, IQvFrame** out) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_ARGB32;
  props.vidProps.nWidth = width;
  props.vidProps.nHeight = -height;  // top row first
  props.audProps.nChannels = -1;
  CComPtr<IUnknown> frame;
  const HRESULT hr = factory->QvFrameCreateFromMem(&props, 0, 0, 0, &frame, CComBSTR(u"no_fill=true"));
  if (FAILED(hr)) return hr;
  return frame->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}

}  // namespace

HRESULT VxTextPicture::Create(LPCWSTR markup, double textSize, LPCWSTR options, IQvFrame** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Written as !(textSize > 0) so that NaN is refused too.
  if (!markup || !(textSize > 0) || textSize > 4096) return E_INVALIDARG;
  const std::vector<Line> lines = MarkupParse(markup);
  const std::u16string face = OptionGet(options, u"face", u"Sans");
  const std::u16string paddingText = OptionGet(options, u"padding", u"");
  // A size of 20 gives a default border of round(2.5) = 3 pixels. A negative or unreadable number
  // counts as 0.
  const double padding = paddingText.empty() ? std::round(textSize / 8) : std::max(0.0, ::wcstod(paddingText.c_str(), nullptr));

  Gdiplus::Font font(face.c_str(), static_cast<Gdiplus::REAL>(textSize), Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  // Measuring needs a Graphics before the frame's size is known; `measure` keeps pointers to this
  // one and to the font.
  Gdiplus::Bitmap probe(1, 1);
  Gdiplus::Graphics probeGraphics(&probe);
  const Measure measure{&probeGraphics, &font};
  double cellWidth = 0;
  size_t cells = 1;
  for (const Line& line : lines) {
    cells = std::max(cells, line.size());
    for (const Cell& cell : line) cellWidth = std::max(cellWidth, measure.CellWidth(cell));
  }
  const double lineHeight = std::max<double>(1, measure.Box(u"Ag").Height);
  // Three cells with a widest one of 40 and a padding of 3 give 3 x 40 + 6 = 126 pixels. Shorter
  // lines leave their last columns empty.
  const LONG width = std::max<LONG>(1, static_cast<LONG>(std::ceil(cellWidth * cells + 2 * padding)));
  const LONG height = std::max<LONG>(1, static_cast<LONG>(std::ceil(lineHeight * lines.size() + 2 * padding)));
  if (width > 16384 || height > 16384) return E_INVALIDARG;

  CComPtr<IQvFrame> frame;
  HRESULT hr = FrameMake(width, height, &frame);
  if (FAILED(hr)) return hr;
  QV_VID_PTR planes{};
  hr = frame->QvVideoGetBytesEx(&planes);
  if (FAILED(hr)) return hr;
  // The bitmap draws into the frame's own memory with the frame's row step and copies nothing, so
  // the frame must stay alive while the bitmap is in use.
  Gdiplus::Bitmap bitmap(width, height, planes.cbVideoRowBytes[0], Gdiplus::PixelFormat32bppARGB,
                         reinterpret_cast<BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])));
  Gdiplus::Graphics graphics(&bitmap);
  for (size_t l = 0; l < lines.size(); ++l) {
    for (size_t c = 0; c < lines[l].size(); ++c) {
      const Cell& cell = lines[l][c];
      // With a padding of 3 and cells 40 wide, a text 20 wide in column 1 starts at 3 + 40 + 10 =
      // 53.
      double x = padding + c * cellWidth + (cellWidth - measure.CellWidth(cell)) / 2;
      const double y = padding + l * lineHeight;
      for (const Run& run : cell) {
        const Gdiplus::SolidBrush brush(GdipColor(run.color));
        graphics.DrawString(run.text.c_str(), static_cast<INT>(run.text.size()), &font,
                            Gdiplus::PointF(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y)), &brush);
        // The next run starts where the measured width of this one ends, which matches the sum in
        // CellWidth.
        x += measure.Box(run.text).Width;
      }
    }
  }
  *out = frame.Detach();
  return S_OK;
}
