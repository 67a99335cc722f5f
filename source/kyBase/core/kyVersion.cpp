#include "kyVersion.h"

#include "kyError.h"
#include "kyLibReference.h"
#include "kyMessage.h"
#include "platform/kyPlatformLibrary.h"

const char* kyGetVersionString_base()
{
    return KY_BASE_VERSION_TEXT;
}

void kyCheckLibraryVersion_base(int major, int minor, int patch)
{
    // One number per version, compared as unsigned: a negative component
    // reads as a huge requirement and fails the check. Unsigned arithmetic
    // also keeps out-of-range components from overflowing.
    const unsigned int required = static_cast<unsigned int>(major) * 10000u +
                                  static_cast<unsigned int>(minor) * 100u + static_cast<unsigned int>(patch);
    const unsigned int current = KY_BASE_VERSION_MAJOR * 10000u + KY_BASE_VERSION_MINOR * 100u + KY_BASE_VERSION_PATCH;
    const int currentMajor = KY_BASE_VERSION_MAJOR;
    const int currentMinor = KY_BASE_VERSION_MINOR;
    const int currentPatch = KY_BASE_VERSION_PATCH;
    if (required > current)
        kyExceptionThrows::kyThrowFatal(
            "Required 'base' library version (%d,%d,%d) is later than current version (%d,%d,%d)", major, minor,
            patch, currentMajor, currentMinor, currentPatch);
    if (required < current)
        kyMessage::message(KY_MESSAGE_NOTICE,
                           "Current 'base' library version (%d,%d,%d) is newer than required version (%d,%d,%d)",
                           currentMajor, currentMinor, currentPatch, major, minor, patch);
}

kyLibReference* kyGetLibReference_base()
{
    return new kyLibReference(kyPlatformLoadOwnLibrary());
}
