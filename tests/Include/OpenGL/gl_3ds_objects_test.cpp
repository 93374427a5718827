// The 3DS models: loading a cube written with lib3ds, the structure check that keeps damaged files
// away from lib3ds (and takes the hand-made files lib3ds reads), bad files loaded again and again in
// one process, the worker load with its event and its retry on a new write time, shared models by
// path in any letter case, the GL set-up in time slices on an injected clock, and drawing with and
// without nodes, fitted or scaled, with a per-element texture.
#include <atomic>
#include <random>

#include "GLTestContext.h"
#include "LogCapture.h"
#include "Model3DS.h"
#include "OpenGL/Lib3dsCompat.h"
#include "OpenGL/OGL3DSCheck.h"
#include "OpenGL/OGLObjects_New.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;
using model3ds::Blob;
using model3ds::Chunk;
using model3ds::Le;
using model3ds::Text;
using model3ds::operator+;

// `count` placeholder nodes, each the parent of the next.
Blob NodeChain(unsigned count) {
  Blob nodes;
  for (unsigned id = 0; id < count; ++id) nodes = nodes + model3ds::ObjectNode(id, "$$$DUMMY", id ? id - 1 : 65535);
  return nodes;
}

// A key-frame header (revision 3) whose name runs to the end of the file without its zero: lib3ds
// refuses the file after entering two chunks.
Blob UnendedKeyframerHeader() { return model3ds::File({}, Chunk(0xB00A, Le(3, 2) + Blob(11, 'A'))); }

std::u16string U16(const std::filesystem::path& path) { return path.u16string(); }

class Model3DSTest : public gltest::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    m_dir = corvane::test::MakeTempDir("3ds");
  }
  std::filesystem::path Write(const char* name, const model3ds::Spec& spec = {}) {
    const auto path = m_dir / name;
    EXPECT_TRUE(model3ds::Write(path.string(), spec));
    return path;
  }
  // Draws the model into a 32 x 32 buffer, answering the draw's result and the lit pixels.
  std::pair<HRESULT, int> DrawCount(OGL3DSObject& model, const OGL3DSDrawArgs& args) {
    GLFBuffer fb;
    EXPECT_EQ(S_OK, fb.Init(32, 32, GL_NEAREST, GL_RGBA8));
    EXPECT_EQ(S_OK, fb.BindBuffer(true, true));
    glViewport(0, 0, 32, 32);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glScaled(0.9, 0.9, 0.9);  // the box of the element inside the clip volume
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    const HRESULT hr = model.Draw(args);
    EXPECT_EQ(S_OK, fb.BindBuffer(false, true));
    const std::vector<unsigned char> bytes = gltest::TextureBytes(fb);
    fb.Close();
    int lit = 0;
    for (size_t i = 0; i < bytes.size(); i += 4) lit += bytes[i] > 128;
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    return {hr, lit};
  }

  // A file the structure check refuses (it never reaches lib3ds): the load fails with the error
  // line, leaves the model empty and draws nothing.
  void ExpectRefused(const std::vector<unsigned char>& bytes) {
    if (OGL3DS::CheckFile(bytes.data(), bytes.size())) {
      ADD_FAILURE() << "the structure check takes the file";
      return;
    }
    const auto path = m_dir / "refused.3ds";
    model3ds::Save(path.string(), bytes);
    LogCapture log;
    CAutoObj<OGL3DSObject> model(new OGL3DSObject);
    EXPECT_EQ(E_FAIL, model.Peek()->LoadFile(U16(path)));
    EXPECT_EQ(1u, log.Matching(u"###Err### OGL3DSObject::LoadFile(" + U16(path) + u") - FAILED").size());
    EXPECT_TRUE(model.Peek()->LoadedName().empty());
    EXPECT_EQ(std::make_pair(S_FALSE, 0), DrawCount(*model.Peek(), {}));
  }

  std::filesystem::path m_dir;
};

TEST_F(Model3DSTest, LoadsACubeWithItsNodeBoxAndParts) {
  const auto path = Write("cube.3ds");
  CAutoObj<OGL3DSObject> model(new OGL3DSObject);
  ASSERT_EQ(S_OK, model.Peek()->LoadFile(U16(path)));
  EXPECT_EQ(U16(path), model.Peek()->LoadedName());
  EXPECT_EQ(1u, model.Peek()->MeshCount());
  EXPECT_EQ(1u, model.Peek()->NodeCount());
  float extents[3], centre[3];
  model.Peek()->Extents(extents, centre);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(1.0f, extents[k], 1e-5) << k;
    EXPECT_NEAR(0.0f, centre[k], 1e-5) << k;
  }
  EXPECT_EQ(S_FALSE, model.Peek()->LoadFile(U16(path)));  // loaded already
  EXPECT_FALSE(model.Peek()->IsOtherFile(U16(path)));
  EXPECT_TRUE(model.Peek()->IsOtherFile(u"/elsewhere/other.3ds"));
}

