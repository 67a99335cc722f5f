/*
 * Gives the host byte-level access to serialize adapters. Two exports create adapters, from a URL
 * or as an in-memory queue, and most others send one operation through withAdapter or
 * withAdapterVoid, which resolve the handle inside the call guard. When the handle does not
 * resolve, the operation is skipped and the export answers its neutral value, chosen so that the
 * host reads it as a failure or as nothing there.
 */
#include "kyBridgeSerializeAdapter.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeStreams.h"
#include "implementation/kyBridgeText.h"
#include "kySerializeAdapterQueue.h"
#include "kySetAssetManagerHandle.h"

namespace {

/// operation(adapter) for a live adapter handle, else neutral.
template <class R, class Operation>
R withAdapter(kyBridgeHandle handle, const char* exportName, R neutral, Operation operation)
{
    return kyBridgeCall(exportName, neutral, [&] {
        kySerializeAdapter* adapter = kyBridgeAdapter(handle, exportName);
        return adapter ? operation(*adapter) : neutral;
    });
}

// The same check for operations without a result; on a bad handle nothing happens.
template <class Operation>
void withAdapterVoid(kyBridgeHandle handle, const char* exportName, Operation operation)
{
    kyBridgeCallVoid(exportName, [&] {
        if (kySerializeAdapter* adapter = kyBridgeAdapter(handle, exportName))
            operation(*adapter);
    });
}

} // namespace

kyBridgeHandle SerializeAdapter_getURLAdapter(kyBridgeText url, unsigned int action, unsigned long long flags,
                                              kyBridgeText password)
{
    return kyBridgeCall("SerializeAdapter_getURLAdapter", kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        kySerializeAdapter* adapter =
            kySerializeAdapter::getURLAdapter(kyBridgeURLFromHost(url), static_cast<kySerializeAction>(action),
                                              flags, kyBridgeFromHost(password));
        // A URL that does not open is answered with null here, so kyBridgeHandleOf gets only real
        // adapters.
        return adapter ? kyBridgeHandleOf(adapter) : nullptr;
    });
}

kyBridgeHandle SerializeAdapterQueue_create(unsigned int mode, unsigned int size)
{
    return kyBridgeCall("SerializeAdapterQueue_create", kyBridgeHandle(nullptr),
                        [&] { return kyBridgeHandleOf(new kySerializeAdapterQueue(mode, size)); });
}

void SerializeAdapter_write(kyBridgeHandle adapter, unsigned char value)
{
    withAdapterVoid(adapter, __func__, [&](kySerializeAdapter& a) { a.write(value); });
}

void SerializeAdapter_write_UInt32(kyBridgeHandle adapter, unsigned int value, int bigEndian)
{
    withAdapterVoid(adapter, __func__, [&](kySerializeAdapter& a) {
        unsigned char bytes[4];
        for (unsigned int i = 0; i < 4; ++i) {
            // For 0x11223344 with bigEndian set, i = 0 shifts by 24 and stores 0x11 first; without
            // it the shift is 0 and 0x44 comes first. Shifting makes the result independent of the
            // machine's own byte order.
            const unsigned int shift = bigEndian ? 8 * (3 - i) : 8 * i;
            bytes[i] = static_cast<unsigned char>(value >> shift);
        }
        a.write(bytes, 4);
    });
}

void SerializeAdapter_write_buffer(kyBridgeHandle adapter, const unsigned char* buffer, unsigned int offset,
                                   unsigned int count, unsigned int size)
{
    withAdapterVoid(adapter, __func__, [&](kySerializeAdapter& a) {
        // With size 8, offset 4 and count 4 pass, since they end exactly at 8; offset 6 and count
        // 4 would end at 10, so nothing is written, not even the part that fits.
        if (kyBridgeBufferFits(buffer, offset, count, size))
            a.write(buffer + offset, count);
    });
}

unsigned char SerializeAdapter_read(kyBridgeHandle adapter, unsigned char* value)
{
    return withAdapter(adapter, __func__, static_cast<unsigned char>(0), [&](kySerializeAdapter& a) {
        // Read before value is looked at, so a byte is taken from the stream even when value is
        // null. A failed handle also answers 0 but leaves *value alone.
        const unsigned char byte = a.read();
        if (value)
            *value = byte;
        return byte;
    });
}

unsigned int SerializeAdapter_read_buffer(kyBridgeHandle adapter, unsigned char* buffer, unsigned int offset,
                                          unsigned int count, unsigned int size)
{
    return withAdapter(adapter, __func__, 0u, [&](kySerializeAdapter& a) {
        // When the range does not fit, the adapter is not read, so its bytes stay there for a
        // later call.
        return kyBridgeBufferFits(buffer, offset, count, size) ? a.read(buffer + offset, count) : 0u;
    });
}

int SerializeAdapter_hasData(kyBridgeHandle adapter, unsigned int n)
{
    return withAdapter(adapter, __func__, 0, [&](kySerializeAdapter& a) { return a.hasData(n) ? 1 : 0; });
}

unsigned int SerializeAdapter_length(kyBridgeHandle adapter)
{
    // Null is answered before the handle check, as an ordinary case of having no bytes.
    if (!adapter)
        return 0;
    return withAdapter(adapter, __func__, 0u, [](kySerializeAdapter& a) { return a.length(); });
}

int SerializeAdapter_hasError(kyBridgeHandle adapter)
{
    // No adapter counts as an error, and so does a handle that fails the check, so a host that
    // stops on errors stops in both cases.
    if (!adapter)
        return 1;
    return withAdapter(adapter, __func__, 1, [](kySerializeAdapter& a) { return a.hasError() ? 1 : 0; });
}

kyBridgeText SerializeAdapter_getError(kyBridgeHandle adapter)
{
    // Null text means the handle failed, not that the adapter has no error.
    return withAdapter(adapter, __func__, kyBridgeText(nullptr),
                       [](kySerializeAdapter& a) { return kyBridgeToHost(a.getError()); });
}

int SerializeAdapter_isActive(kyBridgeHandle adapter)
{
    if (!adapter)
        return 0;
    return withAdapter(adapter, __func__, 0, [](kySerializeAdapter& a) { return a.isActive() ? 1 : 0; });
}

int SerializeAdapter_supportAction(kyBridgeHandle adapter, unsigned int action)
{
    return withAdapter(adapter, __func__, 0, [&](kySerializeAdapter& a) {
        return a.supportAction(static_cast<kySerializeAction>(action)) ? 1 : 0;
    });
}

int SerializeAdapter_canSeek(kyBridgeHandle adapter)
{
    return withAdapter(adapter, __func__, 0, [](kySerializeAdapter& a) { return a.canSeek() ? 1 : 0; });
}

unsigned long long SerializeAdapter_seek(kyBridgeHandle adapter, long long offset, unsigned int origin)
{
    // The neutral value is the same all-bits-set answer as for a refused seek, so the host has one
    // failure value to test; 0 would look like the start of the stream.
    return withAdapter(adapter, __func__, ~0ull, [&](kySerializeAdapter& a) {
        return a.seek(offset, static_cast<kyOriginPos>(origin));
    });
}

void SerializeAdapter_flush(kyBridgeHandle adapter)
{
    withAdapterVoid(adapter, __func__, [](kySerializeAdapter& a) { a.flush(); });
}

int SerializeAdapter_SetAssetManagerHandle(void* assetManager, void* context)
{
    // No adapter is involved, so there is no handle check; both pointers are passed on as they
    // came.
    return kySetAssetManagerHandle(assetManager, context) ? 1 : 0;
}
