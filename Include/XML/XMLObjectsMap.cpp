// The named object values of a property node.
#include <utility>

#include "XML/XMLNode.h"

namespace XMLParse {

ObjectsMap::~ObjectsMap() { ObjectsDrop(); }

void ObjectsMap::ObjectsDrop() {
  if (m_mapObjects.GetSize() == 0 && m_mapObjects.m_nAllocSize == 0 && m_mapObjects.m_mapIndex.empty()) return;
  ObjectValRemove(nullptr);
}

bool ObjectsMap::ObjectSet(LPCWSTR name, ObjectBase* object) {
  if (!name) return false;
  CAutoObj<ObjectBase> value(object);
  CAutoObj<ObjectBase> old;  // released after the lock
  CRWSynchroLock lock(m_lockObjects, true);
  const int position = m_mapObjects.FindIndex(name);
  if (position < 0) return m_mapObjects.Add(name, value) != FALSE;
  old = m_mapObjects.GetValueAt(position);
  if (old.IsEqualObject(value)) return false;
  m_mapObjects.GetValueAt(position).Set(object);
  return true;
}

bool ObjectsMap::ObjectValRemove(LPCWSTR name) {
  // The values leave the table under the lock and are released after it: a value may be a node
  // tree whose destruction takes locks of its own. Emptying the whole table allocates nothing.
  CAutoObj<ObjectBase> one;
  CStrHashMap<CAutoObj<ObjectBase>> all;
  CRWSynchroLock lock(m_lockObjects, true);
  if (name) {
    const int position = m_mapObjects.FindIndex(name);
    if (position < 0) return false;
    one = m_mapObjects.GetValueAt(position);
    m_mapObjects.RemoveAt(position);  // the index is rebuilt behind it
  } else {
    all.SwapContents(m_mapObjects);
  }
  lock.Unlock();
  return true;
}

int ObjectsMap::ObjectCount() {
  CRWSynchroLock lock(m_lockObjects, false);
  return m_mapObjects.GetSize();
}

}  // namespace XMLParse
