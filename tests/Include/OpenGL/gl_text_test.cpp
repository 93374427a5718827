// GPU text: fonts as 256 outline lists with FreeType's advances, cached by face in any case; the
// run list of a content tree (code page 1252 bytes, the nearer "up"/"lo", tabs, breaks, pauses,
// pictures), wrapping that keeps words whole, justification limits, scale modes, "src" files read
// with their shorthands and watched, the busy lock, and roll and crawl moved by field time.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "Classes/VxSceneImpl2.h"
#include "GLTestContext.h"
#include "OpenGL/OGLTextM.h"

namespace {

using VxScenes::CoElement;
using VxScenes::ElementPtr;

// Several XML strings below spell this name out again, and their tests look the font up by this
// constant, so both have to change together.
constexpr LPCWSTR kFace = u"DejaVu Sans";

// A parse failure is reported but does not stop the test. The message narrows each UTF-16 unit to
// a byte, so only ASCII markup is readable in it.
ElementPtr Element(const std::u16string& xml) {
  ElementPtr element = CoElement::ElementCreate(u"text", nullptr);
  EXPECT_EQ(S_OK, element.Peek()->ElementParseXML(xml.c_str())) << std::string(xml.begin(), xml.end());
  return element;
}

class GLTextTest : public gltest::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test draws
    // without its buffer.
    ASSERT_EQ(S_OK, m_buffer.Init(64, 64, GL_NEAREST, GL_RGBA8));
    m_buffer.BindBuffer(true, true);
    glViewport(0, 0, 64, 64);
    // Texts are lit: light 0 and the colour material as GL starts them, whatever the tests before
    // left (the model tests light their own way).
    glMatrixMode(GL_MODELVIEW);
    // GL transforms a light position by the modelview matrix current at the glLightfv call, so the
    // identity has to be loaded before the position is set.
    glLoadIdentity();
    const GLfloat front[] = {0, 0, 1, 0}, white[] = {1, 1, 1, 1}, none[] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, front);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_AMBIENT, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, none);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
    // This only selects which material properties follow glColor while GL_COLOR_MATERIAL is
    // enabled; emission and specular keep the black set above.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
  }
  void TearDown() override {
    // The buffer is unbound before it is closed, so that nothing is still drawing into it when it
    // goes.
    m_buffer.BindBuffer(false, false);
    m_buffer.Close();
    m_fonts.Close();
    m_lists.Close();
  }
  std::shared_ptr<GLText> Text() {
    // The text works through pointers to the fixture's caches, so it must not be used after them.
    // folder_ is read at this call, so it has to be filled before.
    return std::make_shared<GLText>(GLText::Context{&m_fonts, &m_lists, nullptr, folder_});
  }
  // The element built and laid out in a box (scene units) with a scale mode.
  std::shared_ptr<GLText> Laid(const std::u16string& xml, GLPoint3 box = {},
                               eGLTextScale mode = eGLTextScale::ShrinkToFitAR) {
    // Build and Layout are called directly rather than through Draw, so that runs, wrapping and
    // scales can be checked without drawing. The default box has no size at all.
    ElementPtr element = Element(xml);
    auto text = Text();
    EXPECT_EQ(S_OK, text->Build(element.Peek()));
    text->Layout(box, mode);
    return text;
  }

  GLTextFontCache m_fonts{&gltest::SharedContext().Context()};
  GLLists m_lists;
  GLFBuffer m_buffer{eGLFBufferForm::WithDepth};
  std::u16string folder_;
};

// Gives the advance as a fraction of the em, read from the font file itself and so independent of
// the code under test. An advance of 1024 in a face of 2048 units per em would give 0.5.
double FreeTypeAdvance(HFONT font, char32_t c) {
  std::string file;
  INT index = 0;
  CorvaneFontFile(font, &file, &index, nullptr);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // Stays -1 when a step below fails, a value that cannot pass for a real advance.
  double advance = -1;
  // Each step needs the one before it, and the chain stops at the first error. FT_LOAD_NO_SCALE
  // yields font units, so no pixel size has to be set.
  if (FT_Init_FreeType(&library) == 0 && FT_New_Face(library, file.c_str(), index, &face) == 0 &&
      FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_SCALE) == 0)
    advance = static_cast<double>(face->glyph->advance.x) / face->units_per_EM;
  // The face goes first: FT_Done_FreeType also destroys the library's remaining faces, and
  // releasing one after that would free it twice.
  if (face) FT_Done_Face(face);
  if (library) FT_Done_FreeType(library);
  return advance;
}

