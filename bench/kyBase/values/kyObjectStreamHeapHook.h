#ifndef KYOBJECTSTREAMHEAPHOOK_H
#define KYOBJECTSTREAMHEAPHOOK_H

// The heap floor benchmark's executable replaces the global operator new and
// delete (kyObjectStreamHeapNew.cpp): they take malloc and free, or, while a
// hook is set, the hook's allocate and release, so that blocks made with new
// are recorded beside those made with ky_malloc.

#include "kyMemory.h"

/// The hook of the global operator new and delete; null: malloc and free.
extern kyMemoryManagerInterface* g_kyBenchNewHook;
/// Set on a thread while the hook does its own bookkeeping: its own
/// containers' blocks then come from malloc and go unrecorded.
extern thread_local bool t_kyBenchInHook;

#endif
