// Programs and texture sets: uniforms reach the GPU at Use (integers exactly, removed ones no
// more, unknown ones skipped), shaders that do not compile fail with their log, the textured quad
// replays its display list until a rectangle changes, alpha 0 blends nothing and leaves blending
// off, and anisotropy follows "AF".
#include "GLTestContext.h"
#include "LogCapture.h"

namespace {

using corvane::test::LogCapture;
using gltest::GLTest;
using gltest::Props;
using gltest::TextureBytes;

// AddShader fills in the %.1f from its extra argument. All three uniforms feed the output, because
// a GLSL linker may drop unused ones, which then have no location.
constexpr char kUniformShader[] =
    "uniform int a;\n"
    "uniform int b;\n"
    "uniform float c;\n"
    "void main() { gl_FragColor = vec4(float(a), float(b), c, %.1f); }\n";

GLint UniformInt(const GLProgramm& program, const char* name) {
  // An unlikely start value: if the query fails and writes nothing, the result is not mistaken for
  // a real 0.
  GLint value = 12345;
  glGetUniformiv(program.Program(), glGetUniformLocation(program.Program(), name), &value);
  return value;
}

TEST_F(GLTest, UniformsArriveAtUseExactlyAndRemovedOnesNoMore) {
  LogCapture log;
  GLProgramm program;
  ASSERT_EQ(S_OK, program.AddShader(GL_FRAGMENT_SHADER, true, kUniformShader, 1.0));
  const int one = 1, minusTwo = -2, seven = 7, five = 5;
  const float half = 0.5f;
  // S_FALSE is the normal answer here: the value is kept in the table, and Use sends it to the
  // GPU.
  EXPECT_EQ(S_FALSE, program.SetUniform("a", &one));
  EXPECT_EQ(S_FALSE, program.SetUniform("b", &minusTwo));
  EXPECT_EQ(S_FALSE, program.SetUniform("c", &half));
  EXPECT_EQ(E_INVALIDARG, program.SetUniform(nullptr, &one));
  ASSERT_TRUE(program.Use(true));
  EXPECT_EQ(1, UniformInt(program, "a"));
  EXPECT_EQ(-2, UniformInt(program, "b"));

  // "a" set behind the table's back, then removed from it: the next Use leaves it alone.
  glUniform1i(glGetUniformLocation(program.Program(), "a"), seven);
  // A null value removes the entry. The cast gives the null pointer a type, which the call needs
  // to know that an int is meant.
  EXPECT_EQ(S_FALSE, program.SetUniform("a", static_cast<const int*>(nullptr)));
  EXPECT_EQ(2u, program.UniformCount());
  // An unknown name is logged and skipped; the others still arrive.
  EXPECT_EQ(S_FALSE, program.SetUniform("nope", &one));
  EXPECT_EQ(S_FALSE, program.SetUniform("b", &five));
  ASSERT_TRUE(program.Use(true));
  // The program keeps the last value written to it, so the 7 survives because Use no longer sends
  // "a".
  EXPECT_EQ(7, UniformInt(program, "a"));
  EXPECT_EQ(5, UniformInt(program, "b"));
  EXPECT_EQ(1u, log.Matching(u"GLProgramm::UpdateUniform() - Uniform 'nope' NOT FOUND").size());
  EXPECT_TRUE(program.Use(false));
  program.Close();
  EXPECT_FALSE(program.Use(true));
  // The three are "b", "c" and "nope": a name the shader does not know is skipped at Use but stays
  // in the table.
  EXPECT_EQ(3u, program.UniformCount());  // the table outlives Close
}

TEST_F(GLTest, ShaderThatDoesNotCompileFailsWithItsLog) {
  LogCapture log;
  GLProgramm program;
  EXPECT_EQ(E_FAIL, program.AddShader(GL_FRAGMENT_SHADER, true, "void main() { gl_FragColor = nothing; }"));
  bool logged = false;
  // The wording of a compile log differs between drivers. The undeclared name from the source is
  // the part to look for.
  for (const auto& line : log.Matching(u"GLProgramm::AddShader() - compile FAILED"))
    logged |= line.find(u"nothing") != std::u16string::npos;
  EXPECT_TRUE(logged);
  // A library function added without linking, then a main that calls it.
  GLProgramm linked;
  // The second argument says whether to link. The first shader has no main, so linking waits for
  // the second, which declares Shade and calls it.
  EXPECT_EQ(S_OK, linked.AddShader(GL_FRAGMENT_SHADER, false, "vec4 Shade() { return vec4(%.1f); }", 0.5));
  EXPECT_EQ(S_OK, linked.AddShader(GL_FRAGMENT_SHADER, true, "vec4 Shade();\nvoid main() { gl_FragColor = Shade(); }"));
  EXPECT_TRUE(linked.Use(true));
  linked.Use(false);
}

// A white 2 x 2 picture in a texture.
void WhiteTexture(GLTexArray& texture) {
  // With every byte at 255 the order of the colour channels does not matter to the tests that use
  // this.
  const BYTE white[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  const PicProps props{eQvCC_ARGB32, 2, 2, 0};
  ASSERT_EQ(S_OK, texture.SetPicture(&props, white, GL_NEAREST, nullptr));
}

TEST_F(GLTest, QuadReplaysItsListUntilARectangleChanges) {
  GLTexArray texture;
  WhiteTexture(texture);
  GLFBuffer target;
  ASSERT_EQ(S_OK, target.Init(4, 4, GL_NEAREST, GL_RGBA8));
  ASSERT_EQ(S_OK, target.BindBuffer(true, true));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // With identity matrices a destination is in clip coordinates: left, top, right, bottom. These
  // two are the left and right halves of the target.
  const double left[4] = {-1, 1, 0, -1};
  const double right[4] = {0, 1, 1, -1};
  texture.Draw(false, nullptr, -1, nullptr, left);
  const GLuint list = texture.DrawList();
  ASSERT_NE(0u, list);
  // The same destination must reuse the list, so its id stays the same.
  texture.Draw(false, nullptr, -1, nullptr, left);
  EXPECT_EQ(list, texture.DrawList());
  target.BindBuffer(false, true);
  auto bytes = TextureBytes(target);
  EXPECT_EQ(255, bytes[0]) << "left drawn";
  // Pixel 3 of the bottom row is the rightmost of four.
  EXPECT_EQ(0, bytes[3 * 4]) << "right not yet";
  target.BindBuffer(true, false);
  texture.Draw(false, nullptr, -1, nullptr, right);
  target.BindBuffer(false, true);
  bytes = TextureBytes(target);
  // Pixels are checked here, not the list id, because GL may hand out a freed id again.
  EXPECT_EQ(255, bytes[3 * 4]) << "the new destination was compiled and drawn";
}

TEST_F(GLTest, AlphaZeroDrawsNothingAndLeavesBlendingOff) {
  GLTexArray texture;
  WhiteTexture(texture);
  GLFBuffer target;
  ASSERT_EQ(S_OK, target.Init(2, 2, GL_NEAREST, GL_RGBA8));
  ASSERT_EQ(S_OK, target.BindBuffer(true, false));
  // On a red background green is the channel that tells: it is 0 before and would be 255 under a
  // white quad.
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Switched on beforehand, so finding it off afterwards is the work of Draw.
  glEnable(GL_BLEND);
  texture.Draw(false, nullptr, 0.0, nullptr, nullptr);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  target.BindBuffer(false, true);
  auto bytes = TextureBytes(target);
  EXPECT_EQ(255, bytes[0]);
  EXPECT_EQ(0, bytes[1]) << "nothing of the white quad";
  target.BindBuffer(true, false);
  texture.Draw(false, nullptr, -1.0, nullptr, nullptr);  // opaque copy
  target.BindBuffer(false, true);
  bytes = TextureBytes(target);
  EXPECT_EQ(255, bytes[1]);
}

TEST_F(GLTest, AnisotropyFollowsAfUpToTheDriverMaximum) {
  GLfloat maxAnisotropy = 0;
  glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maxAnisotropy);
  struct Case {
    const char16_t* af;
    GLenum filter;
    float want;
  } cases[] = {
      {u"4", GL_LINEAR_MIPMAP_LINEAR, std::min(4.0f, maxAnisotropy)},
      {nullptr, GL_LINEAR_MIPMAP_LINEAR, std::min(8.0f, maxAnisotropy)},
      {u"4", GL_LINEAR, 1.0f},  // no mipmaps: left at the default
  };
  for (const Case& c : cases) {
    GLTexArray texture;
    XMLNodePtr props = c.af ? Props({{u"AF", c.af}}) : XMLNodePtr();
    ASSERT_EQ(S_OK, texture.Init(1, 4, 4, c.filter, GL_RGBA8, props.Peek()));
    // A texture that is already set up refuses a second Init.
    EXPECT_EQ(E_UNEXPECTED, texture.Init(1, 4, 4, c.filter, GL_RGBA8, props.Peek()));
    GLfloat anisotropy = 0;
    texture.Bind(true, 0);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    texture.Bind(false, 0);
    EXPECT_FLOAT_EQ(c.want, anisotropy);
  }
}

TEST_F(GLTest, TextureSetIndicesFiltersAndWrap) {
  GLTexArray set;
  ASSERT_EQ(S_OK, set.Init(3, 4, 2, GL_LINEAR, GL_RGBA8));
  EXPECT_EQ(S_OK, set.SetActiveTexture(2));
  EXPECT_EQ(set.TextureAt(2), set.GetTextureID());
  EXPECT_EQ(S_OK, set.SetActiveTexture(3));  // out of range: asserted and ignored
  EXPECT_EQ(2, set.GetActiveTexture());
  EXPECT_EQ(0, set.BindIndex(5, true, 0));
  // S_FALSE means there was nothing to change: the set was made with GL_LINEAR. The wrap mode
  // below works the same way, with GL_CLAMP_TO_EDGE as the starting value.
  EXPECT_EQ(S_FALSE, set.SetFilter(GL_LINEAR));
  EXPECT_EQ(S_OK, set.SetFilter(GL_LINEAR_MIPMAP_LINEAR));
  EXPECT_EQ(S_FALSE, set.SetWrap(GL_CLAMP_TO_EDGE, nullptr));
  EXPECT_EQ(S_OK, set.SetWrap(GL_REPEAT, nullptr));
  EXPECT_DOUBLE_EQ(2.0, set.GetAspect());
  set.Close();
  EXPECT_EQ(E_UNEXPECTED, set.SetFilter(GL_NEAREST));
  EXPECT_EQ(0u, set.GetTextureID());
  // A top-down picture makes a texture of its row count.
  const BYTE rows[2 * 3 * 4] = {};
  // A negative height marks rows stored from the top down. The texture takes the positive count,
  // 3, and SetPicture sets the closed texture up again by itself.
  const PicProps topDown{eQvCC_RGB32, 2, -3, 0};
  ASSERT_EQ(S_OK, set.SetPicture(&topDown, rows, GL_NEAREST, nullptr));
  EXPECT_EQ(3, set.GetHeight());
  EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
}

TEST_F(GLTest, DisplayListsAreKeptByNameInAnyCase) {
  GLLists lists;
  // glGenLists creates empty lists that glIsList already accepts, so its answer below really shows
  // a deletion.
  const GLuint first = glGenLists(1), second = glGenLists(1);
  lists.Set(u"Circle", first);
  EXPECT_EQ(first, lists.Get(u"circle"));
  lists.Set(u"CIRCLE", second);  // replaces and deletes the old one
  EXPECT_EQ(second, lists.Get(u"Circle"));
  EXPECT_FALSE(glIsList(first));
  EXPECT_EQ(0u, lists.Get(u"square"));
  // The table owns the ids given to it, so the test does not delete the second list itself.
  lists.Close();
  EXPECT_EQ(0, lists.GetSize());
}

}  // namespace
