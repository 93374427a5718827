// How the objects a container holds refer back to it without keeping it alive. A playlist holds
// its items and an item its breaks; a counted reference back from each would keep both alive for
// ever. Such an owner hands out one link instead: the link refers to the owner uncounted and gives
// out a counted reference only while the owner still has one of its own, so an owner whose last
// outside reference went is never revived; the owner clears the link when it goes, after which the
// link answers as an absent owner.
#pragma once
#include <mutex>

#include "TypeLib/Internal.h"
#include "atlcom.h"
#include "win/sync.h"

// An owner whose objects hold it through its link (found from the container they are given).
class CVxWeakOwner {
 public:
  // The owner's link, made on first use (no reference added for the caller).
  IVxContainer_I* OwnerLinkGet_I();

 protected:
  // `root` counts the owner's references; `owner` is its container face.
  CVxWeakOwner(CComObjectRootBase* root, IVxContainer_I* owner) : m_pRoot(root), m_pOwner(owner) {}
  virtual ~CVxWeakOwner();
  CVxWeakOwner(const CVxWeakOwner&) = delete;
  CVxWeakOwner& operator=(const CVxWeakOwner&) = delete;
  // From the owner's FinalRelease: the link lets go of the owner.
  void OwnerLinkClear_I();

 private:
  CComObjectRootBase* m_pRoot;
  IVxContainer_I* m_pOwner;
  std::once_flag m_once;
  CComPtr<IVxContainer_I> m_pLink;
};

// What a held object keeps of its container: the container's link when it is a weak owner, else
// the container's own IVxContainer_I (counted); null without one.
CComPtr<IVxContainer_I> OwnerLinkFor(IUnknown* container);

// An owner as its held object keeps it: a link or a plain container, behind a slim
// reader/writer lock. Get answers the owner itself (counted) while it lives.
class CVxOwnerRef {
 public:
  CVxOwnerRef() = default;
  CVxOwnerRef(const CVxOwnerRef&) = delete;
  CVxOwnerRef& operator=(const CVxOwnerRef&) = delete;
  // The owner, or null when there is none or a linked owner has gone.
  CComPtr<IVxContainer_I> Get();
  // What the holder hands on as its container (the link itself for a weak owner).
  CComPtr<IVxContainer_I> Held();
  // Keeps `container` as the owner (through its link when it offers one); null lets go.
  void Set(IUnknown* container);
  // The container last given, compared as a pointer only.
  IUnknown* Raw() const { return m_pGiven; }

 private:
  SRWLOCK m_lock = SRWLOCK_INIT;
  CComPtr<IVxContainer_I> m_p;
  bool m_bLink = false;
  IUnknown* m_pGiven = nullptr;
};