// Damaged files each fail the load with the error line, leave the model empty and draw nothing.
TEST_F(Model3DSTest, DamagedFilesFailTheLoadAndDrawNothing) {
  const auto good = model3ds::Bytes(Write("good.3ds").string());
  ASSERT_TRUE(OGL3DS::CheckFile(good.data(), good.size()));
  using Bytes = std::vector<unsigned char>;
  const auto patchWord = [&](unsigned chunk, size_t offset, unsigned value) {
    Bytes b = good;
    const size_t at = model3ds::FindChunk(b, chunk);
    EXPECT_NE(std::string::npos, at) << std::hex << chunk;
    if (at == std::string::npos) return b;
    b[at + offset] = value & 0xFF;
    b[at + offset + 1] = (value >> 8) & 0xFF;
    return b;
  };
  // A word `offset` bytes after the name that opens the chunk's data.
  const auto patchAfterName = [&](unsigned chunk, size_t offset, unsigned value) {
    const size_t at = model3ds::FindChunk(good, chunk);
    EXPECT_NE(std::string::npos, at) << std::hex << chunk;
    if (at == std::string::npos) return good;
    const size_t nameEnd = static_cast<size_t>(std::find(good.begin() + at + 6, good.end(), 0) - good.begin()) + 1;
    Bytes b = good;
    b[nameEnd + offset] = value & 0xFF;
    b[nameEnd + offset + 1] = (value >> 8) & 0xFF;
    return b;
  };
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"truncated", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"empty", Bytes()},
      {"not a 3DS file", Bytes(good.size(), 'x')},
      {"node is its own parent", patchAfterName(0xB010, 4, 0)},
      {"material face index past the faces", patchAfterName(0x4130, 2, 12)},
      {"face index past the points", patchWord(0x4120, 8, 8)},
      {"points chunk longer than its parent", patchWord(0x4110, 2, 0xFFF0)},
      {"more points than the chunk holds", patchWord(0x4110, 6, 9)},
      {"more faces than the chunk holds", patchWord(0x4120, 6, 13)},
      {"chunk shorter than its header", patchWord(0x4110, 2, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.bytes);
  }
}

// Hand-made files that lib3ds cannot take: it recurses until the stack ends, follows a null key,
// writes past its colour array, loops for ever, or refuses the file (and keeps the chunks it was in
// on its level string). Each is refused by the check and fails the load cleanly.
TEST_F(Model3DSTest, FilesThatLib3dsCannotTakeAreRefused) {
  using model3ds::File;
  using model3ds::ObjectNode;
  using model3ds::Triangle;
  const Blob colour = Chunk(0x0010, Blob(12, 0));
  const Blob morphTrack = Chunk(0xB026, Le(0, 2) + Blob(8, 0) + Le(1, 4) + Le(0, 6) + Text("a"));
  const struct {
    const char* name;
    Blob bytes;
  } cases[] = {
      {"a node without an id or header is its own parent (node 0 of parent 0)", File({}, Chunk(0xB002))},
      {"a node whose header follows a chunk of id 0, where lib3ds ends the node",
       File(Triangle("a"), Chunk(0xB002, Chunk(0) + Chunk(0xB010, Text("a") + Le(0, 4) + Le(65535, 2))))},
      {"the second node's header names its own number",
       File(Triangle("a"), ObjectNode(7, "a", 65535) + Chunk(0xB002, Chunk(0xB010, Text("b") + Le(0, 4) + Le(1, 2))))},
      {"a repeating track with its two keys on one frame",
       File(Triangle("a"), ObjectNode(0, "a", 65535, model3ds::PositionTrack({0, 0}, true)))},
      {"a repeating track from a frame that single precision does not hold",
       File(Triangle("a"), ObjectNode(0, "a", 65535, model3ds::PositionTrack({-16777217, 0}, true)))},
      {"two chunks of one track, a key each on one frame, the second repeating",
       File(Triangle("a"), ObjectNode(0, "a", 65535,
                                      model3ds::PositionTrack({0}, false) + model3ds::PositionTrack({0}, true)))},
      {"a key-frame header name without its zero", UnendedKeyframerHeader()},
      {"a gradient of eight colours", File(Chunk(0x1300, Blob(4, 0) + colour + colour + colour + colour + colour +
                                                 colour + colour + colour))},
      {"a camera whose sub-chunk is shorter than its header",
       File(Chunk(0x4000, Text("cam") + Chunk(0x4700, Blob(32, 0) + Le(0x4710, 2) + Le(0, 4))))},
      {"a material name without its zero", File(Chunk(0xAFFF, Chunk(0xA000, Blob(64, 'm'))))},
      {"a texture map name without its zero", File(Chunk(0xAFFF, Chunk(0xA200, Chunk(0xA300, Blob(8, 't')))))},
      {"a chain of 1,025 nodes, deeper than lib3ds and the load recurse", File(Triangle("a"), NodeChain(1025))},
      {"a node with two morph tracks of keys", File(Triangle("a"), ObjectNode(0, "a", 65535, morphTrack + morphTrack))},
      {"a morph key name without its zero",
       File(Triangle("a"), ObjectNode(0, "a", 65535,
                                      Chunk(0xB026, Le(0, 2) + Blob(8, 0) + Le(1, 4) + Le(0, 6) + Blob(11, 'k'))))},
  };
  EXPECT_EQ(18u, cases[0].bytes.size());
  EXPECT_EQ(31u, UnendedKeyframerHeader().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.bytes);
  }
}

