#include "kyPlatformMachine.h"

#include <cerrno>
#include <cstdio>
#include <sys/random.h>

namespace {
int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool kyPlatformMachineNumber(unsigned long long& number)
{
    // The machine ID is 32 hexadecimal digits (128 bits) written once at
    // installation; its two halves are folded into one 64-bit number.
    std::FILE* file = std::fopen("/etc/machine-id", "r");
    if (!file)
        return false;
    char text[33];
    const std::size_t got = std::fread(text, 1, 32, file);
    std::fclose(file);
    if (got != 32)
        return false;
    unsigned long long halves[2] = {0, 0};
    for (int i = 0; i < 32; ++i) {
        const int digit = hexValue(static_cast<unsigned char>(text[i]));
        if (digit < 0)
            return false;
        halves[i / 16] = (halves[i / 16] << 4) | static_cast<unsigned int>(digit);
    }
    number = halves[0] ^ halves[1];
    return number != 0;
}

bool kyPlatformRandomNumber(unsigned long long& number)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&number);
    std::size_t have = 0;
    while (have < sizeof(number)) {
        const ssize_t got = getrandom(bytes + have, sizeof(number) - have, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        have += static_cast<std::size_t>(got);
    }
    return true;
}
