/*
 * Flat exports over a set of named values behind a handle. Setting and getting copy values in and
 * out by name, with names converted from the host's UTF-16 text. Packing serialises the whole set
 * into one "cont" value, and unpacking reads such a value back through readPackedContainer into a
 * new container, which reaches the host after the bytes have been accepted in full.
 */
#include "kyBridgeDynamicTypeContainer.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "implementation/kyBridgeText.h"
#include "kyDynamicTypeCustom.h"
#include "kyMessage.h"
#include "kySerializeAdapterMemory.h"

#include <memory>

namespace {

/// Reads a container from the bytes of a "cont" value into into. False when
/// the bytes are no container: a wrong magic, a count or text the bytes
/// cannot hold, a value that fails to read, or bytes left over. The memory
/// adapter ends at the last byte, so nothing beyond the value is read.
bool readPackedContainer(const kyDynamicType& value, kyDynamicTypeContainer& into)
{
    // The target must be a fresh container: it is left untouched for zero bytes and may be partly
    // filled when the result is false, so the caller throws it away then.
    const unsigned int length = value.getDynamicDataSize();
    // An empty container packs to no bytes at all.
    if (length == 0)
        return true;
    // The cast is there because the adapter takes a non-const pointer; the bytes are just read
    // here.
    kySerializeAdapterMemory adapter(const_cast<unsigned char*>(value.getDynamicDataBytes()), length);
    try {
        into.read(&adapter);
    } catch (const kyBaseError&) {
        // Errors of other types are not caught here and pass on to the caller.
        return false;
    }
    // A read that ends without an exception is not enough. The adapter's length is what remains
    // unread, so a 40-byte value whose container ends after 36 bytes leaves 4 and is refused.
    return into.getDictionary() && !adapter.hasError() && adapter.length() == 0;
}

} // namespace

kyBridgeHandle DynamicTypeContainer_create_cont()
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [] { return kyBridgeHandleOf(new kyBridgeContainerHolder(kyDynamicTypeContainer(1))); });
}

void DynamicTypeContainer_setAttribute(kyBridgeHandle container, kyBridgeText name, kyBridgeHandle value)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyBridgeContainerHolder* attributes = kyBridgeContainer(container, exportName);
        const kyBridgeValueHolder* holder = attributes ? kyBridgeValue(value, exportName) : nullptr;
        // The cast hands setAttribute the plain value inside the holder, not the holder object.
        if (holder)
            attributes->setAttribute(kyBridgeFromHost(name), static_cast<const kyDynamicType&>(*holder));
    });
}

kyBridgeHandle DynamicTypeContainer_getAttribute(kyBridgeHandle container, kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        const kyBridgeContainerHolder* attributes = kyBridgeContainer(container, exportName);
        if (!attributes)
            return nullptr;
        const kyString key = kyBridgeFromHost(name);
        // Asking hasAttribute first lets a missing name give a null handle, distinct from an
        // attribute that holds a void value.
        return attributes->hasAttribute(key) ? kyBridgeNewValue(attributes->getAttribute(key)) : nullptr;
    });
}

int DynamicTypeContainer_hasAttribute(kyBridgeHandle container, kyBridgeText name)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        const kyBridgeContainerHolder* attributes = kyBridgeContainer(container, exportName);
        return attributes && attributes->hasAttribute(kyBridgeFromHost(name)) ? 1 : 0;
    });
}

kyBridgeHandle DynamicTypeContainer_pack_cont(kyBridgeHandle container)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        const kyBridgeContainerHolder* attributes = kyBridgeContainer(container, exportName);
        if (!attributes)
            return nullptr;
        return kyBridgeNewValue(kyDynamicTypeCustom<kyDynamicTypeContainer>(*attributes));
    });
}

kyBridgeHandle DynamicTypeContainer_unpack_cont(kyBridgeHandle value)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        if (!value)
            return nullptr;
        const kyBridgeValueHolder* holder = kyBridgeValue(value, exportName);
        if (!holder || !holder->is(kyDynTagCont))
            return nullptr;
        // The unique_ptr owns the container until release, so the failure return below also frees
        // whatever was read into it.
        std::unique_ptr<kyBridgeContainerHolder> unpacked(new kyBridgeContainerHolder(kyDynamicTypeContainer(1)));
        if (!readPackedContainer(*holder, *unpacked)) {
            kyMessage::message(KY_MESSAGE_WARNING, "%s: the value's %u bytes are no container", exportName,
                               holder->getDynamicDataSize());
            return nullptr;
        }
        return kyBridgeHandleOf(unpacked.release());
    });
}
