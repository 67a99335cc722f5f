#ifndef KYDYNAMICTYPESTATICUSE_H
#define KYDYNAMICTYPESTATICUSE_H

/// What a static initialiser in kyDynamicTypeStaticUse.cpp saw of the
/// dynamic-type constants, before main.
struct kyDynamicTypeStaticUse
{
    /// Identifiers 1 to 23 held their texts before this file touched them.
    bool reservedBound;
    /// Identifiers 90 to 96 held the other built-in strings (the
    /// distribution library's names) before this file touched them.
    bool builtInBound;
    /// What makeUnique(0) handed out for a new text.
    unsigned short freshID;
    bool okIntact;
    bool testResults;
    bool numberIsNum;
    unsigned short guidID;
    char guidText[8];
    char notSetText[16];
};

const kyDynamicTypeStaticUse& kyDynamicTypeStaticUseAtLoad();

#endif
