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

// ---- the default device, devices across adapters, waits ----

// The process-wide device: the GPU allocator's device, else the factory's "d3d11device"; null
// when neither exists.
HRESULT DX_DeviceGetDefault(ID3D11Device** device);

// The DXGI shared handle of a shareable texture, else null.
HANDLE DX_SharedHandle(IUnknown* object);

// Whether the devices of the two objects sit on one adapter (by LUID; two unknown adapters count as one).
bool DX_IsSameAdapter(IUnknown* a, IUnknown* b);

// The texture as the device of `deviceSource` (null: the default device) sees it: the texture
// itself (S_FALSE) on its own device, else opened through its shared handle on the same adapter.
// E_FAIL for another adapter or a texture without a shared handle.
HRESULT DX_TextureMakeCompatible(IUnknown* deviceSource, IUnknown* texture, ID3D11Texture2D** local);

// A region of a copy: source position, destination position, size; `packed`: x values and width
// count pixels of a packed 4:2:2 picture held two pixels per texel.
struct DX_CopyRegion {
  INT srcX, srcY, dstX, dstY, width, height;
  BYTE packed;
};
// Copies between textures of any two devices of one adapter, waiting for the other device's work.
HRESULT DX_TextureCopy(IUnknown* source, IUnknown* destination, const DX_CopyRegion* region);

// The "_query_" tag: read (E_INVALIDARG without arguments, E_NOINTERFACE for a non-child, the
// GetPrivateData failure when absent, ERROR_EMPTY when it holds nothing) and remove.
HRESULT DX_QueryGet(IUnknown* object, ID3D11Query** query);
HRESULT DX_QueryClear(IUnknown* object);

// Waits until the GPU work recorded on the texture is done: S_FALSE without a query, S_OK once it
// signalled (the tag removed), HRESULT_FROM_WIN32(ERROR_TIMEOUT) after 5 seconds of the performance
// counter or when the device was removed (the tag kept). Polls every millisecond.
HRESULT DX_WaitExecution(IUnknown* texture);

// Holds the multithread protection of an object's device for its scope; an object without it
// gives a guard that does nothing.
class DX_MTLock {
 public:
  explicit DX_MTLock(IUnknown* object);
  ~DX_MTLock();
  DX_MTLock(const DX_MTLock&) = delete;
  DX_MTLock& operator=(const DX_MTLock&) = delete;

 private:
  CComPtr<ID3D10Multithread> m_qpMTProtect;
};

// Fills the texture with a colour (four floats) as a render target.
HRESULT DX_TextureClear(IUnknown* texture, const FLOAT colour[4]);

// The description line of the object's texture, "NULL/EMPTY" for no texture.
CComBSTR DX_TextureText(IUnknown* object);

// The short name of a DXGI format (low 8 bits count), "#ERR#" beyond the table.
LPCWSTR DX_FormatName(LONG format);
