// A playlist item: one inner media object (a file object, a nested playlist or a live source) and
// the container that holds it, with the item's own property tree. What the playlist needs to make
// and attach items; the item's play logic, breaks and persistence build on it.
#pragma once
#include <mutex>

#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "win/sync.h"

// A counted reference behind a slim reader/writer lock: stored by exchange under the exclusive
// lock (the old reference released after it), copied under the shared lock.
template <class I>
class CVxLockedRef {
 public:
  CVxLockedRef() = default;
  CVxLockedRef(const CVxLockedRef&) = delete;
  CVxLockedRef& operator=(const CVxLockedRef&) = delete;
  CComPtr<I> Get() {
    AcquireSRWLockShared(&m_lock);
    CComPtr<I> copy = m_p;
    ReleaseSRWLockShared(&m_lock);
    return copy;
  }
  void Set(I* value) {
    CComPtr<I> old;
    AcquireSRWLockExclusive(&m_lock);
    old.Attach(m_p.Detach());
    m_p = value;
    ReleaseSRWLockExclusive(&m_lock);
  }
  I* Raw() const { return m_p.p; }  // compared as a pointer only

 private:
  SRWLOCK m_lock = SRWLOCK_INIT;
  CComPtr<I> m_p;
};

class CCoVxItem : public CRefCounted<CCoVxItem, IUnknown> {
 public:
  // A new item with one reference (the caller's): its property tree, empty slots, mixer flag false.
  static HRESULT CreateInstance(CCoVxItem** out);
  // A new item attached to `inner` and `container` (both may be null). E_POINTER without `out`.
  static HRESULT CreateItem_I(IUnknown* inner, IUnknown* container, CCoVxItem** out);

  // Attaches the item to its inner object and container and gives its tree the settings every item
  // carries (those of a mixer item when the mixer flag is set). Always S_OK.
  HRESULT SetOwner_I(IUnknown* inner, IUnknown* container);

  XMLNodePtr Props() const { return m_props; }
  CComPtr<IVxObject> Inner() { return m_inner.Get(); }
  CComPtr<IVxContainer_I> Container() { return m_container.Get(); }
  bool IsContainerItem() const { return m_bContainerItem; }
  bool IsMixer() const { return m_bMixer; }
  void MixerSet(bool mixer) { m_bMixer = mixer; }
  INT PluginsState() const { return m_nPluginsState; }

  // Recomputes the item's in point, end point and play time (100 ns) from its inner object and its
  // own settings, on whole frames of the container's output when the container has a rate. With
  // `position` the inner object's position becomes the item's play position; with `refresh` the
  // in and out points of a live item (or one without IVxFile) are read from the item's "in" and
  // "out". Returns the play time; an item without inner object keeps the one it has.
  LONGLONG UpdatePlayTime(bool position, bool refresh);

  // The results of the last UpdatePlayTime (100 ns; the inner frame rate in frames per second).
  struct PlayTimes {
    LONGLONG rtIn = 0;
    LONGLONG rtEnd = 0;
    LONGLONG rtPlayTime = 0;
    LONGLONG rtPlayPos = 0;
    LONGLONG rtElapsed = 0;
    bool bLive = false;
    bool bPlayWhileRec = false;
    double dblInnerRate = 0;
  };
  PlayTimes TimesGet();

 protected:
  CCoVxItem();
  ~CCoVxItem();
  friend class CRefCounted<CCoVxItem, IUnknown>;
  void FinalRelease() { delete this; }

 private:
  void OrdinarySettings();
  void MixerSettings();
  // In, out and duration (seconds) as the item reports them: the inner object's for a file that is
  // not live, else the item's "in", "out" and "duration" (the inner "file::duration", else 3600).
  HRESULT InOutGet_I(IVxObject* inner, double& in, double& out, double& duration);
  // The container's output frame duration (100 ns), 0 without container or rate.
  double ContainerFrameDuration();

  XMLNodePtr m_props;
  CVxLockedRef<IVxObject> m_inner;
  CVxLockedRef<IVxContainer_I> m_container;
  bool m_bContainerItem = false;
  bool m_bMixer = false;
  INT m_nPluginsState = 0;
  std::recursive_mutex m_lockTiming;  // held for a whole UpdatePlayTime
  PlayTimes m_times;
};
