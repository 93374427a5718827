// Font files changed on disk under a process that draws in them: a face that fontconfig finds in a
// private folder, drawn in by a child process (GDI glyphs and kerning pairs, GDI+ text measured,
// drawn and turned into outlines through pango), while this process overwrites the file in place
// as cp does (truncated, then written) between the child's texts.
#include <fcntl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gdiplus.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Support.h"

namespace {

using namespace Gdiplus;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
constexpr int kEm = 100;
const char16_t kText[] = u"iiiiiiiiii";  // ten of the glyph measured
const char16_t kFallback[] = u"i\u2312i";     // the arc is not in DejaVu Sans

std::string Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the child answers for one text: the GDI advance of "i" and the kerning of "To" (0 without
// the pair), and the GDI+ width of kText, its outlines' width and the pixels it inked.
struct Drawn {
  long advance = -1, kerning = -1, width = -1, outline = -1, inked = -1;
};

// The face's "i" advance and "To" kerning in pixels at kEm, read by FreeType.
struct Expected {
  long advance = 0, kerning = 0;
};

Expected ExpectedOf(const std::string& file) {
  Expected e;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, file.c_str(), 0, &face) == 0) {
    if (FT_Load_Char(face, 'i', FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
      e.advance = std::lround(face->glyph->advance.x * double(kEm) / face->units_per_EM);
    FT_Vector k{};
    FT_Get_Kerning(face, FT_Get_Char_Index(face, 'T'), FT_Get_Char_Index(face, 'o'), FT_KERNING_UNSCALED, &k);
    e.kerning = std::lround(k.x * double(kEm) / face->units_per_EM);
    FT_Done_Face(face);
  }
  if (library) FT_Done_FreeType(library);
  return e;
}

// A private font folder with its fontconfig configuration: the face under test (DejaVu Sans at
// first) and other faces for pango to fall back on.
class FontFolder {
 public:
  FontFolder() : m_dir(corvane::test::MakeTempDir("fonts")) {
    std::filesystem::copy_file(kDejaVu + "DejaVuSans.ttf", m_dir / "face.ttf");
    std::filesystem::copy_file(kDejaVu + "DejaVuSerif-Bold.ttf", m_dir / "other.ttf");
    std::filesystem::copy_file(kDejaVu + "DejaVuSansMono.ttf", m_dir / "fallback.ttf");
    std::ofstream(m_dir / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << m_dir.string()
                                        << "</dir><cachedir>" << (m_dir / "cache").string()
                                        << "</cachedir></fontconfig>\n";
  }
  ~FontFolder() { std::filesystem::remove_all(m_dir); }

  std::string Face() const { return (m_dir / "face.ttf").string(); }
  // DejaVu Sans Mono, which has the characters kFallback asks of it.
  std::string Fallback() const { return (m_dir / "fallback.ttf").string(); }
  std::string Config() const { return (m_dir / "fonts.conf").string(); }

  // The face file overwritten in place with the bytes, padded with zeros to `size`; its time moved
  // on a second a write, as a copy a moment later would.
  void Overwrite(const std::string& bytes, size_t size = 0) { OverwriteFile(Face(), bytes, size); }
  void OverwriteFile(const std::string& file, const std::string& bytes, size_t size = 0) {
    std::string content = bytes;
    if (content.size() < size) content.resize(size, '\0');
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + ++m_writes, 0}};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  }

 private:
  std::filesystem::path m_dir;
  int m_writes = 0;
};

// The child that draws: started over the folder's configuration, it answers "draw" (kText) and
// "fallback" (kFallback, through GDI+ only) with a line of Drawn, and "scan" by looking the family
// up without opening its face.
class Drawer {
 public:
  explicit Drawer(const FontFolder& folder) { m_started = m_child.Start("fontFilesDrawer", {folder.Config()}); }
  ~Drawer() { Quit(); }

