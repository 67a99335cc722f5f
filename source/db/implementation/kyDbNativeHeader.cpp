/*
 * Reads and writes the single fields of the kyd header by wrapping each value in a serializer
 * object for one call. The functions keep no position of their own, so callers must read fields in
 * the order and width they were written.
 */
#include "implementation/kyDbNativeHeader.h"

#include "kyDbVersion.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kySerializePasswordKey.h"
#include "kySerializeString.h"

namespace kyDbNative
{
std::uint64_t writerIdentifier()
{
    // The library and its version: the same for every save of this build.
    static const std::uint64_t id = kySerializePasswordKey::verifier(MAGIC, kyString("kyDb64 " KY_DB_VERSION_TEXT));
    // The static is computed on the first call and reused by later ones.
    return id;
}

kyString makeKeyField(const kyString& password)
{
    return kySerializePasswordKey::makeKeyField(password);
}

bool checkKeyField(const kyString& keyField, const kyString& password)
{
    return kySerializePasswordKey::checkKeyField(keyField, password);
}

void writeU32(kySerializeAdapter* adapter, std::uint32_t value)
{
    // False selects little-endian order, which readU32 must match: the value 16 is stored as 10 00
    // 00 00 in hex.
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
    // Returns the plain string part, leaving the serializing wrapper behind.
    return static_cast<const kyString&>(text);
}

} // namespace kyDbNative
