// A scene-debugger tool module for the debugger tests: one source built
// under each tool's library name. It appends what happens to it to the file
// named by KY_DEBUG_TOOL_LOG, one line each:
//   <module> load | unload | <method id> <first argument's tag> <detail>
// where the detail is the reference's address or the number.
#include "kyDynamicType.h"
#include "kyModule.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void debugToolLog(const char* line)
{
    const char* path = std::getenv("KY_DEBUG_TOOL_LOG");
    if (!path)
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s\n", KY_DEBUG_TOOL_NAME, line);
        std::fclose(file);
    }
}

} // namespace

class KY_DEBUG_TOOL_CLASS : public kyModule
{
public:
    void onEvent(kyModuleEvent event) override { debugToolLog(event == KY_MODULE_EVENT_LOAD ? "load" : "unload"); }
    kyDynamicType invokeMethod(unsigned long long id, const kyDynamicType& a0, const kyDynamicType&,
                               const kyDynamicType&, const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                               const kyDynamicType&, const kyDynamicType&, const kyDynamicType&,
                               const kyDynamicType&) override
    {
        const char* tag = kyDynamicType::getReservedText(a0.getDynamicTypeID());
        const std::string kind = tag ? tag : "?";
        char line[160];
        if (kind == "void")
            std::snprintf(line, sizeof(line), "%llu void", id);
        else if (kind == "num")
            std::snprintf(line, sizeof(line), "%llu num %g", id, a0.getNumber());
        else
            std::snprintf(line, sizeof(line), "%llu %s %p", id, kind.c_str(), static_cast<void*>(a0.getReference()));
        debugToolLog(line);
        return kyDynamicType();
    }
};

KY_MODULE(KY_DEBUG_TOOL_CLASS);
