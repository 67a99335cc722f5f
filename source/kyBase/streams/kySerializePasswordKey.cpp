/*
 * Builds and checks the text field that stands in for a password in a file header. makeKeyField
 * draws a salt and stores it as hex beside the check value; checkKeyField parses both numbers,
 * recomputes the value from the stored salt and the offered password, and compares.
 */
#include "kySerializePasswordKey.h"

#include "kyCompareInterface.h"

#include <random>
#include <string>

namespace {

// Goes from the top four bits down, so leading zeros are kept and the result has 16 digits, as the
// fixed offsets in checkKeyField need.
void passwordKeyAppendHex(std::string& out, std::uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4)
        out += digits[(value >> shift) & 0xF];
}

// Accepts lower-case digits only, as passwordKeyAppendHex writes them. On failure value holds the
// digits parsed so far.
bool passwordKeyParseHex(const char* text, std::uint64_t& value)
{
    value = 0;
    for (int i = 0; i < 16; ++i) {
        const char c = text[i];
        unsigned int digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned int>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned int>(c - 'a' + 10);
        else
            return false;
        value = (value << 4) | digit;
    }
    return true;
}

} // namespace

std::uint64_t kySerializePasswordKey::verifier(std::uint64_t salt, const kyString& text)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    // Shifting takes the salt's low byte first on any host, so fields carry over between machines.
    for (int i = 0; i < 8; ++i) {
        h ^= (salt >> (8 * i)) & 0xFF;
        h *= 0x100000001B3ull;
    }
    const char* bytes = text.getString();
    for (unsigned int i = 0; i < text.length(); ++i) {
        h ^= static_cast<unsigned char>(bytes[i]);
        h *= 0x100000001B3ull;
    }
    for (std::uint64_t round = 0; round < 4096; ++round)
        h = kyDictMixHash(h + salt + round);
    return h;
}

kyString kySerializePasswordKey::makeKeyField(const kyString& password)
{
    if (password.isEmpty())
        return kyString();
    std::random_device device;
    const std::uint64_t salt = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    std::string field = "S";
    passwordKeyAppendHex(field, salt);
    passwordKeyAppendHex(field, verifier(salt, password));
    return kyString(field.c_str());
}

bool kySerializePasswordKey::checkKeyField(const kyString& keyField, const kyString& password)
{
    // 1 + 16 + 16 = 33 characters, with the salt at offset 1 and the check value at 17. The empty
    // field made for an empty password is refused here.
    if (keyField.length() != 33 || keyField.getString()[0] != 'S')
        return false;
    std::uint64_t salt;
    std::uint64_t value;
    if (!passwordKeyParseHex(keyField.getString() + 1, salt) || !passwordKeyParseHex(keyField.getString() + 17, value))
        return false;
    return verifier(salt, password) == value;
}
