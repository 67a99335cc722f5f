// kyd: the system's native binary scene format (see kyDbManager_kyd.h).

#include "kyDbManager_kyd.h"

#include "implementation/kyDbNativeHeader.h"
#include "kyDict.h"
#include "kyDynamicType.h"
#include "kyMessage.h"
#include "kyModule.h"
#include "kyMutex.h"
#include "kyNode.h"
#include "kyNodeDbInfo.h"
#include "kyObject.h"
#include "kyProgress.h"
#include "kyRefInstanceDictionary.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterEncoder.h"
#include "kyBodyGuard.h"
#include "kyTime.h"

namespace {

/// The module-dependency set: names to a non-null marker, 10 buckets that
/// never grow, so that its iteration order (and so the order of the names
/// in saved files) is fixed by the names' hashes and registration order.
struct KydModuleMarker
{
};

struct KydModuleSet
{
    kyMutex mutex;
    kyDict<kyString, KydModuleMarker> names{10, false};
};

KydModuleSet& kydModules()
{
    static KydModuleSet set;
    return set;
}

/// The non-null marker of a present name.
KydModuleMarker* kydModuleMarker()
{
    static KydModuleMarker marker;
    return &marker;
}

/// Instance tables sized for the direction of the stream, the array emptied.
void kydPrepareTables(kySerializeAdapter* adapter, unsigned int size)
{
    kyRefInstanceArray fresh;
    fresh.setChunk(size);
    adapter->getRefInstanceArray().swap(fresh);
    // Emptied in place: a fresh table assigned would be built, copied
    // bucket by bucket and walked again when dropped, on every load.
    adapter->getRefInstanceDictionary().reset(size);
}

/// Empties the instance array, releasing its references.
void kydEmptyInstances(kySerializeAdapter* adapter)
{
    kyRefInstanceArray& array = adapter->getRefInstanceArray();
    kyRefInstanceArray fresh;
    fresh.setChunk(array.getChunk());
    array.swap(fresh);
}

/// A header failure: the adapter's error and a warning, both naming it.
kyNode* kydRefuse(kySerializeAdapter* adapter, const char* format)
{
    const kyString text = kyString::formatString(kyString(format), adapter->getName());
    adapter->setError(text);
    kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_FORMAT, text.getString());
    return nullptr;
}

/// A module name from a file is loaded only when it is a bare name: no path
/// separator and no "..", so that it is looked up on the module search path.
bool kydIsBareModuleName(const kyString& name)
{
    const char* text = name.getString();
    for (const char* c = text; *c; ++c) {
        if (*c == '/' || *c == '\\')
            return false;
        if (c[0] == '.' && c[1] == '.')
            return false;
    }
    return !name.isEmpty();
}

/// Reads the module list and loads every module the set does not hold yet.
void kydReadModules(kySerializeAdapter* stream)
{
    if (stream->length() < 4)
        return;
    const unsigned int count = kyDbNative::readU32(stream);
    for (unsigned int i = 0; i < count; ++i) {
        // A name is read only while bytes remain; a list cut short has
        // nothing more to add (the previous name is already registered).
        if (!stream->hasData(1))
            break;
        const kyString name = kyDbNative::readText(stream);
        if (kyDbManager_kyd::hasModuleDependency(name))
            continue;
        if (!kydIsBareModuleName(name)) {
            kyMessage::message(KY_MESSAGE_WARNING, "Module name '%s' in '%s' is not a plain module name",
                               name, stream->getName());
            continue;
        }
        kyModule::getModule(name + "64");
        kyDbManager_kyd::registerModuleDependency(name);
    }
}

kyString kydProgressText(const char* prefix, kySerializeAdapter* adapter)
{
    return kyMessage::translate(kyString("TolvaneSDK"), kyString(prefix)) + adapter->getName() + "'";
}

} // namespace

kyDbManager_kyd::~kyDbManager_kyd() = default;

kyString kyDbManager_kyd::getExtensions() const
{
    return kyString("kyd");
}

unsigned int kyDbManager_kyd::getVersion(const kyString& /*extension*/) const
{
    return kyDbNative::VERSION;
}

void kyDbManager_kyd::announceManager(const kyString& extension, unsigned int version)
{
    kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL, "Registered Tolvane3D '%s' Db Manager version %ld.",
                       extension, static_cast<long>(version));
}

void kyDbManager_kyd::registerManager(const kyString& extension)
{
    announceManager(extension, getVersion(extension));
}

