// The image store: one picture per key in any letter case, large or "async_load" pictures decoded
// on the loader thread, the per-frame upload budget, files decoded again when replaced, eviction of
// pictures not asked for, large pictures fitted to 1920 x 1080, the built-in masks, the failures,
// and live inputs by name and index.
#include <filesystem>
#include <fstream>

#include "GLTestContext.h"
#include "OpenGL/OGLImageFlash.h"
#include "OpenGL/OGLMemoryM.h"
#include "VxMasks.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace {

using gltest::GLTest;
using gltest::Props;

// Each byte of the path becomes one UTF-16 unit, which is right for ASCII names, so keep the names
// given to Picture in ASCII.
std::u16string U16(const std::filesystem::path& p) {
  const std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

// A picture made by ffmpeg (once per program) in the folder of this program's media.
std::filesystem::path Picture(const std::string& name, const std::string& size, const std::string& source = "testsrc2") {
  // The folder is made on the first call and then shared by the tests of this program, so a test
  // that needs its own picture has to use a name no other test uses.
  static const std::filesystem::path dir = corvane::test::MakeTempDir("store");
  const std::filesystem::path out = dir / name;
  // In an ffmpeg filter the first option follows "=" and later ones follow ":". So "testsrc2" with
  // size 16x8 becomes "testsrc2=s=16x8", while "color=c=green", which already has an option,
  // becomes "color=c=green:s=4000x3000".
  EXPECT_TRUE(corvane::test::FfmpegMakeOnce(
      out, "-f lavfi -i " + source + (source.find('=') == std::string::npos ? "=s=" : ":s=") + size + " -frames:v 1"))
      << out;
  return out;
}

class ImageStoreTest : public GLTest {
 protected:
  void TearDown() override {
    store_.Close();
    // The shift outlives a test, so it is put back here too, in case a test left before its own
    // reset.
    CorvaneTestSetSystemTimeShift(0);
  }
  // One drawn frame: the store's round, then the request.
  GLTexArray* Frame(const std::filesystem::path& path, XMLParse::CoXMLNode* props = nullptr, int limit = 0) {
    // The round comes before the request, as in a running program: what became ready since the
    // last frame can be seen by this GetImage. The time is always 0 here, so callers of Frame do
    // not depend on it.
    store_.OnNextTimeGL(0, limit);
    return store_.GetImage(false, U16(path).c_str(), props, true);
  }
  GLImageStore store_;
};

TEST_F(ImageStoreTest, OnePictureForAPathInAnyLetterCase) {
  const auto path = Picture("case.png", "16x8");
  GLTexArray* first = store_.GetImage(false, U16(path).c_str(), nullptr, true);
  ASSERT_NE(nullptr, first);
  std::u16string upper = U16(path);
  // Subtracting 32 turns 'a' (97) into 'A' (65) and leaves digits, dots and separators alone. The
  // folder part changes too, so the equal pointers below show that the whole key ignores case.
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  EXPECT_EQ(first, store_.GetImage(false, upper.c_str(), nullptr, true));
  EXPECT_EQ(1, store_.ImageCount());
  EXPECT_NE(0u, first->GetTextureID());
  EXPECT_EQ(16, first->GetWidth());
  EXPECT_EQ(8, first->GetHeight());
}

TEST_F(ImageStoreTest, LargeOrAsyncPicturesArriveFromTheLoaderThread) {
  const auto big = Picture("big.bmp", "360x280");  // 24-bit BMP of some 300 KB
  // 360 x 280 x 3 bytes are 302400, above 0x40000 = 262144. The "auto" case needs a file of this
  // size to go to the loader thread, so a smaller picture would break its expectation.
  ASSERT_GT(std::filesystem::file_size(big), 0x40000u);
  struct Case {
    const char16_t* async;
    bool atOnce;
  } cases[] = {{u"auto", false}, {u"false", true}, {u"true", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.async));
    XMLNodePtr element = Props({{u"async_load", c.async}});
    GLTexArray* texture = store_.GetImage(false, U16(big).c_str(), element.Peek(), true);
    // The texture object is there even while its picture is still being decoded. Only its id tells
    // whether there is something to draw: 0 until the upload.
    ASSERT_NE(nullptr, texture);
    EXPECT_EQ(c.atOnce, texture->GetTextureID() != 0);
    // Each try is a whole frame, a round and a request, because a picture from the loader thread
    // needs further frames to arrive. The "false" case passes on the first try.
    EXPECT_TRUE(corvane::test::Eventually([&] { return Frame(big, element.Peek())->GetTextureID() != 0; }));
    EXPECT_EQ(360, texture->GetWidth());
    // An empty store makes the next case load the file again; otherwise it would find the texture
    // uploaded by this one.
    store_.Close();
  }
}

