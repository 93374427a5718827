// The composer's drawing of its active scene: the three passes of a field (background, 3D layer,
// foreground), the layer walk with its depth steps, highlight and camera, and the drawing of
// each element by its type (groups and blocks with their shapes, pictures and stream videos
// cropped, masked and blended through their transitions, texts, 3D models (SceneModels), the cells
// and faces of the composites (SceneCells) and tickers with their slots (CoTickerContent); the
// other kinds are placed and show only their "clone").
//
// CSceneDrawXML_GPU<T> is templated on its host, which answers:
//   VxScenes::ElementPtr ActiveSceneGet_I()   the scene to draw (may be empty)
//   XMLNodePtr ObjectNode_I()                 the object's properties ("opengl.*", "debug.*")
//   void SceneEventRaise_I(LPCWSTR name, LPCWSTR param)   a scene event ("trans-done"; also
//                                             "3DSLoadDone", raised from a model's load worker)
// Draw thread only.
#pragma once
#include "Classes/VxSceneImpl2.h"
#include "OpenGL/OGLBaseM.h"
#include "OpenGL/OGLEffects.h"
#include "OpenGL/OGLImageFlash.h"
#include "OpenGL/OGLPrimitivesM.h"
#include "CoTickerContent.h"
#include "SceneCells.h"
#include "SceneModels.h"
#include "OpenGL/OGLTextM.h"

// What the drawing draws with: the context (aspect, focal factor, projections), the cache of
// compiled shape pieces, the image store, the effect buffers of picture and mask changes, the
// passes of masks and the buffer drawn into (bound again after a pass).
struct GLSceneDrawContext {
  GLContextBase* gl = nullptr;
  GLLists* lists = nullptr;
  GLImageStore* images = nullptr;
  GLEffectBuffer* pictureFx = nullptr;
  GLEffectBuffer* maskFx = nullptr;
  GLEffectPasses* maskPasses = nullptr;
  GLFBuffer* target = nullptr;
  GLTextFontCache* fonts = nullptr;  // the text kinds and the frame-rate line
  double fieldSeconds = 0;           // what a roll or crawl moves by each field
};

// The crop window of a picture: "sx", "sy", "sw", "sh" placed by "spos", in picture units (top
// down), and whether it covers the whole picture.
struct SceneCrop {
  double left = 0, top = 0, width = 1, height = 1;
  bool Whole() const { return width >= 1 && height >= 1 && left == 0 && top == 0; }
  // The same window in texture coordinates (v up).
  GLTexCrop Texture() const { return {left, 1 - top - height, left + width, 1 - top}; }
};
SceneCrop SceneCropOf(VxScenes::CoElement* element, double t);

// The parameters handed down the element tree.
struct GLDrawParams {
  double t = 0;          // scene time, seconds
  double alpha = 1;      // inherited alpha
  GLPoint3 parent{2, 2, 2};
  GLLayoutCursor* cursor = nullptr;
  int eye = 0;
  bool depth = false;    // inside the 3D layer
  // The ticker content an enclosing ticker or composite hands to its slots, and the slot name
  // prefix of the cells around them.
  CoTickerContent* content = nullptr;
  const char16_t* slot = u"";
};

// Results of DrawElement and PrepareElement beside S_OK.
inline constexpr HRESULT kElementHidden = S_FALSE;
inline constexpr HRESULT kElementRemove = static_cast<HRESULT>(0x8004027F);

// The element kinds the drawing knows, in the order of their table.
enum class eSceneElement : int {
  Group = 0, Block, Img, Video, Text, Crawl, Roll, Matrix, Cloud, Cube, Polygon, Star, Ticker, TickerItem,
  LoadedItem, Object, Unknown = -1
};
eSceneElement SceneElementOf(LPCWSTR type);
// The base size PlaceElement scales (negative: keep proportions).
GLPoint3 SceneElementBase(eSceneElement kind);

// The colour value of `name` at scene time t: during a change from the element's previous node,
// each channel blended from the previous value by the change's progress.
DWORD SceneColorAt(VxScenes::CoElement* element, LPCWSTR name, DWORD def, double t);
// The fill and line colours of a block, their alphas times `alpha`.
void SceneBlockColors(VxScenes::CoElement* element, double t, double alpha, DWORD& fill, DWORD& line);
// Clip planes 2 upwards for the sides "limits" names; how many were enabled.
int SceneApplyLimits(VxScenes::CoElement* element, const GLPoint3& size);
// A picture's "src" as the image store is asked for it: a relative path with a "." resolved against
// the folder of the scene's location (the absolute "src" of the scene root, when it has one).
CComBSTR SceneSourcePath(VxScenes::CoElement* element, const CComBSTR& src);
// The corner radius of a picture drawn in `shape` inside a border: for "rrect" with a positive border
// the shape's radius percent (10 when missing or below 1) / 100 less the border, not below 0; else
// negative (the shape's own).
double ScenePictureRadius(LPCWSTR shape, double border);

