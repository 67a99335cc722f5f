#ifndef KYPLATFORMERROR_H
#define KYPLATFORMERROR_H

/// The platform's side of the system error codes kyError builds on.

/// The calling thread's last platform error (the value a platform call left
/// behind), kept per thread; 0 when none.
unsigned int kyPlatformGetLastError();
void kyPlatformSetLastError(unsigned int code);

/// The C runtime's text for the errno value code, untranslated and as the
/// runtime words it (an unknown number gets the runtime's text for unknown
/// errors). The text is written into buffer (size bytes, terminated) or is a
/// fixed text of the runtime; either way the returned pointer holds it.
const char* kyPlatformErrnoText(int code, char* buffer, unsigned int size);

#endif
