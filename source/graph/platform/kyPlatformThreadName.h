#ifndef KYPLATFORMTHREADNAME_H
#define KYPLATFORMTHREADNAME_H

/// Gives the calling thread name (at most 15 characters are kept) where
/// debuggers and the system's process listings show it.
void kyPlatformGraphSetThreadName(const char* name);

#endif