// Hand-made files that lib3ds reads and evaluates: the check takes them and they load.
TEST_F(Model3DSTest, HandMadeFilesThatLib3dsReadsLoad) {
  using model3ds::File;
  using model3ds::ObjectNode;
  using model3ds::Triangle;
  const Blob header = Chunk(0xB010, Text("a") + Le(0, 4) + Le(65535, 2));
  const Blob childHeader = Chunk(0xB010, Text("a") + Le(0, 4) + Le(0, 2));
  const struct {
    const char* name;
    Blob bytes;
    size_t nodes;
  } cases[] = {
      {"a repeating track over frames 0 to 10",
       File(Triangle("a"), ObjectNode(0, "a", 65535, model3ds::PositionTrack({10, 0}, true))), 1},
      {"a track on one frame that does not repeat",
       File(Triangle("a"), ObjectNode(0, "a", 65535, model3ds::PositionTrack({0, 0}, false))), 1},
      {"two chunks of one track over frames 0 and 10, the second repeating",
       File(Triangle("a"), ObjectNode(0, "a", 65535,
                                      model3ds::PositionTrack({0}, false) + model3ds::PositionTrack({10}, true))),
       1},
      {"a node with one morph track", File(Triangle("a"), ObjectNode(0, "a", 65535,
                                                                  Chunk(0xB026, Le(0, 2) + Blob(8, 0) + Le(1, 4) +
                                                                                    Le(0, 6) + Text("a")))), 1},
      {"a chain of 1,024 nodes", File(Triangle("a"), NodeChain(1024)), 0},
      {"nodes without id chunks, numbered in their order", File(Triangle("a"), Chunk(0xB002, header) + Chunk(0xB002, childHeader)), 2},
      {"a viewport layout ahead of the objects",
       File(Chunk(0x7001, Blob(14, 0) + Chunk(0x7020, Blob(8, 0))) + Triangle("a"), ObjectNode(0, "a", 65535)), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(OGL3DS::CheckFile(c.bytes.data(), c.bytes.size()));
    const auto path = m_dir / "taken.3ds";
    model3ds::Save(path.string(), c.bytes);
    CAutoObj<OGL3DSObject> model(new OGL3DSObject);
    EXPECT_EQ(S_OK, model.Peek()->LoadFile(U16(path)));
    EXPECT_EQ(1u, model.Peek()->MeshCount());
    EXPECT_EQ(c.nodes, model.Peek()->NodeCount());
  }
}

// The composer loads scenes for the life of a channel: a bad model file loaded again and again
// fails every time and leaves the process able to load a good one.
TEST_F(Model3DSTest, ABadFileLoadedFortyTimesInOneProcessFailsEveryTime) {
  const auto bad = m_dir / "bad.3ds";
  model3ds::Save(bad.string(), UnendedKeyframerHeader());
  for (int round = 0; round < 40; ++round) {
    CAutoObj<OGL3DSObject> model(new OGL3DSObject);
    ASSERT_EQ(E_FAIL, model.Peek()->LoadFile(U16(bad))) << round;
  }
  CAutoObj<OGL3DSObject> model(new OGL3DSObject);
  EXPECT_EQ(S_OK, model.Peek()->LoadFile(U16(Write("good.3ds"))));
}

// Files that lib3ds refuses, should one pass the check, each leave its level string longer: reads
// stop before it could be full. In a child process, since the reads stay stopped there; the child
// ends with _Exit, leaving the fixture's objects to the system.
void RefusedReadsStopBeforeTheyCouldEndTheProcess(const Blob& good) {
  const Blob bad = UnendedKeyframerHeader();
  const auto read = [](const Blob& bytes) {
    Lib3dsFile* file = Lib3dsCompat::ReadFile(bytes.data(), static_cast<long>(bytes.size()));
    if (!file) return false;
    lib3ds_file_free(file);
    return true;
  };
  for (int round = 0; round < 5; ++round)
    if (read(bad)) std::_Exit(1);
  if (!read(good)) std::_Exit(2);  // a few refusals leave room for good files
  for (int round = 0; round < 35; ++round)
    if (read(bad)) std::_Exit(3);
  std::_Exit(read(good) ? 4 : 0);
}

TEST_F(Model3DSTest, RefusedReadsStopBeforeLib3dsCouldEndTheProcess) {
  const Blob good = model3ds::Bytes(Write("good.3ds").string());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RefusedReadsStopBeforeTheyCouldEndTheProcess(good), testing::ExitedWithCode(0), "");
}

