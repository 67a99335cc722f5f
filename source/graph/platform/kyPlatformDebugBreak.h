#ifndef KYPLATFORMDEBUGBREAK_H
#define KYPLATFORMDEBUGBREAK_H

/// Stops in an attached debugger: when the process status names a tracer,
/// raises the breakpoint signal and returns true once the debugger lets the
/// thread go on; without a tracer it does nothing and returns false.
bool kyPlatformDebugBreak();

#endif
