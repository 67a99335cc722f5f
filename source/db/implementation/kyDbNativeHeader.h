#ifndef KYDBNATIVEHEADER_H
#define KYDBNATIVEHEADER_H

#include "kyString.h"

#include <cstdint>

class kySerializeAdapter;

/// The fixed values and the small readers and writers of the kyd header.
namespace kyDbNative
{
/// The 64-bit value that opens every kyd stream (little-endian on disk:
/// the bytes "kySDKdb" and 0x1A).
constexpr std::uint64_t MAGIC = 0x1A62644B44536B79ull;
/// The newest stream version written and read.
constexpr unsigned int VERSION = 16;
/// The header text (the reader skips it).
constexpr const char* HEADER_TEXT = "kySDK scene database";
/// The writer identifier: a stable value of this build of the library,
/// naming neither the machine nor its user.
std::uint64_t writerIdentifier();

/// The key field of a password: "S", 16 hex digits of a fresh salt and 16
/// of the salted verifier; empty for an empty password.
kyString makeKeyField(const kyString& password);
/// True when password matches the key field (false for a field of any other form).
bool checkKeyField(const kyString& keyField, const kyString& password);

void writeU32(kySerializeAdapter* adapter, std::uint32_t value);
void writeU64(kySerializeAdapter* adapter, std::uint64_t value);
void writeText(kySerializeAdapter* adapter, const kyString& text);
/// A fixed-width field; a stream cut short raises the serializer's fatal error.
std::uint32_t readU32(kySerializeAdapter* adapter);
std::uint64_t readU64(kySerializeAdapter* adapter);
/// Bytes up to a zero byte or the end of the data.
kyString readText(kySerializeAdapter* adapter);
} // namespace kyDbNative

#endif
