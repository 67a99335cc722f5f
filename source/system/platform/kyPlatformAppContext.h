#ifndef KYPLATFORMAPPCONTEXT_H
#define KYPLATFORMAPPCONTEXT_H

/// The handle of the process's executable (the main program's library
/// handle); the same for every call, never closed.
void* kyPlatformExecutableHandle();
/// The process's default display connection (the X display named by
/// DISPLAY, shared with the window contexts), or null when none opens.
void* kyPlatformDefaultDisplay();

#endif