TEST_F(GLTextTest, FontsAreBuiltOncePerFaceWithFreeTypesMeasures) {
  GLTextFont* bold = m_fonts.GetFont(kFace, eGLTS_Bold, true);
  ASSERT_NE(nullptr, bold);
  EXPECT_NE(0u, bold->ListBase());
  // Checking the first and the last list covers both ends of the 256 lists, one for each byte
  // value.
  EXPECT_TRUE(glIsList(bold->ListBase()) && glIsList(bold->ListBase() + 255));
  EXPECT_GT(bold->Metrics().tmHeight, 0);
  EXPECT_DOUBLE_EQ(static_cast<double>(bold->Metrics().tmAscent) / bold->Metrics().tmHeight, bold->AscentRatio());
  // This font only leads to the bold font file. Its height of 1000 does not matter, because the
  // advance is read unscaled and divided by the em.
  HFONT font = CreateFontW(1000, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, 0, kFace);
  EXPECT_NEAR(FreeTypeAdvance(font, U'X'), bold->Glyph('X').gmfCellIncX, 1e-3);
  DeleteObject(font);
  // Another letter case finds the same font; another style is a font of its own.
  EXPECT_EQ(bold, m_fonts.GetFont(u"dejavu SANS", eGLTS_Bold, false));
  EXPECT_EQ(1u, m_fonts.FontCount());
  GLTextFont* deep = m_fonts.GetFont(kFace, eGLTS_Extruded, true);
  ASSERT_NE(nullptr, deep);
  EXPECT_EQ(2u, m_fonts.FontCount());
  EXPECT_TRUE(deep->Extruded());
  EXPECT_FALSE(bold->Extruded());  // the lists' depth of 1 em is the outline builder's own test
}

TEST_F(GLTextTest, AFontThatCannotBeMadeIsNotCachedAndDrawStringFails) {
  GLContextBase none;  // no DC: the face cannot be selected anywhere
  // A cache of its own, so that the count of 0 below says that the failed font was not stored.
  GLTextFontCache fonts(&none);
  EXPECT_EQ(nullptr, fonts.GetFont(kFace, 0, true));
  EXPECT_EQ(0u, fonts.FontCount());
  GLTextFont font;
  EXPECT_EQ(E_FAIL, font.Build(nullptr, kFace, 0));
  EXPECT_FALSE(font.IsBuilt());
  ElementPtr node = Element(u"<m-font face='DejaVu Sans'/>");
  GLPoint3 extents;
  EXPECT_EQ(E_UNEXPECTED, fonts.DrawString(node.Peek(), u"x", &extents));
}

TEST_F(GLTextTest, DrawStringMeasuresAndStepsItsBackgroundsBackUntilTheNextField) {
  ElementPtr node = Element(u"<m-font face='DejaVu Sans' bg_color='red'/>");
  GLPoint3 extents;
  ASSERT_EQ(S_OK, m_fonts.DrawString(node.Peek(), u"XX", &extents));
  GLTextFont* font = m_fonts.GetFont(kFace, 0, false);
  ASSERT_NE(nullptr, font);
  EXPECT_NEAR(2 * font->Glyph('X').gmfCellIncX, extents.x, 1e-5);
  ASSERT_EQ(S_OK, m_fonts.DrawString(node.Peek(), u"XX", &extents));
  // Two strings since the last reset have moved the depth to 0.002. NextField sets it back to 0;
  // otherwise it would grow from field to field.
  EXPECT_NEAR(0.002, m_fonts.StringDepth(), 1e-9);
  m_fonts.NextField();
  EXPECT_EQ(0, m_fonts.StringDepth());
}