template <class T>
class CSceneDrawXML_GPU {
 public:
  explicit CSceneDrawXML_GPU(T* host) : m_pHost(host) {}

  // The three passes: each draws its layer of the active scene. All return S_OK.
  HRESULT OnVMBackground(GLSceneDrawContext& context, double t);
  HRESULT OnVMMixing(GLSceneDrawContext& context, double t, int eye);
  HRESULT OnVMForeground(GLSceneDrawContext& context, double t, int eye);

  // The layer walk of one layer element.
  HRESULT DrawLayer(GLSceneDrawContext& context, double t, VxScenes::CoElement* layer, double eyeOffset);
  // The children of `node` in order, each a depth step in front of the one before.
  HRESULT DrawChildren(GLSceneDrawContext& context, VxScenes::CoElement* node, const GLDrawParams& params);
  // One element: S_OK drawn, kElementHidden, kElementRemove after its finished change asked for
  // it, E_INVALIDARG for a value node.
  HRESULT DrawElement(GLSceneDrawContext& context, VxScenes::CoElement* element, const GLDrawParams& params);
  // Before drawing: the end of the element's change, whether it is shown.
  HRESULT PrepareElement(GLSceneDrawContext& context, VxScenes::CoElement* element, const GLDrawParams& params);

  // The picture of an `img` or `video` at t (null for none) and its mask when asked.
  GLTexArray* ElementPicture(GLSceneDrawContext& context, VxScenes::CoElement* element, double t, int eye,
                             GLTexArray** mask);

  // A ticker's period step and its slots with its content handed down.
  void DrawTicker(GLSceneDrawContext& context, VxScenes::CoElement* element, const GLDrawParams& params,
                  const GLPoint3& size, double alpha);
  // A slot's content node, when a content is handed down.
  void DrawTickerSlot(GLSceneDrawContext& context, VxScenes::CoElement* slot, const GLDrawParams& params,
                      const GLPoint3& size, double alpha);
  // A composite's cells or faces, each by DrawNamedCell.
  void DrawComposite(GLSceneDrawContext& context, VxScenes::CoElement* element, const GLDrawParams& params,
                     eSceneComposite kind, const GLPoint3& size, double alpha);
  // The child `cell` names drawn there: false when there is none or it is empty.
  bool DrawNamedCell(GLSceneDrawContext& context, VxScenes::CoElement* parent, const SceneCell& cell,
                     const GLDrawParams& params);

  // The test drawings of "debug.def_items".
  void TestItemBackground();
  void TestItem3D();
  void TestItemForeground();

  // The 3D models of the `object` elements (their GL objects freed on the draw thread's end).
  SceneModels& Models() { return m_models; }
  void Close_GL(VxScenes::CoElement* scene) { m_models.Close_GL(scene); }

  bool SceneChanged() const { return m_bSceneChanged; }
  double InnerZOffset() const { return m_dblInnerZ; }
  const VxScenes::ElementPtr& Highlighted() const { return m_highlight; }

 private:
  XMLNodePtr Props() { return m_pHost->ObjectNode_I(); }
  VxScenes::ElementPtr Layer(LPCWSTR name);
  void ChangeEnded(VxScenes::CoElement* element, bool& remove);
  HRESULT DrawClone(GLSceneDrawContext& context, VxScenes::CoElement* element, const GLDrawParams& params);
  void DrawBlock(GLSceneDrawContext& context, VxScenes::CoElement* element, const GLDrawParams& params,
                 const GLPoint3& size, double alpha, double border);
  void DrawBlockShape(GLSceneDrawContext& context, LPCWSTR shape, const GLPoint3& size, DWORD fill, DWORD line,
                      double border);
  void DrawSideChildren(GLSceneDrawContext& context, VxScenes::CoElement* node, const GLDrawParams& params,
                        double alpha, const GLPoint3& size);
  void CameraApply(GLSceneDrawContext& context, VxScenes::CoElement* layer, double t, double eyeOffset);
  GLTexArray* MaskPicture(GLSceneDrawContext& context, VxScenes::CoElement* element, double t);
  GLTexArray* SourcePicture(GLSceneDrawContext& context, VxScenes::CoElement* element, double t);
  GLTexArray* Blend(GLSceneDrawContext& context, GLEffectBuffer* buffer, GLTexArray* from, GLTexArray* to,
                    VxScenes::CoElement* element, double p);
  void DrawPicture(GLSceneDrawContext& context, VxScenes::CoElement* element, const GLDrawParams& params,
                   GLTexArray* picture, GLTexArray* mask, GLPoint3 size, double alpha, double border);

  T* m_pHost;
  bool m_bSceneChanged = false;
  double m_dblInnerZ = 0.001;
  VxScenes::ElementPtr m_highlight;
  SceneModels m_models;
};
