// Virtual capture sources of a media object: ObjectVirtualSourceCreate registers the object's
// output as an audio and a video capture device of the current user (DSTL/DSVirtualSource.h) or
// removes them; the names registered are kept in the object's properties "virtual_audio" and
// "virtual_video".
#pragma once
#include "XML/XMLNode.h"
#include "objbase.h"

// The create (`create` not 0) or remove call on the object's property tree `props`, for the
// object named `objectName` (the caller holds the object's name lock). Always S_OK.
HRESULT VirtualSourceCreateRun(const XMLNodePtr& props, LPCWSTR objectName, LONG create, LPCWSTR name,
                               LPCWSTR param);
// The default VirtualSourcesUpdate: removes the devices named by "virtual_audio" and
// "virtual_video" and those two properties.
void VirtualSourcesRemoveNamed(const XMLNodePtr& props);
