// The Windows API names that the system's code calls, implemented on POSIX by Platform/WinAPI.
#pragma once
#include "win/base.h"
#include "win/text.h"
#include "win/sync.h"
#include "win/kernel.h"
#include "win/message.h"
#include "win/threadpool.h"
#include "win/time.h"
#include "win/memory.h"
#include "win/file.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/sysinfo.h"
