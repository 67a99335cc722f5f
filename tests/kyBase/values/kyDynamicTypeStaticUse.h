#ifndef KYDYNAMICTYPESTATICUSE_H
#define KYDYNAMICTYPESTATICUSE_H

/// What a static initialiser in kyDynamicTypeStaticUse.cpp saw of the
/// dynamic-type constants, before main.
struct kyDynamicTypeStaticUse
{
    /// Identifiers 1 to 23 held their texts before this file touched them.
    bool reservedBound;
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
