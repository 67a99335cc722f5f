// The dynamic-type constants used from static initialisers and a static
// destructor of a translation unit of their own. kyDynamicTypeTest checks
// what the initialiser saw; the destructor runs at exit and ends the process
// with status 3 when the values are no longer intact by then.
#include "kyDynamicType.h"

#include "kyDynamicTypeStaticUse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The tags need no construction at load: this fails to compile otherwise.
constinit const kyDynReservedText s_guidTag = kyDynTagGuid;

bool isIntactOK(const kyDynamicType& v)
{
    static const unsigned char bytes[] = {0xfc, 0x0f, 0x00};
    return v.is(kyDynTagError) && v.getDynamicDataSize() == sizeof(bytes) &&
           std::memcmp(v.getDynamicDataBytes(), bytes, sizeof(bytes)) == 0 && KY_SUCCESS(v);
}

/// Built before anything below first asks for a constant value; a value
/// built on first use and destroyed at exit would be gone when this
/// destructor runs.
struct ExitCheck
{
    ExitCheck() = default;
    ~ExitCheck()
    {
        if (!isIntactOK(kyDynamicTypeOK()) || !KY_TEST_FAIL(kyDynamicTypeTestFAIL()) ||
            !kyDynamicTypeVoidValue().is(kyDynTagVoid)) {
            std::fputs("kyDynamicTypeStaticUse: a constant value was destroyed before a static destructor\n", stderr);
            std::_Exit(3);
        }
    }
};
ExitCheck s_exitCheck;

kyDynamicTypeStaticUse record()
{
    kyDynamicTypeStaticUse seen{};
    seen.reservedBound = true;
    for (unsigned short id = 1; id <= KY_DYN_ID_MISSING_IDENTIFIER; ++id)
        seen.reservedBound = seen.reservedBound && !kyUniqueString::isFreeId(id) &&
                             std::strcmp(kyUniqueString(id).getString(), kyDynamicType::getReservedText(id)) == 0;
    static const char* const builtIn[] = {"kyDistEvent",    "kyDistObject",  "kyDistManager", "kyDistInstanceID",
                                          "kyDistClientID", "kyDistSession", "DebugClient"};
    seen.builtInBound = true;
    for (unsigned short id = 90; id <= 96; ++id)
        seen.builtInBound = seen.builtInBound && !kyUniqueString::isFreeId(id) &&
                            std::strcmp(kyUniqueString(id).getString(), builtIn[id - 90]) == 0;
    kyString fresh("kyDynamicTypeStaticUse fresh text");
    fresh.makeUnique(0);
    seen.freshID = fresh.getUniqueID();
    seen.okIntact = isIntactOK(kyDynamicTypeOK());
    seen.testResults = KY_TEST_SUCCESS(kyDynamicTypeTestOK()) && KY_TEST_FAIL(kyDynamicTypeTestFAIL()) &&
                       KY_SUCCESS(kyDynamicTypeVoidValue()) && !KY_TEST_SUCCESS(kyDynamicTypeOK());
    seen.numberIsNum = kyDynamicType(2.0).is(kyDynTagNum);
    const kyString guid = s_guidTag;
    seen.guidID = guid.getUniqueID();
    std::snprintf(seen.guidText, sizeof(seen.guidText), "%s", guid.getString());
    const kyString notSet = kyDynamicTypeError(kyDynTextValueNotSet).getError();
    std::snprintf(seen.notSetText, sizeof(seen.notSetText), "%s", notSet.getString());
    return seen;
}

const kyDynamicTypeStaticUse s_seen = record();

} // namespace

const kyDynamicTypeStaticUse& kyDynamicTypeStaticUseAtLoad() { return s_seen; }