// Random byte flips: every result is either refused by the check or loaded; nothing crashes.
TEST_F(Model3DSTest, FlippedBytesAreRefusedOrLoadedWithoutHarm) {
  const auto good = model3ds::Bytes(Write("good.3ds").string());
  std::mt19937 random(93);
  const auto path = m_dir / "flipped.3ds";
  for (int round = 0; round < 200; ++round) {
    auto bytes = good;
    for (int k = 0; k < 8; ++k) bytes[random() % bytes.size()] = static_cast<unsigned char>(random());
    model3ds::Save(path.string(), bytes);
    CAutoObj<OGL3DSObject> model(new OGL3DSObject);
    const HRESULT hr = model.Peek()->LoadFile(U16(path));
    EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << round;
    if (!OGL3DS::CheckFile(bytes.data(), bytes.size())) {
      EXPECT_EQ(E_FAIL, hr) << round;
    }
  }
}

TEST_F(Model3DSTest, WorkerLoadRaisesItsEventAndAMissingFileLoadsOnceItAppears) {
  const auto path = m_dir / "later.3ds";
  std::vector<std::u16string> events;
  const auto sink = [&](LPCWSTR channel, LPCWSTR name, LPCWSTR param) {
    events.push_back(std::u16string(channel) + u"/" + name + u"/" + param);
  };
  CAutoObj<OGL3DSObject> model(new OGL3DSObject);
  EXPECT_EQ(S_OK, model.Peek()->RequestLoad(U16(path), sink));
  model.Peek()->WaitLoad();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(u"VxComposer/3DSLoadDone/" + U16(path), events[0]);
  EXPECT_TRUE(model.Peek()->LoadedName().empty());
  // The same missing file is not tried again every frame.
  EXPECT_EQ(S_OK, model.Peek()->RequestLoad(U16(path), sink));
  model.Peek()->WaitLoad();
  EXPECT_EQ(1u, events.size());
  Write("later.3ds");
  EXPECT_EQ(S_OK, model.Peek()->RequestLoad(U16(path), sink));
  model.Peek()->WaitLoad();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(U16(path), model.Peek()->LoadedName());
  EXPECT_EQ(S_OK, model.Peek()->RequestLoad(U16(path), sink));  // loaded: nothing started
  model.Peek()->WaitLoad();
  EXPECT_EQ(2u, events.size());
}

TEST_F(Model3DSTest, TwoLetterCasesOfAPathShareOneModel) {
  OGL3DSObjectsMap map;
  CAutoObj<OGL3DSObject> model(new OGL3DSObject);
  map.AddObject(u"/Media/Cube.3DS", model.Peek());
  EXPECT_EQ(model.Peek(), map.FindObject(u"/media/cube.3ds").Peek());
  EXPECT_EQ(model.Peek(), map.FindObject(u"/MEDIA/CUBE.3ds").Peek());
  EXPECT_EQ(nullptr, map.FindObject(u"/media/other.3ds").Peek());
}