// The runs of contents: bytes of code page 1252, the nearer case rule, the inline kinds.
TEST_F(GLTextTest, ContentsBecomeRuns) {
  // In the expected strings "|" closes each line and brackets mark runs that are not text. U+00E9
  // is byte E9 in code page 1252, while U+4E2D has no byte there and becomes "?". An unknown
  // element is dropped together with its contents, and two breaks in a row leave an empty line.
  struct Case {
    const char16_t* xml;
    const char* lines;
  } cases[] = {
      {u"<text face='DejaVu Sans'>\u00e9\u4e2d</text>", "\xe9?|"},
      {u"<text><up>a<lo>b</lo>c</up><lo>D<up>e</up>F</lo></text>", "AbCdEf|"},
      {u"<text>a<tab/>b<br/>c<pause time='2'/><img src='x.png'/><video/></text>", "a[tab]b|c[pause][img][video]|"},
      {u"<text>one<br/><br/>two</text>", "one||two|"},
      {u"<text>a<unknown>skipped</unknown><b>b</b></text>", "ab|"},
  };
  for (const Case& c : cases) {
    auto text = Laid(c.xml);
    EXPECT_EQ(c.lines, text->LinesText()) << std::string(c.xml, c.xml + std::char_traits<char16_t>::length(c.xml));
  }
  // A pause run holds its time; pictures take their default aspect ratios.
  auto text = Laid(u"<text>c<pause time='2'/><img size='2'/><video/></text>");
  const auto& runs = text->Runs();
  auto find = [&](DWORD kind) {
    for (const auto& run : runs)
      if (run->kind == kind) return run.get();
    // The cast gives both returns the type GLTextRun*; a bare nullptr would make the deduced
    // return types differ and the lambda would not compile.
    return static_cast<GLTextRun*>(nullptr);
  };
  ASSERT_NE(nullptr, find(eGLTR_Pause));
  // A pause has no extent to draw, so its seconds travel in the z of the run's size.
  EXPECT_EQ(2.0f, find(eGLTR_Pause)->size.z);
  // Two closing runs follow the contents, so the picture is fourth from the end and the video
  // third. The picture's size is its height: 2 high at 4:3 is 2.667 wide.
  EXPECT_NEAR(2 * 4.0 / 3.0, runs[runs.size() - 4]->width, 1e-9);
  EXPECT_NEAR(2.0, runs[runs.size() - 4]->height, 1e-9);
  EXPECT_NEAR(16.0 / 9.0, runs[runs.size() - 3]->width, 1e-9);
}

TEST_F(GLTextTest, ABlockBackgroundCoversItsNodesRuns) {
  ElementPtr element = Element(u"<text scale='no-scale'>a<b block-color='#FF0000'>bb</b>c</text>");
  auto text = Text();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // 64 pixels across 0.4 units make 160 pixels a unit, so the "no-scale" em of 1/12 unit is about
  // 13 pixels.
  glOrtho(-0.2, 0.2, -0.2, 0.2, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  GLPoint3 box{};
  ASSERT_EQ(S_OK, text->Draw(element.Peek(), 1, &box, 0, 0));
  glFinish();
  const GLTextRun* block = nullptr;
  for (const auto& run : text->Runs())
    if (run->kind == eGLTR_Block) block = run.get();
  ASSERT_NE(nullptr, block);
  // The block run points to the first run it covers, which has to be the "bb" of its own node and
  // not the "a" before it.
  ASSERT_NE(nullptr, block->blockFirst);
  EXPECT_EQ("bb", block->blockFirst->text);
  const std::vector<unsigned char> bytes = gltest::TextureBytes(m_buffer);
  int red = 0, leftRed = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const unsigned char* p = &bytes[(y * 64 + x) * 4];
      // The low green limit keeps white or grey letter pixels from counting as red.
      const bool isRed = p[0] > 200 && p[1] < 60;
      red += isRed;
      leftRed += isRed && x < 22;  // "a" stands at 16 to 24, outside the block
    }
  EXPECT_GT(red, 20);
  EXPECT_EQ(0, leftRed);
}

