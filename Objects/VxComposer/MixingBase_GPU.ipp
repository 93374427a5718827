// The template part of the scene drawing (see MixingBase_GPU.h); included by the host's source,
// which instantiates it.
#pragma once
#include <cmath>

#include "Base/VxStrUtil.h"
#include "MixingBase_GPU.h"
#include "SceneText_GPU.h"
#include "XML/XMLNodeEx.h"
#include "XML/XMLProps.h"

namespace SceneDrawDetail {
using VxScenes::CoElement;
using VxScenes::ElementPtr;
using Geometry = GLElementGeometry<CoElement, ElementPtr>;

inline double Value(CoElement* e, LPCWSTR name, double def, double t) { return e->ElementValueAt(name, def, t, 0, 25); }

// The angle of the turning test triangle, the counter of the 3D test item.
inline double& TestAngle() {
  static double angle = 0;
  return angle;
}
inline double& TestCounter() {
  static double counter = 0;
  return counter;
}
}  // namespace SceneDrawDetail

// ---- passes ----

template <class T>
HRESULT CSceneDrawXML_GPU<T>::OnVMBackground(GLSceneDrawContext& context, double t) {
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const int items = XMLParse::PropsIntGet(Props().Peek(), u"debug.def_items", 0);
  if (items & 1) TestItemBackground();
  if (const VxScenes::ElementPtr layer = Layer(u"background"); !layer.IsEmpty()) DrawLayer(context, t, layer.Peek(), 0);
  return S_OK;
}

template <class T>
HRESULT CSceneDrawXML_GPU<T>::OnVMMixing(GLSceneDrawContext& context, double t, int eye) {
  using namespace SceneDrawDetail;
  if (XMLParse::PropsIntGet(Props().Peek(), u"debug.def_items", 0) & 2) TestItem3D();
  const VxScenes::ElementPtr scene = m_pHost->ActiveSceneGet_I();
  if (scene.IsEmpty()) return S_OK;
  const double parallax = scene.Peek()->ElementDoubleGet(u"parallax_angle", 3.0);
  const VxScenes::ElementPtr layer = Layer(u"scene_3d");
  CoElement* l = layer.Peek();
  if (!l->ElementHasAttribute(u"view_angle")) l->ElementSetByPath(u"view_angle", 45.0, true);
  if (l->ElementChangeProgress(t) == XMLParse::eChangeState::Ended) m_bSceneChanged = true;
  if (context.gl) {
    context.gl->SetPerspective(Value(l, u"view_angle", 45, t), Value(l, u"view_near", 0.1, t),
                               Value(l, u"view_far", 100, t));
    const XMLNodePtr props = Props();
    context.gl->SetLight(static_cast<float>(XMLParse::PropsDoubleGet(props.Peek(), u"opengl.light_diffuse", 0.8)),
                         static_cast<float>(XMLParse::PropsDoubleGet(props.Peek(), u"opengl.light_specular", 0.1)),
                         static_cast<float>(XMLParse::PropsDoubleGet(props.Peek(), u"opengl.light_ambient", 0.2)));
  }
  return DrawLayer(context, t, l, eye * parallax);
}

template <class T>
HRESULT CSceneDrawXML_GPU<T>::OnVMForeground(GLSceneDrawContext& context, double t, int eye) {
  glClearDepth(1.0);
  glClear(GL_DEPTH_BUFFER_BIT);
  if (XMLParse::PropsIntGet(Props().Peek(), u"debug.def_items", 0) & 4) TestItemForeground();
  const VxScenes::ElementPtr layer = Layer(u"foreground");
  if (layer.IsEmpty()) return S_OK;
  VxScenes::CoElement* l = layer.Peek();
  if (!l->ElementHasAttribute(u"parallax-shift")) l->ElementSetByPath(u"parallax-shift", u"0.05", true);
  if (l->ElementChangeProgress(t) == XMLParse::eChangeState::Ended) m_bSceneChanged = true;
  return DrawLayer(context, std::max(0.0, t), l, SceneDrawDetail::Value(l, u"parallax-shift", 0.05, t) * eye);
}

template <class T>
VxScenes::ElementPtr CSceneDrawXML_GPU<T>::Layer(LPCWSTR name) {
  const VxScenes::ElementPtr scene = m_pHost->ActiveSceneGet_I();
  return scene.IsEmpty() ? VxScenes::ElementPtr() : scene.Peek()->ElementNodeGet(name, true);
}

