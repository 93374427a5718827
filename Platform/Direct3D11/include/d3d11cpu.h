// Settings of the CPU Direct3D 11: the list of adapters that devices are made on (each with its
// vendor number, description, highest feature level and LUID), the removal of a device, event
// queries that never finish, scripted results and a count of texture creation, formats refused for
// unordered access. Tests use them to make several adapters and devices and to drive the
// failure paths of GPU code. A texture's write count lets code keep what it made from a texture
// while the texture stays unchanged.
#pragma once
#include "d3d11.h"

// Adds an adapter to the list and returns its index. The list starts with one adapter (index 0,
// vendor 0x1414, "CPU Direct3D 11", feature level 11_1, LUID 1); each added adapter has the LUID
// of its index plus 1.
UINT D3D11Cpu_AdapterAdd(UINT vendorId, LPCWSTR description, D3D_FEATURE_LEVEL highestLevel = D3D_FEATURE_LEVEL_11_1);

// The adapter at `index` with a reference; DXGI_ERROR_NOT_FOUND beyond the list, E_POINTER without output.
HRESULT D3D11Cpu_AdapterGet(UINT index, IDXGIAdapter** adapter);

// Removes the device: from now on its creations and the GetData of its queries give
// DXGI_ERROR_DEVICE_REMOVED, and GetDeviceRemovedReason reports it.
void D3D11Cpu_DeviceRemove(ID3D11Device* device);

// While set, the event queries of the device never report completion (GetData gives S_FALSE).
void D3D11Cpu_QueriesNeverFinish(ID3D11Device* device, BOOL neverFinish);

// The support flags (D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT) that the device's video processor
// enumerators report for the format, and that its processor views require. The formats that
// VideoProcessorBlt reads and writes (NV12, P010, P016, YUY2, AYUV, B8G8R8A8, B8G8R8X8, R8G8B8A8,
// R10G10B10A2) start with input and output, every other format with none.
void D3D11Cpu_VideoFormatSupportSet(ID3D11Device* device, DXGI_FORMAT format, UINT flags);

// The results of the device's next CreateTexture2D calls, in order: a failure is returned without
// a texture, a success lets that call create as usual. Replaces what was scripted before.
void D3D11Cpu_TextureResultsSet(ID3D11Device* device, const HRESULT* results, UINT count);

// How many textures CreateTexture2D has made on the device so far (tests count the creations of
// code that should reuse its textures).
UINT64 D3D11Cpu_TexturesCreated(ID3D11Device* device);

// While set, CreateTexture2D refuses textures of the format that ask for D3D11_BIND_UNORDERED_ACCESS
// with E_INVALIDARG (before any scripted result is taken).
void D3D11Cpu_UnorderedAccessRefuse(ID3D11Device* device, DXGI_FORMAT format, BOOL refuse);

// A count that changes with every write into the texture's memory: maps for writing and their
// unmaps, updates, copies, clears, draws and video processor output into it, on any device that
// shares it. Generating its mips does not change it. 0 without a texture.
UINT64 D3D11Cpu_TextureWrites(ID3D11Resource* texture);

// Writes into the top-left of level 0 of `target` the rectangle of level 0 of `source` halved
// `halvings` times as mip generation halves a picture: each step the bytewise 2x2 means
// (a + b + c + d + 2) / 4 of the step before, made in one pass over the source. For textures of
// one format of 8-bit channels (not planar) and a rectangle whose sides every step halves exactly;
// E_INVALIDARG otherwise. It counts as a write into the target.
HRESULT D3D11Cpu_TextureHalved(ID3D11Texture2D* source, const RECT* rect, UINT halvings, ID3D11Texture2D* target);
