/*
 * Computes, for one composite element at one scene time, the list of cells or faces to draw.
 * SceneCompositeCells picks the path: a matrix or cloud takes its counts from SceneGridOf and its
 * placement from FrameOf, while the other kinds go through FaceCells, turned by FacesBase. The
 * names made here are resolved to child elements by SceneCellFind. The lists are rebuilt at each
 * call; what must last is kept in the element tree, where a cloud stores its children with their
 * layers and SceneCellFind may add a template.
 */
#include "SceneCells.h"

#include <cmath>
#include <random>

using VxScenes::CoElement;
using VxScenes::ElementPtr;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Fractions are cut towards zero. `found` tells a missing attribute from one equal to the default.
int IntAttr(CoElement* element, LPCWSTR name, int def, bool* found = nullptr) {
  bool has = false;
  const double value = element->ElementDoubleGet(name, def, &has);
  if (found) *found = has;
  return has ? static_cast<int>(value) : def;
}

double Value(CoElement* element, LPCWSTR name, double def, double t) { return element->ElementValueAt(name, def, t, 0, 25); }

std::u16string Numbered(const char16_t* base, std::initializer_list<int> numbers) {
  std::u16string name(base);
  for (const int n : numbers) {
    name += u'.';
    for (const char c : std::to_string(n)) name += static_cast<char16_t>(c);
  }
  return name;
}

// The gaps and the cell size of a grid, and the centre of its column 0, row 0, layer 0.
struct GridFrame {
  double dx, dy, dz;
  GLPoint3 cell, origin;
  // Row 0 is the top row, since y falls as r grows; z grows with the layer.
  GLPoint3 At(int c, int r, int l) const {
    return {static_cast<float>(origin.x + (cell.x + dx) * c), static_cast<float>(origin.y - (cell.y + dy) * r),
            static_cast<float>(origin.z + (cell.z + dz) * l)};
  }
};

GridFrame FrameOf(CoElement* element, const GLPoint3& size, const SceneGrid& grid, double t) {
  GridFrame f;
  // Serves only as the default: an axis with its own gap attribute ignores it.
  const double dist = Value(element, u"cell_distance", 0, t);
  f.dx = Value(element, u"cell_dx", dist, t);
  f.dy = Value(element, u"cell_dy", dist, t);
  f.dz = Value(element, u"cell_dz", dist, t);
  // The cells share out the whole size and the gaps come on top, so the grid grows beyond `size`
  // but stays centred. With width 4, 2 columns and a gap of 1, the cells are 2 wide and their
  // centres lie at -1.5 and 1.5.
  f.cell = {size.x / grid.cols, size.y / grid.rows, size.z / grid.layers};
  f.origin = {static_cast<float>(-((grid.cols - 1) * f.dx + size.x - f.cell.x) / 2),
              static_cast<float>(((grid.rows - 1) * f.dy + size.y - f.cell.y) / 2),
              static_cast<float>(-((grid.layers - 1) * f.dz + size.z - f.cell.z) / 2)};
  return f;
}

std::vector<SceneCell> MatrixCells(CoElement* element, const GLPoint3& size, const SceneGrid& grid, double t) {
  const GridFrame f = FrameOf(element, size, grid, t);
  std::vector<SceneCell> cells;
  for (int l = 0; l < grid.layers; ++l)
    for (int r = 0; r < grid.rows; ++r)
      for (int c = 0; c < grid.cols; ++c) {
        SceneCell& cell = cells.emplace_back();
        // The column comes first and unused dimensions are left out, so "cell.2" is column 2 of a
        // single row, but in a grid of several rows it is what SceneCellFind falls back to for
        // that whole column.
        cell.name = grid.layers > 1 ? Numbered(u"cell", {c, r, l})
                    : grid.rows > 1 ? Numbered(u"cell", {c, r})
                                    : Numbered(u"cell", {c});
        cell.size = f.cell;
        cell.position = f.At(c, r, l);
      }
  return cells;
}

