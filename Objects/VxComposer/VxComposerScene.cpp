// What the draw thread does to the active scene itself: the one-shot freeze of the running
// changes, and the release of the scene drawing's 3D models when the thread ends.
#include <memory>
#include <utility>
#include <vector>

#include "Base/VxLog.h"
#include "CoVxComposer.h"
#include "MixingBase_GPU.ipp"
#include "XML/XMLNodeEx.h"

namespace {
using VxScenes::CoElement;
using VxScenes::ElementPtr;
using Changes = XMLParse::XMLNodeEx<CoElement, ElementPtr>;

// The element's running change stops where it stands at scene time `t`: every attribute the change
// moves takes its current value, and the change's records go. Attributes the change does not move
// keep their text (a non-numeric one would not survive being written as a number).
void ElementChangeFreeze(CoElement* element, double t, double rate) {
  const ElementPtr record = Changes::Record(element, XMLParse::kChangeFrom);
  if (record.IsEmpty()) return;
  std::vector<std::pair<CComBSTR, double>> frozen;
  for (int i = 0; i < record.Peek()->AttrCount(); ++i) {
    CComBSTR name;
    record.Peek()->AttrNameGetByIndex(i, std::addressof(name));
    if (!name.Length() || name.m_str[0] == u'_' || _wcsicmp(name.m_str, u"show") == 0) continue;
    const double start = Changes::Number(record.Peek(), name.m_str, 0);
    frozen.emplace_back(name, element->ElementValueAt(name.m_str, start, t, 0, rate));
  }
  for (const auto& [name, value] : frozen) element->AttrDoubleSet(XMLParse::XMLName(name), value, true);
  element->ObjectValRemove(XMLParse::kChangeFrom);
  element->ObjectValRemove(XMLParse::kChangeHide);
}

void ChangesFreeze(CoElement* node, double t, double rate) {
  ElementChangeFreeze(node, t, rate);
  for (int i = 0; i < node->ChildCount(); ++i)
    if (const ElementPtr child = node->ElementChildAt(i); !child.IsEmpty()) ChangesFreeze(child.Peek(), t, rate);
}
}  // namespace

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::ChangesFreeze_I(double t) {
  const ElementPtr scene = Self()->ActiveSceneGet_I();
  if (scene.IsEmpty()) return;
  const double field = this->FieldDurationGet();
  VX_TRACE_AT("VxComposerScene.cpp", eVxLL_Info, "IVxComposerImpl::ChangesFreeze_I",
              u"IVxComposerImpl(%08X)::ChangesFreeze_I(%.3f) STOP CHANGES\n",
              static_cast<UINT>(reinterpret_cast<uintptr_t>(this)), t);
  ChangesFreeze(scene.Peek(), t, field > 0 ? 1e7 / field : 25);
}

template <class T, class TItem, class TFile, class TElement>
void IVxComposerImpl<T, TItem, TFile, TElement>::SceneClose_GL() {
  if (!m_pSceneDraw) return;
  const ElementPtr scene = Self()->ActiveSceneGet_I();
  m_pSceneDraw->Close_GL(scene.Peek());
}

using VxComposerEngine = IVxComposerImpl<CCoVxComposer, CAutoObj<CCoVxItem>, CCoVxFile, VxScenes::ElementPtr>;
template void VxComposerEngine::ChangesFreeze_I(double);
template void VxComposerEngine::SceneClose_GL();

template class CSceneDrawXML_GPU<CCoVxComposer>;