// ---- the layer walk ----

template <class T>
HRESULT CSceneDrawXML_GPU<T>::DrawLayer(GLSceneDrawContext& context, double t, VxScenes::CoElement* layer,
                                        double eyeOffset) {
  using namespace SceneDrawDetail;
  if (!layer) return E_POINTER;
  VxScenes::ElementPtr scene;
  {
    VxScenes::ElementPtr parent;
    if (layer->ParentGet(parent)) scene = parent;
  }
  if (m_bSceneChanged && !scene.IsEmpty()) scene.Peek()->ViewStepNext();
  m_dblInnerZ = XMLParse::PropsDoubleGet(Props().Peek(), u"opengl.inner_z_offset", 0.001);
  m_bSceneChanged = false;
  m_highlight = VxScenes::ElementPtr();
  if (!scene.IsEmpty()) {
    CComBSTR path;
    if (scene.Peek()->ElementStringGet(u"highlight_item", path) && path.Length())
      m_highlight = scene.Peek()->ElementNodeGet(path.m_str, false);
  }
  const bool is3D = layer->NameIs(u"scene_3d");
  if (is3D) CameraApply(context, layer, t, eyeOffset);
  const double alpha = m_highlight.IsEmpty() ? 1.0 : layer->NameIs(u"background") ? 0.5 : 0.1;
  const double aspect = context.gl ? context.gl->GetAspect() : 1.0;
  GLLayoutCursor cursor;
  GLDrawParams params;
  params.t = t;
  params.alpha = alpha;
  params.parent = {static_cast<float>(2 * aspect), 2, 2};
  params.cursor = &cursor;
  params.eye = eyeOffset > 0 ? 1 : 0;
  params.depth = is3D;
  return DrawChildren(context, layer, params);
}

template <class T>
void CSceneDrawXML_GPU<T>::CameraApply(GLSceneDrawContext& context, VxScenes::CoElement* layer, double t,
                                       double eyeOffset) {
  using namespace SceneDrawDetail;
  const ElementPtr camera = layer->ElementNodeGet(u"camera", true);
  if (camera.IsEmpty()) return;
  if (camera.Peek()->ElementChangeProgress(t) == XMLParse::eChangeState::Ended) {
    m_bSceneChanged = true;
    CComBSTR path;
    camera.Peek()->ElementPathGet(path);
    m_pHost->SceneEventRaise_I(u"trans-done", path.m_str ? path.m_str : u"");
  }
  const double focal = context.gl ? context.gl->FocalFactor() : 1.0;
  Geometry::CameraView(t, camera.Peek(), focal, eyeOffset, context.gl ? context.gl->GetAspect() : 1.0);
  glTranslated(0, 0, -focal);
}

template <class T>
HRESULT CSceneDrawXML_GPU<T>::DrawChildren(GLSceneDrawContext& context, VxScenes::CoElement* node,
                                           const GLDrawParams& params) {
  for (int i = 0; i < node->ChildCount(); ++i) {
    VxScenes::ElementPtr child;
    if (!node->ChildAt(i, child) || child.IsEmpty() || child.Peek()->IsText()) continue;
    // The parts an element draws itself are no children of the walk.
    if (child.Peek()->NameIs(u"clone") || child.Peek()->NameIs(u"rear_side") || child.Peek()->NameIs(u"camera"))
      continue;
    if (DrawElement(context, child.Peek(), params) == kElementRemove) {
      node->ChildRemove(child.Peek());
      --i;
    }
    glTranslatef(0, 0, static_cast<float>(XMLParse::PropsDoubleGet(Props().Peek(), u"opengl.next_z_offset", 0.001)));
  }
  return S_OK;
}

// ---- elements ----

template <class T>
void CSceneDrawXML_GPU<T>::ChangeEnded(VxScenes::CoElement* element, bool& remove) {
  CComBSTR path;
  element->ElementPathGet(path);
  m_pHost->SceneEventRaise_I(u"trans-done", path.m_str ? path.m_str : u"");
  remove = element->ElementBoolGet(u"_remove_", false);
}

