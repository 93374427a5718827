// Tree operations of the property node class outside the node template.
#include "XML/XMLTree.h"

#include <new>

namespace XMLParse {

bool PropsNodeRemove(CoXMLNode* root, LPCWSTR path) {
  if (!root || root->IsText() || !path || !*path) return false;
  XMLNodePtr found;
  if (!root->NodeGetByPath(found, path, false)) return false;
  XMLHeld<CoXMLNode> node(found);
  if (!node || node.get() == root) return false;
  XMLNodePtr parentPtr;
  if (!node->ParentGet(parentPtr)) return false;
  XMLHeld<CoXMLNode> parent(parentPtr);
  if (!parent || parent->IsText()) return false;
  // Found by identity under the parent's children lock; neighbouring texts are merged there.
  return parent->ChildRemove(node.get());
}

HRESULT XMLCaughtResult() noexcept {
  try {
    throw;
  } catch (HRESULT hr) {
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace XMLParse