TEST_F(Model3DSTest, DrawsWithAndWithoutNodesFittedOrScaled) {
  for (const bool nodes : {true, false}) {
    SCOPED_TRACE(nodes ? "nodes" : "no nodes");
    const auto path = Write(nodes ? "n.3ds" : "nn.3ds", {.nodes = nodes});
    CAutoObj<OGL3DSObject> model(new OGL3DSObject);
    ASSERT_EQ(S_OK, model.Peek()->LoadFile(U16(path)));
    EXPECT_EQ(nodes ? 1u : 0u, model.Peek()->NodeCount());
    // Factor 0 fits the cube to the box (0.9 of the buffer); factor 4 draws the unit cube at half
    // its size, a quarter of the buffer's width.
    const auto fitted = DrawCount(*model.Peek(), {});
    EXPECT_EQ(S_OK, fitted.first);
    EXPECT_EQ(1, model.Peek()->InitState());
    EXPECT_NEAR(32 * 32 * 0.81, fitted.second, 80);
    OGL3DSDrawArgs quarter;
    quarter.scaleFactor = 4;
    const auto scaled = DrawCount(*model.Peek(), quarter);
    EXPECT_NEAR(32 * 32 * 0.81 / 16, scaled.second, 30);
    model.Peek()->Close_GL();
  }
}

// Every clock reading advances 3 ms: a 40-part model with a 10 ms limit takes several frames, and
// once a time-out passes the following draws skip setting up for a while.
TEST_F(Model3DSTest, SetUpRunsInTimeSlicesOnTheInjectedClock) {
  const auto path = Write("forty.3ds", {.meshes = 40, .half = 0.02f});
  CAutoObj<OGL3DSObject> model(new OGL3DSObject);
  std::atomic<LONGLONG> now{0};
  model.Peek()->SetClock([&] { return now += 30000; });
  ASSERT_EQ(S_OK, model.Peek()->LoadFile(U16(path)));
  LogCapture log;
  int frames = 0;
  HRESULT hr = E_FAIL;
  for (; frames < 200 && hr != S_OK; ++frames) {
    const LONGLONG before = now;
    hr = DrawCount(*model.Peek(), {}).first;
    EXPECT_TRUE(hr == S_OK || hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT)) << std::hex << hr;
    // No frame much past the limit: the start, the step that passes it and the overrun reading.
    EXPECT_LE(now - before, 10 * 10000 + 3 * 30000) << frames;
  }
  EXPECT_EQ(S_OK, hr);
  EXPECT_GT(frames, 5);
  EXPECT_EQ(1, model.Peek()->InitState());
  EXPECT_FALSE(log.Matching(u"TIMEOUT").empty());
  // A step's time-out gives the clock as a time: seconds and milliseconds.
  const auto steps = log.Matching(u") - TIMEOUT: 0.");
  EXPECT_FALSE(steps.empty());
  for (const auto& line : steps) EXPECT_EQ(0u, line.find(u"OGL3DSMesh::Init_GL(")) << corvane::test::Narrow(line);
  model.Peek()->Close_GL();
}

TEST_F(Model3DSTest, APartWithoutAMeshIsRefusedWithItsAssertion) {
  LogCapture log;
  OGL3DSMeshPart part;
  const float normals[3][3] = {};
  EXPECT_EQ(E_INVALIDARG, part.FillVertices(nullptr, normals, 1, 0));
  EXPECT_EQ(1u, log.Matching(u"_pMesh && _pNormal && _nCount > 0").size());
}

TEST_F(Model3DSTest, ATextureNameWithSpacesIsReplacedByTheElementsAttribute) {
  const auto path = Write("tex.3ds", {.texture = "my tex.png"});
  CAutoObj<OGL3DSObject> model(new OGL3DSObject);
  LogCapture log;
  ASSERT_EQ(S_OK, model.Peek()->LoadFile(U16(path)));
  EXPECT_EQ(1u, log.Matching(u"LoadOneImage(").size());  // the picture is missing: drawn untextured
  GLImage picture;
  std::vector<unsigned char> pixels(16 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i + 2] = pixels[i + 3] = 255;  // BGRA red
  const PicProps props{eQvCC_ARGB32, 4, 4, 4};
  ASSERT_EQ(S_OK, picture.SetPicture(&props, pixels.data(), GL_LINEAR, nullptr));
  std::vector<std::string> asked;
  OGL3DSDrawArgs args;
  args.textureFor = [&](const std::string& name) -> GLTextureBase* {
    asked.push_back(name);
    return name == "my_tex.png" ? &picture : nullptr;
  };
  EXPECT_EQ(S_OK, DrawCount(*model.Peek(), args).first);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ("my_tex.png", asked[0]);
  picture.Close();
  model.Peek()->Close_GL();
}

}  // namespace
