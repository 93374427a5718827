// The `object` element of the scene drawing: each element's 3DS model, shared by file through the
// composer's map of loaded models, loaded on demand on the model's worker and drawn inside the
// element's box. Draw thread only, apart from the load event the worker raises.
#pragma once
#include "Classes/VxSceneImpl2.h"
#include "OpenGL/OGLImageFlash.h"
#include "OpenGL/OGLObjects_New.h"
#include "OpenGL/OGLPrimitivesM.h"

class SceneModels {
 public:
  SceneModels() = default;
  ~SceneModels() { WaitLoads(); }
  SceneModels(const SceneModels&) = delete;
  SceneModels& operator=(const SceneModels&) = delete;

  // The model of the element's "src" (started loading when new) drawn into the box `size` with
  // the composer's "opengl.3ds_*" settings; the load's end is told to `sink`. S_FALSE while the
  // model is loading or empty, a set-up failure or time-out as the model answers it.
  HRESULT Draw(VxScenes::CoElement* element, const GLPoint3& size, double alpha, XMLParse::CoXMLNode* props,
               GLImageStore* images, const OGL3DSEventSink& sink);
  // The model the element keeps, empty when none.
  static CAutoObj<OGL3DSObject> ElementModel(VxScenes::CoElement* element);
  // The GL objects of every model freed and the models dropped, from the map and from the
  // elements of `scene` (when given). Waits for running loads first.
  void Close_GL(VxScenes::CoElement* scene);
  void WaitLoads();
  // The clock new models measure their GL set-up with (tests).
  void SetClock(OGL3DSClock clock) { m_clock = std::move(clock); }

 private:
  CAutoObj<OGL3DSObject> ModelFor(VxScenes::CoElement* element, const std::u16string& path);

  OGL3DSObjectsMap m_map;
  OGL3DSClock m_clock;
};
