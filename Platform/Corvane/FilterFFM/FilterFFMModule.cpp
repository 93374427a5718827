// Corvane.FilterFFM.x64: the filter module. Its two classes run the frames a media object hands
// them through libavfilter: VxAudioFFM their audio, VxFilterFFM their pictures.
#include "VxFilterFFM.h"
#include "com/module.h"

using corvane::filterffm::CVxAudioFFM;
using corvane::filterffm::CVxFilterFFM;

OBJECT_ENTRY_AUTO(CLSID_VxAudioFFM, CVxAudioFFM)
OBJECT_ENTRY_AUTO(CLSID_VxFilterFFM, CVxFilterFFM)

CORVANE_COM_MODULE_ENTRY_POINTS()
