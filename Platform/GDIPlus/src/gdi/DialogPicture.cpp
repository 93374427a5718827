// A dialog drawn to a PNG through cairo and pango, to look at a layout: the frame, each visible
// control as a box of its kind with its text and state. Nothing on a screen ever shows it.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commctrl.h"
#include "win/uidriver.h"
#include "win/utf.h"

namespace {

// Measured in pixels from the top left corner of the dialog's whole window, since DrawToPng
// subtracts that corner from each control's screen rectangle.
struct Box {
  double x, y, w, h;
};

// Changes A to Z alone, which is enough for the ASCII class names that DrawControl compares with.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return text;
}

std::u16string ClassOf(HWND control) {
  WCHAR name[64];
  GetClassNameW(control, name, 64);
  return Lower(name);
}

std::string TextOf(HWND control) {
  // One unit more than the text, because GetWindowTextW counts the terminating null in the size it
  // is given but not in its result: "OK" takes a buffer of 3 and is cut back to 2.
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<INT>(text.size()))));
  return corvane::win::ToUtf8(text);
}

void Grey(cairo_t* cr, double level) { cairo_set_source_rgb(cr, level, level, level); }

void Frame(cairo_t* cr, const Box& b, double fill) {
  // The half pixel puts the 1 wide line onto whole pixels: with x 10 and w 20 the path runs from
  // 10.5 to 29.5 and the stroke fills pixels 10 to 29, inside the box.
  cairo_rectangle(cr, b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1);
  Grey(cr, fill);
  // Keeps the path, which a plain fill would clear before the stroke.
  cairo_fill_preserve(cr);
  Grey(cr, 0.45);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void Label(cairo_t* cr, const Box& b, const std::string& text, bool enabled, bool centred) {
  if (text.empty()) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans 8");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text.c_str(), -1);
  // Pango counts in 1/PANGO_SCALE of a pixel. Text wider than the box wraps, and the clip below
  // cuts off what then falls outside.
  pango_layout_set_width(layout, static_cast<int>(b.w * PANGO_SCALE));
  pango_layout_set_alignment(layout, centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  int height = 0;
  pango_layout_get_pixel_size(layout, nullptr, &height);
  // Bounds the clip to this label; without the restore, each later control would be cut to this
  // box as well.
  cairo_save(cr);
  cairo_rectangle(cr, b.x, b.y, b.w, b.h);
  cairo_clip(cr);
  Grey(cr, enabled ? 0.0 : 0.55);
  cairo_move_to(cr, b.x, centred ? b.y + (b.h - height) / 2 : b.y + 1);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

void DrawButton(cairo_t* cr, HWND control, const Box& b, bool enabled) {
  // The button type is a number in the low bits, not a set of flags, so it is masked out and
  // compared whole. Types other than the four below are drawn as a push button.
  const UINT type = static_cast<UINT>(GetWindowLongPtrW(control, GWL_STYLE)) & BS_TYPEMASK;
  const bool mark = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  if (!mark) {
    Frame(cr, b, 0.88);
    Label(cr, b, TextOf(control), enabled, true);
    return;
  }
  // Centres the mark in the height: in a control 15 high it starts 2 pixels down. The text follows
  // 15 pixels in, after the mark and a gap of 4.
  const double side = 11, top = b.y + (b.h - side) / 2;
  Frame(cr, {b.x, top, side, side}, 1.0);
  if (SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED) {
    Grey(cr, 0.1);
    cairo_rectangle(cr, b.x + 3, top + 3, side - 6, side - 6);
    cairo_fill(cr);
  }
  Label(cr, {b.x + side + 4, b.y, b.w - side - 4, b.h}, TextOf(control), enabled, false);
}

void DrawControl(cairo_t* cr, HWND control, const Box& b) {
  const bool enabled = IsWindowEnabled(control) != FALSE;
  const std::u16string kind = ClassOf(control);
  if (kind == u"button") {
    DrawButton(cr, control, b, enabled);
  } else if (kind == u"edit" || kind == u"combobox") {
    // A combo box's height in the template includes its list; only the face is drawn.
    const Box face = kind == u"combobox" ? Box{b.x, b.y, b.w, std::min(b.h, 20.0)} : b;
    Frame(cr, face, enabled ? 1.0 : 0.94);
    Label(cr, {face.x + 3, face.y + 2, face.w - 6, face.h - 4}, TextOf(control), enabled, false);
    // Drawn after the text, so that the arrow's box covers the end of a long one.
    if (kind == u"combobox") Frame(cr, {face.x + face.w - 16, face.y, 16, face.h}, 0.85);
  } else if (kind == u"msctls_updown32") {
    Frame(cr, {b.x, b.y, b.w, b.h / 2}, 0.85);
    Frame(cr, {b.x, b.y + b.h / 2, b.w, b.h / 2}, 0.85);
  } else {
    // Any class not named above is treated as a static: white box with SS_NOTIFY, otherwise bare
    // text on the dialog's grey.
    if (static_cast<UINT>(GetWindowLongPtrW(control, GWL_STYLE)) & SS_NOTIFY) Frame(cr, b, 1.0);
    Label(cr, b, TextOf(control), enabled, false);
  }
}

// TRUE keeps the enumeration going. The order collected is the order drawn, so a later control
// paints over an earlier one.
BOOL CALLBACK Collect(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

}  // namespace

namespace corvane::uidriver {

BOOL DrawToPng(HWND dialog, const char* path) {
  RECT frame{};
  if (!path || !GetWindowRect(dialog, &frame)) return FALSE;
  // At least one pixel each way, so an empty window rectangle still gives an image.
  const int width = std::max<int>(1, frame.right - frame.left), height = std::max<int>(1, frame.bottom - frame.top);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  Grey(cr, 0.94);
  cairo_paint(cr);
  std::vector<HWND> controls;
  EnumChildWindows(dialog, &Collect, reinterpret_cast<LPARAM>(&controls));
  for (HWND control : controls) {
    RECT r{};
    if (!IsWindowVisible(control) || !GetWindowRect(control, &r)) continue;
    DrawControl(cr, control,
                {static_cast<double>(r.left - frame.left), static_cast<double>(r.top - frame.top),
                 static_cast<double>(r.right - r.left), static_cast<double>(r.bottom - r.top)});
  }
  cairo_destroy(cr);
  // A surface that could not be created carries its error to this call, which then reports the
  // failure for the steps before it.
  const bool written = cairo_surface_write_to_png(surface, path) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written ? TRUE : FALSE;
}

}  // namespace corvane::uidriver
