// zzd: kyd through the compression adapter (see kyDbManager_zzd.h).

#include "kyDbManager_zzd.h"

#include "implementation/kyDbNativeHeader.h"
#include "kyDbManager_kyd.h"
#include "kyDynamicType.h"
#include "kyNode.h"
#include "kyObject.h"
#include "kyNodeDbInfo.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterCompress.h"
#include "kySerializeAdapterQueue.h"

#include <algorithm>

namespace {

/// Room for the header and the module list beside the object stream.
constexpr unsigned int kZzdHeaderRoom = 65536;

/// The growth step of the compression adapter's store for node: its whole
/// stream at the newest version (measured on an adapter of its own, so the
/// file's adapter records nothing) with room for the header, at least
/// 1,000,000. The store then takes the stream in one allocation instead of
/// growing (and copying) up to its size.
unsigned int zzdStoreSize(kyNode* node)
{
    kyRefPointer<kySerializeAdapterQueue> sizing(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    sizing->setAdapterVersion(kyDbNative::VERSION);
    const unsigned long long size =
        static_cast<unsigned long long>(kyObject::getChunkSize(node, sizing.get())) + kZzdHeaderRoom;
    return static_cast<unsigned int>(std::min<unsigned long long>(std::max<unsigned long long>(size, 1000000), 0xFFFFFFFFu));
}

} // namespace

kyDbManager_zzd::~kyDbManager_zzd() = default;

kyString kyDbManager_zzd::getExtensions() const
{
    return kyString("zzd");
}

unsigned int kyDbManager_zzd::getVersion(const kyString& /*extension*/) const
{
    return 16;
}

void kyDbManager_zzd::registerManager(const kyString& extension)
{
    kyDbManager_kyd::announceManager(extension, getVersion(extension));
}

kyNode* kyDbManager_zzd::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    adapter->ref();
    kyNode* node;
    {
        kyRefPointer<kySerializeAdapterCompress> compress(new kySerializeAdapterCompress(adapter));
        kyDbManager_kyd kyd;
        kyd.ref();
        node = kyd.loadDB(compress.get());
        // A failure the kyd reader left on the compression adapter stays visible on the file's.
        if (!node && compress->hasError() && !adapter->hasError())
            adapter->setError(compress->getError());
        kyd.unrefNoDelete();
    }
    adapter->unrefNoDelete();
    if (node)
        kySetNodeDbInfo(node, kyString("DbI-Type"), kyDynamicType("zzd"));
    return node;
}

bool kyDbManager_zzd::saveDB(kyNode* node, kySerializeAdapter* adapter)
{
    if (!node || !adapter)
        return false;
    adapter->ref();
    bool saved;
    {
        kyRefPointer<kySerializeAdapterCompress> compress(new kySerializeAdapterCompress(adapter));
        compress->setChunkSize(zzdStoreSize(node));
        kyDbManager_kyd kyd;
        kyd.ref();
        saved = kyd.saveDB(node, compress.get());
        kyd.unrefNoDelete();
        // Releasing the compression adapter flushes the last chunk.
    }
    saved = saved && !adapter->hasError();
    adapter->unrefNoDelete();
    return saved;
}
