#ifndef KYPLATFORMTHREADEXIT_H
#define KYPLATFORMTHREADEXIT_H

/// Called inside a catch-all handler on a thread's path: rethrows the
/// exception being handled when it is the unwinding of a thread
/// cancellation (which must go on), and returns for any other.
void kyPlatformGraphRethrowCancellation();

#endif
