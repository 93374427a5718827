// The composites: the names, grid and positions of matrix and cloud cells, the faces of cubes,
// polygons and stars with their turns, and the drawing of the child a name stands for.
#include <cmath>
#include <map>

#include "SceneKindsTest.h"

namespace {

using namespace scene_kinds;

// Keeps only the low byte of each UTF-16 unit, which is enough for the ASCII names and attributes
// shown in the trace messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// An element of `type` with `props`, made under a holder of its own that it outlives.
ElementPtr Made(const char16_t* type, const char16_t* props) {
  const ElementPtr holder = CoElement::ElementCreate(u"holder", nullptr);
  // The reference is taken before ChildRemove, because until then the holder's own may be the only
  // one keeping the element alive.
  ElementPtr element(Add(holder.Peek(), u"e", type, props));
  holder.Peek()->ChildRemove(element.Peek());
  return element;
}

// A child named `name` (cells and faces are found by name) with the attributes "a=v a=v".
CoElement* Named(CoElement* parent, const char16_t* name, const std::u16string& props = u"") {
  // `true` makes the child when it is not there yet. The plain pointer stays usable after the
  // temporary is gone because the parent holds the child.
  CoElement* child = parent->ElementNodeGet(name, true).Peek();
  for (size_t at = 0; at < props.size();) {
    // The last pair has no space after it: find gives npos, min turns that into the length, and
    // end + 1 then ends the loop. For "a=1 b=2" the ends are 3 and 7 and `at` runs 0, 4, 8. Pairs
    // are parted by a single space, so a value cannot hold one.
    const size_t end = std::min(props.find(u' ', at), props.size());
    const std::u16string pair = props.substr(at, end - at);
    const size_t eq = pair.find(u'=');
    child->ElementSetByPath(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(), true);
    at = end + 1;
  }
  return child;
}

std::vector<std::u16string> Names(const std::vector<SceneCell>& cells) {
  std::vector<std::u16string> names;
  for (const SceneCell& cell : cells) names.push_back(cell.name);
  return names;
}

TEST(SceneCells, MatrixNamesFollowTheGridItsItemsRowsAndLayersGive) {
  struct Case {
    const char16_t* props;
    // -1 leaves the count to the attributes, and to nine cells when they name none either.
    int contentItems;
    int rows, cols, layers;
    std::vector<std::u16string> first;  // the first names in drawing order
    const char16_t* last;
  };
  // Columns run fastest, then rows, then layers, and a name lists them in that order. The layer is
  // left out when there is just one, and the row as well when that layer has a single row.
  // items=10 fills a whole grid of 4 x 3, so twelve cells and not ten; a count below one is raised
  // to one.
  const Case cases[] = {
      {u"", -1, 3, 3, 1, {u"cell.0.0", u"cell.1.0", u"cell.2.0", u"cell.0.1"}, u"cell.2.2"},
      {u"items=10", -1, 4, 3, 1, {u"cell.0.0"}, u"cell.2.3"},
      {u"items=2", -1, 2, 1, 1, {u"cell.0.0", u"cell.0.1"}, u"cell.0.1"},
      {u"", 2, 2, 1, 1, {u"cell.0.0"}, u"cell.0.1"},  // the content's count is the default of "items"
      {u"items=0", -1, 1, 1, 1, {u"cell.0"}, u"cell.0"},
      {u"rows=1", -1, 1, 9, 1, {u"cell.0", u"cell.1", u"cell.2"}, u"cell.8"},
      {u"rows=1 cols=2 layers=2", -1, 1, 2, 2, {u"cell.0.0.0", u"cell.1.0.0", u"cell.0.0.1"}, u"cell.1.0.1"},
      {u"rows=0 cols=-3", -1, 1, 1, 1, {u"cell.0"}, u"cell.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.props) + " items " + std::to_string(c.contentItems));
    const ElementPtr matrix = Made(u"matrix", c.props);
    const SceneGrid grid = SceneGridOf(eSceneComposite::Matrix, matrix.Peek(), c.contentItems);
    EXPECT_EQ(c.rows, grid.rows);
    EXPECT_EQ(c.cols, grid.cols);
    EXPECT_EQ(c.layers, grid.layers);
    const auto names = Names(SceneCompositeCells(eSceneComposite::Matrix, matrix.Peek(), {3, 3, 1}, c.contentItems, 0));
    // Fatal, since names[i] and names.back() below need a list of the expected length.
    ASSERT_EQ(static_cast<size_t>(c.rows * c.cols * c.layers), names.size());
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(c.first[i], names[i]) << i;
    EXPECT_EQ(c.last, names.back());
  }
}

TEST(SceneCells, MatrixCellsSplitTheBoxAndTheGapsSpreadThem) {
  struct Case {
    const char16_t* props;
    // The place in drawing order. In the last case, 3 is the first cell of the second layer: a
    // layer is 1 / 2 = 0.5 deep, the gap of 1 sets the layer centres 1.5 apart, and so they lie at
    // -0.75 and 0.75.
    size_t index;
    GLPoint3 size, position;
  };
  // A 3 x 3 x 1 box: cells of 1 x 1 x 1 centred from (-1, 1, 0); a gap of 0.5 moves the first
  // column's centre to -1.5 and the second to 0.
  const Case cases[] = {
      {u"", 0, {1, 1, 1}, {-1, 1, 0}},
      {u"", 4, {1, 1, 1}, {0, 0, 0}},
      {u"", 8, {1, 1, 1}, {1, -1, 0}},
      {u"cell_distance=0.5", 0, {1, 1, 1}, {-1.5f, 1.5f, 0}},
      {u"cell_distance=0.5 cell_dy=0", 4, {1, 1, 1}, {0, 0, 0}},
      {u"rows=1 cols=3 layers=2 cell_dz=1", 3, {1, 3, 0.5f}, {-1, 0, 0.75f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.props) + " #" + std::to_string(c.index));
    const ElementPtr matrix = Made(u"matrix", c.props);
    const auto cells = SceneCompositeCells(eSceneComposite::Matrix, matrix.Peek(), {3, 3, 1}, -1, 0);
    ASSERT_LT(c.index, cells.size());
    const SceneCell& cell = cells[c.index];
    EXPECT_NEAR(c.size.x, cell.size.x, 1e-5);
    EXPECT_NEAR(c.size.y, cell.size.y, 1e-5);
    EXPECT_NEAR(c.size.z, cell.size.z, 1e-5);
    EXPECT_NEAR(c.position.x, cell.position.x, 1e-5);
    EXPECT_NEAR(c.position.y, cell.position.y, 1e-5);
    EXPECT_NEAR(c.position.z, cell.position.z, 1e-5);
    EXPECT_FALSE(cell.turnBefore || cell.turnAfter);
  }
}

TEST(SceneCells, ACloudGivesEachPositionItsOwnCopyAndKeepsItsLayer) {
  const ElementPtr cloud = Made(u"cloud", u"");
  const SceneGrid grid = SceneGridOf(eSceneComposite::Cloud, cloud.Peek(), -1);
  EXPECT_EQ(4, grid.rows);
  EXPECT_EQ(5, grid.cols);
  EXPECT_EQ(16, grid.layers);
  // Neither named positions nor a template: nothing is drawn and nothing made.
  EXPECT_TRUE(SceneCompositeCells(eSceneComposite::Cloud, cloud.Peek(), {5, 4, 16}, -1, 0).empty());
  EXPECT_EQ(0, cloud.Peek()->ChildCount());
  // Both children exist before the cells are asked for. cell.1.0 is already there and keeps its
  // own attributes, so the template is copied for the other 19 positions of the 5 x 4 grid.
  Named(cloud.Peek(), u"cell", u"alpha=0.5");
  Named(cloud.Peek(), u"cell.1.0", u"layer=7");
  const auto first = SceneCompositeCells(eSceneComposite::Cloud, cloud.Peek(), {5, 4, 16}, -1, 0);
  ASSERT_EQ(20u, first.size());
  EXPECT_EQ(21, cloud.Peek()->ChildCount());  // the template and one child per position
  std::map<std::u16string, float> depth;
  for (const SceneCell& cell : first) {
    const ElementPtr own = cloud.Peek()->ElementNodeGet(cell.name.c_str(), false);
    ASSERT_FALSE(own.IsEmpty()) << Narrow(cell.name);
    // The default of -1 makes a child without a stored layer fail the range check.
    const double layer = own.Peek()->ElementDoubleGet(u"layer", -1);
    EXPECT_GE(layer, 0);
    EXPECT_LT(layer, 16);
    EXPECT_NEAR(-7.5 + layer, cell.position.z, 1e-4) << Narrow(cell.name);  // cells of depth 1 from -7.5
    if (cell.name != u"cell.1.0") {
      EXPECT_NEAR(0.5, own.Peek()->ElementDoubleGet(u"alpha", 1), 1e-9) << "a copy of the template";
    }
    depth[cell.name] = cell.position.z;
  }
  EXPECT_NEAR(-0.5f, depth[u"cell.1.0"], 1e-4) << "a layer a client wrote is honoured";
  // The second call has to give the same depths, compared exactly: a position keeps the layer
  // stored on its child instead of getting a new one.
  for (const SceneCell& cell : SceneCompositeCells(eSceneComposite::Cloud, cloud.Peek(), {5, 4, 16}, -1, 0))
    EXPECT_EQ(depth[cell.name], cell.position.z) << Narrow(cell.name);
}

TEST(SceneCells, FacesStandAroundTheAxisInTheirOrder) {
  struct Case {
    eSceneComposite kind;
    const char16_t* props;
    std::vector<std::u16string> names;
    std::vector<float> angles;  // turns about y before the move
    float radius;
  };
  // A regular polygon with sides of 1 has them at 0.5 / tan(180 / n) from its axis: about 0.688
  // for five faces, 0.289 for three and 0.5 for four.
  const float apothem5 = static_cast<float>(0.5 / std::tan(36 * 3.14159265358979 / 180));
  const float apothem3 = static_cast<float>(0.5 / std::tan(60 * 3.14159265358979 / 180));
  // A negative count gives the same faces in reverse order, and a count of two is raised to three.
  // 360 / 7 = 51.43 is cut to 51. A selected_face of 1 takes one step of 90 degrees off every
  // angle, which brings that face to 0.
  const Case cases[] = {
      {eSceneComposite::Polygon, u"faces=5", {u"face.0", u"face.1", u"face.2", u"face.3", u"face.4"},
       {0, 72, 144, 216, 288}, apothem5},
      {eSceneComposite::Polygon, u"faces=-5", {u"face.4", u"face.3", u"face.2", u"face.1", u"face.0"},
       {288, 216, 144, 72, 0}, apothem5},
      {eSceneComposite::Polygon, u"faces=2", {u"face.0", u"face.1", u"face.2"}, {0, 120, 240}, apothem3},
      {eSceneComposite::Polygon, u"faces=4", {u"face.0", u"face.1", u"face.2", u"face.3"}, {0, 90, 180, 270}, 0.5f},
      {eSceneComposite::Polygon, u"faces=7", {u"face.0", u"face.1"}, {0, 51}, 0},  // whole degrees
      {eSceneComposite::Polygon, u"faces=4 selected_face=1", {u"face.0", u"face.1"}, {-90, 0}, 0.5f},
      {eSceneComposite::Star, u"faces=4", {u"face.0", u"face.1"}, {-90, 0}, 0.5f},
      {eSceneComposite::Cube, u"selected_face=1", {u"front", u"right", u"back", u"left"}, {-90, 0, 90, 180}, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.props) + " kind " + std::to_string(static_cast<int>(c.kind)));
    // The element's type stays polygon for every case; the kind passed to SceneCompositeCells
    // decides what is built.
    const ElementPtr element = Made(u"polygon", c.props);
    const auto cells = SceneCompositeCells(c.kind, element.Peek(), {1, 1, 1}, -1, 0);
    // A case may name just the leading faces, so more cells are fine; fewer would put cells[i] out
    // of range.
    ASSERT_GE(cells.size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(c.names[i], cells[i].name) << i;
      EXPECT_EQ(u"face", std::u16string(cells[i].type));
      EXPECT_TRUE(cells[i].turnBefore);
      EXPECT_NEAR(c.angles[i], cells[i].before.y, 1e-4) << i;
      // A radius of 0 marks a case that leaves the distance unchecked.
      if (c.radius > 0) {
        EXPECT_NEAR(c.radius, cells[i].position.z, 1e-5) << i;
      }
      // The second turn, by 90 degrees after the move, sets a star's face along its radius, where
      // a polygon's or cube's face stands across it.
      EXPECT_EQ(c.kind == eSceneComposite::Star, cells[i].turnAfter);
      if (cells[i].turnAfter) {
        EXPECT_NEAR(90, cells[i].after.y, 1e-5);
      }
    }
  }
}

TEST(SceneCells, ANameFallsBackToItsShorterFormsThenTheTemplate) {
  const ElementPtr matrix = Made(u"matrix", u"");
  Named(matrix.Peek(), u"cell.2.1", u"alpha=0.5");
  Named(matrix.Peek(), u"cell.1", u"alpha=0.4");
  // -1 stands for no element at all, and 1 for an element found without an alpha of its own.
  const auto alphaOf = [&](const char16_t* name) {
    const ElementPtr found = SceneCellFind(matrix.Peek(), name, u"cell");
    return found.IsEmpty() ? -1.0 : found.Peek()->ElementDoubleGet(u"alpha", 1);
  };
  EXPECT_NEAR(0.5, alphaOf(u"cell.2.1.0"), 1e-9);
  EXPECT_NEAR(0.5, alphaOf(u"cell.2.1"), 1e-9);
  EXPECT_NEAR(0.4, alphaOf(u"cell.1.0"), 1e-9);
  // The last part is dropped until a child matches: cell.1.7.3, cell.1.7, then cell.1.
  EXPECT_NEAR(0.4, alphaOf(u"cell.1.7.3"), 1e-9);
  // A match by a shorter name adds no child; the count grows only when the template is made below.
  EXPECT_EQ(2, matrix.Peek()->ChildCount());
  // No match: the template, made empty.
  const ElementPtr templ = SceneCellFind(matrix.Peek(), u"cell.0.0", u"cell");
  ASSERT_FALSE(templ.IsEmpty());
  EXPECT_TRUE(templ.Peek()->NameIs(u"cell"));
  EXPECT_TRUE(SceneCellEmpty(templ.Peek()));
  EXPECT_EQ(3, matrix.Peek()->ChildCount());
}

class SceneCellsDrawTest : public SceneKindsTest {
 protected:
  // Which of the 3 x 3 cell centres of a full-square matrix are lit, row by row from the top.
  std::string LitCells(CoElement* layer) {
    // All nine samples are read between Frame and Finish, while the drawn picture can still be
    // read.
    Frame(layer);
    std::string out;
    // The centres of the thirds of -1..1: c = 0, 1, 2 gives x = -2/3, 0, 2/3. y falls as r grows,
    // so the string starts with the top row.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) out += Pixel(-2.0 / 3 + c * 2.0 / 3, 2.0 / 3 - r * 2.0 / 3)[0] > 128 ? '#' : '.';
    Finish();
    return out;
  }
};

// Covers the middle half of its cell, so the sampled centre is lit and the neighbouring cells stay
// untouched.
constexpr const char16_t* kFill = u"w=0.5 h=0.5 border=0 bg_color=white";

TEST_F(SceneCellsDrawTest, EachPositionDrawsTheChildItsNameStandsFor) {
  CoElement* layer = Layer(u"background");
  CoElement* matrix = Add(layer, u"m", u"matrix", u"w=1 h=1");
  EXPECT_EQ(".........", LitCells(layer));
  ASSERT_EQ(1, matrix->ChildCount()) << "an empty template is made";
  EXPECT_TRUE(matrix->ElementNodeGet(u"cell", false).Peek()->NameIs(u"cell"));
  // No row is named, so cell.1.0, cell.1.1 and cell.1.2 all fall back to this child and the middle
  // column lights up.
  CoElement* column = Named(matrix, u"cell.1");
  Add(column, u"b", u"block", kFill);
  EXPECT_EQ(".#..#..#.", LitCells(layer));
  Add(matrix->ElementNodeGet(u"cell", false).Peek(), u"b", u"block", kFill);
  EXPECT_EQ("#########", LitCells(layer));
  // The hidden child still stands for its column: the template, which has a block by now, is not
  // drawn in its place.
  column->ElementSetByPath(u"show", false, true);
  EXPECT_EQ("#.##.##.#", LitCells(layer)) << "a hidden cell draws nothing";
}

TEST_F(SceneCellsDrawTest, APolygonFaceStandsAtItsRadius) {
  // A square prism of width 1 seen from the front: face.0 at z 0.5 in front of face.2 at -0.5.
  CoElement* layer = Layer(u"background");
  CoElement* prism = Add(layer, u"p", u"polygon", u"w=0.5 h=0.5 faces=4");
  for (const char16_t* name : {u"face.0", u"face.2"}) Add(Named(prism, name), u"b", u"block", kFill);
  Frame(layer);
  EXPECT_GT(Pixel(0, 0)[0], 128);
  EXPECT_EQ(0, Pixel(0.6, 0)[0]);
  Finish();
}

// Timed changes run on elements of a scene.
TEST_F(SceneCellsDrawTest, ACubeTurnsFromItsPreviousFaceDuringAChangeAndKeepsTopAndBottom) {
  const ElementPtr cube(Add(Layer(u"scene_3d"), u"c", u"cube", u"selected_face=1"));
  // Builds the cells anew for time t, so each call sees selected_face as it stands at that moment
  // of the change. A missing name fails the test and returns zeros, so the remaining checks still
  // run.
  const auto angleOf = [&](double t, const char16_t* name) {
    for (const SceneCell& cell : SceneCompositeCells(eSceneComposite::Cube, cube.Peek(), {1, 1, 1}, -1, t))
      if (cell.name == name) return cell.before;
    ADD_FAILURE() << Narrow(name);
    return GLPoint3{};
  };
  EXPECT_NEAR(0, angleOf(0, u"right").y, 1e-4);
  ASSERT_HR(S_OK, cube.Peek()->ElementDoubleSet(CComBSTR(u"selected_face"), 2, 1));
  cube.Peek()->ElementChangeProgress(0);  // the change's clock starts
  // A face's angle is (its index - selected_face) * 90. The back face has index 2, so as
  // selected_face runs from 1 to 2 its angle goes 90, 45, 0, and it stays at 0 once the change is
  // over.
  EXPECT_NEAR(90, angleOf(0, u"back").y, 1e-3) << "the right face still in front";
  EXPECT_NEAR(45, angleOf(0.5, u"back").y, 1e-3);
  EXPECT_NEAR(0, angleOf(1.5, u"back").y, 1e-3);
  // selected_face turns only the four side faces; top and bottom keep their tilt about x and take
  // no turn about y at any time.
  for (const double t : {0.0, 0.5, 1.5}) {
    const GLPoint3 top = angleOf(t, u"top"), bottom = angleOf(t, u"bottom");
    EXPECT_NEAR(-90, top.x, 1e-5);
    EXPECT_NEAR(90, bottom.x, 1e-5);
    EXPECT_EQ(0, top.y);
    EXPECT_EQ(0, bottom.y);
  }
}

}  // namespace
