// Corvane.Runtime: the frame factory module. Its class QvFactory is the process's frame factory;
// every creation of the class hands out the same object. It also carries the MJPEG decoder and the built-in converter.
#include "QvConverter.h"
#include "QvDecoderFFM.h"
#include "QvFactory.h"
#include "com/module.h"

using corvane::runtime::CQvFactory;

OBJECT_ENTRY_AUTO(CLSID_QvFactory, CQvFactory)
OBJECT_ENTRY_AUTO(CLSID_QvDecoderFFM, corvane::runtime::CQvDecoderFFM)
OBJECT_ENTRY_AUTO(CLSID_QvConverter, corvane::runtime::CQvConverter)

CORVANE_COM_MODULE_ENTRY_POINTS()
