// A base for fake playback interfaces in tests: every IVxFile method answers E_NOTIMPL, so that a
// fake overrides only what its test looks at. IUnknown is left to the fake, most often
// CRefCounted<Fake, ..., FakeVxFile> (com/refcounted.h), which then answers IVxFile.
#pragma once
#include "TypeLib/TESSALYLib.h"

namespace corvane::test {

struct FakeVxFile : IVxFile {
  using Interface = IVxFile;  // what a reference-counting base answers for it

  STDMETHOD(FileNameSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(FileNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGet)(DOUBLE*, DOUBLE*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStart)() override { return E_NOTIMPL; }
  STDMETHOD(FilePlayPause)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStop)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileStateGet)(eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileRateSet)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileRateGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGet)(DOUBLE, DOUBLE, IVxFrame**) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE, VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE*, VX_TIMECODE*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE, IVxFrame**) override { return E_NOTIMPL; }
};

}  // namespace corvane::test