template <class T>
HRESULT CSceneDrawXML_GPU<T>::PrepareElement(GLSceneDrawContext& context, VxScenes::CoElement* element,
                                             const GLDrawParams& params) {
  bool ownEnded = false;
  if (element->ElementChangeProgress(params.t) == XMLParse::eChangeState::Ended) {
    ownEnded = true;
    const XMLParse::eChangeState s = element->ElementChangesUpdate(params.t);
    m_bSceneChanged = s != XMLParse::eChangeState::Running;
    if (m_bSceneChanged) {
      bool remove = false;
      ChangeEnded(element, remove);
      if (remove) return kElementRemove;
    }
  }
  if (element->ElementIsShown()) return S_OK;
  if (!ownEnded) {
    const XMLParse::eChangeState s = element->ElementChangesUpdate(params.t);
    if (s == XMLParse::eChangeState::Running) m_bSceneChanged = false;
    if (s == XMLParse::eChangeState::Ended) {
      m_bSceneChanged = true;
      bool remove = false;
      ChangeEnded(element, remove);
      if (remove) return kElementRemove;
    }
  }
  DrawClone(context, element, params);
  return kElementHidden;
}

template <class T>
HRESULT CSceneDrawXML_GPU<T>::DrawClone(GLSceneDrawContext& context, VxScenes::CoElement* element,
                                        const GLDrawParams& params) {
  const VxScenes::ElementPtr clone = element->ElementNodeGet(u"clone", false);
  if (clone.IsEmpty()) return S_FALSE;
  const HRESULT hr = DrawElement(context, clone.Peek(), params);
  if (hr == kElementRemove) element->ChildRemove(clone.Peek());
  return hr;
}

template <class T>
HRESULT CSceneDrawXML_GPU<T>::DrawElement(GLSceneDrawContext& context, VxScenes::CoElement* element,
                                          const GLDrawParams& params) {
  using namespace SceneDrawDetail;
  if (!VX_CHECK_TEXT_AT("MixingBase_GPU", element && !element->IsText(), "!_pNode->IsValue()")) return E_INVALIDARG;
  const double inherited = !m_highlight.IsEmpty() && m_highlight.Peek() == element ? 1.0 : params.alpha;
  const HRESULT prepared = PrepareElement(context, element, params);
  if (prepared != S_OK) return prepared;
  CComBSTR type;
  element->ElementTypeGet(type);
  const eSceneElement kind = SceneElementOf(type.m_str);
  if (kind != eSceneElement::Unknown) {
    glPushMatrix();
    glPushAttrib(GL_LIST_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT);
    glColor4f(1, 1, 1, 1);
    const bool pictured = kind == eSceneElement::Img || kind == eSceneElement::Video;
    const double border = Value(element, u"border", pictured ? 0 : 0.03, params.t);
    const double alpha = inherited * Value(element, u"alpha", 1.0, params.t);
    GLPoint3 base = SceneElementBase(kind);
    GLTexArray* picture = nullptr;
    GLTexArray* mask = nullptr;
    if (pictured) {
      picture = ElementPicture(context, element, params.t, params.eye, &mask);
      if (picture && picture->IsInit()) base.x = static_cast<float>(-picture->GetAspect());
    }
    GLPoint3 size;
    Geometry::PlaceElement(params.t, element, &size, &params.parent, &base, params.cursor);
    if (!params.depth) size.z = 0;
    switch (kind) {
      case eSceneElement::Group:
        SceneApplyLimits(element, size);
        DrawSideChildren(context, element, params, alpha, size);
        break;
      case eSceneElement::Block: DrawBlock(context, element, params, size, alpha, border); break;
      case eSceneElement::Img:
      case eSceneElement::Video:
        if (picture && picture->IsInit()) {
          DrawPicture(context, element, params, picture, mask, size, alpha, border);
        } else {
          glTranslated(0, 0, m_dblInnerZ);
          DrawSideChildren(context, element, params, alpha, {size.x, size.y, 1});
        }
        break;
      case eSceneElement::Ticker: DrawTicker(context, element, params, size, alpha); break;
      case eSceneElement::TickerItem:
      case eSceneElement::LoadedItem: DrawTickerSlot(context, element, params, size, alpha); break;
      case eSceneElement::Matrix: DrawComposite(context, element, params, eSceneComposite::Matrix, size, alpha); break;
      case eSceneElement::Cloud: DrawComposite(context, element, params, eSceneComposite::Cloud, size, alpha); break;
      case eSceneElement::Cube: DrawComposite(context, element, params, eSceneComposite::Cube, size, alpha); break;
      case eSceneElement::Polygon: DrawComposite(context, element, params, eSceneComposite::Polygon, size, alpha); break;
      case eSceneElement::Star: DrawComposite(context, element, params, eSceneComposite::Star, size, alpha); break;
      case eSceneElement::Object:
        m_models.Draw(element, size, alpha, Props().Peek(), context.images,
                      [host = m_pHost](LPCWSTR, LPCWSTR name, LPCWSTR param) { host->SceneEventRaise_I(name, param); });
        break;
      case eSceneElement::Text:
      case eSceneElement::Crawl:
      case eSceneElement::Roll: SceneTextDraw(context, element, kind, params.t, params.eye, size, alpha); break;
      default: break;  // the kinds drawn elsewhere are placed only
    }
    glPopAttrib();
    glPopMatrix();
  }
  DrawClone(context, element, params);
  return S_OK;
}

