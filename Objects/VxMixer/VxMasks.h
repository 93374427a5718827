// The mask pictures of the CPU drawing: the built-in shapes ("circle", "rect", "round_rect", the
// module's CUSTOM resources 113 to 115), pictures loaded from files, and their brightness and
// contrast.
#pragma once
#include "Base/VxBlob.h"
#include "TypeLib/VxTypes.h"

// Resource numbers of the built-in masks.
enum eVxMaskResource : WORD { eVxMR_Circle = 113, eVxMR_Rect = 114, eVxMR_RoundRect = 115 };

// Enters the built-in masks in the module's resource table.
void MaskResourcesEnter();

// Loads the mask `name` into `picture` and `props` (eQvCC_RGB24 or eQvCC_RGB32 with its size and row
// bytes): an existing file through the image loader, else a built-in mask by name (case ignored).
// S_OK; S_FALSE and no picture for "none"; E_INVALIDARG for any other name; the loader's error.
HRESULT MaskPictureLoad(LPCWSTR name, CBLOBHolder<CCoTaskAlloc>& picture, VX_VID_PROPS& props);

// Applies brightness and contrast (1 and 1: no change; 0 to 2 each) to every byte of the picture's
// rows; the fourth byte of eQvCC_RGB32 pixels stays as it was.
void MaskAdjust(BYTE* picture, const VX_VID_PROPS& props, double brightness, double contrast);