int RandomLayer(int layers) {
  // The modulo needs at least one layer, which SceneGridOf ensures.
  thread_local std::minstd_rand random(std::random_device{}());
  return static_cast<int>(random() % static_cast<unsigned>(layers));
}

// A cloud position's own child: found by name, else made as a copy of the template "cell"; empty
// when there is neither.
ElementPtr CloudChild(CoElement* cloud, const std::u16string& name) {
  if (ElementPtr own = cloud->ElementNodeGet(name.c_str(), false); !own.IsEmpty()) return own;
  const ElementPtr templ = cloud->ElementNodeGet(u"cell", false);
  if (templ.IsEmpty()) return {};
  ElementPtr own = cloud->ElementNodeGet(name.c_str(), true);
  if (!own.IsEmpty()) templ.Peek()->CopyTo(own.Peek(), false, eVxUT_ClearDest);
  return own;
}

std::vector<SceneCell> CloudCells(CoElement* element, const GLPoint3& size, const SceneGrid& grid, double t) {
  const GridFrame f = FrameOf(element, size, grid, t);
  std::vector<SceneCell> cells;
  for (int r = 0; r < grid.rows; ++r)
    for (int c = 0; c < grid.cols; ++c) {
      std::u16string name = Numbered(u"cell", {c, r});
      const ElementPtr own = CloudChild(element, name);
      if (own.IsEmpty()) continue;
      int layer = IntAttr(own.Peek(), u"layer", -1);
      // The drawn layer is written back to the child, so later calls find it; otherwise the cell
      // would jump in depth at each call.
      if (layer < 0) {
        layer = RandomLayer(grid.layers);
        own.Peek()->ElementSetByPath(u"layer", layer, true);
      }
      SceneCell& cell = cells.emplace_back();
      cell.name = std::move(name);
      cell.size = f.cell;
      cell.position = f.At(c, r, layer);
    }
  return cells;
}

// The turn that brings "selected_face" to the front, moving from the previous value during a change.
double FacesBase(CoElement* element, int step, double t) {
  bool has = false;
  const int selected = IntAttr(element, u"selected_face", 0, &has);
  if (!has) return 0;
  const ElementPtr record = XMLParse::XMLNodeEx<CoElement, ElementPtr>::Record(element, XMLParse::kChangeFrom);
  if (!record.IsEmpty()) {
    const double p = element->ElementChangePos(record.Peek(), t);
    // The face index is blended, not the shortest angle: going from face 3 to 0 of a cube, p = 0.5
    // gives 1.5 * -90 = -135 degrees, passing faces 2 and 1.
    if (p < 1) return -step * (selected * p + IntAttr(record.Peek(), u"selected_face", 0) * (1 - p));
  }
  return -static_cast<double>(selected) * step;
}

