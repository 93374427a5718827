// The streams' description that the mixer and the composer share: each input an element named by
// its kind ("file", "playlist", "live") under "mixer_streams" (the mixer's background under
// "background") with "stream_id" and one "ref_id" per input object, so that inputs sharing an
// object share it again when read back.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "Base/VxLog.h"
#include "Classes/VxBreaksImpl.h"
#include "Classes/VxSceneImpl2.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

namespace VxStreamXML {

// A new child `name` appended under `parent`, holding the element of `xml` when given (its name
// then is the text's). Throws E_OUTOFMEMORY.
VxScenes::ElementPtr ChildAppend(VxScenes::CoElement* parent, LPCWSTR name, LPCWSTR xml = nullptr);
// The item's description as XML text (its element named by the input's kind).
CComBSTR ItemXml(IUnknown* item);

// Writes the background (when there is one) and the entries (`id`, `item`) of a stream table into
// `document`. S_FALSE without entries (nothing of the streams written), S_OK otherwise.
template <class TItem, class TEntry>
HRESULT StreamsSave(VxScenes::CoElement* document, const TItem& background, const std::vector<TEntry>& entries) {
  if (!document) return E_INVALIDARG;
  try {
    std::map<IUnknown*, INT> refs;  // one number per input object in the whole document
    const auto write = [&](VxScenes::CoElement* parent, const TItem& item) {
      const VxScenes::ElementPtr input = ChildAppend(parent, u"item", ItemXml(item.Peek()->GetUnknown()));
      const CComPtr<IVxObject> inner = item.Peek()->Inner();
      const auto [at, added] = refs.emplace(inner.p, static_cast<INT>(refs.size()) + 1);
      input.Peek()->AttrIntSet(u"ref_id", at->second, true);
      return input;
    };
    if (!background.IsEmpty()) write(ChildAppend(document, u"background").Peek(), background);
    if (entries.empty()) return S_FALSE;
    const VxScenes::ElementPtr streams = ChildAppend(document, u"mixer_streams");
    for (const TEntry& entry : entries)
      write(streams.Peek(), entry.item).Peek()->AttrStringSet(u"stream_id", entry.id.c_str(), true);
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  }
}

// The object of an input element's kind (a file object of TFile made with `fileMode`); E_FAIL for
// another name.
template <class TFile>
HRESULT ObjectByKind(LPCWSTR kind, INT fileMode, CComPtr<IVxObject>& object) {
  if (!kind) return E_FAIL;
  if (_wcsicmp(kind, u"file") == 0) return TFile::CreateInternal_I(&object.p, fileMode);
  if (_wcsicmp(kind, u"playlist") == 0) return VxBreaks::ObjectCreate(CLSID_VxPlaylist, &object.p);
  if (_wcsicmp(kind, u"live") == 0) return VxBreaks::ObjectCreate(CLSID_VxLive, &object.p);
  return E_FAIL;
}

// Reads every input element of `streams` in order. Elements of one "ref_id" share the object the
// first of them made (those without one only with `shareUnnumbered`); `make`(object, element, load, item) makes and starts the item (`load`: the
// element is loaded into it, false for a shared object already loaded); `add`(id, item) puts it
// in the table, false when the id is taken (the item is then closed by `close`(item)). An element
// that cannot be made or loaded is skipped with a warning of `engine` (the class in log lines).
template <class TItem, class TFile, class Make, class Add, class Close>
void StreamsLoad(VxScenes::CoElement* streams, INT fileMode, bool shareUnnumbered, LPCWSTR engine, Make&& make,
                 Add&& add, Close&& close) {
  std::map<UINT, CComPtr<IVxObject>> shared;
  for (int i = 0; i < streams->ChildCount(); ++i) {
    VxScenes::ElementPtr element;
    if (!streams->ChildAt(i, element) || element.IsEmpty()) continue;
    CComBSTR kind, id;
    element.Peek()->NameGet(kind);
    if (!kind.Length()) continue;  // text between the elements
    element.Peek()->ElementStringGet(u"stream_id", id);
    const LPCWSTR name = id.m_str ? id.m_str : u"";
    const UINT ref = static_cast<UINT>(element.Peek()->ElementDoubleGet(u"ref_id", 0));
    const auto skip = [&](LPCWSTR why) {
      VX_TRACE_AT("VxStreamXML.h", eVxLL_Warning, "Mixer_LoadXML",
                  u"WARNING !!! %ws::Mixer_LoadXML() - stream_id:%ws %ws SKIPPED (%ws)\n", engine, name, kind.m_str, why);
    };
    CComPtr<IVxObject> object;
    const bool shares = ref != 0 || shareUnnumbered;
    const bool reused = shares && shared.count(ref) != 0;
    if (reused) {
      object = shared[ref];
      VX_TRACE_AT("VxStreamXML.h", eVxLL_Info, "Mixer_LoadXML",
                  u"%ws::Mixer_LoadXML() stream_id:%ws - USE REF_ID:#%08X\n", engine, name, ref);
    } else {
      VX_TRACE_AT("VxStreamXML.h", eVxLL_Info, "Mixer_LoadXML",
                  u"%ws::Mixer_LoadXML() - stream_id:%ws Create Object:%ws REF_ID:#%08X\n", engine, name, kind.m_str, ref);
      if (FAILED(ObjectByKind<TFile>(kind, fileMode, object)) || !object) {
        skip(u"no object of this kind");
        continue;
      }
      if (shares) shared[ref] = object;
    }
    TItem item;
    if (FAILED(make(object.p, element, !reused, item))) {
      skip(u"not loaded or not started");
      continue;
    }
    if (!add(std::u16string(name), item)) {
      skip(u"stream id taken");
      close(item);
    }
  }
}

}  // namespace VxStreamXML
