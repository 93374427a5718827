// Playback control of the file object: in and out points, position, start, pause, stop, rate,
// state, single frames, and their timecode forms.
#include "CoVxFile.h"

STDMETHODIMP CCoVxFile::FileInOutSet(DOUBLE, DOUBLE) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FileInOutGet(DOUBLE*, DOUBLE*, DOUBLE*) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FilePosSet(DOUBLE, DOUBLE) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FilePosGet(DOUBLE*) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FilePlayStart() { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FilePlayPause(DOUBLE) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FilePlayStop(DOUBLE) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FileStateGet(eVxState*, DOUBLE*) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FileRateSet(DOUBLE) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FileRateGet(DOUBLE*) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FileFrameGet(DOUBLE, DOUBLE, IVxFrame**) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FileInOutSetTC(VX_TIMECODE, VX_TIMECODE) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FileInOutGetTC(VX_TIMECODE*, VX_TIMECODE*, LONG*) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FilePosSetTC(VX_TIMECODE) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FilePosGetTC(VX_TIMECODE*) { return E_NOTIMPL; }
STDMETHODIMP CCoVxFile::FileFrameGetByTC(VX_TIMECODE, IVxFrame**) { return E_NOTIMPL; }
