// The mixer's drawing of a scene's elements: each element's timed changes advanced to the scene
// time ("trans-done" through the mixer's event hook), its rectangle placed in its parent's, its
// alpha, and for "video" elements the binding to an input stream and the update of the element's
// draw block, which the compositor then draws. Elements that finished a change with "_remove_"
// leave the scene.
#pragma once
#include <string>
#include <vector>

#include "Classes/VxSceneHost.h"
#include "MixingBase_CPU.h"
#include "VxMixerStream.h"
#include "VxVideoBlock.h"

// The kinds of scene element the drawing tells apart, in the order of its kind table.
enum class eElementKind {
  Group, Block, Img, Video, Text, Crawl, Roll, Matrix, Cloud, Cube, Polygon, Star, Ticker, TickerItem, LoadedItem,
  Unknown
};
eElementKind ElementKindOf(VxScenes::CoElement* element);

// The node drawing's answer for an element that is to be removed from its parent.
inline constexpr HRESULT kElementRemove = static_cast<HRESULT>(0x8004027F);

// An input the drawing can bind video elements to: its place in the stream list, id and stream.
struct VX_DRAW_INPUT {
  INT position = 0;
  std::u16string id;
  CAutoObj<VxMixerStream> stream;
};
using VxDrawInputs = std::vector<VX_DRAW_INPUT>;

// The element's "borders" widths and "borders_color" colours expanded to the four sides; false
// when the element has no "borders". Widths: one for all, two as a b a b, three as a b c 0.
// Colours: none as -1 each, one for all, two as c1 c2 c1 c2, three as c1 c2 c3 c2.
bool BlockBordersGet(VxScenes::CoElement* element, VX_BLOCK_BORDERS* borders);

// Whether a gain text holds a number: any of its characters is a digit, a sign or a point.
bool GainTextHoldsNumber(LPCWSTR text);
// The linear gain of an "audio_gain" text in dB; -1 (automatic) when it holds no number.
double AudioGainOf(LPCWSTR text);

class CSceneDrawXML_CPU : public MixingBase_CPU {
 public:
  // `hook` receives "trans-done"; `cutOffscreen` is the mixer's default for "cut_offscreen".
  CSceneDrawXML_CPU(VxScenes::SceneEventHook* hook, bool cutOffscreen) : m_steps(hook), m_bCutOffscreen(cutOffscreen) {}
  virtual ~CSceneDrawXML_CPU() = default;

  // Draws `root`'s children over the whole output at the scene time, binding video elements to
  // `inputs`; with `frame` (the output's CPU planes) each video block is drawn onto it in scene
  // order; with `gpuFrame` (a GPU output) each video block is drawn onto that frame where the last
  // drawing placed it, and only blocks with a picture count as served. The element the scene's (or
  // the drawn foreground's scene's) "highlight_item" names keeps alpha 1 while the others draw at
  // 0.5. S_OK.
  HRESULT DrawScene(VxScenes::CoElement* root, const VX_VID_PROPS& output, double sceneTime, const VxDrawInputs& inputs,
                    const QV_VID_PTR* frame = nullptr, IQvFrame* gpuFrame = nullptr);
  // Draws the element children of `element` within `rect` at `alpha`; those answering
  // kElementRemove are taken out of `element`.
  HRESULT DrawChildren(VxScenes::CoElement* element, const GLRect& rect, double alpha);
  // One element: S_OK or 1 when drawn or passed over, kElementRemove when it is to be removed,
  // E_INVALIDARG for a text node.
  HRESULT DrawNode(VxScenes::CoElement* node, const GLRect& parent, double alpha);
  // The video elements the last DrawScene served.
  INT VideosDrawn() const { return m_nVideos; }

 protected:
  // A video element at `alpha` into `rect`: binds its stream and updates its draw block. 1 when the
  // element has no ready stream (its block and stream reference removed).
  virtual HRESULT OnDrawVideo(VxScenes::CoElement* element, double alpha, const GLRect* rect);
  // The input a video element names by "stream_id", else by "stream_idx" (default 0); null for none.
  const VX_DRAW_INPUT* StreamBind(VxScenes::CoElement* element) const;

 private:
  // The CPU output's update of the element's block from its geometry, alpha and audio gain.
  void BlockUpdate(VxScenes::CoElement* element, double alpha, const GLRect& rect);

  VxScenes::SceneChangeSteps m_steps;
  bool m_bCutOffscreen;
  const VxDrawInputs* m_pInputs = nullptr;
  VxScenes::ElementPtr m_highlighted;
  const QV_VID_PTR* m_pFrame = nullptr;
  IQvFrame* m_pGpuFrame = nullptr;
  INT m_nVideos = 0;
};
