#ifndef KYPLATFORMCONSOLE_H
#define KYPLATFORMCONSOLE_H

/// Connects the standard streams to the console the process was started
/// from and makes output unbuffered; false when there is none.
bool kyPlatformAttachConsole();

/// Plays the system sound for a kyBeepType value (1 information, 2 warning,
/// 3 error, 4 question, 5 default, anything else the simple beep).
void kyPlatformBeep(int type);

#endif
