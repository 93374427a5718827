// Scene element verbs: timed changes of attributes and descriptions, show and hide, selection and
// views. Until they exist, the calls that need them answer E_NOTIMPL.
#include "Classes/VxSceneImpl2.h"

namespace VxScenes {

HRESULT CoElement::ElementChangeSet(LPCWSTR, LPCWSTR, double, double) { return E_NOTIMPL; }

HRESULT CoElement::ElementCommandInvoke(LPCWSTR, LPCWSTR, double) { return E_NOTIMPL; }

}  // namespace VxScenes