std::vector<SceneCell> FaceCells(eSceneComposite kind, CoElement* element, const GLPoint3& size, double t) {
  const int faces = kind == eSceneComposite::Cube ? 4 : IntAttr(element, u"faces", 0);
  // Fewer than three faces, or none given, count as three; the sign of "faces" matters only for
  // the order below.
  const int n = std::max(3, std::abs(faces));
  const int step = 360 / n;
  const double a = step * kPi / 360;
  // `a` is half a step in radians. Faces of width w meet at their edges at w/2 * cot(a) from the
  // axis: w/2 for a cube, about 1.73 for six faces of width 2. A star's face is centred w/2 out,
  // so its inner edge lies on the axis.
  const double radius = kind == eSceneComposite::Star ? size.x / 2 : size.x / 2 * std::cos(a) / std::sin(a);
  const double base = FacesBase(element, step, t);
  const int count = kind == eSceneComposite::Cube ? 6 : n;
  static const char16_t* const kCubeFaces[] = {u"front", u"right", u"back", u"left", u"top", u"bottom"};
  std::vector<SceneCell> cells;
  for (int k = 0; k < count; ++k) {
    // A negative count reverses only the drawing order, as name and angle both follow i. A cube's
    // count is fixed at 4, so i stays a valid index into kCubeFaces.
    const int i = faces < 0 ? n - 1 - k : k;
    const float angle = static_cast<float>(i * step + base);
    SceneCell& cell = cells.emplace_back();
    cell.type = u"face";
    cell.size = size;
    cell.position = {0, 0, static_cast<float>(radius)};
    cell.turnBefore = true;
    if (kind == eSceneComposite::Cube) {
      cell.name = kCubeFaces[i];
      // Top and bottom take no part in the "selected_face" turn.
      cell.before = i < 4 ? GLPoint3{0, angle, 0} : GLPoint3{i == 4 ? -90.0f : 90.0f, 0, 0};
    } else {
      cell.name = Numbered(u"face", {i});
      // This turn and the 90 degrees after the move add up to `angle`, so the selected star face
      // ends with a net turn of 0.
      cell.before = {0, kind == eSceneComposite::Star ? angle - 90 : angle, 0};
      if (kind == eSceneComposite::Star) {
        cell.turnAfter = true;
        cell.after = {0, 90, 0};
      }
    }
  }
  return cells;
}

}  // namespace

SceneGrid SceneGridOf(eSceneComposite kind, CoElement* element, int contentItems) {
  const bool matrix = kind == eSceneComposite::Matrix;
  // "items" wins over the content's count, and an empty content still gives one cell.
  const int n = std::max(1, IntAttr(element, u"items", contentItems >= 0 ? contentItems : matrix ? 9 : 16));
  SceneGrid grid;
  // A matrix rounds up to hold its items: 5 give 3 rows and 2 columns. A cloud rounds its rows
  // down: 16 give 4 rows, 5 columns and 16 possible layers.
  const int rowsDef = matrix ? static_cast<int>(std::lround(std::sqrt(n) + 0.49)) : static_cast<int>(std::sqrt(n));
  grid.rows = std::max(1, IntAttr(element, u"rows", rowsDef));
  // Uses the final row count, so setting "rows" alone reshapes the grid: 9 matrix items in 1 row
  // give 9 columns.
  const int colsDef = static_cast<int>(std::lround(static_cast<double>(n) / grid.rows + (matrix ? 0.49 : 0.5)));
  grid.cols = std::max(1, IntAttr(element, u"cols", colsDef));
  grid.layers = std::max(1, IntAttr(element, u"layers", matrix ? 1 : n));
  return grid;
}

std::vector<SceneCell> SceneCompositeCells(eSceneComposite kind, CoElement* element, const GLPoint3& size,
                                           int contentItems, double t) {
  switch (kind) {
    case eSceneComposite::Matrix: return MatrixCells(element, size, SceneGridOf(kind, element, contentItems), t);
    case eSceneComposite::Cloud: return CloudCells(element, size, SceneGridOf(kind, element, contentItems), t);
    default: return FaceCells(kind, element, size, t);
  }
}

ElementPtr SceneCellFind(CoElement* parent, const std::u16string& name, LPCWSTR type) {
  std::u16string key = name;
  for (;;) {
    // Lookups here must not create nodes, or the exact name would hide the more general ones:
    // "cell.2.1" is followed by "cell.2", then "cell".
    if (ElementPtr found = parent->ElementNodeGet(key.c_str(), false); !found.IsEmpty()) return found;
    const size_t dot = key.rfind(u'.');
    if (dot == std::u16string::npos) break;
    key.resize(dot);
  }
  // Reached by a cube's "front", for example, which has no dot to cut and so falls to "face".
  return parent->ElementNodeGet(type, true);
}

bool SceneCellEmpty(CoElement* cell) { return !cell->HasAttributes() && cell->ChildCount() == 0; }
