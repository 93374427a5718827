// The Direct3D 11 object operations every GPU routine starts from (the device and immediate context
// of whatever object it is handed, texture descriptions, the adapter vendor, DXGI format classes)
// and the rectangle arithmetic that places a source rectangle of one texture into a destination
// rectangle of another.
#pragma once
#include "TypeLib/Quorvel.h"
#include "atlbase.h"
#include "d3d11.h"

// ---- devices, descriptions, vendors ----

// The device of an object, with a reference: the object itself as a device, a device child's
// device, the device of a texture object's texture, or a DXGI sub-object's device. When one is
// found and `context` is given, the immediate context too. False when none is found.
bool DX_DeviceGet(ID3D11Device** device, IUnknown* object, ID3D11DeviceContext** context = nullptr);

// DX_DeviceGet as a result: E_UNEXPECTED without a device, else S_OK; either output may be null.
HRESULT DX_DeviceQuery(IUnknown* object, ID3D11Device** device, ID3D11DeviceContext** context = nullptr);

// Graphics vendors as packed pairs of PCI vendor numbers.
enum eDXVendor : DWORD {
  eDXV_None = 0,
  eDXV_NVIDIA = 0x000010DE,
  eDXV_Intel = 0x8086163C,
  eDXV_AMD = 0x10021022,
};
// The vendor of the adapter of the object's device: the first pair with a half equal to the
// adapter's VendorId; eDXV_None when there is no adapter or no pair matches.
eDXVendor DX_AdapterVendorGet(IUnknown* object);

// The object's texture description, all zero when it is no 2D texture.
D3D11_TEXTURE2D_DESC DX_TextureDescGet(IUnknown* object);

// NV12, P010, P016, YUY2 and Y210.
bool DX_FormatIsVideo(DXGI_FORMAT format);
// Four-channel formats with their bits per channel.
bool DX_FormatBitsRGBA(DXGI_FORMAT format, INT* bits = nullptr);
// Single-channel formats with their bits.
bool DX_FormatBitsR(DXGI_FORMAT format, INT* bits = nullptr);

// ---- rectangles ----

// A rectangle in fractions (0 to 1) of a texture's width and height.
struct DX_RECT_REL {
  double left, top, right, bottom;
};

// Clips `source` to the texture (`size`: width and height, or null for no right and bottom limit)
// and moves `destination` by what was cut, scaled, so the mapping stays. False, nothing changed,
// when either rectangle is missing or invalid; else whether both are still valid.
struct DX_SIZE {
  LONG cx, cy;
};
bool DX_RectsClip(RECT* source, RECT* destination, const DX_SIZE* size);

// The pixel rectangle of a relative one on the texture; the whole texture when `rel` is missing
// or invalid.
void DX_RectFromRelative(RECT* out, IUnknown* texture, const DX_RECT_REL* rel);

// Whether the rectangle is the whole texture: left and top 0, right the width or 0, bottom the
// height or 0. False for a missing rectangle.
bool DX_RectIsFull(const RECT* rect, LONG width, LONG height);

// The bounding box of the rectangle turned by `angle` degrees about (cx, cy); the centre itself
// counts towards the box. The Half form turns about the centre of the rectangle placed at the origin.
void DX_RectRotateBounds(RECT* out, const RECT* rect, double angle, double cx, double cy);
void DX_RectRotateBoundsHalf(RECT* out, const RECT* rect, double angle);

// The rectangle grown (or shrunk) about its centre by `factor`.
void DX_RectScale(RECT* out, const RECT* rect, double factor);
