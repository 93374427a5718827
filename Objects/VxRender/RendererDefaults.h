// The keys the renderer object declares in its property tree with their defaults. The tree is
// also the frame-level renderer's, which copies its root keys to every device module object.
#pragma once
#include "XML/XMLNode.h"

// Declares every key on `root` (the tree's "m-props" node), in declaration order.
void RendererDefaultsDeclare(CoXMLNode* root);
