#ifndef KYUNIQUESTRING_H
#define KYUNIQUESTRING_H

#include "kyBaseExport.h"
#include "kyString.h"

/// A string interned on construction: its text lives in the process-wide
/// unique-string table under an identifier from 1 to 65,535, shared by every
/// string bound to it, so that equality of interned strings is a comparison of
/// identifiers. Other libraries exchange identifiers from 500 up together
/// with their texts. Copies and assignment are those of kyString.
///
/// The table is created on first use and torn down by cleanAllUniqueId (also
/// run when the base library's level-0 cleanup references are released);
/// interned strings must not be used after that.
class KYBASE_EXPORT kyUniqueString : public kyString
{
public:
    /// Copies the text, then interns it under id (0: any free identifier).
    kyUniqueString(const kyString& text, unsigned short id = 0);
    /// The text bound to id, or "Unique(<id>)" bound to it when id is free;
    /// id 0 leaves the string empty.
    explicit kyUniqueString(unsigned short id);
    kyUniqueString(const kyUniqueString& other) = default;
    kyUniqueString& operator=(const kyUniqueString& other) = default;
    ~kyUniqueString() override;

    /// True when no table exists yet or no text is bound to id; 0 is free.
    static bool isFreeId(unsigned short id);
    /// The smallest free identifier from 500 up; 500 without a table, 0 when
    /// all are bound.
    static unsigned short getNextFreeId();
    /// Tears the table down; every identifier is free afterwards.
    static void cleanAllUniqueId();
};

#endif
