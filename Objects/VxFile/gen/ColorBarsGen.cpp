// Build-time generator of the module's built-in colour-bar pictures: writes each picture as a
// bottom-up Windows bitmap file "bars<id>.bmp" into the output folder, and an assembler file that
// embeds them as the module's CUSTOM resource blocks.
//
//   ColorBarsGen <output folder>
//
// The layouts are the ones the picture source documents: EG 1 bars (107, 109), eight full-field bars
// at 75 and 100 % (110, 111) and RP 219 HD bars (108, 112).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ResourceBitmaps.h"

namespace {

struct Rgb {
  int r, g, b;
};

class Picture {
 public:
  Picture(int width, int height, int bits) : w_(width), h_(height), bits_(bits), px_(size_t(width) * height) {}
  // Fills columns [x0, x1) of rows [y0, y1), rows counted from the top.
  void Fill(int x0, int x1, int y0, int y1, Rgb c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) px_[size_t(y) * w_ + x] = c;
  }
  void Set(int x, int y, Rgb c) { px_[size_t(y) * w_ + x] = c; }
  int Width() const { return w_; }

  std::vector<uint8_t> Bitmap() const {
    const int bpp = bits_ / 8;
    return resource_gen::BitmapFile(w_, h_, bits_, [&](int y, uint8_t* row) {
      for (int x = 0; x < w_; ++x) {
        const Rgb& c = px_[size_t(y) * w_ + x];
        uint8_t* p = row + size_t(x) * bpp;
        p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
        if (bpp == 4) p[3] = 0;  // alpha 0: the picture source makes such pictures opaque
      }
    });
  }

 private:
  int w_, h_, bits_;
  std::vector<Rgb> px_;
};

Rgb Grey(int v) { return {v, v, v}; }

// SMPTE EG 1 bars, 720 wide; `rows` are the three band starts and the height.
Picture Eg1(int height, int band2, int band3) {
  Picture p(720, height, 24);
  const int cols[8] = {0, 102, 206, 310, 412, 514, 616, 720};
  const int v = 192;
  const Rgb top[7] = {Grey(v), {v, v, 0}, {0, v, v}, {0, v, 0}, {v, 0, v}, {v, 0, 0}, {0, 0, v}};
  const Rgb mid[7] = {{0, 0, v}, Grey(19), {v, 0, v}, Grey(19), {0, v, v}, Grey(19), Grey(v)};
  for (int i = 0; i < 7; ++i) {
    p.Fill(cols[i], cols[i + 1], 0, band2, top[i]);
    p.Fill(cols[i], cols[i + 1], band2, band3, mid[i]);
  }
  const struct {
    int x0, x1;
    Rgb c;
  } bottom[] = {{0, 128, {0, 33, 76}}, {128, 257, Grey(255)}, {257, 386, {50, 0, 106}}, {386, 514, Grey(19)},
                {514, 548, Grey(9)},   {548, 582, Grey(19)},  {582, 616, Grey(29)},     {616, 720, Grey(19)}};
  for (const auto& b : bottom) p.Fill(b.x0, b.x1, band3, height, b.c);
  return p;
}

// Eight bars of 90 columns, white at 255 and the colours at level `v`, 32-bit.
Picture Full(int v) {
  Picture p(720, 576, 32);
  const Rgb bars[8] = {Grey(255), {v, v, 0}, {0, v, v}, {0, v, 0}, {v, 0, v}, {v, 0, 0}, {0, 0, v}, Grey(0)};
  for (int i = 0; i < 8; ++i) p.Fill(i * 90, (i + 1) * 90, 0, 576, bars[i]);
  return p;
}

// SMPTE RP 219 HD bars; `bands` are the starts of bands 2, 3 and 4 and the height.
Picture Rp219(int width, const int bands[4]) {
  Picture p(width, bands[3], 24);
  const int side = width / 8;
  const double bar = (width - 2.0 * side) / 7.0;
  auto at = [&](double bars) { return side + int(bars * bar + 0.5); };  // column after `bars` bars
  const int inner0 = side, inner1 = width - side;
  // Band 1.
  const int v = 193;
  const Rgb top[7] = {Grey(v), {v, v, 0}, {0, v, v}, {0, v, 0}, {v, 0, v}, {v, 0, 0}, {0, 0, v}};
  p.Fill(0, side, 0, bands[0], Grey(105));
  p.Fill(inner1, width, 0, bands[0], Grey(105));
  for (int i = 0; i < 7; ++i) p.Fill(at(i), at(i + 1), 0, bands[0], top[i]);
  // Band 2.
  p.Fill(0, side, bands[0], bands[1], {0, 255, 255});
  p.Fill(inner0, at(1), bands[0], bands[1], {5, 37, 80});
  p.Fill(at(1), inner1, bands[0], bands[1], Grey(v));
  p.Fill(inner1, width, bands[0], bands[1], {0, 0, 255});
  // Band 3: the ramp runs from black to white over bars 2 to 7.
  p.Fill(0, side, bands[1], bands[2], {255, 255, 0});
  p.Fill(inner0, at(1), bands[1], bands[2], {54, 5, 109});
  const int r0 = at(1), r1 = inner1;
  for (int x = r0; x < r1; ++x) {
    const int level = int((x - r0) * 255.0 / (r1 - r0 - 1) + 0.5);
    for (int y = bands[1]; y < bands[2]; ++y) p.Set(x, y, Grey(level));
  }
  p.Fill(inner1, width, bands[1], bands[2], {255, 0, 0});
  // Band 4: black 1.5 bars, white 2, black 5/6, six PLUGE steps of 1/3 bar, black to the panel.
  p.Fill(0, side, bands[2], bands[3], Grey(43));
  p.Fill(inner1, width, bands[2], bands[3], Grey(43));
  const double steps[] = {0, 1.5, 3.5, 3.5 + 5.0 / 6};
  const int levels[] = {5, 255, 5};
  for (int i = 0; i < 3; ++i) p.Fill(at(steps[i]), at(steps[i + 1]), bands[2], bands[3], Grey(levels[i]));
  const int pluge[6] = {2, 0, 5, 10, 5, 13};
  for (int i = 0; i < 6; ++i) p.Fill(at(steps[3] + i / 3.0), at(steps[3] + (i + 1) / 3.0), bands[2], bands[3], Grey(pluge[i]));
  p.Fill(at(steps[3] + 2), inner1, bands[2], bands[3], Grey(5));
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ColorBarsGen <output folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int hd720[4] = {421, 480, 541, 720};
  const int hd1080[4] = {632, 720, 812, 1080};
  const struct {
    int id;
    Picture picture;
  } pictures[] = {{107, Eg1(576, 384, 432)}, {108, Rp219(1280, hd720)},  {109, Eg1(486, 326, 364)},
                  {110, Full(191)},          {111, Full(255)},           {112, Rp219(1920, hd1080)}};
  std::string assembly = "# Generated by ColorBarsGen: the built-in colour-bar pictures.\n";
  for (const auto& p : pictures) {
    const std::string name = "bars" + std::to_string(p.id);
    if (!resource_gen::FileWrite(dir + "/" + name + ".bmp", p.picture.Bitmap())) {
      std::fprintf(stderr, "ColorBarsGen: cannot write %s\n", name.c_str());
      return 1;
    }
    const std::string sym = "vxfile_" + name;
    assembly += resource_gen::IncbinBlock(sym, dir + "/" + name + ".bmp");
  }
  assembly += resource_gen::kIncbinTail;
  std::ofstream s(dir + "/VxColorBars.s");
  s << assembly;
  return s ? 0 : 1;
}
