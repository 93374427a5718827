// Property key routing of a playlist item. The item's two redirect hooks (InnerPropsRedirect for a
// frame-level IQvProps target, InnerVxPropsRedirect for an object-level IVxProps target) decide
// whether a key is served by the item's inner object (the file or live object that plays it), by
// the frame factory's runtime-wide properties, or by the item's own tree. The hooks take the inner
// object under their lock (with a reference) and call ItemPropsRedirect, which holds no lock.
#pragma once
#include "Devices/VxPropsImpl.h"

// Whether `key` belongs to the inner object for the access kind (eVxPropsAccess): the fixed keys
// ("loop", "maintain_ar", ...) always; the bare names "device", "object", "file", "cs", "stat" and
// "audio" (not "audio" on a mixer item) for every access but a plain get; the prefixes "device::",
// "object::", "file::", "audio::", "cs::" and "stat::" always. Case is ignored.
bool ItemKeyIsInner(LPCWSTR key, INT access, bool mixerItem);

// The runtime key for the access kind: "runtime::x" gives x, "runtime" alone the runtime's root
// (null) except for a plain get, which keeps it with the item. False for any other key.
bool ItemKeyRuntime(LPCWSTR key, INT access, CComBSTR& runtimeKey);
bool ItemKeyRuntime(LPCWSTR key, INT access);

// One redirect hook. `inner`: the item's inner object (may be null); `factory`: the object whose
// IQvProps holds the runtime properties (the frame factory; may be null); `frameLevel`: the target
// interface is IQvProps, else IVxProps. S_OK (or the query's success) with target.m_pProps set when
// the key is routed (the inner object gets the key unchanged; the runtime gets target's key);
// S_FALSE when the key stays with the item, also when target already holds an interface.
HRESULT ItemPropsRedirectFrom(IUnknown* inner, IUnknown* factory, bool mixerItem, BSTR key, INT access,
                              bool frameLevel, CVxPropsTarget& target);
// The same with the process-wide frame factory, asked for only for a runtime key.
HRESULT ItemPropsRedirect(IUnknown* inner, bool mixerItem, BSTR key, INT access, bool frameLevel,
                          CVxPropsTarget& target);

// The property interface of `object` as a redirect target: IQvProps with `frameLevel`, else
// IVxProps. Its query's result, S_OK only with an interface in target.m_pProps.
HRESULT PropsTargetQuery(IUnknown* object, bool frameLevel, CVxPropsTarget& target);
