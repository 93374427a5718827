#include "Base/VxTimingScope.h"

VxTimingScope::VxTimingScope(VxAverageTime* probe, XMLNodePtr& node, LPCWSTR attrPath) : m_pProbe(probe) {
  CoXMLNode* taken = node.Detach();
  m_pNode.Set(taken);
  if (taken) taken->Release();  // the member holds its own reference now
  if (attrPath) {
    m_bsAttr = attrPath;
    if (!m_bsAttr.m_str) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
  if (m_pProbe) m_pProbe->m_clock.MarkSet(m_pProbe->m_clock.TimeGet());
}

VxTimingScope::~VxTimingScope() {
  if (m_pProbe) End();
}

void VxTimingScope::End() {
  if (!m_pProbe) return;
  m_pProbe->OnTime(1);
  // The scope owns its node pointer: nobody else changes it, so it is read without a reference.
  CoXMLNode* root = m_pNode.Peek();
  if (root && m_bsAttr.Length() > 0) {
    WCHAR text[256];
    m_pProbe->StatStr(text, true);
    try {
      XMLNodePtr holder;
      XMLParse::SPathSegment last;
      if (root->NodeByPath(holder, m_bsAttr.m_str, &last, false)) {
        CoXMLNode* node = holder.Peek();
        if (node && last.pszName && last.nNameLen > 0)
          node->AttrStringSet(XMLParse::XMLName(last.pszName, last.nNameLen), text, true, -1);
      }
    } catch (HRESULT) {
      // Out of memory while publishing: the figures are skipped this time (End runs in destructors).
    }
  }
  m_pProbe = nullptr;
}
