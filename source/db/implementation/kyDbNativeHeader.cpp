#include "implementation/kyDbNativeHeader.h"

#include "kyCompareInterface.h"
#include "kyDbVersion.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"

#include <random>
#include <string>

namespace kyDbNative
{
namespace {

/// The salted verifier: FNV-1a over salt and password, then many mixing
/// rounds, so that the field reveals nothing of the password's text.
std::uint64_t nativeVerifier(std::uint64_t salt, const kyString& password)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 8; ++i) {
        h ^= (salt >> (8 * i)) & 0xFF;
        h *= 0x100000001B3ull;
    }
    const char* text = password.getString();
    for (unsigned int i = 0; i < password.length(); ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 0x100000001B3ull;
    }
    for (std::uint64_t round = 0; round < 4096; ++round)
        h = kyDictMixHash(h + salt + round);
    return h;
}

void appendHex(std::string& out, std::uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4)
        out += digits[(value >> shift) & 0xF];
}

bool parseHex(const char* text, std::uint64_t& value)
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

std::uint64_t writerIdentifier()
{
    // The library and its version: the same for every save of this build.
    static const std::uint64_t id = nativeVerifier(MAGIC, kyString("kyDb64 " KY_DB_VERSION_TEXT));
    return id;
}

kyString makeKeyField(const kyString& password)
{
    if (password.isEmpty())
        return kyString();
    std::random_device device;
    const std::uint64_t salt = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    std::string field = "S";
    appendHex(field, salt);
    appendHex(field, nativeVerifier(salt, password));
    return kyString(field.c_str());
}

bool checkKeyField(const kyString& keyField, const kyString& password)
{
    if (keyField.length() != 33 || keyField.getString()[0] != 'S')
        return false;
    std::uint64_t salt;
    std::uint64_t verifier;
    if (!parseHex(keyField.getString() + 1, salt) || !parseHex(keyField.getString() + 17, verifier))
        return false;
    return nativeVerifier(salt, password) == verifier;
}

void writeU32(kySerializeAdapter* adapter, std::uint32_t value)
{
    kySerializeBinary<std::uint32_t>(value, false).write(adapter);
}

void writeU64(kySerializeAdapter* adapter, std::uint64_t value)
{
    kySerializeBinary<std::uint64_t>(value, false).write(adapter);
}

void writeText(kySerializeAdapter* adapter, const kyString& text)
{
    kySerializeString(text).write(adapter);
}

std::uint32_t readU32(kySerializeAdapter* adapter)
{
    kySerializeBinary<std::uint32_t> value(false);
    value.read(adapter);
    return value.getValue();
}

std::uint64_t readU64(kySerializeAdapter* adapter)
{
    kySerializeBinary<std::uint64_t> value(false);
    value.read(adapter);
    return value.getValue();
}

kyString readText(kySerializeAdapter* adapter)
{
    kySerializeString text;
    text.read(adapter);
    return static_cast<const kyString&>(text);
}

} // namespace kyDbNative