  bool Started() const { return m_started; }
  bool Scan() {
    std::string line;
    return m_child.WriteLine("scan") && m_child.ReadLine(&line, 60000) && line == "scanned";
  }
  // False when the child gave no answer (it ended).
  bool Draw(Drawn* drawn, const std::string& command = "draw") {
    std::string line;
    if (!m_child.WriteLine(command) || !m_child.ReadLine(&line, 60000)) return false;
    std::istringstream in(line);
    in >> drawn->advance >> drawn->kerning >> drawn->width >> drawn->outline >> drawn->inked;
    return !in.fail();
  }
  int Ended() { return m_child.Wait(60000); }
  // The child's exit code once it was asked to end.
  int Quit() {
    m_child.WriteLine("quit");
    return m_child.Wait(60000);
  }

 private:
  corvane::test::ChildProcess m_child;
  bool m_started = false;
};

// The text in "DejaVu Sans" through GDI+: measured, drawn and turned into outlines.
void DrawGdiplus(const char16_t* text, Drawn* d) {
  const FontFamily family(u"DejaVu Sans");
  const Font gdipFont(&family, kEm, FontStyleRegular, UnitPixel);
  Bitmap bitmap(1000, 200);
  Graphics g(&bitmap);
  RectF box;
  if (g.MeasureString(text, -1, &gdipFont, PointF(0, 0), &box) == Ok) d->width = std::lround(box.Width);
  SolidBrush white(Color(255, 255, 255, 255));
  if (g.DrawString(text, -1, &gdipFont, PointF(0, 0), &white) == Ok) {
    BitmapData data{};
    Rect all{0, 0, 1000, 200};
    bitmap.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &data);
    d->inked = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 1000; ++x) d->inked += static_cast<const BYTE*>(data.Scan0)[y * data.Stride + 4 * x + 3] != 0;
    bitmap.UnlockBits(&data);
  }
  GraphicsPath path;
  RectF bounds;
  if (path.AddString(text, -1, &family, FontStyleRegular, kEm, PointF(0, 0), nullptr) == Ok &&
      path.GetBounds(&bounds) == Ok)
    d->outline = std::lround(bounds.Width);
}

std::string Line(const Drawn& d) {
  std::ostringstream out;
  out << d.advance << ' ' << d.kerning << ' ' << d.width << ' ' << d.outline << ' ' << d.inked;
  return out.str();
}

// kText in "DejaVu Sans", the face's family, through GDI and GDI+.
std::string DrawOnce() {
  Drawn d;
  LOGFONTW lf{};
  lf.lfHeight = -kEm;
  std::char_traits<char16_t>::copy(lf.lfFaceName, u"DejaVu Sans", 12);
  const HFONT font = CreateFontIndirectW(&lf);
  const HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font);
  GLYPHMETRICS gm{};
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  if (GetGlyphOutlineW(dc, u'i', GGO_METRICS, &gm, 0, nullptr, &identity) != GDI_ERROR) d.advance = gm.gmCellIncX;
  std::vector<KERNINGPAIR> pairs(GetKerningPairsW(dc, 0, nullptr));
  pairs.resize(GetKerningPairsW(dc, static_cast<DWORD>(pairs.size()), pairs.data()));
  d.kerning = 0;
  for (const KERNINGPAIR& p : pairs)
    if (p.wFirst == u'T' && p.wSecond == u'o') d.kerning = p.iKernAmount;
  DeleteDC(dc);
  DeleteObject(font);

  DrawGdiplus(kText, &d);
  return Line(d);
}

CORVANE_CHILD_MAIN(fontFilesDrawer) {
  // Before fontconfig starts: the private folder only.
  setenv("FONTCONFIG_FILE", args.at(0).c_str(), 1);
  std::string command;
  while (corvane::test::ChildReceive(&command) && command != "quit") {
    if (command == "scan") {
      corvane::test::ChildSend(FontFamily(u"DejaVu Sans").GetLastStatus() == Ok ? "scanned" : "not found");
    } else if (command == "draw") {
      corvane::test::ChildSend(DrawOnce());
    } else if (command == "fallback") {
      Drawn d;
      DrawGdiplus(kFallback, &d);
      corvane::test::ChildSend(Line(d));
    }
  }
  return 0;
}

