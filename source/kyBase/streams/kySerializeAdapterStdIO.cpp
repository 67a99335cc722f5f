/*
 * Connects the serialize interface and a handful of free console functions to the platform's
 * terminal calls. Both write overloads end in the block version, which translates backspaces
 * before it hands pieces to the terminal, while reads and the queries for waiting data go straight
 * to the key functions. The free ky_ functions bypass the adapter, so a backspace sent by ky_putch
 * or echoed by ky_getche is not translated.
 */
#include "kySerializeAdapterStdIO.h"

#include "kySerializeString.h"
#include "platform/kyPlatformTerminal.h"

KY_DEFINE_TYPE(kySerializeAdapterStdIO, kySerializeAdapter);

kySerializeAdapterStdIO::kySerializeAdapterStdIO() : kySerializeAdapter(kyString("StdIO")) {}

kySerializeAdapterStdIO::~kySerializeAdapterStdIO() = default;

void kySerializeAdapterStdIO::write_imp(unsigned char value)
{
    write_imp(&value, 1);
}

void kySerializeAdapterStdIO::write_imp(const unsigned char* data, unsigned int len)
{
    if (!data || len == 0)
        return;
    // Backspaces become 8, 32, 8; the rest goes as it is, in pieces that
    // fit a small buffer on the stack.
    unsigned char piece[256];
    unsigned int used = 0;
    for (unsigned int i = 0; i < len; ++i) {
        // One input byte can become three, so a piece is sent as soon as fewer than three places
        // are left: at used = 254 the sum 257 exceeds 256, while at 253 a backspace still fits
        // exactly.
        if (used + 3 > sizeof(piece)) {
            kyPlatformTerminalWrite(piece, used);
            used = 0;
        }
        if (data[i] == 8) {
            piece[used++] = 8;
            piece[used++] = ' ';
            piece[used++] = 8;
        } else {
            piece[used++] = data[i];
        }
    }
    kyPlatformTerminalWrite(piece, used);
}

unsigned char kySerializeAdapterStdIO::read_imp()
{
    const int key = kyPlatformTerminalReadKey();
    // The result has no room for a failure, so a negative key is read as the byte 0.
    return key < 0 ? 0 : static_cast<unsigned char>(key);
}

unsigned int kySerializeAdapterStdIO::length_imp()
{
    return kyPlatformTerminalKeyWaiting() ? 1u : 0u;
}

bool kySerializeAdapterStdIO::hasData_imp()
{
    return kyPlatformTerminalKeyWaiting();
}

// --- Console functions --------------------------------------------------------------

void ky_clrscr()
{
    kyPlatformTerminalClearScreen();
}

int ky_getch()
{
    return kyPlatformTerminalReadKey();
}

int ky_getche()
{
    const int key = kyPlatformTerminalReadKey();
    if (key >= 0) {
        const unsigned char echo = static_cast<unsigned char>(key);
        kyPlatformTerminalWrite(&echo, 1);
    }
    return key;
}

void ky_gotoxy(int x, int y)
{
    kyPlatformTerminalMoveCursor(static_cast<short>(x), static_cast<short>(y));
}

int ky_kbhit()
{
    return kyPlatformTerminalKeyWaiting() ? 1 : 0;
}

void ky_putch(int c)
{
    const unsigned char value = static_cast<unsigned char>(c);
    kyPlatformTerminalWrite(&value, 1);
}

// --- readLine -----------------------------------------------------------------------

bool readLine(kyString& line, kySerializeAdapter* adapter)
{
    if (!adapter)
        return false;
    kySerializeString text(10);
    text.useTerminator(true);
    text.read(adapter);
    line = text.m_string;
    // Has to stay the last use of the adapter, which may be gone afterwards.
    adapter->checkDelete();
    return true;
}
