// See Blur.h.
#include "ImgTransform/Blur.h"

HRESULT CBlur::Blur(const BYTE*, BYTE*, const PIC_PROPS*, const PIC_PROPS*, INT, INT, const POINT*) { return E_NOTIMPL; }
size_t CBlur::WorkSize(const PIC_PROPS&) { return 0; }
