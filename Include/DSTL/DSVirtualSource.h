// Registrations of virtual capture devices: entries in the current user's DirectShow device lists
// ("Software\Classes\CLSID\{category}\Instance\<name>"), each naming a source filter and carrying
// the settings that filter reads to find and connect to its object. Written to both registry
// views. Each entry records the process that made it ("ZR_PID"), so that entries of processes
// that are gone can be purged.
#pragma once
#include <string>

#include "XML/XMLNode.h"
#include "dshow.h"
#include "objbase.h"

// The transport source filter the registrations name (outside this system).
CORVANE_GUID(CLSID_VxTransportSource, "5902F643-CCFF-4EE5-8440-82D903492749");

// Registry views: the 32-bit view, the 64-bit view, both (any negative value); 0 is the default view.
inline constexpr INT kVxRegView32 = 1;
inline constexpr INT kVxRegView64 = 2;
inline constexpr INT kVxRegViewBoth = -1;

// The key name of a device name: '"', '\'', '*', '/', ':', '<', '>', '?', '\\' and '|' become '_'.
std::u16string VirtualSourceKeyName(LPCWSTR name);
// Creates or updates the entry `name` of `category`: "CLSID" (the filter class as text),
// "FilterData" (104 bytes: one output pin of the category's media type), "FriendlyName",
// "ZR_PID" (this process) and one text value per attribute of `settings`. E_INVALIDARG for an
// empty name; the system error of a failed key or of one of the four fixed values (a setting that
// cannot be written is left out).
HRESULT ObjectVirtualSource_Register(LPCWSTR name, REFCLSID category, REFCLSID filter, CoXMLNode* settings,
                                INT view = kVxRegViewBoth);
// Removes the entry `name` from the audio (1) or video (0) category. The name is taken as it is: an
// entry whose key name the registration sanitised is not found (and is left to the clean-up of its
// process). E_INVALIDARG for an empty name; the system error when the key cannot be deleted.
HRESULT ObjectVirtualSource_Unregister(LPCWSTR name, INT audio, INT view = kVxRegViewBoth);
// The text value `setting` of the entry of the device named `name` (its sanitised key) in the audio
// (1) or video (0) category; empty when there is none.
std::u16string ObjectVirtualSource_SettingGet(LPCWSTR name, INT audio, LPCWSTR setting);
// Whether the entry `name` (as it is, not sanitised) opens for reading and writing (current user).
bool ObjectVirtualSource_IsRegistered(LPCWSTR name, INT audio);
// Walks the entries of the category (1 audio, 0 video, -1 both: video first): an entry whose
// "ZR_PID" process no longer runs is deleted; an entry of a running process is deleted when the
// process matches `pid` (0: any) and, with `test`, its filter bound by its "@device:sw:" moniker
// cannot be added to a probe graph (a busy device, 0x800710D2, and a filter class not registered
// here keep it). Returns 0.
HRESULT ObjectVirtualSource_Cleanup(INT category, DWORD pid, bool test, INT view = kVxRegViewBoth);
