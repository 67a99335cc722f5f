// The exported number-to-text functions and kyString::identifier.
#include "implementation/kyNumberText.h"
#include "kyString.h"

#include <cstring>

using namespace kyNumberTextImplementation;

namespace {

/// A base below 2 writes an empty text and leaves the length alone; bases
/// above 62 use base 62 (the alphabet's size).
template <class C>
void integerText(C* out, unsigned long long magnitude, bool negative, unsigned char base, short width,
                 unsigned short* length, unsigned char upperCase)
{
    if (base < 2) {
        out[0] = 0;
        return;
    }
    // The base is capped at 62 before the call, so base 200 gives the same text as base 62.
    const unsigned int count = writeInteger(out, magnitude, negative, base > 62 ? 62 : base, width, upperCase);
    if (length)
        *length = static_cast<unsigned short>(count);
}

// One body serves the char and char16_t versions of kyDtoA. The length is optional: a null pointer
// skips storing it.
template <class C>
void fixedText(C* out, double value, short decimals, unsigned short* length, int width)
{
    const unsigned int count = writeFixed(out, value, decimals, width);
    if (length)
        *length = static_cast<unsigned short>(count);
}

// The position is the digit value: 0 is 'A', 25 is 'Z', 26 is 'a' and 51 is 'z'.
const char IDENT_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

/// Base-52 letters, least significant first (not reversed); returns the count.
unsigned int identLetters(char* out, unsigned long long value)
{
    unsigned int count = 0;
    // The test comes last so that zero still yields one letter, "A". For 54, 54 % 52 gives 'C',
    // then 54 / 52 = 1 gives 'B', so the text is "CB". A 64-bit value takes at most 12 letters,
    // and the caller must add the terminator.
    do {
        out[count++] = IDENT_LETTERS[value % 52];
        value /= 52;
    } while (value != 0);
    return count;
}

} // namespace

void kyLtoA(char* out, long long value, unsigned char base, short width, unsigned short* length, unsigned char upperCase)
{
    // Sign and magnitude travel separately in every base, so a negative value in base 16 is not
    // passed on as its two's complement bits.
    integerText(out, magnitudeOf(value), value < 0, base, width, length, upperCase);
}

void kyULtoA(char* out, unsigned long long value, unsigned char base, short width, unsigned short* length,
             unsigned char upperCase)
{
    integerText(out, value, false, base, width, length, upperCase);
}

void kyLtoA(char16_t* out, long long value, unsigned char base, short width, unsigned short* length,
            unsigned char upperCase)
{
    integerText(out, magnitudeOf(value), value < 0, base, width, length, upperCase);
}

void kyULtoA(char16_t* out, unsigned long long value, unsigned char base, short width, unsigned short* length,
             unsigned char upperCase)
{
    integerText(out, value, false, base, width, length, upperCase);
}

void kyDtoA(char* out, double value, short decimals, unsigned short* length, int width)
{
    fixedText(out, value, decimals, length, width);
}

void kyDtoA(char16_t* out, double value, short decimals, unsigned short* length, int width)
{
    fixedText(out, value, decimals, length, width);
}

void kyULtoIdent(char* out, unsigned long long value, short width, unsigned short* length)
{
    unsigned int count = identLetters(out, value);
    // Pads on the right up to width and never cuts longer text. The signed comparison makes a
    // negative width add nothing. The buffer needs room for the larger of width and the letters,
    // plus the terminator.
    while (static_cast<int>(count) < width)
        out[count++] = ' ';
    out[count] = 0;
    if (length)
        *length = static_cast<unsigned short>(count);
}

kyString& kyString::identifier(long long value)
{
    // Holds the 12 letters of the largest 64-bit value and the terminator.
    char letters[16];
    // A negative value is converted as its unsigned 64-bit pattern, so the identifier has letters
    // only and no sign.
    const unsigned int count = identLetters(letters, static_cast<unsigned long long>(value));
    letters[count] = 0;
    *this = letters;
    return *this;
}

kyString kyYesNo(unsigned char value, unsigned char capitalised)
{
    // Any nonzero value counts as yes.
    if (capitalised)
        return kyString(value ? "Yes" : "No");
    return kyString(value ? "yes" : "no");
}

void flipEndian(unsigned long long& value)
{
    // Reverses the eight bytes in place: 0x0102030405060708 becomes 0x0807060504030201, and a
    // second call restores it.
    value = __builtin_bswap64(value);
}
