// The timed changes of the property node class, and the parts that do not depend on the node class.
#include "XML/XMLNodeEx.h"

#include <cmath>

#include "XML/XMLNodeEx.ipp"
#include "windows.h"

namespace XMLParse {

template class XMLNodeEx<CoXMLNode, XMLNodePtr>;

double ChangeEase(double p, double a) {
  if (a <= 0) return p;
  const double y = p <= 0.5 ? 0.5 * std::pow(2 * p, a + 1) : 1 - 0.5 * std::pow(2 * (1 - p), a + 1);
  const double s = (1 - std::cos(M_PI * y)) / 2;
  return a < 1 ? (1 - a) * y + a * s : s;
}

const XMLAttrDefault* XMLChangeTable::Find(LPCWSTR name, INT length) const {
  if (!name || !entries) return nullptr;
  const size_t n = length < 0 ? std::char_traits<char16_t>::length(name) : static_cast<size_t>(length);
  for (size_t i = 0; i < count; ++i) {
    const LPCWSTR entry = entries[i].name;
    if (std::char_traits<char16_t>::length(entry) == n && _wcsnicmp(entry, name, n) == 0) return &entries[i];
  }
  return nullptr;
}

}  // namespace XMLParse
