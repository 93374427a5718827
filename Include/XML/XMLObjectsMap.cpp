// The named object values of a property node.
#include <new>
#include <utility>
#include <vector>

#include "XML/XMLNode.h"

namespace XMLParse {

ObjectsMap::~ObjectsMap() { ObjectsDrop(); }

ObjectsMap::Objects& ObjectsMap::ObjectsHeld() {
  if (Objects* objects = ObjectsPeek()) return *objects;
  auto* made = new (std::nothrow) Objects;
  if (!made) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  // Two threads may make one each: the first stored wins, the other goes.
  Objects* expected = nullptr;
  if (m_pObjects.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return *made;
  delete made;
  return *expected;
}

void ObjectsMap::ObjectsFree() {
  Objects* objects = m_pObjects.load(std::memory_order_acquire);
  m_pObjects.store(nullptr, std::memory_order_relaxed);
  // The values go before the record: a value's destruction may look at the (now empty) table.
  CStrHashMap<CAutoObj<ObjectBase>> all;
  all.SwapContents(objects->map);
  all.RemoveAll();
  delete objects;
}

bool ObjectsMap::ObjectSet(LPCWSTR name, ObjectBase* object) {
  if (!name) return false;
  CAutoObj<ObjectBase> value(object);
  CAutoObj<ObjectBase> old;  // released after the lock
  Objects& objects = ObjectsHeld();
  CRWSynchroLock lock(objects.lock, true);
  const int position = objects.map.FindIndex(name);
  if (position < 0) return objects.map.Add(name, value) != FALSE;
  old = objects.map.GetValueAt(position);
  if (old.IsEqualObject(value)) return false;
  objects.map.GetValueAt(position).Set(object);
  return true;
}

bool ObjectsMap::ObjectValRemove(LPCWSTR name) {
  // The values leave the table under the lock and are released after it: a value may be a node
  // tree whose destruction takes locks of its own. Emptying the whole table allocates nothing.
  Objects* objects = ObjectsPeek();
  if (!objects) return name == nullptr;
  CAutoObj<ObjectBase> one;
  CStrHashMap<CAutoObj<ObjectBase>> all;
  CRWSynchroLock lock(objects->lock, true);
  if (name) {
    const int position = objects->map.FindIndex(name);
    if (position < 0) return false;
    one = objects->map.GetValueAt(position);
    objects->map.RemoveAt(position);  // the index is rebuilt behind it
  } else {
    all.SwapContents(objects->map);
  }
  lock.Unlock();
  return true;
}

bool ObjectsMap::ObjectGet(LPCWSTR name, CAutoObj<ObjectBase>& out) {
  out.Release();
  Objects* objects = ObjectsPeek();
  if (!name || !objects) return false;
  CRWSynchroLock lock(objects->lock, false);
  const int position = objects->map.FindIndex(name);
  if (position < 0) return false;
  out = objects->map.GetValueAt(position);
  return !out.IsEmpty();
}

void ObjectsMap::ObjectValRemoveExcept(const LPCWSTR* keep) {
  Objects* objects = ObjectsPeek();
  if (!objects) return;
  std::vector<CAutoObj<ObjectBase>> removed;  // released after the lock
  CRWSynchroLock lock(objects->lock, true);
  for (int i = objects->map.GetSize() - 1; i >= 0; --i) {
    if (keep && StrListFindI(keep, objects->map.GetKeyAt(i).m_str, nullptr)) continue;
    removed.push_back(objects->map.GetValueAt(i));
    objects->map.RemoveAt(i);
  }
  lock.Unlock();
}

int ObjectsMap::ObjectCount() {
  Objects* objects = ObjectsPeek();
  if (!objects) return 0;
  CRWSynchroLock lock(objects->lock, false);
  return objects->map.GetSize();
}

}  // namespace XMLParse
