// The classes of the platform module that carry frames under a sender name: the named frame sink
// (IQvSink, IQvProps) and the reader of a named sender (IQvReader, IQvObject).
#pragma once
#include "TypeLib/Quorvel.h"

CORVANE_CLASS_ID(QvSinkEx, "C08A164D-5CCF-4251-B22F-27ABA7ECABF3");
CORVANE_CLASS_ID(QvSinkReaderEx, "C08A164E-7CCF-4251-B22F-27ABA7ECABF3");
