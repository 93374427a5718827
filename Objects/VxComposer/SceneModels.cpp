#include "SceneModels.h"

#include <cmath>

#include "XML/XMLProps.h"

using VxScenes::CoElement;

namespace {

constexpr char16_t kSlot[] = u"object_3ds";
using ModelVal = ObjectVal<CAutoObj<OGL3DSObject>>;

CAutoObj<OGL3DSObject> SlotGet(CoElement* element) {
  CAutoObj<ObjectBase> value;
  if (!element->ObjectGet(kSlot, value)) return {};
  return ModelVal::ValueOf(value.Peek());
}

// Inserts, or replaces a different model.
void SlotSet(CoElement* element, OGL3DSObject* model) {
  if (SlotGet(element).Peek() == model) return;
  CAutoObj<ObjectBase> value(new ModelVal(CAutoObj<OGL3DSObject>(model)));
  element->ObjectSet(kSlot, value.Peek());
}

// The element's model when it holds `path`, else a new empty one stored in its place; a model
// another thread stored meanwhile is taken instead.
CAutoObj<OGL3DSObject> SlotGetOrCreate(CoElement* element, const std::u16string& path, const OGL3DSClock& clock) {
  if (CAutoObj<OGL3DSObject> model = SlotGet(element); !model.IsEmpty() && model.Peek()->Holds(path)) return model;
  element->ObjectValRemove(kSlot);
  for (;;) {
    if (CAutoObj<OGL3DSObject> model = SlotGet(element); !model.IsEmpty()) return model;
    CAutoObj<OGL3DSObject> made(new OGL3DSObject);
    if (clock) made.Peek()->SetClock(clock);
    CAutoObj<ObjectBase> value(new ModelVal(made));
    if (element->ObjectSet(kSlot, value.Peek()) && SlotGet(element).Peek() == made.Peek()) return made;
  }
}

void SlotsRemove(CoElement* node) {
  node->ObjectValRemove(kSlot);
  for (int i = 0; i < node->ChildCount(); ++i)
    if (const VxScenes::ElementPtr child = node->ElementChildAt(i); !child.IsEmpty()) SlotsRemove(child.Peek());
}

// The picture or stream an element attribute names, for a model texture of that attribute name.
GLTextureBase* TextureNamed(CoElement* element, GLImageStore* images, const std::string& attribute) {
  if (!images) return nullptr;
  const std::u16string name(attribute.begin(), attribute.end());
  CComBSTR value;
  if (!element->ElementStringGet(name.c_str(), value) || !value.Length()) return nullptr;
  if (GLTexArray* picture = images->GetImage(false, value.m_str, nullptr, true)) return picture;
  return images->GetVideoInput(false, value.m_str, -1);
}

}  // namespace

CAutoObj<OGL3DSObject> SceneModels::ElementModel(CoElement* element) { return SlotGet(element); }

CAutoObj<OGL3DSObject> SceneModels::ModelFor(CoElement* element, const std::u16string& path) {
  if (const CAutoObj<OGL3DSObject> own = SlotGet(element); !own.IsEmpty() && own.Peek()->IsOtherFile(path))
    element->ObjectValRemove(kSlot);
  CAutoObj<OGL3DSObject> model = m_map.FindObject(path);
  if (model.IsEmpty()) {
    // Every model this drawing made is in its map under its path: the element's own one serves
    // only when it holds this file already (made before the map was emptied), never one that is
    // still loading another.
    model = SlotGetOrCreate(element, path, m_clock);
    m_map.AddObject(path, model.Peek());
  } else {
    SlotSet(element, model.Peek());
  }
  return model;
}

HRESULT SceneModels::Draw(CoElement* element, const GLPoint3& size, double alpha, XMLParse::CoXMLNode* props,
                          GLImageStore* images, const OGL3DSEventSink& sink) {
  CComBSTR src;
  if (!element->ElementStringGet(u"src", src) || !src.Length()) return S_FALSE;
  // The map keys paths in lower case; the file is opened by the name as written, which a
  // case-sensitive file system needs.
  const std::u16string path(src.m_str);
  const CAutoObj<OGL3DSObject> model = ModelFor(element, path);
  if (!VX_CHECK_TEXT_AT("SceneModels", !model.IsEmpty(), "pObject")) return E_POINTER;
  model.Peek()->RequestLoad(path, sink);
  OGL3DSDrawArgs args;
  args.alpha = alpha;
  args.maxInitMsec = XMLParse::PropsDoubleGet(props, u"opengl.3ds_max_init_time_msec", 10);
  args.scaleFactor = XMLParse::PropsDoubleGet(props, u"opengl.3ds_scale_factor", 0);
  args.nativePos = XMLParse::PropsBoolGet(props, u"opengl.3ds_native_pos", 0) != 0;
  args.textureFor = [&](const std::string& attribute) { return TextureNamed(element, images, attribute); };
  glPushMatrix();
  glScaled(size.x / 2, size.y / 2, size.z / 2);
  const HRESULT hr = model.Peek()->Draw(args);
  glPopMatrix();
  return hr;
}

void SceneModels::WaitLoads() { m_map.WaitLoads(); }

void SceneModels::Close_GL(CoElement* scene) {
  m_map.WaitLoads();
  m_map.Close_GL();
  m_map.Clear();
  if (scene) SlotsRemove(scene);
}
