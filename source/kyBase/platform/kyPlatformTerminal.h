#ifndef KYPLATFORMTERMINAL_H
#define KYPLATFORMTERMINAL_H

/// The console of the process as the console adapter and the ky_ console
/// functions see it: the controlling terminal when there is one, else no
/// keyboard and standard output for the screen.
///
/// Keys are read from the terminal one by one, unechoed and untranslated
/// (Enter reads as 13). The first keyboard operation puts the terminal into
/// that key mode; its previous settings come back when the process ends: at
/// exit, through a termination signal whose handler is the default, or
/// through a fault (also after the crash report).

/// True when the process has a controlling terminal.
bool kyPlatformTerminalPresent();

/// True when a key is waiting (never waits); false without a terminal.
bool kyPlatformTerminalKeyWaiting();

/// Waits for a key and returns its byte; -1 without a terminal or when the
/// terminal has gone.
int kyPlatformTerminalReadKey();

/// Writes the bytes to the terminal, or to standard output without one
/// (flushing what the program's standard output holds first, so that the
/// two keep their order).
void kyPlatformTerminalWrite(const unsigned char* data, unsigned int count);

/// Clears the terminal's screen and puts the cursor home; nothing without a terminal.
void kyPlatformTerminalClearScreen();

/// Moves the cursor to column x, row y (from 0); nothing without a terminal
/// or when either is negative.
void kyPlatformTerminalMoveCursor(int x, int y);

#endif