TEST_F(GLTextTest, TabsAdvanceToTheNextStop) {
  // Tab stops are measured in widths of "X": with a stop at 2 and the pen at 1, the tab only fills
  // the one width that is missing.
  auto text = Laid(u"<text face='DejaVu Sans' tab-pos='2'>X<tab/>X</text>");
  const double x = m_fonts.GetFont(kFace, 0, false)->Glyph('X').gmfCellIncX;
  for (const auto& run : text->Runs())
    if (run->kind == eGLTR_Tab) {
      EXPECT_NEAR(x, run->width, 1e-6);  // 2 X from a pen at 1 X
    }
}

// Word wrap in boxes of several widths (scene units; 12 text units each).
TEST_F(GLTextTest, WrappingBreaksAtGapsAndKeepsWordsWhole) {
  // A width of 0.25 gives 3 text units, 0.6 gives 7.2 and 3 gives 36. With word_wrap the space
  // stays at the end of the broken line. In the last case "no" and "wrap" come from different
  // nodes but form one word, and the space opens the next line.
  struct Case {
    const char16_t* xml;
    float width, height;
    const char* lines;
  } cases[] = {
      {u"<text word_wrap='true'>one two three four</text>", 0.25f, 1, "one |two |three |four|"},
      {u"<text word_wrap='true'>one two three four</text>", 0.6f, 1, "one two |three four|"},
      {u"<text word_wrap='true'>one two three four</text>", 3, 1, "one two three four|"},
      {u"<text word_wrap='true'>incomprehensibilities a</text>", 0.1f, 1, "incomprehensibilities |a|"},
      {u"<text>no<b>wrap</b> here</text>", 0.1f, 1, "nowrap| here|"},
  };
  for (const Case& c : cases) {
    // NoScale keeps the text unit at 1/12 scene unit, so the wrap width follows from the box
    // alone.
    auto text = Laid(c.xml, {c.width, c.height, 0}, eGLTextScale::NoScale);
    EXPECT_EQ(c.lines, text->LinesText()) << c.width;
    EXPECT_TRUE(std::isfinite(text->WrapWidth()));
  }
  // The long word widens the wrap rather than being broken.
  auto text = Laid(u"<text word_wrap='true'>incomprehensibilities a</text>", {0.1f, 1, 0}, eGLTextScale::NoScale);
  // The small allowance is for rounding. The next check shows that the word really is wider than
  // the 0.1 * 12 = 1.2 units the box offers.
  EXPECT_GE(text->WrapWidth(), text->BlockWidth() - 1e-6);
  EXPECT_GT(text->BlockWidth(), 0.1 * 12);
}

TEST_F(GLTextTest, WrapWidthsStayFiniteForDegenerateBoxes) {
  // Box sides of zero and texts of nothing but a space or breaks are the inputs where a ratio of
  // box to block could divide by zero. isfinite rejects infinity and NaN alike.
  for (GLPoint3 box : {GLPoint3{0, 0, 0}, GLPoint3{0, 1, 0}, GLPoint3{1, 0, 0}, GLPoint3{0.01f, 0.01f, 0}}) {
    for (const char16_t* xml : {u"<text word_wrap='true'>a b c d e f</text>", u"<text word_wrap='true'> </text>",
                                u"<text word_wrap='true'><br/><br/></text>"}) {
      auto text = Laid(xml, box, eGLTextScale::FitAR);
      EXPECT_TRUE(std::isfinite(text->WrapWidth()));
      EXPECT_TRUE(std::isfinite(text->Scale().x) && std::isfinite(text->Scale().y));
    }
  }
}