template <class T>
void CSceneDrawXML_GPU<T>::DrawSideChildren(GLSceneDrawContext& context, VxScenes::CoElement* node,
                                            const GLDrawParams& params, double alpha, const GLPoint3& size) {
  GLLayoutCursor cursor;
  GLDrawParams inner = params;
  inner.alpha = alpha;
  inner.parent = size;
  inner.cursor = &cursor;
  DrawChildren(context, node, inner);
}

template <class T>
void CSceneDrawXML_GPU<T>::DrawBlock(GLSceneDrawContext& context, VxScenes::CoElement* element,
                                     const GLDrawParams& params, const GLPoint3& size, double alpha, double border) {
  DWORD fill = 0, line = 0;
  SceneBlockColors(element, params.t, alpha, fill, line);
  CComBSTR shape;
  element->ElementStringGet(u"shape", shape);
  DrawBlockShape(context, shape.Length() ? shape.m_str : u"box", size, fill, line, border);
  SceneApplyLimits(element, size);
  glTranslated(0, 0, size.z / 2 + m_dblInnerZ);
  DrawSideChildren(context, element, params, alpha, {size.x, size.y, 1});
  const VxScenes::ElementPtr rear = element->ElementNodeGet(u"rear_side", false);
  if (!rear.IsEmpty() && rear.Peek()->HasElementChildren()) {
    glRotated(180, 0, 1, 0);
    glTranslated(0, 0, 2 * m_dblInnerZ + size.z);
    DrawSideChildren(context, rear.Peek(), params, alpha, {size.x, size.y, 1});
  }
}

// A block's shape: filled in `fill` (none when its alpha is 0), its border of width `border` in
// `line`; a box takes both in one drawing.
template <class T>
void CSceneDrawXML_GPU<T>::DrawBlockShape(GLSceneDrawContext& context, LPCWSTR shape, const GLPoint3& size,
                                          DWORD fill, DWORD line, double border) {
  GLPoint3 drawn = size;
  const bool hasFill = (fill >> 24) != 0;
  if (_wcsnicmp(shape, u"box", 3) == 0) {
    SetColorValue(line);
    glPushMatrix();
    DrawShape(shape, nullptr, context.lists, nullptr, &drawn, hasFill ? &fill : nullptr, 0, border, false, -1);
    glPopMatrix();
    return;
  }
  if (hasFill) {
    SetColorValue(fill);
    DrawShape(shape, nullptr, context.lists, nullptr, &drawn, nullptr, 0, 0, true, -1);
  }
  if (border > 0) {
    SetColorValue(line);
    drawn = size;
    DrawShape(shape, nullptr, context.lists, nullptr, &drawn, nullptr, 0, border, false, -1);
  }
}

// ---- pictures ----

namespace SceneDrawDetail {
// The text of `name` on the element, and on its change record (with the change's progress) while a
// change runs.
struct TimedText {
  CComBSTR now, before;
  bool changing = false;
  double p = 1;
};
inline TimedText TextAt(CoElement* element, LPCWSTR name, double t) {
  TimedText out;
  element->ElementStringGet(name, out.now);
  const ElementPtr record = XMLParse::XMLNodeEx<CoElement, ElementPtr>::Record(element, XMLParse::kChangeFrom);
  if (!record.IsEmpty() && record.Peek()->AttrTextGet(XMLParse::XMLName(name), out.before)) {
    out.p = element->ElementChangePos(record.Peek(), t);
    out.changing = out.p < 1;
  }
  return out;
}
inline bool Empty(const CComBSTR& text) { return !text.m_str || !*text.m_str; }
}  // namespace SceneDrawDetail