kyNode* kyDbManager_kyd::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    kydPrepareTables(adapter, 10000);

    if (kyDbNative::readU64(adapter) != kyDbNative::MAGIC)
        return kydRefuse(adapter, "Adapter URL '%s' is not a Tolvane3D file (.kyd) or wrong version (MAGIC)");
    const unsigned int version = kyDbNative::readU32(adapter);
    if (version > kyDbNative::VERSION)
        return kydRefuse(adapter, "File version in '%s' is later than current Tolvane3D loader");
    adapter->setAdapterVersion(version);

    kyDbNative::readText(adapter); // header text
    kyDbNative::readText(adapter); // save time
    kyDbNative::readU64(adapter);  // writer identifier
    const kyString keyField = kyDbNative::readText(adapter);

    kyRefPointer<kySerializeAdapter> encoder;
    if (!keyField.isEmpty()) {
        if (!kyDbNative::checkKeyField(keyField, adapter->getPassword()))
            return kydRefuse(adapter, "Bad Password for '%s'");
        encoder = new kySerializeAdapterEncoder(adapter, adapter->getPassword().hash());
        // The records behind the password keep the file's version.
        encoder->setAdapterVersion(version);
    }
    kySerializeAdapter* stream = encoder ? encoder.get() : adapter;
    const unsigned long long flags = adapter->getAdapterFlags();
    const bool progress = (flags & KY_DB_FLAG_NO_PROGRESS) == 0;

    // The adapter's last reference may be the caller's 0: release it the
    // way the stream was handed over (the encoder holds it when there is one).
    auto releaseStream = [&]() {
        if (encoder)
            encoder = nullptr;
        else
            adapter->checkDelete();
    };

    kyObject* object = nullptr;
    kyString text;
    try {
        kydReadModules(stream);
        if (progress)
            text = kydProgressText("Loading Tolvane3D DB '", adapter);
        object = kyObject::readObject(stream, stream->length(), text, true);
    } catch (...) {
        if (progress)
            kyProgress::progress(100, text.getString());
        kydEmptyInstances(adapter);
        releaseStream();
        return nullptr;
    }

    kyNode* node = nullptr;
    if (object && !stream->hasError()) {
        if (object->isOfType(kyNode::getClassType()))
            node = static_cast<kyNode*>(object);
        else
            stream->setError(kyString::formatString(kyString("Adapter URL '%s' holds no scene node"),
                                                    adapter->getName()));
    }
    if (stream->hasError()) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_FORMAT, stream->getError().getString());
        if (stream != adapter && !adapter->hasError())
            adapter->setError(stream->getError());
        kydEmptyInstances(adapter);
        releaseStream();
        return nullptr;
    }

    // The stream's table held the scene: leave with the count it had before.
    if (node)
        node->ref();
    kydEmptyInstances(adapter);
    if (node)
        node->unrefNoDelete();
    if (progress)
        kyProgress::progress(100, text.getString());
    if (node && (flags & KY_DB_FLAG_NO_DB_INFO) == 0)
        kySetNodeDbInfo(node, kyString("DbI-Type"), kyDynamicType("kyd"));
    releaseStream();
    return node;
}

bool kyDbManager_kyd::saveDB(kyNode* node, kySerializeAdapter* adapter)
{
    if (!node || !adapter)
        return false;
    kyRefPointer<kySerializeAdapter> hold(adapter);
    kydPrepareTables(adapter, 1000);

    kyDbNative::writeU64(adapter, kyDbNative::MAGIC);
    unsigned int version = kyDbNative::VERSION;
    const kyString asked = kySerializeAdapter::getURLAttributeValue(kyString("version"), adapter->getAttributes(),
                                                                    kyString());
    if (!asked.isEmpty() && asked.num() != 0) {
        const unsigned int value = static_cast<unsigned int>(asked.num());
        if (value < kyDbNative::VERSION)
            version = value;
    }
    kyDbNative::writeU32(adapter, version);
    adapter->setAdapterVersion(version);
    kyDbNative::writeText(adapter, kyString(kyDbNative::HEADER_TEXT));
    kyDbNative::writeText(adapter, kyTime::now(false).asString(kyString("%4d-%02d-%02d %02d:%02d:%02d")));
    kyDbNative::writeU64(adapter, kyDbNative::writerIdentifier());

    const kyString password = adapter->getPassword();
    kyRefPointer<kySerializeAdapter> encoder;
    kyDbNative::writeText(adapter, kyDbNative::makeKeyField(password));
    if (!password.isEmpty()) {
        encoder = new kySerializeAdapterEncoder(adapter, password.hash());
        encoder->setAdapterVersion(version);
    }
    kySerializeAdapter* stream = encoder ? encoder.get() : adapter;

    {
        KydModuleSet& set = kydModules();
        kyBodyGuard guard(set.mutex);
        kyDbNative::writeU32(stream, set.names.getSize());
        kyDictIterator<kyString, KydModuleMarker> it(set.names);
        while (auto* entry = it.next())
            kyDbNative::writeText(stream, entry->getKey());
    }

    const bool progress = (adapter->getAdapterFlags() & KY_DB_FLAG_NO_PROGRESS) == 0;
    node->ref();
    const unsigned int size = kyObject::getChunkSize(node, stream);
    kyString text;
    if (progress)
        text = kydProgressText("Saving Tolvane3D DB '", adapter);
    kyObject::writeObject(node, stream, size, text, true);
    kydEmptyInstances(adapter);
    node->unrefNoDelete();
    if (progress)
        kyProgress::progress(100, text.getString());
    // Releasing the encoder flushes it into the caller's adapter.
    encoder = nullptr;
    return !adapter->hasError();
}

void kyDbManager_kyd::registerModuleDependency(const kyString& name)
{
    KydModuleSet& set = kydModules();
    kyBodyGuard guard(set.mutex);
    if (!set.names.find(name))
        set.names.enter(name, kydModuleMarker());
}

void kyDbManager_kyd::unregisterModuleDependency(const kyString& name)
{
    KydModuleSet& set = kydModules();
    kyBodyGuard guard(set.mutex);
    set.names.remove(name);
}

bool kyDbManager_kyd::hasModuleDependency(const kyString& name)
{
    KydModuleSet& set = kydModules();
    kyBodyGuard guard(set.mutex);
    return set.names.find(name) != nullptr;
}

void kyDbManager_kyd::clearModuleDependencies()
{
    KydModuleSet& set = kydModules();
    kyBodyGuard guard(set.mutex);
    set.names.clear();
}
