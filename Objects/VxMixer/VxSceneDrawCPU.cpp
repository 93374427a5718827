/*
 * Walks a scene's element tree for one output: each node's timed changes advance, its rectangle
 * and alpha are derived from its parent's, and container kinds then draw their children in list
 * order. For a CPU output a video element is bound to an input stream, its video block is updated
 * and, when planes were passed, drawn at once. For a GPU output the block is only looked up and
 * drawn with the state it already holds, so an earlier pass has to have filled it. Inputs, frames
 * and the highlight are held in members just for the duration of DrawScene.
 */
#include "VxSceneDrawCPU.h"

#include <cmath>
#include <cstdlib>

#include "Base/VxColors.h"
#include "Classes/VxSceneGeometry.h"
#include "Classes/VxSceneScenes.h"
#include "win/text.h"

using VxScenes::CoElement;
using VxScenes::ElementPtr;
using Lock = CComCritSecLock<CComAutoCriticalSection>;

namespace {

constexpr const char16_t* kMixerStream = u"mixer_stream";
constexpr const char16_t* kVideoBlock = u"video_block";
constexpr const char16_t* kClone = u"clone";

// A position in this table is cast straight to eElementKind, so a name added or moved here needs
// the same change in the enum.
constexpr LPCWSTR kKindNames[] = {u"group", u"block",  u"img",     u"video", u"text",
                                  u"crawl", u"roll",   u"matrix",  u"cloud", u"cube",
                                  u"polygon", u"star", u"ticker",  u"ticker_item", u"loaded_item"};

// The items of a list text separated by spaces, commas or semicolons.
std::vector<std::u16string> ListItems(LPCWSTR text) {
  std::vector<std::u16string> items;
  std::u16string item;
  for (const char16_t* p = text; p && *p; ++p) {
    if (*p == u' ' || *p == u',' || *p == u';' || *p == u'\t') {
      // Runs of separators give no empty items: "2, 4;;6" yields 2, 4 and 6.
      if (!item.empty()) items.push_back(std::move(item));
      // A moved-from string has an unspecified value, so it is cleared before the next item is
      // collected.
      item.clear();
    } else {
      item += *p;
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

// The four sides from up to four values: one for all, two alternating, three with `third` as the
// fourth (the widths end in 0, the colours repeat the second).
template <class V>
void FourSides(const std::vector<V>& v, V fourthOfThree, V none, V out[4]) {
  switch (v.size()) {
    case 0: out[0] = out[1] = out[2] = out[3] = none; break;
    case 1: out[0] = out[1] = out[2] = out[3] = v[0]; break;
    case 2: out[0] = out[2] = v[0], out[1] = out[3] = v[1]; break;
    case 3: out[0] = v[0], out[1] = v[1], out[2] = v[2], out[3] = fourthOfThree; break;
    default: for (int i = 0; i < 4; ++i) out[i] = v[i];
  }
}

}  // namespace

eElementKind ElementKindOf(CoElement* element) {
  if (!element) return eElementKind::Unknown;
  CComBSTR type;
  element->ElementTypeGet(type);
  if (!type.m_str) return eElementKind::Unknown;
  // Ticker items are told apart before the table is searched, and by prefix: an accepted type that
  // starts with "loaded_item" is a LoadedItem whatever follows, and the rest are TickerItems.
  if (VxScenes::IsTickerItemType(type.m_str))
    return _wcsnicmp(type.m_str, u"loaded_item", 11) == 0 ? eElementKind::LoadedItem : eElementKind::TickerItem;
  for (size_t i = 0; i < std::size(kKindNames); ++i)
    if (_wcsicmp(type.m_str, kKindNames[i]) == 0) return static_cast<eElementKind>(i);
  return eElementKind::Unknown;
}

bool BlockBordersGet(CoElement* element, VX_BLOCK_BORDERS* borders) {
  CComBSTR widths, colours;
  if (!element || !borders || !element->ElementStringGet(u"borders", widths)) return false;
  std::vector<INT> w;
  for (const std::u16string& item : ListItems(widths.m_str)) w.push_back(_wtoi(item.c_str()));
  if (w.empty()) return false;
  std::vector<DWORD> c;
  element->ElementStringGet(u"borders_color", colours);
  for (const std::u16string& item : ListItems(colours.m_str)) c.push_back(ColorFromStr(item.c_str(), 0xFFFFFFFF));
  FourSides<INT>(w, 0, 0, borders->widths);
  FourSides<DWORD>(c, c.size() > 1 ? c[1] : 0, 0xFFFFFFFF, borders->colours);
  return true;
}

bool GainTextHoldsNumber(LPCWSTR text) {
  for (const char16_t* p = text; p && *p; ++p)
    if (std::char_traits<char16_t>::find(u"-.0123456789", 12, *p)) return true;
  return false;
}

// The dB value is converted as an amplitude ratio: "-20" gives 10^(-20/20) = 0.1 and "0" gives 1.
// A converted gain is never negative, so -1 stays free as the automatic marker.
double AudioGainOf(LPCWSTR text) { return GainTextHoldsNumber(text) ? std::pow(10.0, _wtof(text) / 20.0) : -1.0; }

HRESULT CSceneDrawXML_CPU::DrawScene(CoElement* root, const VX_VID_PROPS& output, double sceneTime,
                                     const VxDrawInputs& inputs, const QV_VID_PTR* frame, IQvFrame* gpuFrame) {
  FrameSet(output, sceneTime);
  m_pInputs = &inputs;
  m_pFrame = frame;
  m_pGpuFrame = gpuFrame;
  m_nVideos = 0;
  if (root) {
    // The scene names its highlighted element; a drawn foreground asks its scene.
    m_highlighted = VxScenes::SceneHighlightGet(root);
    if (const ElementPtr scene = root->ElementAncestorGet(nullptr); m_highlighted.IsEmpty() && !scene.IsEmpty())
      m_highlighted = VxScenes::SceneHighlightGet(scene.Peek());
    m_steps.FrameBegin(root);
    const GLRect full{0, 0, static_cast<float>(output.nWidth), static_cast<float>(std::abs(output.nHeight))};
    DrawChildren(root, full, m_highlighted.IsEmpty() ? 1.0 : 0.5);
  }
  // The inputs and frames belong to the caller, so these pointers must not outlast the call.
  m_highlighted = VxScenes::ElementPtr();
  m_pInputs = nullptr;
  m_pFrame = nullptr;
  m_pGpuFrame = nullptr;
  return S_OK;
}

HRESULT CSceneDrawXML_CPU::DrawChildren(CoElement* element, const GLRect& rect, double alpha) {
  // The children are taken first: a removal changes the list.
  std::vector<ElementPtr> children;
  for (int i = 0, n = element->ChildCount(); i < n; ++i)
    if (ElementPtr child; element->ChildAt(i, child)) children.push_back(child);
  for (ElementPtr& child : children) {
    CoElement* node = child.Peek();
    if (!node || node->IsText() || node->NameIndexIn(CoElement::HiddenNames()) >= 0) continue;
    // Only the exact removal code takes a child out; error results are ignored, so one failing
    // child does not stop its siblings.
    if (DrawNode(node, rect, alpha) == kElementRemove) element->ChildRemove(node);
  }
  return S_OK;
}

HRESULT CSceneDrawXML_CPU::DrawNode(CoElement* node, const GLRect& parent, double alpha) {
  if (!node || node->IsText()) return E_INVALIDARG;
  // The highlighted element drops the alpha inherited from its ancestors and passes the result on
  // to its children. With an own alpha of 0.8 directly under the root it draws at 0.8, a sibling
  // with the same value at 0.4.
  if (node == m_highlighted.Peek()) alpha = 1.0;
  // Stepping comes before the shown test, so the changes of a hidden element advance too.
  const bool ended = m_steps.ElementStep(node, SceneTime());
  const bool remove = node->ElementBoolGet(u"_remove_", false);
  if (!node->ElementIsShown()) {
    // A hidden element marked "_remove_" leaves at once, without waiting for a change to end.
    // Without the mark it loses its block, and the early return skips its children and its clone.
    if (remove) return kElementRemove;
    node->ObjectValRemove(kVideoBlock);
    return 1;
  }
  if (ended && remove) {
    node->ObjectValRemove(kVideoBlock);
    return kElementRemove;
  }
  const eElementKind kind = ElementKindOf(node);
  GLRect rect = parent;
  double own = alpha;
  if (kind != eElementKind::TickerItem && kind != eElementKind::LoadedItem) {
    own = alpha * node->ElementValueAt(u"alpha", 1.0, SceneTime(), 0, Output().dblRate);
    CalcElementRect(node, &parent, &rect, nullptr);
  }
  switch (kind) {
    case eElementKind::Video:
    case eElementKind::Group:
    case eElementKind::Block:
    case eElementKind::Img:
      VxScenes::DrawnRectSet(Output(), node, &rect, &parent);
      if (kind == eElementKind::Video) OnDrawVideo(node, own, &rect);
      DrawChildren(node, rect, own);
      break;
    default:
      break;
  }
  // The clone is drawn after the element, with the parent's rectangle and the incoming alpha
  // rather than the element's own results. It hangs on the element as an object, not as a child,
  // so its removal means dropping that object.
  if (const ElementPtr clone = node->ElementObjectGet(kClone); !clone.IsEmpty())
    if (DrawNode(clone.Peek(), parent, alpha) == kElementRemove) node->ObjectValRemove(kClone);
  return S_OK;
}

const VX_DRAW_INPUT* CSceneDrawXML_CPU::StreamBind(CoElement* element) const {
  if (!m_pInputs) return nullptr;
  CComBSTR id;
  if (element->ElementStringGet(u"stream_id", id)) {
    for (const VX_DRAW_INPUT& input : *m_pInputs)
      if (_wcsicmp(input.id.c_str(), id.m_str) == 0) return &input;
    // An id that matches no input leaves the element unbound; there is no fallback to
    // "stream_idx".
    return nullptr;
  }
  const INT index = static_cast<INT>(element->ElementDoubleGet(u"stream_idx", 0));
  for (const VX_DRAW_INPUT& input : *m_pInputs)
    if (input.position == index) return &input;
  return nullptr;
}

HRESULT CSceneDrawXML_CPU::OnDrawVideo(CoElement* element, double alpha, const GLRect* rect) {
  if (!element || !rect) return E_FAIL;
  const VX_DRAW_INPUT* input = StreamBind(element);
  if (!input || input->stream.IsEmpty()) {
    element->ObjectValRemove(kVideoBlock);
    element->ObjectValRemove(kMixerStream);
    return 1;
  }
  MixerStreamAttach(element, input->stream.Peek());
  if (m_pGpuFrame) {
    // A GPU output draws the block as the last pass without a frame placed it.
    VX_BLOCK_BORDERS borders{};
    const bool hasBorders = BlockBordersGet(element, &borders);
    // Only S_OK counts as served: a missing or empty block answers S_FALSE.
    if (VideoBlockDrawGpu(element, m_pGpuFrame, Output(), alpha, hasBorders ? &borders : nullptr, this) == S_OK) ++m_nVideos;
    return 1;
  }
  BlockUpdate(element, alpha, *rect);
  if (m_pFrame) {
    VX_BLOCK_BORDERS borders{};
    const bool hasBorders = BlockBordersGet(element, &borders);
    // The element's alpha already sits in the block, which VideoBlockDraw multiplies in, so 1.0 is
    // passed to avoid applying it twice.
    VideoBlockDraw(element, m_pFrame, Output(), 1.0, hasBorders ? &borders : nullptr, this);
  }
  return 1;
}

void CSceneDrawXML_CPU::BlockUpdate(CoElement* element, double alpha, const GLRect& rect) {
  const CAutoObj<VxVideoBlock> block = VideoBlockGet(element);
  ++m_nVideos;
  VidPropsObjectGet(element, VxScenes::kMixProps).Peek()->Set(Output());
  const bool cut = element->ElementBoolGet(u"cut_offscreen", m_bCutOffscreen);
  CComBSTR gain;
  element->ElementStringGet(u"audio_gain", gain);
  // The block lock is taken first and the setters then take the picture lock inside it; the
  // reverse order could deadlock with this one.
  Lock lock(block.Peek()->BlockLock());
  block.Peek()->SetAlpha(alpha);
  block.Peek()->SetRects(SourceCropRect(element), rect, cut ? &Output() : nullptr);
  block.Peek()->SetAudioGain(AudioGainOf(gain.m_str));
}
