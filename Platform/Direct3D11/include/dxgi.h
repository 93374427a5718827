// DXGI on the CPU: formats, adapters with their descriptions and LUIDs, the DXGI face of a device
// and the shared handles of resources. Only the members that the system calls are declared.
#pragma once
#include "objbase.h"

#ifndef CORVANE_LUID_DEFINED
#define CORVANE_LUID_DEFINED
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
#endif

enum DXGI_FORMAT : UINT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32A32_TYPELESS = 1,
  DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R16G16B16A16_TYPELESS = 9,
  DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
  DXGI_FORMAT_R16G16B16A16_UNORM = 11,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R10G10B10A2_TYPELESS = 23,
  DXGI_FORMAT_R10G10B10A2_UNORM = 24,
  DXGI_FORMAT_R10G10B10A2_UINT = 25,
  DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
  DXGI_FORMAT_R8G8B8A8_UINT = 30,
  DXGI_FORMAT_R16G16_UNORM = 35,
  DXGI_FORMAT_R32_TYPELESS = 39,
  DXGI_FORMAT_R32_FLOAT = 41,
  DXGI_FORMAT_R32_UINT = 42,
  DXGI_FORMAT_R8G8_TYPELESS = 48,
  DXGI_FORMAT_R8G8_UNORM = 49,
  DXGI_FORMAT_R16_TYPELESS = 53,
  DXGI_FORMAT_R16_FLOAT = 54,
  DXGI_FORMAT_R16_UNORM = 56,
  DXGI_FORMAT_R8_TYPELESS = 60,
  DXGI_FORMAT_R8_UNORM = 61,
  DXGI_FORMAT_R8_UINT = 62,
  DXGI_FORMAT_A8_UNORM = 65,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  DXGI_FORMAT_B8G8R8X8_UNORM = 88,
  DXGI_FORMAT_B8G8R8A8_TYPELESS = 90,
  DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
  DXGI_FORMAT_B8G8R8X8_TYPELESS = 92,
  DXGI_FORMAT_B8G8R8X8_UNORM_SRGB = 93,
  DXGI_FORMAT_AYUV = 100,
  DXGI_FORMAT_NV12 = 103,
  DXGI_FORMAT_P010 = 104,
  DXGI_FORMAT_P016 = 105,
  DXGI_FORMAT_YUY2 = 107,
  DXGI_FORMAT_Y210 = 108,
  DXGI_FORMAT_B4G4R4A4_UNORM = 115,
};

struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};

struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
};

constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001);

struct IDXGIObject : IUnknown {
  STDMETHOD(SetPrivateData)(REFGUID Name, UINT DataSize, const void* pData) PURE;
  STDMETHOD(SetPrivateDataInterface)(REFGUID Name, const IUnknown* pUnknown) PURE;
  STDMETHOD(GetPrivateData)(REFGUID Name, UINT* pDataSize, void* pData) PURE;
  STDMETHOD(GetParent)(REFIID riid, void** ppParent) PURE;
};
CORVANE_INTERFACE_ID(IDXGIObject, "AEC22FB8-76F3-4639-9BE0-28EB43A67A2E");

struct IDXGIDeviceSubObject : IDXGIObject {
  STDMETHOD(GetDevice)(REFIID riid, void** ppDevice) PURE;
};
CORVANE_INTERFACE_ID(IDXGIDeviceSubObject, "3D3E0379-F9DE-4D58-BB6C-18D62992F1A6");

struct IDXGIResource : IDXGIDeviceSubObject {
  STDMETHOD(GetSharedHandle)(HANDLE* pSharedHandle) PURE;
  STDMETHOD(GetUsage)(UINT* pUsage) PURE;
  STDMETHOD(SetEvictionPriority)(UINT EvictionPriority) PURE;
  STDMETHOD(GetEvictionPriority)(UINT* pEvictionPriority) PURE;
};
CORVANE_INTERFACE_ID(IDXGIResource, "035F3AB4-482E-4E50-B41F-8A7F8BD8960B");

// The keyed mutex of a texture made with D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX, one for every
// opening of the shared texture: AcquireSync waits until the mutex is released with that key (S_OK,
// or WAIT_TIMEOUT after the time-out; INFINITE waits without limit) and holds it; ReleaseSync, by the
// opening that holds it, hands it on under the new key. It starts released with key 0.
struct IDXGIKeyedMutex : IDXGIDeviceSubObject {
  STDMETHOD(AcquireSync)(UINT64 Key, DWORD dwMilliseconds) PURE;
  STDMETHOD(ReleaseSync)(UINT64 Key) PURE;
};
CORVANE_INTERFACE_ID(IDXGIKeyedMutex, "9D8E1289-D7B3-465F-8126-250E349AF85D");

struct IDXGIAdapter : IDXGIObject {
  STDMETHOD(EnumOutputs)(UINT Output, IUnknown** ppOutput) PURE;
  STDMETHOD(GetDesc)(DXGI_ADAPTER_DESC* pDesc) PURE;
};
CORVANE_INTERFACE_ID(IDXGIAdapter, "2411E7E1-12AC-4CCF-BD14-9798E8534DC0");

struct IDXGIDevice : IDXGIObject {
  STDMETHOD(GetAdapter)(IDXGIAdapter** pAdapter) PURE;
  STDMETHOD(SetGPUThreadPriority)(INT Priority) PURE;
  STDMETHOD(GetGPUThreadPriority)(INT* pPriority) PURE;
};
CORVANE_INTERFACE_ID(IDXGIDevice, "54EC77FA-1377-44E6-8C32-88FD5F44C84C");