template <class T>
GLTexArray* CSceneDrawXML_GPU<T>::Blend(GLSceneDrawContext& context, GLEffectBuffer* buffer, GLTexArray* from,
                                        GLTexArray* to, VxScenes::CoElement* element, double p) {
  if (!buffer || from == to || !from || !to) return to;
  CComBSTR transition;
  if (element) element->ElementStringGet(u"transition", transition);
  GLTexArray* out = TransitionDraw(buffer, from, to, element ? (transition.m_str ? transition.m_str : u"fade") : nullptr, p);
  if (context.target) context.target->BindBuffer(true, false);
  return out;
}

template <class T>
GLTexArray* CSceneDrawXML_GPU<T>::MaskPicture(GLSceneDrawContext& context, VxScenes::CoElement* element, double t) {
  using namespace SceneDrawDetail;
  if (!context.images) return nullptr;
  const TimedText text = TextAt(element, u"mask", t);
  const auto find = [&](const CComBSTR& name) -> GLTexArray* {
    if (Empty(name)) return nullptr;
    if (GLTexArray* image = context.images->GetImage(false, name.m_str, nullptr, true)) return image;
    return context.images->GetVideoInput(false, name.m_str, -1);
  };
  GLTexArray* now = find(text.now);
  if (!text.changing) return now;
  GLTexArray* before = find(text.before);
  if (!now || !before || now == before) return now;
  return Blend(context, context.maskFx, before, now, nullptr, text.p);
}

template <class T>
GLTexArray* CSceneDrawXML_GPU<T>::SourcePicture(GLSceneDrawContext& context, VxScenes::CoElement* element,
                                                double t) {
  using namespace SceneDrawDetail;
  if (!context.images) return nullptr;
  GLImageStore& images = *context.images;
  const TimedText src = TextAt(element, u"src", t);
  if (!Empty(src.now)) {
    const auto picture = [&](const CComBSTR& text) {
      const CComBSTR path = SceneSourcePath(element, text);
      GLTexArray* image = Empty(path) ? nullptr : images.GetImage(false, path.m_str, nullptr, true);
      return image ? image : images.GetImage(false, u"image_stub", nullptr, true);
    };
    GLTexArray* now = picture(src.now);
    if (!src.changing || Empty(src.before)) return now;
    return Blend(context, context.pictureFx, picture(src.before), now, element, src.p);
  }
  // A stream's video: by "stream_id", or by position "stream_idx" when there is no id or the
  // position is given as well; "video_stub" when neither finds one.
  const TimedText id = TextAt(element, u"stream_id", t), idx = TextAt(element, u"stream_idx", t);
  const auto input = [&](const CComBSTR& name, const CComBSTR& index) {
    GLTexArray* video = nullptr;
    const bool hasIndex = !Empty(index);
    if (!Empty(name)) video = images.GetVideoInput(false, name.m_str, -1);
    if (!video && (Empty(name) || hasIndex))
      video = images.GetVideoInput(false, nullptr, hasIndex ? _wtoi(index.m_str) : 0);
    return video ? video : images.GetImage(false, u"video_stub", nullptr, true);
  };
  GLTexArray* now = input(id.now, idx.now);
  if (!id.changing && !idx.changing) return now;
  const CComBSTR& beforeId = id.changing ? id.before : id.now;
  const CComBSTR& beforeIdx = idx.changing ? idx.before : idx.now;
  return Blend(context, context.pictureFx, input(beforeId, beforeIdx), now, element, id.changing ? id.p : idx.p);
}

template <class T>
GLTexArray* CSceneDrawXML_GPU<T>::ElementPicture(GLSceneDrawContext& context, VxScenes::CoElement* element,
                                                 double t, int eye, GLTexArray** mask) {
  (void)eye;
  if (mask) *mask = MaskPicture(context, element, t);
  return SourcePicture(context, element, t);
}

