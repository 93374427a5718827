// Built-in pictures of a module: resources of type "CUSTOM", each a complete Windows bitmap file
// (colour bars, the no-video picture).
#pragma once
#include "objbase.h"
#include "win/bitmap.h"

// Loads the CUSTOM resource `id` of `module` (null: the program's main module) into `header` and a
// block of biSizeImage bytes from CoTaskMemAlloc in `pixels`, which the caller frees with
// CoTaskMemFree. E_INVALIDARG for a null header, E_POINTER for a null `pixels`, the Win32 error of
// the lookup as HRESULT (E_FAIL when none is set), E_FAIL for a block that is not such a bitmap,
// E_OUTOFMEMORY.
//
// The modules built here carry no resource section: a module enters its resource blocks with
// CustomResourceTableSet. A module without a table answers
// HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND), an id its table lacks
// HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND).
HRESULT ResourceLoadCustom(HMODULE module, WORD id, BITMAPINFOHEADER* header, LPVOID* pixels);

// One resource of a module: its id, its bytes, which live as long as the module, and its type
// (null for "CUSTOM"; the attribute schemes are "XML").
struct CustomResourceBlock {
  WORD id;
  const void* data;
  DWORD size;
  LPCWSTR type = nullptr;
};
// Enters one part's table of resources of `module`: several parts of a module enter tables of
// their own, and entering a table again replaces only that one. The table must live as long as
// the module. A null or empty table removes every table of the module.
void CustomResourceTableSet(HMODULE module, const CustomResourceBlock* blocks, size_t count);

// The bytes of the resource `id` of `type` ("CUSTOM", "XML"; case ignored) in the module's tables
// (null module: the program's). S_OK, or HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND) when
// the module has no resource of the type, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND) when
// it lacks the id; E_POINTER for a null output.
HRESULT ResourceBytesGet(HMODULE module, LPCWSTR type, WORD id, const void** data, DWORD* size);

// The bitmap of one resource block of `size` bytes, checked as ResourceLoadCustom checks it: "BM",
// a pixel offset past the headers and before the file's size field, an info header of at least
// 40 bytes that DibHeaderCheck accepts, and pixels that lie within both the file size and the
// block. S_OK, E_FAIL or E_OUTOFMEMORY; `header` and `pixels` are cleared first.
HRESULT CustomBitmapFromBlock(const void* block, DWORD size, BITMAPINFOHEADER* header, LPVOID* pixels);
