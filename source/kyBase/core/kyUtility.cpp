/*
 * Checks dotted decimal addresses in a single left-to-right scan, and forwards the console and
 * beep calls to the platform layer.
 */
#include "kyUtility.h"

#include "kyString.h"
#include "platform/kyPlatformConsole.h"

bool kyIsValidIpAddress(const kyString& address, unsigned int count)
{
    const char* text = address.getString();
    const unsigned int length = address.length();
    if (length == 0)
        return count == 0;

    // A field is "0" or 1..255 without leading zeros; fields are separated by
    // single dots, with none at either end.
    unsigned int fields = 0;
    unsigned int i = 0;
    for (;;) {
        const unsigned int start = i;
        unsigned int value = 0;
        // At most three digits are taken, so value stays within 999; in "1234" the fourth digit
        // then fails the dot test below.
        while (i < length && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + static_cast<unsigned int>(text[i] - '0');
            ++i;
        }
        const unsigned int digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        ++fields;
        // The text may end only after a field; a dot in last place is rejected below.
        if (i == length)
            break;
        if (text[i] != '.')
            return false;
        ++i;
        if (i == length)
            return false;
    }
    return fields == count;
}

bool kyAttachConsole()
{
    return kyPlatformAttachConsole();
}

void kyBeep(kyBeepType type)
{
    kyPlatformBeep(static_cast<int>(type));
}
