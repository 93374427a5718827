// The composites of the scene drawing: a `matrix` lays its cells out in columns, rows and layers,
// a `cloud` in columns and rows with a depth layer chosen once per position, a `cube` puts six
// faces on the sides of a box, a `polygon` n faces around a prism and a `star` n faces edge-on
// around its axis. This part computes where each named cell or face goes; the drawing finds the
// child a name stands for and draws it there.
#pragma once
#include <string>
#include <vector>

#include "Classes/VxSceneImpl2.h"
#include "OpenGL/OGLPrimitivesM.h"

// One cell or face to draw: its name, the template's type name, its size and where it goes
// (rotations as RotateElement takes them, the first before the move, the second after it).
struct SceneCell {
  std::u16string name;
  const char16_t* type = u"cell";
  GLPoint3 size{};
  GLPoint3 position{};
  bool turnBefore = false, turnAfter = false;
  GLPoint3 before{}, after{};
};

enum class eSceneComposite : int { Matrix = 0, Cloud, Cube, Polygon, Star };

// The grid of a matrix or cloud: n items give the defaults of rows, columns and layers.
struct SceneGrid {
  int rows = 1, cols = 1, layers = 1;
};
SceneGrid SceneGridOf(eSceneComposite kind, VxScenes::CoElement* element, int contentItems);

// The cells of `element` (placed with `size`) at scene time t; `contentItems` is the item count
// of the content handed to the cells, -1 without one. A cloud gives each drawn position a child of
// its own (a copy of its "cell") with its "layer".
std::vector<SceneCell> SceneCompositeCells(eSceneComposite kind, VxScenes::CoElement* element, const GLPoint3& size,
                                           int contentItems, double t);

// The child a cell name stands for: the exact name, then the name cut at its last "." while one
// is left, then the type's template (made empty when missing).
VxScenes::ElementPtr SceneCellFind(VxScenes::CoElement* parent, const std::u16string& name, LPCWSTR type);
// No value, no attributes and no children.
bool SceneCellEmpty(VxScenes::CoElement* cell);
