// Tree operations of the property node class that stand outside the node template, and the
// small helpers shared by the node's interface implementations.
#pragma once
#include "XML/XMLNode.h"

namespace XMLParse {

// Takes the node that `path` names below `root` (never creating anything) out of its parent's
// child table. The node keeps its attributes and children and lives on while it is referenced.
// False for a null root, a text root, a null or empty path, a path that names no node or the
// root itself, or a node without a (non-text) parent that lists it.
bool PropsNodeRemove(CoXMLNode* root, LPCWSTR path);

// The result of the exception being handled, for the interface methods, which never let one
// through: a thrown HRESULT as it is, an allocation failure as E_OUTOFMEMORY, anything else as
// E_UNEXPECTED. Call only inside a catch block.
HRESULT XMLCaughtResult() noexcept;

// Windows errors 1168 (not found) and 1413 (invalid index) as HRESULTs.
inline constexpr HRESULT kXMLHrNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
inline constexpr HRESULT kXMLHrBadIndex = HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);

// A counted reference taken out of a node pointer, released on every way out.
template <class T>
class XMLHeld {
 public:
  explicit XMLHeld(const CAutoObj<T>& ptr) : m_p(ptr.Get()) {}
  explicit XMLHeld(T* object) : m_p(object) {
    if (m_p) m_p->AddRef();
  }
  ~XMLHeld() {
    if (m_p) m_p->Release();
  }
  XMLHeld(const XMLHeld&) = delete;
  XMLHeld& operator=(const XMLHeld&) = delete;
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p;
};

}  // namespace XMLParse
