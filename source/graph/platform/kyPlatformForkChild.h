#ifndef KYPLATFORMFORKCHILD_H
#define KYPLATFORMFORKCHILD_H

/// Has handler run in the child of every later fork, on the child's only
/// thread (the one that forked), before fork returns there. Handlers are kept
/// for the life of the process; register each once.
void kyPlatformGraphOnForkChild(void (*handler)());

#endif
