#ifndef KYPLATFORMDEBUGOUTPUT_H
#define KYPLATFORMDEBUGOUTPUT_H

/// The debugger line of the default message receiver. On this platform it
/// is an optional sink, off by default: when on, each line goes to standard
/// error.
void kyPlatformSetDebugOutput(bool on);
bool kyPlatformGetDebugOutput();
/// Writes text when the sink is on.
void kyPlatformDebugOutput(const char* text);

#endif