TEST_F(ImageStoreTest, UploadLimitSpreadsNewPicturesOverFrames) {
  std::vector<std::filesystem::path> paths;
  // These files are tiny, so they are decoded within the request, and whether an id is there
  // depends on the budget alone.
  for (int i = 0; i < 3; ++i) paths.push_back(Picture("limit" + std::to_string(i) + ".png", "8x8"));
  // "opengl.upload_limit" 2 reaches the store as 3 after the last field of a frame.
  store_.OnNextTimeGL(1.0, 3);
  int uploaded = 0;
  std::vector<GLTexArray*> textures;
  for (const auto& p : paths) {
    textures.push_back(store_.GetImage(false, U16(p).c_str(), nullptr, true));
    uploaded += textures.back()->GetTextureID() != 0;
  }
  // All three requests give a texture object, but a limit of 3 lets two uploads through, so the
  // third object stays without an id.
  EXPECT_EQ(2, uploaded);
  EXPECT_EQ(0u, textures[2]->GetTextureID());
  store_.OnNextTimeGL(1.04, -1);  // another field of the frame keeps the spent budget
  EXPECT_EQ(0u, store_.GetImage(false, U16(paths[2]).c_str(), nullptr, true)->GetTextureID());
  // A limit above 0 starts a new budget, and the picture left waiting gets its texture at the next
  // request.
  store_.OnNextTimeGL(1.08, 3);
  EXPECT_NE(0u, store_.GetImage(false, U16(paths[2]).c_str(), nullptr, true)->GetTextureID());
}

TEST_F(ImageStoreTest, ReplacedFileIsDecodedAgain) {
  const auto source = Picture("replace-a.png", "16x16");
  const auto other = Picture("replace-b.png", "32x16");
  // The file that gets replaced is a copy, so the two pictures made by ffmpeg stay as they are.
  const std::filesystem::path path = source.parent_path() / "replaced.png";
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  GLTexArray* texture = store_.GetImage(false, U16(path).c_str(), nullptr, true);
  ASSERT_EQ(16, texture->GetWidth());
  std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing);
  // Both copies can be written within one tick of the file clock. Moving the write time on by five
  // seconds makes the change show in any case.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  // Polling keeps the test free of assumptions about the number of frames until the new file is
  // noticed and decoded.
  EXPECT_TRUE(corvane::test::Eventually([&] { return Frame(path)->GetWidth() == 32; }));
}

TEST_F(ImageStoreTest, PicturesNotAskedForAreFreedOnceThereAreMoreThanFive) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 6; ++i) paths.push_back(Picture("evict" + std::to_string(i) + ".png", "8x8"));
  for (int count : {5, 6}) {
    SCOPED_TRACE(count);
    store_.GetImage(false, U16(paths[0]).c_str(), nullptr, true);
    // The shift counts in units of 100 ns, so 10000000 is one second. The first picture keeps its
    // earlier request time, and those asked for below get the later one.
    CorvaneTestSetSystemTimeShift(2 * 10000000LL);  // two seconds later
    for (int i = 1; i < count; ++i) store_.GetImage(false, U16(paths[i]).c_str(), nullptr, true);
    store_.OnNextTimeGL(2.0, 0);
    // Of six the one asked for two seconds ago went; of five none did.
    EXPECT_EQ(5, store_.ImageCount());
    // A count of 5 fits both cases, so the requests that follow tell which picture went. Asking
    // for the young ones must add nothing, and asking for the first adds one only after an
    // eviction. No round runs in between, so nothing else is freed meanwhile.
    for (int i = 1; i < count; ++i) store_.GetImage(false, U16(paths[i]).c_str(), nullptr, true);
    EXPECT_EQ(5, store_.ImageCount()) << "the young ones are still there";
    store_.GetImage(false, U16(paths[0]).c_str(), nullptr, true);
    EXPECT_EQ(count == 6 ? 6 : 5, store_.ImageCount()) << "the old one is made again only when it went";
    // The next pass needs an empty store and an unshifted clock, or its first picture would be no
    // older than the others.
    store_.Close();
    CorvaneTestSetSystemTimeShift(0);
  }
}

