#ifndef KYSERIALIZEPASSWORDKEY_H
#define KYSERIALIZEPASSWORDKEY_H

#include "kyBaseExport.h"
#include "kyString.h"

#include <cstdint>

/// The key field that the system's own password-protected files (scene
/// databases, images) keep in their header in place of the password: "S",
/// 16 hexadecimal digits of a fresh random salt and 16 of a salted one-way
/// check value. A reader compares the password it was given against the
/// field; the field gives nothing of the password's text back.
class KYBASE_EXPORT kySerializePasswordKey
{
public:
    /// The salted check value: FNV-1a over salt and text, then many mixing
    /// rounds.
    static std::uint64_t verifier(std::uint64_t salt, const kyString& text);
    /// The key field of password; empty for an empty password.
    static kyString makeKeyField(const kyString& password);
    /// True when password matches the key field (false for a field of any
    /// other form).
    static bool checkKeyField(const kyString& keyField, const kyString& password);
};

#endif
