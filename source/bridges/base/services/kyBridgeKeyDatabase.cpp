/*
 * Lets the host choose the key database's sources and read its keys. Arguments become kyStrings
 * first, and values return through the thread's ring of wide buffers; the keys themselves are held
 * by kyKeyDatabase, not here. The plain getters test for the key before fetching it, while the
 * default getters leave that choice to the database.
 */
#include "kyBridgeKeyDatabase.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"
#include "kyKeyDatabase.h"

void KeyDatabase_setDefaultRegistry(kyBridgeText url)
{
    // References are expanded before the URL is handed over, so it reflects the keys as they are
    // at this call.
    kyBridgeCallVoid("KeyDatabase_setDefaultRegistry", [&] { kyKeyDatabase::setDefaultRegistry(kyBridgeURLFromHost(url)); });
}

int KeyDatabase_setLocalRegistry(kyBridgeText url)
{
    return kyBridgeCall("KeyDatabase_setLocalRegistry", 0, [&] { return kyKeyDatabase::setLocalRegistry(kyBridgeURLFromHost(url)) ? 1 : 0; });
}

kyBridgeText KeyDatabase_getUserKey(kyBridgeText key, kyBridgeText password, int userOnly)
{
    // The return type is spelled out because the two returns, nullptr and a text pointer, would
    // not deduce to one type.
    return kyBridgeCall("KeyDatabase_getUserKey", kyBridgeText(nullptr), [&]() -> kyBridgeText {
        const kyString name = kyBridgeFromHost(key);
        const kyString secret = kyBridgeFromHost(password);
        // Tests for nonzero instead of casting, since a cast to unsigned char would turn 256 into
        // 0.
        const unsigned char only = userOnly ? 1 : 0;
        // Asking first keeps a missing key (null) apart from a key whose value is empty (""). Both
        // calls must get the same arguments.
        if (!kyKeyDatabase::existUserKey(name, secret, only, 1))
            return nullptr;
        return kyBridgeToHost(kyKeyDatabase::getUserKey(name, secret, only, 1));
    });
}

kyBridgeText KeyDatabase_getDefaultUserKey(kyBridgeText key, kyBridgeText defaultValue, kyBridgeText password,
                                           int userOnly)
{
    return kyBridgeCall("KeyDatabase_getDefaultUserKey", kyBridgeText(nullptr), [&] {
        // The host gets the default back as a converted copy in the ring, not as its own
        // defaultValue pointer.
        return kyBridgeToHost(kyKeyDatabase::getDefaultUserKey(kyBridgeFromHost(key), kyBridgeFromHost(defaultValue),
                                                               kyBridgeFromHost(password), userOnly ? 1 : 0, 1));
    });
}

kyBridgeText KeyDatabase_getGlobalKey(kyBridgeText key, kyBridgeText password)
{
    return kyBridgeCall("KeyDatabase_getGlobalKey", kyBridgeText(nullptr), [&]() -> kyBridgeText {
        const kyString name = kyBridgeFromHost(key);
        const kyString secret = kyBridgeFromHost(password);
        if (!kyKeyDatabase::existGlobalKey(name, secret, 1))
            return nullptr;
        return kyBridgeToHost(kyKeyDatabase::getGlobalKey(name, secret, 1));
    });
}

kyBridgeText KeyDatabase_getDefaultGlobalKey(kyBridgeText key, kyBridgeText defaultValue, kyBridgeText password)
{
    return kyBridgeCall("KeyDatabase_getDefaultGlobalKey", kyBridgeText(nullptr), [&] {
        return kyBridgeToHost(kyKeyDatabase::getDefaultGlobalKey(kyBridgeFromHost(key), kyBridgeFromHost(defaultValue),
                                                                 kyBridgeFromHost(password), 1));
    });
}
