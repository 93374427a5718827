// The audio endpoint API: the device enumerator, endpoint collections and endpoints. On this
// platform the endpoints are the PCM devices of ALSA and the built-in endpoints listed by the
// settings (see corvane/audioendpoints.h); CoCreateInstance makes the enumerator.
#pragma once
#include "com/activation.h"
#include "functiondiscoverykeys_devpkey.h"
#include "propsys.h"

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2, EDataFlow_enum_count = 3 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2, ERole_enum_count = 3 };

#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
#define DEVICE_STATEMASK_ALL 0x0000000F

struct IMMNotificationClient;

struct IMMDevice : IUnknown {
  STDMETHOD(Activate)(REFIID iid, DWORD dwClsCtx, PROPVARIANT* pActivationParams, void** ppInterface) PURE;
  STDMETHOD(OpenPropertyStore)(DWORD stgmAccess, IPropertyStore** ppProperties) PURE;
  STDMETHOD(GetId)(LPWSTR* ppstrId) PURE;  // task memory
  STDMETHOD(GetState)(DWORD* pdwState) PURE;
};
CORVANE_INTERFACE_ID(IMMDevice, "D666063F-1587-4E43-81F1-B948E807363F");

struct IMMDeviceCollection : IUnknown {
  STDMETHOD(GetCount)(UINT* pcDevices) PURE;
  STDMETHOD(Item)(UINT nDevice, IMMDevice** ppDevice) PURE;
};
CORVANE_INTERFACE_ID(IMMDeviceCollection, "0BD7A1BE-7A1A-44DB-8397-CC5392387B5E");

struct IMMEndpoint : IUnknown {
  STDMETHOD(GetDataFlow)(EDataFlow* pDataFlow) PURE;
};
CORVANE_INTERFACE_ID(IMMEndpoint, "1BE09788-6894-4089-8586-9A2A6C265AC5");

struct IMMDeviceEnumerator : IUnknown {
  STDMETHOD(EnumAudioEndpoints)(EDataFlow dataFlow, DWORD dwStateMask, IMMDeviceCollection** ppDevices) PURE;
  // E_NOTFOUND (0x80070490) when the flow has no active endpoint.
  STDMETHOD(GetDefaultAudioEndpoint)(EDataFlow dataFlow, ERole role, IMMDevice** ppEndpoint) PURE;
  STDMETHOD(GetDevice)(LPCWSTR pwstrId, IMMDevice** ppDevice) PURE;
  // Endpoint change notifications are not delivered here: both answer E_NOTIMPL.
  STDMETHOD(RegisterEndpointNotificationCallback)(IMMNotificationClient* pClient) PURE;
  STDMETHOD(UnregisterEndpointNotificationCallback)(IMMNotificationClient* pClient) PURE;
};
CORVANE_INTERFACE_ID(IMMDeviceEnumerator, "A95664D2-9614-4F35-A746-DE8DB63617E6");
CORVANE_CLASS_ID(MMDeviceEnumerator, "BCDE0395-E52F-467C-8E3D-C4579291692E");

#ifndef E_NOTFOUND
#define E_NOTFOUND static_cast<HRESULT>(0x80070490)
#endif
