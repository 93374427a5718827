// What the drawing object (the mixer or the composer) does about the timed changes of the scene it
// draws, frame by frame: each element's change advanced to the frame's stream time, "trans-done"
// raised through the object's hook when an element's change (and every change below it) ended, the
// ended cross-fade copy dropped, and after a frame in which a transition ended the scene root's next
// view step.
#pragma once
#include "Classes/VxSceneImpl2.h"

namespace VxScenes {

// The drawing object's side of the scene's events: its event channel and own object, and whether
// its events are delivered synchronously ("on_event.sync", default false).
class SceneEventHook {
 public:
  virtual ~SceneEventHook() = default;
  virtual LPCWSTR EventChannel() = 0;
  virtual IUnknown* EventObject() = 0;
  virtual bool EventSync() = 0;
  virtual HRESULT EventFire(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object, bool sync) = 0;
};

inline constexpr const char16_t* kTransDoneEvent = u"trans-done";

// Raises "trans-done" with the element's path through the hook.
HRESULT TransDoneFire(SceneEventHook* hook, LPCWSTR path);

// The per-frame steps of the drawing for timed changes. One per drawing object, used on its drawing
// thread only, which holds the scene root's step lock while it draws a frame.
class SceneChangeSteps {
 public:
  explicit SceneChangeSteps(SceneEventHook* hook) : m_pHook(hook) {}

  // First step of a frame: the root's next view step when a transition ended in the frame before.
  void FrameBegin(CoElement* root);
  // The element's change at stream time `t`, as the drawing reaches the element: when it ended
  // and no change runs below it, "trans-done" with its path. Then its cross-fade copy ("clone")
  // the same way, dropped once its fade ended. True when a transition ended.
  bool ElementStep(CoElement* element, double t);

 private:
  SceneEventHook* m_pHook;
  bool m_bEnded = false;  // a transition ended in this frame
};

}  // namespace VxScenes