TEST(GLTextLineStart, AlignmentAndJustificationLimits) {
  struct Case {
    int align;
    DWORD end;
    // The free width is blockW - lineW, here mostly 4: right alignment starts at 4, centring at 2.
    // Three markers enclose two gaps, so justification gives each gap 4 / 2 = 2. Above five line
    // heights, or with a single gap, the line is not stretched.
    double blockW, lineW, height;
    int markers;
    double x, gap;
  } cases[] = {
      {eGLP_Left, eGLTR_HardEnd, 10, 6, 1, 3, 0, 0},
      {eGLP_Right, eGLTR_HardEnd, 10, 6, 1, 3, 4, 0},
      {eGLP_Center, eGLTR_HardEnd, 10, 6, 1, 3, 2, 0},
      {eGLP_Justify, eGLTR_SoftEnd, 10, 6, 1, 3, 0, 2},     // two gaps share the free width
      {eGLP_Justify, eGLTR_HardEnd, 10, 6, 1, 3, 0, 0},     // a paragraph's last line stays left
      {eGLP_Justify, eGLTR_SoftEnd, 10, 6, 1, 2, 0, 0},     // one gap only
      {eGLP_Justify, eGLTR_SoftEnd, 30, 6, 1, 3, 0, 0},     // 12 a gap is over five line heights
      {eGLP_Right, eGLTR_HardEnd, 10, 10 - 1e-7, 1, 1, 0, 0},  // a tiny free width counts as none
  };
  for (const Case& c : cases) {
    GLTextRun end;
    end.kind = c.end;
    end.align = c.align;
    // No case expects -1, so an output that the function leaves unwritten fails the test.
    double x = -1, gap = -1;
    GLTextLineStart(end, c.blockW, c.lineW, c.height, c.markers, &x, &gap);
    EXPECT_NEAR(c.x, x, 1e-9) << c.align << " " << c.blockW;
    EXPECT_NEAR(c.gap, gap, 1e-9) << c.align << " " << c.blockW;
  }
}

TEST_F(GLTextTest, ScaleModes) {
  const double f = 1.0 / 12;
  // "no-scale": an em of 1/12 scene unit in any box.
  for (GLPoint3 box : {GLPoint3{}, GLPoint3{0.1f, 0.1f, 0}, GLPoint3{5, 5, 0}}) {
    auto text = Laid(u"<text>Hello</text>", box, eGLTextScale::NoScale);
    EXPECT_NEAR(f, text->Scale().x, 1e-7);
    EXPECT_NEAR(f, text->Scale().y, 1e-7);
  }
  // "text-scale" squeezes across only; "exact-fit" fills the box; "fit-ar" keeps proportions.
  auto text = Laid(u"<text>Hello world</text>", {0.2f, 1, 0}, eGLTextScale::TextScale);
  // The box takes 0.2 * 12 = 2.4 text units at the normal scale, less than the line needs, so the
  // width is squeezed while the height keeps its 1/12.
  EXPECT_NEAR(0.2 / text->BlockWidth(), text->Scale().x, 1e-6);
  EXPECT_NEAR(f, text->Scale().y, 1e-7);
  text = Laid(u"<text>Hello world</text>", {2, 1, 0}, eGLTextScale::ExactFit);
  EXPECT_NEAR(2, text->Scale().x * text->BlockWidth(), 1e-5);
  EXPECT_NEAR(1, text->Scale().y * text->BlockHeight(), 1e-5);
  text = Laid(u"<text>Hello world</text>", {2, 1, 0}, eGLTextScale::ShrinkToFitAR);
  // A box 2 units wide holds 24 text units, more than the line needs, and this mode never
  // enlarges, so the normal scale stays.
  EXPECT_NEAR(f, text->Scale().x, 1e-7);
  EXPECT_EQ(eGLTextScale::CoverAR, GLTextScaleOf(u"cover-ar", eGLTextScale::FitAR));
  // A number is accepted as a scale and selects NoScale, whereas an unknown word returns the
  // fallback passed in.
  EXPECT_EQ(eGLTextScale::NoScale, GLTextScaleOf(u"2", eGLTextScale::FitAR));
  EXPECT_EQ(eGLTextScale::FitAR, GLTextScaleOf(u"bogus", eGLTextScale::FitAR));
}

