/*
 * Reports the base library's version and compares a client's required version with the current
 * one. kyCheckLibraryVersion_base adds the base library's name and version constants and hands
 * over to kyCheckLibraryVersion, which packs each version into one number and then throws, sends a
 * notice or returns.
 */
#include "kyVersion.h"

#include "kyError.h"
#include "kyMessage.h"

const char* kyGetVersionString_base()
{
    return KY_BASE_VERSION_TEXT;
}

void kyCheckLibraryVersion_base(int major, int minor, int patch)
{
    kyCheckLibraryVersion("base", major, minor, patch, KY_BASE_VERSION_MAJOR, KY_BASE_VERSION_MINOR,
                          KY_BASE_VERSION_PATCH);
}

void kyCheckLibraryVersion(const char* library, int major, int minor, int patch, int currentMajor, int currentMinor,
                           int currentPatch)
{
    // One number per version, compared as unsigned: a negative component
    // reads as a huge requirement and fails the check. Unsigned arithmetic
    // also keeps out-of-range components from overflowing.
    const unsigned int required = static_cast<unsigned int>(major) * 10000u +
                                  static_cast<unsigned int>(minor) * 100u + static_cast<unsigned int>(patch);
    // Version 2.1.3 becomes 20103. Minor and patch must stay below 100 to keep the order: 1.100.0
    // and 2.0.0 both give 20000.
    const unsigned int current = static_cast<unsigned int>(currentMajor) * 10000u +
                                 static_cast<unsigned int>(currentMinor) * 100u +
                                 static_cast<unsigned int>(currentPatch);
    // A null library name reads as empty text, so both messages can be built without another
    // check.
    const kyString name(library ? library : "");
    if (required > current) {
        const kyString format = kyString("Required '") + name +
                                "' library version (%d,%d,%d) is later than current version (%d,%d,%d)";
        kyExceptionThrows::kyThrowFatal(format.getString(), major, minor, patch, currentMajor, currentMinor,
                                        currentPatch);
    }
    if (required < current) {
        const kyString format = kyString("Current '") + name +
                                "' library version (%d,%d,%d) is newer than required version (%d,%d,%d)";
        // The arguments follow the wording, so here the current version comes first.
        kyMessage::message(KY_MESSAGE_NOTICE, format.getString(), currentMajor, currentMinor, currentPatch, major,
                           minor, patch);
    }
}
