// The media type, filter and graph names that the system's code calls, implemented by Platform/DirectShow.
#pragma once
#include "objbase.h"
#include "dshow/errors.h"
#include "dshow/uuids.h"
#include "dshow/mediatype.h"
#include "dshow/interfaces.h"