TEST_F(ImageStoreTest, LargePicturesAreFittedAndMasksAreBuiltIn) {
  MaskResourcesEnter();
  const auto huge = Picture("huge.png", "4000x3000", "color=c=green");
  GLTexArray* fitted = store_.GetImage(false, U16(huge).c_str(), nullptr, true, nullptr, true);
  ASSERT_NE(nullptr, fitted);
  // The scale is the smaller of 1920 / 4000 = 0.48 and 1080 / 3000 = 0.36, which keeps the
  // proportions: 4000 x 0.36 = 1440 and 3000 x 0.36 = 1080.
  EXPECT_EQ(1440, fitted->GetWidth());
  EXPECT_EQ(1080, fitted->GetHeight());
  GLTexArray* circle = store_.GetImage(false, u"circle", nullptr, true);
  ASSERT_NE(nullptr, circle);
  EXPECT_EQ(256, circle->GetWidth());
  EXPECT_EQ(256, circle->GetHeight());
  GLint red = 0, alpha = 0;
  // The level queries read the texture bound to GL_TEXTURE_2D, so the mask has to be bound around
  // them.
  circle->Bind(true, 0);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_SIZE, &red);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alpha);
  circle->Bind(false, 0);
  EXPECT_EQ(8, red);
  EXPECT_EQ(0, alpha) << "a 24-bit picture";
}

TEST_F(ImageStoreTest, MissingAndUnsupportedFilesAddNothing) {
  const auto dir = Picture("dummy.png", "8x8").parent_path();
  HRESULT hr = S_OK;
  EXPECT_EQ(nullptr, store_.GetImage(false, U16(dir / "missing.png").c_str(), nullptr, true, nullptr, false, &hr));
  // This is the HRESULT form of the Win32 error "file not found". The cast is needed because the
  // literal is unsigned and HRESULT is signed.
  EXPECT_EQ(static_cast<HRESULT>(0x80070002), hr);
  const std::filesystem::path flash = dir / "movie.swf";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // store looks at the file.
  std::ofstream(flash) << "FWS";
  EXPECT_EQ(nullptr, store_.GetImage(false, U16(flash).c_str(), nullptr, true, nullptr, false, &hr));
  EXPECT_EQ(E_NOTIMPL, hr);
  EXPECT_EQ(0, store_.ImageCount());
}

TEST_F(ImageStoreTest, LiveInputsAnswerByNameAndIndex) {
  // These textures are never given a picture. The test compares their addresses only.
  GLTexArray first, second;
  store_.SetVideoInput(0, u"Camera", 3, &first, 0.5);
  EXPECT_EQ(&first, store_.GetImage(true, u"camera", nullptr, true));  // no second field yet
  // The first argument is the field, 0 or 1, and the first argument of GetImage asks for the
  // second field. Until field 1 is set, as above, field 0 answers for both.
  store_.SetVideoInput(1, u"Camera", 3, &second, 0.5);
  EXPECT_EQ(&first, store_.GetImage(false, u"Camera", nullptr, true));
  EXPECT_EQ(&second, store_.GetImage(true, u"Camera", nullptr, true));
  EXPECT_EQ(&first, store_.GetVideoInput(false, nullptr, 3));
  // Index 3 also gives the input the alias "_s_t_003", which leads to the same field entries as
  // its name.
  EXPECT_EQ(&second, store_.GetImage(true, u"_s_t_003", nullptr, true));
  EXPECT_EQ(nullptr, store_.GetVideoInput(false, u"other", 4));
  EXPECT_EQ(0, store_.ImageCount());

  // An input's pool going away takes its entries (name and alias) along, and only those.
  GLImageUpload pool;
  VX_VID_PROPS props{};
  props.fccType = eQvCC_RGB32;
  props.nWidth = 2;
  props.nHeight = 2;
  props.eInterlace = eVxI_Progressive;
  const BYTE pixels[16] = {};
  ASSERT_EQ(S_OK, pool.PutImage(&props, pixels, GL_NEAREST, 1.0f));
  // The texture belongs to the pool, and that is how RemoveVideoInputs finds the entries to drop.
  // "Camera" points to a texture outside the pool and stays.
  store_.SetVideoInput(0, u"Live", 7, pool.GetBuffer(0, 0), 0);
  EXPECT_EQ(2, store_.RemoveVideoInputs(&pool));
  EXPECT_EQ(nullptr, store_.GetVideoInput(false, u"Live", 7));
  EXPECT_EQ(&first, store_.GetVideoInput(false, u"Camera", -1));
}

}  // namespace
