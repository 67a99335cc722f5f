// kyx: scenes built by plug-in modules (see kyDbManager_kyx.h).
#include "kyDbManager_kyx.h"

#include "kyBodyGuard.h"
#include "kyDbManager_kyd.h"
#include "kyDynamicType.h"
#include "kyLibReference.h"
#include "kyMessage.h"
#include "kyModule.h"
#include "kyMutex.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"

#include <vector>

namespace {

/// The libraries of modules that delivered a scene. Their nodes may run
/// module code after the module itself was unloaded, so each library keeps
/// one reference here for the rest of the process (the list is never
/// destroyed: nothing unmaps them at exit while such nodes may remain).
void kyxKeepLibraryMapped(kyModule* module)
{
    static kyMutex* s_lock = new kyMutex;
    static std::vector<kyRefPointer<kyLibReference>>* s_libraries = new std::vector<kyRefPointer<kyLibReference>>;
    kyLibReference* library = module->getLibReference();
    if (!library)
        return;
    kyBodyGuard guard(*s_lock);
    for (const auto& kept : *s_libraries)
        if (kept.get() == library)
            return;
    s_libraries->emplace_back(library);
}

/// True for a URL naming a file on this machine: no scheme, or "file:".
bool kyxIsLocalFile(const kyString& urlBase)
{
    return urlBase.isEmpty() || urlBase == "file:";
}

} // namespace

kyDbManager_kyx::~kyDbManager_kyx() = default;

kyString kyDbManager_kyx::getExtensions() const
{
    return kyString("kyx");
}

unsigned int kyDbManager_kyx::getVersion(const kyString& /*extension*/) const
{
    return 1;
}

void kyDbManager_kyx::registerManager(const kyString& extension)
{
    kyDbManager_kyd::announceManager(extension, getVersion(extension));
}

kyNode* kyDbManager_kyx::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    // Code is mapped only from a local file: a document's include or a
    // loader can name a kyx URL of any scheme.
    if (!kyxIsLocalFile(adapter->getURLBase())) {
        kyMessage::message(KY_MESSAGE_WARNING, "kyx module '%s' is not a local file: not loaded", adapter->getURL());
        return nullptr;
    }
    // The library's path: the URL without its scheme and attributes.
    const kyString path = adapter->getDefaultPath() + adapter->getName();
    kyRefPointer<kyModule> module(kyModule::getModule(path, false));
    if (!module.valid())
        return nullptr;

    kyDynamicType result = module->invokeMethod(
        kyString(KY_KYX_GET_GRAPH), kyDynamicType(adapter->getURLBase()), kyDynamicType(adapter->getDefaultPath()),
        kyDynamicType(static_cast<double>(adapter->getAdapterFlags())), kyDynamicType(adapter->getPassword()),
        kyDynamicType(static_cast<const kyReference*>(module.get())), kyDynamicTypeVoidValue(),
        kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue(), kyDynamicTypeVoidValue());

    if (result.is(kyDynTagError)) {
        kyMessage::message(KY_MESSAGE_WARNING, "%s", kyDynamicTypeError(result).getError());
        module->unLoad();
        return nullptr;
    }
    if (result.is(kyDynTagRef)) {
        kyReference* object = result.getReference();
        kyObject* asObject = dynamic_cast<kyObject*>(object);
        if (asObject && asObject->isOfType(kyNode::getClassType())) {
            kyNode* node = static_cast<kyNode*>(asObject);
            node->ref();
            result = kyDynamicTypeVoidValue();
            node->unrefNoDelete();
            kyxKeepLibraryMapped(module.get());
            return node;
        }
    }
    result = kyDynamicTypeVoidValue();
    module->unLoad();
    return nullptr;
}
