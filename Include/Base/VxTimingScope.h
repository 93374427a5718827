// Times a stretch of code into a VxAverageTime probe and, when given a node and an attribute path,
// publishes the probe's statistics text there when the scope ends.
#pragma once
#include "Base/VxAverage.h"
#include "XML/XMLNode.h"

class VxTimingScope {
 public:
  // Takes over the caller's node pointer (left empty) and copies the path; starts timing by
  // setting the probe clock's mark. Probe and node may be null.
  VxTimingScope(VxAverageTime* probe, XMLNodePtr& node, LPCWSTR attrPath);
  // Ends the scope when End was not called.
  ~VxTimingScope();
  VxTimingScope(const VxTimingScope&) = delete;
  VxTimingScope& operator=(const VxTimingScope&) = delete;

  // Adds the time since the start to the probe and writes its statistics text ("Avg:... (msec)")
  // to the attribute the path names, when its node exists (nothing is created). Later calls do
  // nothing.
  void End();

 private:
  VxAverageTime* m_pProbe;  // not owned
  XMLNodePtr m_pNode;
  CComBSTR m_bsAttr;
};
