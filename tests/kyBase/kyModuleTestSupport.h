#ifndef KYMODULETESTSUPPORT_H
#define KYMODULETESTSUPPORT_H

// Helpers for the tests of library references, modules and packages: the
// folder of the test module libraries, the search path pointed at it (the
// key database's environment cache, the registry off so nothing is written
// back), and whether a library is mapped into the process.

#include "kyDirectory.h"
#include "kyKeyDatabase.h"
#include "kyLibReference.h"
#include "kyModule.h"

#include <link.h>

#include <string>

namespace kyTestSupport {

inline std::string moduleDir()
{
    return KY_TEST_MODULE_DIR;
}

/// The path of the mapped library whose path ends in "/" + fileName (or
/// whose path contains part, when fileName is empty); empty when none is.
inline std::string mappedLibrary(const std::string& fileName)
{
    struct Search
    {
        std::string suffix;
        std::string found;
    } search{"/" + fileName, {}};
    ::dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) -> int {
            Search* s = static_cast<Search*>(data);
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.size() >= s->suffix.size() &&
                name.compare(name.size() - s->suffix.size(), s->suffix.size(), s->suffix) == 0) {
                s->found = name;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

inline bool isMapped(const std::string& fileName)
{
    return !mappedLibrary(fileName).empty();
}

/// Points TOLVANE_PATH at the module folder for its lifetime and leaves the
/// registry empty, nothing parked, no prefix, at its end.
class ModuleEnvironment
{
public:
    ModuleEnvironment()
    {
        kyKeyDatabase::enableSystemRegistry(0);
        setSearchPath(moduleDir());
    }
    ~ModuleEnvironment()
    {
        kyModule::unLoadModules();
        kyLibReference::cleanUpDelayedLibReference();
        kyModule::setPrefix(kyString());
        setSearchPath("");
        kyKeyDatabase::enableSystemRegistry(1);
    }
    ModuleEnvironment(const ModuleEnvironment&) = delete;
    ModuleEnvironment& operator=(const ModuleEnvironment&) = delete;

    static void setSearchPath(const std::string& value)
    {
        kySetEnvironmentVariable(kyString("TOLVANE_PATH"), kyString(value.c_str()));
        kyDirectory::refreshSearchPath();
    }
};

} // namespace kyTestSupport

#endif