TEST(GLTextSources, ShorthandsLinesAndMargins) {
  struct Case {
    const char16_t* in;
    // Decides whether #name# becomes a picture; without it the text stays as written.
    bool sharp;
    const char16_t* out;
  } cases[] = {
      {u"a #logo# b", true, u"a <img src='logo.png'/> b"},
      {u"a #logo# b", false, u"a #logo# b"},
      {u"&#38; #x#", true, u"&#38; <img src='x.png'/>"},
      {u"[[a:pics/x.jpg]] and [[a]]", true, u"<img src='pics/x.jpg'/> and <img src='pics/x.jpg'/>"},
      {u"[[y.png]] [[unknown]]", true, u"<img src='y.png'/> <img src='unknown'/>"},
      {u"open [[ only", true, u"open [[ only"},
  };
  // The "#" of a character reference such as &#38; does not open a shorthand. [[a:path]] shows the
  // picture and also names it for a later [[a]]; a name never defined is used as the path itself,
  // and an unclosed [[ stays text.
  for (const Case& c : cases) EXPECT_EQ(std::u16string(c.out), GLTextShorthands(c.in, c.sharp));
  // A CR LF pair ends one line, not two, and an empty line still becomes an item.
  EXPECT_EQ(u"<text>a</text><text>b</text><text></text><text>c</text>", LinesToTextItems(u"a\r\nb\n\nc"));
  EXPECT_EQ(u"a<tab/>b<br/>c", GLTextSourceMarkup(u"a\tb\r\nc"));
  EXPECT_TRUE(GLTextIsPicturePath(u"https://host/x?y"));
  EXPECT_TRUE(GLTextIsPicturePath(u"Pic.JPEG"));
  EXPECT_TRUE(GLTextIsPicturePath(u"C:\\x"));
  EXPECT_FALSE(GLTextIsPicturePath(u"plain words"));
  double m[4] = {};
  ASSERT_EQ(S_OK, MarginsParse(u"1 2", m));
  // Of two values the first goes to entries 1 and 3 and the second to entries 0 and 2; four values
  // are stored in the order given.
  EXPECT_EQ((std::vector<double>{2, 1, 2, 1}), std::vector<double>(m, m + 4));
  ASSERT_EQ(S_OK, MarginsParse(u"1,2,3,4", m));
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4}), std::vector<double>(m, m + 4));
  EXPECT_EQ(E_INVALIDARG, MarginsParse(u"", m));
  EXPECT_EQ(E_INVALIDARG, MarginsParse(u"x", m));
}

class GLTextFileTest : public GLTextTest {
 protected:
  void SetUp() override {
    GLTextTest::SetUp();
    // The process id and the test name keep tests that run in parallel out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("gltext_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // The trailing slash is needed because the folder is put directly in front of a file name, as
    // the picture path checked in the next test shows.
    const std::string d = dir_.string() + "/";
    folder_.assign(d.begin(), d.end());
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    GLTextTest::TearDown();
  }
  // Binary mode keeps "\r\n" as given. The temporary stream closes at the end of the statement, so
  // the file is complete before a test reads it.
  void Write(const char* name, const char* bytes) { std::ofstream(dir_ / name, std::ios::binary) << bytes; }
  std::filesystem::path dir_;
};

TEST_F(GLTextFileTest, ASourceIsReadWithItsShorthandsAndANewWriteTimeRebuildsIt) {
  Write("a.txt", "one\ttwo\r\n#logo#");
  ElementPtr element = Element(u"<text src='a.txt'/>");
  auto text = Text();
  GLPoint3 box{1, 1, 0};
  ASSERT_EQ(S_OK, text->Draw(element.Peek(), 1, &box, 0, 0));
  EXPECT_EQ("one[tab]two|[img]|", text->LinesText());
  EXPECT_EQ(folder_ + u"logo.png", text->Runs()[text->Runs().size() - 3]->picture);
  Write("a.txt", "three");
  // Both writes can fall within one step of the file system's clock, so the time is moved on by 2
  // seconds to make the change certain to be seen.
  const auto later = std::filesystem::last_write_time(dir_ / "a.txt") + std::chrono::seconds(2);
  std::filesystem::last_write_time(dir_ / "a.txt", later);
  // Draw receives the box by pointer, so it is set afresh for the second call.
  box = {1, 1, 0};
  ASSERT_EQ(S_OK, text->Draw(element.Peek(), 1, &box, 0, 0));
  EXPECT_EQ("three|", text->LinesText());
  // A source that cannot be read adds nothing.
  ElementPtr missing = Element(u"<text>a<b src='none.txt'/>b</text>");
  auto other = Text();
  ASSERT_EQ(S_OK, other->Build(missing.Peek()));
  EXPECT_EQ("ab|", other->LinesText());
}