template <class T>
void CSceneDrawXML_GPU<T>::DrawPicture(GLSceneDrawContext& context, VxScenes::CoElement* element,
                                       const GLDrawParams& params, GLTexArray* picture, GLTexArray* mask,
                                       GLPoint3 size, double alpha, double border) {
  using namespace SceneDrawDetail;
  const double s = m_dblInnerZ;
  const SceneCrop crop = SceneCropOf(element, params.t);
  picture->SetWrap(crop.Whole() ? GL_CLAMP_TO_EDGE : GL_REPEAT, nullptr);
  bool windowed = false;
  if (mask && context.maskPasses) {
    // The mask's absent contrast is the drawing's own 1.0.
    GLTexArray* masked = MaskPass(context.maskPasses, picture, mask, crop.Texture(),
                                  Value(element, u"mask_brightness", 1.0, params.t),
                                  Value(element, u"mask_contrast", 1.0, params.t));
    if (context.target) context.target->BindBuffer(true, false);
    if (masked) picture = masked;
  } else {
    const GLTexCrop window = crop.Texture();
    PushTexWindow(window.left, window.top, window.right - window.left, window.bottom - window.top);
    windowed = true;
  }
  const bool force = element->ElementHasAttribute(u"alpha") || element->ElementHasAttribute(u"mask");
  const DWORD colour = SceneColorAt(element, u"img_filter", 0xFFFFFFFF, params.t);
  CComBSTR shape;
  element->ElementStringGet(u"shape", shape);
  const bool backSide = element->ElementBoolGet(u"back_side", false);
  // Inside a border a rounded picture's corners keep the border's inner radius.
  const double radius = ScenePictureRadius(shape.m_str, border);
  const auto face = [&](double z, bool back) {
    glPushMatrix();
    if (back) glRotated(180, 0, 1, 0);
    glTranslated(0, 0, z);
    SetColorValue(colour, alpha, force);
    GLPoint3 area{size.x, size.y, 0};
    if (Empty(shape)) {
      picture->Bind(true, 0);
      glPushAttrib(GL_POLYGON_BIT);
      glFrontFace(GL_CCW);
      glDisable(GL_CULL_FACE);
      glScaled(size.x / 2, size.y / 2, 1);
      PlaneList(context.lists, 1);
      glPopAttrib();
      picture->Bind(false, 0);
    } else {
      DrawShape(shape.m_str, picture, context.lists, nullptr, &area, nullptr, 0, 0, false, radius);
    }
    glPopMatrix();
  };
  double front = s / 2, rear = s / 2;
  if (!Empty(shape)) {
    DWORD fill = 0, line = 0;
    SceneBlockColors(element, params.t, alpha, fill, line);
    if ((!element->ElementBoolGet(u"frame", false) || StrContainsNoCase(shape.m_str, u"trect")) && size.z > s) {
      // A solid body in the block's colours with the picture on its faces.
      DrawBlockShape(context, shape.m_str, size, fill, line, border);
      front = rear = (size.z + s) / 2;
    } else {
      if (border > s) {
        glPushMatrix();
        glTranslated(0, 0, -s / 2);
        SetColorValue(line);
        GLPoint3 outline = size;
        DrawShape(shape.m_str, nullptr, context.lists, nullptr, &outline, nullptr, 0, border, true, -1);
        glPopMatrix();
      }
      rear = s;
    }
    if (!StrContainsNoCase(shape.m_str, u"-o") && !StrContainsNoCase(shape.m_str, u"box")) {
      size.x -= static_cast<float>(std::min(2 * border, static_cast<double>(size.x)));
      size.y -= static_cast<float>(std::min(2 * border, static_cast<double>(size.y)));
    }
  }
  face(front, false);
  if (backSide) face(rear, true);
  if (windowed) PopTex();
  glTranslated(0, 0, s);
  DrawSideChildren(context, element, params, alpha, {size.x, size.y, 1});
}

// ---- tickers ----

template <class T>
void CSceneDrawXML_GPU<T>::DrawTicker(GLSceneDrawContext& context, VxScenes::CoElement* element,
                                      const GLDrawParams& params, const GLPoint3& size, double alpha) {
  CoTickerContent* content = TickerUpdate(element, params.t, true);
  TickerNext(element, content);
  SceneApplyLimits(element, size);
  GLLayoutCursor cursor;
  GLDrawParams inner = params;
  inner.alpha = alpha;
  inner.parent = size;
  inner.cursor = &cursor;
  inner.content = content;
  DrawChildren(context, element, inner);
}

template <class T>
void CSceneDrawXML_GPU<T>::DrawTickerSlot(GLSceneDrawContext& context, VxScenes::CoElement* slot,
                                          const GLDrawParams& params, const GLPoint3& size, double alpha) {
  if (!params.content) return;
  const VxScenes::ElementPtr node = TickerSlotUpdate(slot, params.slot, params.content);
  if (node.IsEmpty()) return;
  GLLayoutCursor cursor;
  GLDrawParams inner = params;
  inner.alpha = alpha;
  inner.parent = size;
  inner.cursor = &cursor;
  DrawElement(context, node.Peek(), inner);
}

