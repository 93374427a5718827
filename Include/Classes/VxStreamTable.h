// What the stream tables of the mixer and the composer share: the generated stream ids, the
// playlist test of a path with each engine's file extensions, the range a removal by index covers,
// the place a reorder moves an entry to, and the input object a path makes (a live source, a
// playlist holding the path, or a file object of the engine's file class).
#pragma once
#include <string>

#include "Base/VxAutoObj.h"
#include "Classes/VxBreaksImpl.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "atlbase.h"

namespace VxStreamTable {

inline constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);  // ERROR_INVALID_INDEX
inline constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);         // ERROR_EMPTY
inline constexpr HRESULT kFileInvalid = static_cast<HRESULT>(0x800703EE);   // ERROR_FILE_INVALID

// The generated stream id with the counter `n`: "stream-000".
std::u16string DefaultId(int n);

// A playlist description: text holding both "<" and ">", or an existing file (not a folder) of at
// most 1 GiB whose name ends with one of the null-terminated `extensions` (any case).
bool IsPlaylist(LPCWSTR path, const LPCWSTR* extensions);

// The entries a removal of `index` (negative: from the end) and `extra` more (negative: before it)
// covers in a table of `count`: [*low, *high], clamped to the table. kEmpty for an empty table,
// kInvalidIndex for |index| >= count.
HRESULT RemovalRange(LONG index, LONG extra, LONG count, LONG* low, LONG* high);

// Where an entry at `from` moved by `shift` lands in a table of `count`: within 0 .. count - 1.
LONG ReorderTarget(LONG from, LONG shift, LONG count);

// Stores `stream` as the item's "mix_stream" (a replacement item continues in its stream).
template <class TStream, class TItem>
void ItemStreamSet(const TItem& item, const CAutoObj<TStream>& stream) {
  CAutoObj<ObjectBase> value(new ObjectVal<CAutoObj<TStream>>(stream));
  item.Peek()->ObjectSet(u"mix_stream", value.Peek());
}

// The engine's input stream that an item keeps as its value "mix_stream": found, or made when
// `create` and missing. None for an empty item.
template <class TStream, class TItem>
CAutoObj<TStream> ItemStream(const TItem& item, bool create) {
  CAutoObj<TStream> stream;
  if (item.IsEmpty()) return stream;
  if (item.Peek()->ObjectValGet(u"mix_stream", stream) || !create) return stream;
  stream = CAutoObj<TStream>(new TStream);
  ItemStreamSet(item, stream);
  return stream;
}
// The input object of a path: with "live" in `params` the live object named by the path; with
// "playlist", or a path that `isPlaylist` takes, a playlist holding the path (kFileInvalid when
// that leaves it empty); else a file object of TFile (made with `fileMode`) on the path with
// `fileParams`. `prepare` (may be null) sees a made playlist or file object before its path is
// given.
template <class TFile, class Prepare>
HRESULT InputObjectMake(LPCWSTR path, const XMLNodePtr& params, LPCWSTR fileParams, INT fileMode,
                        bool (*isPlaylist)(LPCWSTR), Prepare&& prepare, CComPtr<IVxObject>& made) {
  LPCWSTR shown = path ? path : u"";
  if (XMLParse::PropsBoolGet(params, u"live", 0)) {
    const HRESULT hr = VxBreaks::ObjectCreate(CLSID_VxLive, &made.p);
    if (SUCCEEDED(hr)) made->ObjectNameSet(CComBSTR(shown));
    return hr;
  }
  if (XMLParse::PropsBoolGet(params, u"playlist", 0) || isPlaylist(path)) {
    HRESULT hr = VxBreaks::ObjectCreate(CLSID_VxPlaylist, &made.p);
    if (FAILED(hr)) return hr;
    CComQIPtr<IVxPlaylist> list(made);
    if (!list) return E_UNEXPECTED;
    prepare(made.p);
    if (!*shown) return hr;
    hr = list->PlaylistAdd(nullptr, CComBSTR(shown), nullptr, nullptr, nullptr);
    LONG count = 0;
    if (SUCCEEDED(hr)) hr = list->PlaylistGetCount(&count, nullptr);
    if (SUCCEEDED(hr) && count == 0) hr = kFileInvalid;
    return hr;
  }
  HRESULT hr = TFile::CreateInternal_I(&made.p, fileMode);
  if (FAILED(hr)) return hr;
  CComQIPtr<IVxFile> file(made);
  if (!file) return E_UNEXPECTED;
  prepare(made.p);
  return file->FileNameSet(CComBSTR(shown), CComBSTR(fileParams));
}

}  // namespace VxStreamTable