TEST_F(GLTextTest, ATextBuiltBeforeTheFontsWentIsBuiltAgain) {
  ElementPtr element = Element(u"<text face='DejaVu Sans'>again</text>");
  auto text = Text();
  GLPoint3 box{1, 1, 0};
  ASSERT_EQ(S_OK, text->Draw(element.Peek(), 1, &box, 0, 0));
  // The runs built so far still refer to the closed fonts, so the next Draw has to rebuild them
  // before it uses any.
  m_fonts.Close();  // the GL teardown of the draw context
  EXPECT_EQ(0u, m_fonts.FontCount());
  box = {1, 1, 0};
  ASSERT_EQ(S_OK, text->Draw(element.Peek(), 1, &box, 0, 0));
  EXPECT_EQ(1u, m_fonts.FontCount());
  for (const auto& run : text->Runs())
    if (run->font) {
      // Comparing with the font now in the cache shows that no run kept its old pointer.
      EXPECT_EQ(m_fonts.GetFont(kFace, 0, false), run->font);
    }
}

TEST_F(GLTextTest, ALockedTextAnswersBusyAndDrawsNothing) {
  ElementPtr element = Element(u"<text>busy</text>");
  auto text = Text();
  ASSERT_EQ(S_OK, text->Build(element.Peek()));
  // "held" makes the main thread wait until the lock is really taken, and "done" keeps it taken
  // until both calls have answered.
  std::promise<void> held, done;
  std::thread holder([&] {
    auto lock = text->Hold();
    held.set_value();
    done.get_future().wait();
  });
  held.get_future().wait();
  GLPoint3 box{1, 1, 0};
  // 0x800700AA is the HRESULT form of ERROR_BUSY (170). The cast is needed because the literal is
  // unsigned.
  EXPECT_EQ(static_cast<HRESULT>(0x800700AA), text->Draw(element.Peek(), 1, &box, 0, 0));
  EXPECT_EQ(static_cast<HRESULT>(0x800700AA), text->DrawCrawl(element.Peek(), 1, &box, 0, 0.04, 0));
  done.set_value();
  // After the join the lock is certainly released, so the next Draw must succeed.
  holder.join();
  EXPECT_EQ(S_OK, text->Draw(element.Peek(), 1, &box, 0, 0));
  EXPECT_EQ(E_POINTER, text->DrawRoll(element.Peek(), 1, nullptr, 0, 0.04, 0));
  auto empty = Text();
  EXPECT_EQ(S_FALSE, empty->Build(nullptr));
}

