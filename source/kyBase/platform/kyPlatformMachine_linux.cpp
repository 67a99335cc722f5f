/*
 * Folds the text of /etc/machine-id into one fixed 64-bit number and draws random ones from the
 * kernel through getrandom; the two functions share no state.
 */
#include "kyPlatformMachine.h"

#include "implementation/kyHexDigits.h"

#include <cerrno>
#include <cstdio>
#include <sys/random.h>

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
    if (!kyReadHexDigits(text, 16, halves[0]) || !kyReadHexDigits(text + 16, 16, halves[1]))
        return false;
    // Equal halves cancel to 0 here, and that result is reported as failure.
    number = halves[0] ^ halves[1];
    return number != 0;
}

bool kyPlatformRandomNumber(unsigned long long& number)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&number);
    std::size_t have = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes after the bytes already stored.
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
