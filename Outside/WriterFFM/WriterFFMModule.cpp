// Corvane.WriterFFM.x64: the encoder module. Its one class, VxWriterFFM, is the writer's main
// back-end: it records files and streams through FFmpeg's encoders and muxers.
#include "VxWriterFFM.h"
#include "com/module.h"

using corvane::writerffm::CVxWriterFFM;

OBJECT_ENTRY_AUTO(CLSID_VxWriterFFM, CVxWriterFFM)

CORVANE_COM_MODULE_ENTRY_POINTS()