TEST_F(GLTextTest, ACrawlMovesFourUnitsASecondAndStopsAtAPause) {
  ElementPtr element = Element(u"<crawl start-pos='1'>abc<pause time='2'/>defghijklmnop</crawl>");
  element.Peek()->ElementTypeSet(u"crawl");
  auto text = Text();
  GLPoint3 box{1, 0.2f, 0};
  // A field of 0.04 s moves the crawl 4 * 0.04 = 0.16 units. The loop ends as soon as the pause
  // begins and gives up after 50 fields, or 8 units.
  for (int i = 0; i < 50 && text->PauseLeft() == 0; ++i)
    ASSERT_EQ(S_OK, text->DrawCrawl(element.Peek(), 1, &box, i * 0.04, 0.04, 0));
  const double width = m_fonts.GetFont(u"", 0, false)->Extent("abc").advance;
  // The pause sits at the width of "abc" (about 1.8 units): passed within the first second.
  EXPECT_GT(text->PauseLeft(), 0);
  const double stopped = text->Scrolled();
  EXPECT_GT(stopped, width - 1e-9);
  // The pause is noticed in the field that passes it, so the overshoot is at most one step of
  // 0.16.
  EXPECT_LT(stopped, width + 0.16 + 1e-9);
  int fields = 0;
  while (text->PauseLeft() > 0 && fields < 200) {
    ASSERT_EQ(S_OK, text->DrawCrawl(element.Peek(), 1, &box, 0, 0.04, 0));
    ++fields;
  }
  // 2 s at 0.04 s a field are 50 fields, give or take the one in which the pause begins or ends.
  // The limit of 200 keeps a stuck pause from looping forever.
  EXPECT_NEAR(50, fields, 1);
  EXPECT_EQ(stopped, text->Scrolled());
  // Without pauses: 4 units a second, 0 for another eye.
  ElementPtr plain = Element(u"<crawl>abcdefghijklmnopqrstuvwxyz</crawl>");
  auto moving = Text();
  for (int i = 0; i < 25; ++i) ASSERT_EQ(S_OK, moving->DrawCrawl(plain.Peek(), 1, &box, 0, 0.04, 0));
  // 25 fields of 0.16 units add up to 4. The call for eye 1 below must leave this unchanged, or a
  // stereo picture would move twice per field.
  EXPECT_NEAR(4.0, moving->Scrolled(), 1e-9);
  ASSERT_EQ(S_OK, moving->DrawCrawl(plain.Peek(), 1, &box, 0, 0.04, 1));
  EXPECT_NEAR(4.0, moving->Scrolled(), 1e-9);
}

// Bright pixels in the rows of a 64 x 64 buffer, top row first.
std::vector<int> BrightRows(GLTexArray& buffer) {
  // GL delivers the bottom row first, hence the index 63 - y. The step of 4 bytes reads red only,
  // which is enough for white text.
  const std::vector<unsigned char> bytes = gltest::TextureBytes(buffer);
  std::vector<int> rows(64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) rows[63 - y] += bytes[(y * 64 + x) * 4] > 128;
  return rows;
}

TEST_F(GLTextTest, ARollStartsEmptyAndItsFirstLineEntersAtTheBottom) {
  ElementPtr element = Element(u"<roll scale='no-scale' speed='3'>HHH<br/>HHH</roll>");
  element.Peek()->ElementTypeSet(u"roll");
  auto text = Text();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The view spans exactly the 1 x 1 box, so buffer rows map directly to heights in the box.
  glOrtho(-0.5, 0.5, -0.5, 0.5, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glColor4f(1, 1, 1, 1);
  // Without lighting the letters keep their full white and clear the threshold of 128 in
  // BrightRows.
  glDisable(GL_LIGHTING);
  // Draws one field that advances the roll by "step" seconds onto a cleared buffer, so the
  // returned rows show this field only.
  auto frame = [&](double step) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GLPoint3 box{1, 1, 0};
    EXPECT_EQ(S_OK, text->DrawRoll(element.Peek(), 1, &box, 0, step, 0));
    glFinish();
    return BrightRows(m_buffer);
  };
  std::vector<int> rows = frame(0.04);
  int lit = 0;
  for (int n : rows) lit += n;
  EXPECT_EQ(0, lit);
  // Moving on until something shows: it is in the lowest part of the box.
  for (int i = 0; i < 100 && lit == 0; ++i) {
    rows = frame(0.04);
    for (int n : rows) lit += n;
  }
  ASSERT_GT(lit, 0);
  // The assertion above guarantees a lit row, so the search for the topmost one ends inside the 64
  // rows. A result over 48 means the bottom quarter.
  int top = 0;
  while (rows[top] == 0) ++top;
  EXPECT_GT(top, 48);
}

}  // namespace
