#ifndef KYSERIALIZEADAPTERSTDIO_H
#define KYSERIALIZEADAPTERSTDIO_H

#include "kySerializeAdapter.h"

/// The text console of the process as a serialize adapter: written bytes
/// appear on the console, read bytes are keystrokes. The URL factory makes
/// it for "con:" URLs, so any writer can be pointed at the console by URL.
///
/// The console is the process's terminal, not its standard streams: output
/// goes to the terminal even when standard output is redirected, and keys are
/// read from it one by one, unechoed (Enter reads as 13). A process without a
/// terminal has no keys, and its console output goes to standard output.
///
/// A one-byte read waits for a key. A block read, and every reader that stops
/// at the end of data (readLine), takes only the keys already typed: length
/// is 1 while a key waits and 0 otherwise. The adapter sets no errors, does
/// no locking, and output from several threads interleaves byte by byte.
class KYBASE_EXPORT kySerializeAdapterStdIO : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// An adapter named "StdIO".
    kySerializeAdapterStdIO();
    ~kySerializeAdapterStdIO() override;

protected:
    /// Writes the byte; the backspace 8 is written as 8, 32, 8, so that it
    /// erases the character before the cursor.
    void write_imp(unsigned char value) override;
    /// The same as byte by byte, in one write to the console.
    void write_imp(const unsigned char* data, unsigned int len) override;
    /// Waits for a key and returns it; 0 at once without a terminal.
    unsigned char read_imp() override;
    /// 1 while a key waits, else 0.
    unsigned int length_imp() override;
    /// Whether a key waits.
    bool hasData_imp() override;
};

/// Clears the console and puts the cursor in the top left corner.
KYBASE_EXPORT void ky_clrscr();
/// Waits for a key and returns it without echo; -1 without a terminal.
KYBASE_EXPORT int ky_getch();
/// Waits for a key, echoes it and returns it; -1 without a terminal.
KYBASE_EXPORT int ky_getche();
/// Moves the console cursor to column x, row y (both from 0, cut to 16
/// bits); a negative position leaves the cursor where it is.
KYBASE_EXPORT void ky_gotoxy(int x, int y);
/// Non-zero when a key is waiting.
KYBASE_EXPORT int ky_kbhit();
/// Writes the character (its low byte) to the console.
KYBASE_EXPORT void ky_putch(int c);

/// Reads one line from the adapter: the bytes up to the first line feed,
/// which is consumed but not stored, or up to the end of the adapter's data.
/// A carriage return before the line feed stays in the text. Afterwards the
/// adapter's checkDelete runs, so that an adapter nobody references (one
/// created for this one line) is deleted. False, with line unchanged, for a
/// null adapter; otherwise true, also when the line is empty.
KYBASE_EXPORT bool readLine(kyString& line, kySerializeAdapter* adapter);

#endif
