// libFuzzer target: OBJ models with their material file, read by the OBJ
// manager. The input is split at its first zero byte: the bytes before are
// the model "objfuzz:model.obj", the bytes after the material file that every
// other name ending in ".mtl" opens; both are served from memory by a URL
// manager of the scheme "objfuzz:". Whatever the input, a load answers a
// scene or null, never reads past the data and never opens a raw address.
// Seeds: files of the reader's tests,
//   python3 tests/db/model/objScenes.py SEEDS 1
// (join generated.obj, a zero byte and generated.mtl).
#include "kyDbManager_obj.h"
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeURLFactory.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> g_objFuzzModel;
std::vector<unsigned char> g_objFuzzMaterial;

/// Serves the two parts of the current input.
class kyObjFuzzFiles : public kySerializeURLManagerInterface
{
public:
    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action, unsigned long long /*flags*/,
                                      const kyString& /*password*/, kyString* /*errorText*/,
                                      kySerializeAdapterError* /*errorType*/) override
    {
        if (action != KY_SERIALIZE_INPUT)
            return nullptr;
        const std::string text = url.getString() ? url.getString() : "";
        std::vector<unsigned char>* part = nullptr;
        if (text == "objfuzz:model.obj")
            part = &g_objFuzzModel;
        else if (text.size() > 4 && strcasecmp(text.c_str() + text.size() - 4, ".mtl") == 0)
            part = &g_objFuzzMaterial;
        if (!part)
            return nullptr;
        // A zero-length part still gets a valid address.
        return new kySerializeAdapterMemory(part->empty() ? static_cast<void*>(this) : part->data(),
                                            static_cast<unsigned int>(part->size()));
    }
};

kyDbManager_obj* objFuzzManager()
{
    static kyDbManager_obj* manager = [] {
        auto* made = new kyDbManager_obj();
        made->ref();
        auto* files = new kyObjFuzzFiles();
        files->ref();
        kySerializeAdapter::registerURLManager(kyString("objfuzz:"), files);
        return made;
    }();
    return manager;
}

void dbObjFuzzRun(const unsigned char* data, unsigned int size)
{
    const unsigned char* zero = static_cast<const unsigned char*>(std::memchr(data, 0, size));
    const unsigned int modelSize = zero ? static_cast<unsigned int>(zero - data) : size;
    // Copies of exactly the bytes given, so that a read past the end is caught.
    g_objFuzzModel.assign(data, data + modelSize);
    g_objFuzzMaterial.assign(zero ? zero + 1 : data + size, data + size);
    g_objFuzzModel.shrink_to_fit();
    g_objFuzzMaterial.shrink_to_fit();
    kyRefPointer<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(kyString("objfuzz:model.obj"), KY_SERIALIZE_INPUT, 0x9));
    if (!adapter.get())
        return;
    try {
        kyRefPointer<kyNode> root(objFuzzManager()->loadDB(adapter.get()));
    } catch (const kyBaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { objFuzzManager(); });
    if (size > (1u << 18))
        return 0;
    dbObjFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