// ---- composites ----

template <class T>
void CSceneDrawXML_GPU<T>::DrawComposite(GLSceneDrawContext& context, VxScenes::CoElement* element,
                                         const GLDrawParams& params, eSceneComposite kind, const GLPoint3& size,
                                         double alpha) {
  GLDrawParams inner = params;
  inner.alpha = alpha;
  // A composite with "src" fills its cells from its own content once; else an enclosing one's.
  if (CoTickerContent* own = TickerUpdate(element, params.t, false)) inner.content = own;
  const int items = inner.content ? inner.content->ItemCount() : -1;
  for (const SceneCell& cell : SceneCompositeCells(kind, element, size, items, params.t))
    DrawNamedCell(context, element, cell, inner);
}

template <class T>
bool CSceneDrawXML_GPU<T>::DrawNamedCell(GLSceneDrawContext& context, VxScenes::CoElement* parent,
                                         const SceneCell& cell, const GLDrawParams& params) {
  using namespace SceneDrawDetail;
  const VxScenes::ElementPtr found = SceneCellFind(parent, cell.name, cell.type);
  if (found.IsEmpty() || SceneCellEmpty(found.Peek())) return false;
  CoElement* element = found.Peek();
  const bool lit = !m_highlight.IsEmpty() && (m_highlight.Peek() == element || m_highlight.Peek() == parent);
  glPushMatrix();
  glPushAttrib(GL_LIST_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT);
  if (cell.turnBefore) RotateElement(&cell.before);
  glTranslatef(cell.position.x, cell.position.y, cell.position.z);
  if (cell.turnAfter) RotateElement(&cell.after);
  GLPoint3 size;
  Geometry::PlaceElement(params.t, element, &size, &cell.size, nullptr, nullptr);
  SceneApplyLimits(element, size);
  // The slot name keeps the full cell name, so positions sharing one cell keep their own content.
  const std::u16string slot = std::u16string(params.slot ? params.slot : u"") + cell.name;
  GLDrawParams inner = params;
  inner.alpha = Value(element, u"alpha", 1.0, params.t) * (lit ? 1.0 : params.alpha);
  inner.parent = size;
  inner.cursor = nullptr;
  inner.slot = slot.c_str();
  if (PrepareElement(context, element, params) == S_OK) DrawChildren(context, element, inner);
  glPopAttrib();
  glPopMatrix();
  return true;
}

// ---- test drawings ----

template <class T>
void CSceneDrawXML_GPU<T>::TestItemBackground() {
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glBegin(GL_QUADS);
  glColor4f(1, 0, 0, 1);
  glVertex2f(-1, -1);
  glColor4f(0, 1, 0, 1);
  glVertex2f(-1, 1);
  glColor4f(1, 1, 0, 1);
  glVertex2f(1, 1);
  glColor4f(0, 0, 1, 1);
  glVertex2f(1, -1);
  glEnd();
  glRotated(SceneDrawDetail::TestAngle(), 0, 1, 0);
  SceneDrawDetail::TestAngle() += 3.0;
  glBegin(GL_TRIANGLES);
  glColor4f(1, 0, 0, 1);
  glVertex2f(0, 0.5f);
  glColor4f(0, 1, 0, 1);
  glVertex2f(0.5f, -0.5f);
  glColor4f(0, 0, 1, 1);
  glVertex2f(-0.5f, -0.5f);
  glEnd();
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}

template <class T>
void CSceneDrawXML_GPU<T>::TestItem3D() {
  SceneDrawDetail::TestCounter() += 0.4;
}

template <class T>
void CSceneDrawXML_GPU<T>::TestItemForeground() {
  glDisable(GL_TEXTURE_2D);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  {
    const VxScenes::ElementPtr block = VxScenes::CoElement::ElementCreate(u"block", nullptr);
    if (!block.IsEmpty()) {
      block.Peek()->ElementSetByPath(u"size-x", 0.5, true);
      block.Peek()->ElementSetByPath(u"size-y", 0.5, true);
      block.Peek()->ElementSetByPath(u"pos-x", -0.2, true);
      block.Peek()->ElementSetByPath(u"src-repeat", 0.01, true);
    }
  }
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
}
