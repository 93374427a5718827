// The frame factory's GPU texture allocator: textures of the factory's Direct3D 11 device (or of
// the device a caller names) with a cache of returned textures, published as the named objects
// "allocator.gpu" (IQvAllocatorTexture, IQvAllocatorDX11Device) and "d3d11device".
#pragma once
#include "TypeLib/Quorvel.h"

// Makes the factory's device and allocator and stores both in the factory's side data.
void QvGpuAllocatorPublish(IQvSideData* side);
