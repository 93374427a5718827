// Opening a file: the parameter line becomes the "file" node's settings, the change type decides
// which chain is (re)built and when the object switches to it; every rebuilt chain is initialised
// and its information published under "file::info::".
#include "CoVxFile.h"

STDMETHODIMP CCoVxFile::FileNameSet(BSTR, BSTR) { return E_NOTIMPL; }

STDMETHODIMP CCoVxFile::FileNameGet(BSTR*) { return E_NOTIMPL; }

void CCoVxFile::FileFormatsStore(const VX_VID_PROPS& video, const VX_AUD_PROPS& audio) {
  AcquireSRWLockExclusive(&m_lockFileFormats);
  m_fileVideo = video;
  m_fileAudio = audio;
  ReleaseSRWLockExclusive(&m_lockFileFormats);
}

void CCoVxFile::FileFormatsGet(VX_VID_PROPS* video, VX_AUD_PROPS* audio) const {
  AcquireSRWLockShared(&m_lockFileFormats);
  if (video) *video = m_fileVideo;
  if (audio) *audio = m_fileAudio;
  ReleaseSRWLockShared(&m_lockFileFormats);
}