// The child's text in a face as the source file says it should be. GDI+ finds a family among the
// faces as their files are now: not at all once the file holds another family.
void ExpectDrawnIn(const Drawn& d, const std::string& source, bool sameFamily = true) {
  const Expected e = ExpectedOf(kDejaVu + source);
  ASSERT_GT(e.advance, 0) << source;
  EXPECT_EQ(d.advance, e.advance) << source;
  EXPECT_EQ(d.kerning, e.kerning) << source;
  if (!sameFamily) {
    EXPECT_EQ(d.width, -1) << source;
    return;
  }
  EXPECT_GT(d.inked, 0) << source;
  // pango rounds each advance to a pixel.
  EXPECT_NEAR(d.width, 10 * e.advance, 8) << source;
  EXPECT_GT(d.outline, 9 * e.advance - 8) << source;
  EXPECT_LT(d.outline, 10 * e.advance + 8) << source;
}

// The folder and its child, which has not drawn yet.
class FontFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(drawer.Started()); }
  void TearDown() override { EXPECT_EQ(drawer.Quit(), 0) << "the child's exit"; }

  FontFolder folder;
  Drawer drawer{folder};
};

TEST_F(FontFiles, AFaceOverwrittenInPlaceIsDrawnAsItIsNow) {
  Drawn d;
  ASSERT_TRUE(drawer.Draw(&d));
  ExpectDrawnIn(d, "DejaVuSans.ttf");
  // Faces of the family: shorter, then one of the same size, then longer; then another family.
  const size_t condensed = Bytes(kDejaVu + "DejaVuSansCondensed.ttf").size();
  const struct {
    std::string source;
    size_t size;
    bool sameFamily;
  } writes[] = {{"DejaVuSansCondensed.ttf", 0, true},
                {"DejaVuSans-ExtraLight.ttf", condensed, true},
                {"DejaVuSans-Bold.ttf", 0, true},
                {"DejaVuSansMono.ttf", 0, false}};
  for (const auto& w : writes) {
    folder.Overwrite(Bytes(kDejaVu + w.source), w.size);
    ASSERT_TRUE(drawer.Draw(&d)) << "the child ended after " << w.source << " was written: " << drawer.Ended();
    ExpectDrawnIn(d, w.source, w.sameFamily);
  }
}

TEST_F(FontFiles, AFaceThatFailedToOpenOpensOnceItsFileIsGood) {
  // fontconfig knows the file as the family's face; the file is broken before the face is opened.
  ASSERT_TRUE(drawer.Scan());
  folder.Overwrite(std::string(4096, '\0'));
  Drawn d;
  ASSERT_TRUE(drawer.Draw(&d)) << "the child ended: " << drawer.Ended();
  EXPECT_EQ(d.advance, -1);
  EXPECT_EQ(d.kerning, 0);
  folder.Overwrite(Bytes(kDejaVu + "DejaVuSans-Bold.ttf"));
  ASSERT_TRUE(drawer.Draw(&d)) << "the child ended: " << drawer.Ended();
  ExpectDrawnIn(d, "DejaVuSans-Bold.ttf");
}

TEST_F(FontFiles, AFallbackFaceOverwrittenInPlaceIsDrawnOn) {
  Drawn first;
  ASSERT_TRUE(drawer.Draw(&first, "fallback"));
  EXPECT_GT(first.inked, 0);
  // The face pango took the arc from, shorter now, then the first again.
  for (const char* source : {"DejaVuSansMono-Oblique.ttf", "DejaVuSansMono.ttf"}) {
    folder.OverwriteFile(folder.Fallback(), Bytes(kDejaVu + source));
    Drawn d;
    ASSERT_TRUE(drawer.Draw(&d, "fallback")) << "the child ended after " << source << " was written: " << drawer.Ended();
    EXPECT_GT(d.inked, 0) << source;
    EXPECT_EQ(d.width, first.width) << source << ": the faces are of one width";
  }
}

}  // namespace
