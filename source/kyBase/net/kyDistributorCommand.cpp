#include "kyDistributorCommand.h"

#include "kyBodyGuard.h"
#include "kyMutex.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeBinary.h"
#include "kySerializeValue.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Field helpers shared by every record: big-endian numbers, strings with a
// closing zero, byte blocks with a kyVarUInt64 count.

void distributorPutU32(kySerializeAdapter* adapter, unsigned int value)
{
    kyWriteValue(adapter, value, true);
}

void distributorPutU64(kySerializeAdapter* adapter, unsigned long long value)
{
    kyWriteValue(adapter, value, true);
}

void distributorPutDouble(kySerializeAdapter* adapter, double value)
{
    kyWriteValue(adapter, value, true);
}

void distributorPutGUID(kySerializeAdapter* adapter, const kyGUID& guid)
{
    kySerializeGUID wrapper(guid);
    wrapper.write(adapter);
}

void distributorPutBlock(kySerializeAdapter* adapter, const kyArray<unsigned char>& data)
{
    kyVarUInt64 count(data.getSize());
    count.write(adapter);
    if (data.getSize())
        adapter->write(&const_cast<kyArray<unsigned char>&>(data)[0], data.getSize());
}

unsigned int distributorBlockSize(const kyArray<unsigned char>& data)
{
    return kyVarUInt64(data.getSize()).getDataSize() + data.getSize();
}

void distributorGetString(kySerializeAdapter* adapter, kyString& text)
{
    kyReadValue(adapter, text, true);
}

void distributorGetGUID(kySerializeAdapter* adapter, kyGUID& guid)
{
    kyReadValue(adapter, guid, true);
}

void distributorGetU32(kySerializeAdapter* adapter, unsigned int& value)
{
    kyReadUInt32(adapter, value, true);
}

template <class T>
void distributorGet8(kySerializeAdapter* adapter, T& value)
{
    if (adapter->length() < 8)
        return;
    kySerializeBinary<T> wrapper(value, true);
    wrapper.read(adapter);
    value = wrapper.m_value;
}

void distributorGetByte(kySerializeAdapter* adapter, unsigned char& value)
{
    if (adapter->length() >= 1)
        value = adapter->read();
}

void distributorGetBlock(kySerializeAdapter* adapter, kyArray<unsigned char>& data)
{
    // The reader changes the array only when the whole block is there.
    kyReadValue(adapter, data, true);
}

/// Writes the record into memory and pushes the bytes back as one block, so
/// that the next reads meet them in stream order: the same bytes the
/// field-by-field push-back (last field first) leaves.
void distributorPushBackRecord(kySerializeData& record, kySerializeAdapter* adapter)
{
    const unsigned int n = record.getDataSize(nullptr);
    if (n == 0)
        return;
    kyArray<unsigned char> bytes(n);
    kySerializeAdapterMemory memory(&bytes[0], n);
    record.write(&memory);
    adapter->pushBack(&bytes[0], n);
}

unsigned int distributorStringSize(const kyString& text)
{
    return text.length() + 1;
}

} // namespace

// --- Server id ------------------------------------------------------------------

kyDistributorCommandServerId::kyDistributorCommandServerId() : protocol(0) {}

void kyDistributorCommandServerId::write(kySerializeAdapter* adapter)
{
    kyWriteString(adapter, serverName, true);
    kyWriteString(adapter, serverText, true);
    kyWriteString(adapter, serverURL, true);
    distributorPutGUID(adapter, serverId);
    distributorPutU32(adapter, protocol);
}

void kyDistributorCommandServerId::read(kySerializeAdapter* adapter)
{
    distributorGetString(adapter, serverName);
    distributorGetString(adapter, serverText);
    distributorGetString(adapter, serverURL);
    distributorGetGUID(adapter, serverId);
    distributorGetU32(adapter, protocol);
}

void kyDistributorCommandServerId::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandServerId::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return distributorStringSize(serverName) + distributorStringSize(serverText) + distributorStringSize(serverURL) +
           16 + 4;
}

// --- Ping request -----------------------------------------------------------------

kyDistributorCommandPingRequest::kyDistributorCommandPingRequest() : protocol(0) {}

void kyDistributorCommandPingRequest::write(kySerializeAdapter* adapter)
{
    distributorPutGUID(adapter, senderId);
    distributorPutU32(adapter, protocol);
}

void kyDistributorCommandPingRequest::read(kySerializeAdapter* adapter)
{
    distributorGetGUID(adapter, senderId);
    distributorGetU32(adapter, protocol);
}

void kyDistributorCommandPingRequest::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandPingRequest::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return 20;
}

// --- Ping reply -------------------------------------------------------------------

kyDistributorCommandPingReply::kyDistributorCommandPingReply() : protocol(0) {}

void kyDistributorCommandPingReply::write(kySerializeAdapter* adapter)
{
    distributorPutU32(adapter, protocol);
    kyWriteString(adapter, typeName, true);
    kyWriteString(adapter, hostAddress, true);
    kyWriteString(adapter, hostName, true);
    distributorPutGUID(adapter, senderId);
}

void kyDistributorCommandPingReply::read(kySerializeAdapter* adapter)
{
    distributorGetU32(adapter, protocol);
    distributorGetString(adapter, typeName);
    distributorGetString(adapter, hostAddress);
    distributorGetString(adapter, hostName);
    distributorGetGUID(adapter, senderId);
}

void kyDistributorCommandPingReply::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandPingReply::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return 4 + distributorStringSize(typeName) + distributorStringSize(hostAddress) + distributorStringSize(hostName) +
           16;
}

// --- File info ------------------------------------------------------------------------

kyDistributorCommandFileInfo::kyDistributorCommandFileInfo() : crc(0), inServiceDirectory(0), loadModule(0) {}

void kyDistributorCommandFileInfo::write(kySerializeAdapter* adapter)
{
    kyWriteString(adapter, url, true);
    distributorPutU32(adapter, crc);
    adapter->write(inServiceDirectory);
    adapter->write(loadModule);
}

void kyDistributorCommandFileInfo::read(kySerializeAdapter* adapter)
{
    distributorGetString(adapter, url);
    distributorGetU32(adapter, crc);
    distributorGetByte(adapter, inServiceDirectory);
    distributorGetByte(adapter, loadModule);
}

void kyDistributorCommandFileInfo::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandFileInfo::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return distributorStringSize(url) + 4 + 2;
}

// --- File request -----------------------------------------------------------------------

kyDistributorCommandFileRequest::kyDistributorCommandFileRequest()
    : flags(0), inServiceDirectory(0), storeToFile(0), loadModule(0)
{
}

void kyDistributorCommandFileRequest::write(kySerializeAdapter* adapter)
{
    kyWriteString(adapter, url, true);
    distributorPutU64(adapter, flags);
    adapter->write(inServiceDirectory);
    adapter->write(storeToFile);
    adapter->write(loadModule);
}

void kyDistributorCommandFileRequest::read(kySerializeAdapter* adapter)
{
    distributorGetString(adapter, url);
    distributorGet8(adapter, flags);
    distributorGetByte(adapter, inServiceDirectory);
    distributorGetByte(adapter, storeToFile);
    distributorGetByte(adapter, loadModule);
}

void kyDistributorCommandFileRequest::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandFileRequest::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return distributorStringSize(url) + 8 + 3;
}

// --- File data ------------------------------------------------------------------------------

kyDistributorCommandFileData::kyDistributorCommandFileData()
    : flags(0), inServiceDirectory(0), storeToFile(0), loadModule(0)
{
}

void kyDistributorCommandFileData::write(kySerializeAdapter* adapter)
{
    kyWriteString(adapter, url, true);
    kyWriteString(adapter, error, true);
    distributorPutU64(adapter, flags);
    distributorPutBlock(adapter, data);
    adapter->write(inServiceDirectory);
    adapter->write(storeToFile);
    adapter->write(loadModule);
}

void kyDistributorCommandFileData::read(kySerializeAdapter* adapter)
{
    distributorGetString(adapter, url);
    distributorGetString(adapter, error);
    distributorGet8(adapter, flags);
    distributorGetBlock(adapter, data);
    distributorGetByte(adapter, inServiceDirectory);
    distributorGetByte(adapter, storeToFile);
    distributorGetByte(adapter, loadModule);
}

void kyDistributorCommandFileData::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandFileData::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return distributorStringSize(url) + distributorStringSize(error) + 8 + distributorBlockSize(data) + 3;
}

// --- Query capability ---------------------------------------------------------------------------

kyDistributorCommandQueryCapability::kyDistributorCommandQueryCapability() : capability(0) {}

void kyDistributorCommandQueryCapability::write(kySerializeAdapter* adapter)
{
    distributorPutU32(adapter, capability);
}

void kyDistributorCommandQueryCapability::read(kySerializeAdapter* adapter)
{
    distributorGetU32(adapter, capability);
}

void kyDistributorCommandQueryCapability::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandQueryCapability::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return 4;
}

// --- Capability -------------------------------------------------------------------------------------

kyDistributorCommandCapability::kyDistributorCommandCapability() : capability(0) {}

void kyDistributorCommandCapability::write(kySerializeAdapter* adapter)
{
    distributorPutU32(adapter, capability);
    value.write(adapter);
}

void kyDistributorCommandCapability::read(kySerializeAdapter* adapter)
{
    distributorGetU32(adapter, capability);
    value.read(adapter);
}

void kyDistributorCommandCapability::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandCapability::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return 4 + value.getDataSize();
}

// --- Time -----------------------------------------------------------------------------------------------

kyDistributorCommandTime::kyDistributorCommandTime()
    : firstOffset(0.0), referenceTime(0.0), secondOffset(0.0), echoTime(0.0)
{
}

void kyDistributorCommandTime::write(kySerializeAdapter* adapter)
{
    distributorPutDouble(adapter, firstOffset);
    distributorPutDouble(adapter, referenceTime);
    distributorPutDouble(adapter, secondOffset);
    distributorPutDouble(adapter, echoTime);
}

void kyDistributorCommandTime::read(kySerializeAdapter* adapter)
{
    distributorGet8(adapter, firstOffset);
    distributorGet8(adapter, referenceTime);
    distributorGet8(adapter, secondOffset);
    distributorGet8(adapter, echoTime);
}

void kyDistributorCommandTime::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandTime::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return 32;
}

// --- Work ---------------------------------------------------------------------------------------------------

kyDistributorCommandWork::kyDistributorCommandWork() : issueTime(0.0) {}

void kyDistributorCommandWork::write(kySerializeAdapter* adapter)
{
    kyWriteString(adapter, module, true);
    kyWriteString(adapter, method, true);
    argument1.write(adapter);
    argument2.write(adapter);
    argument3.write(adapter);
    argument4.write(adapter);
    distributorPutGUID(adapter, workId);
    distributorPutDouble(adapter, issueTime);
    kyWriteString(adapter, host, true);
}

void kyDistributorCommandWork::read(kySerializeAdapter* adapter)
{
    distributorGetString(adapter, module);
    distributorGetString(adapter, method);
    argument1.read(adapter);
    argument2.read(adapter);
    argument3.read(adapter);
    argument4.read(adapter);
    distributorGetGUID(adapter, workId);
    distributorGet8(adapter, issueTime);
    distributorGetString(adapter, host);
}

void kyDistributorCommandWork::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandWork::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return distributorStringSize(module) + distributorStringSize(method) + argument1.getDataSize() +
           argument2.getDataSize() + argument3.getDataSize() + argument4.getDataSize() + 16 + 8 +
           distributorStringSize(host);
}

// --- Work result ------------------------------------------------------------------------------------------------

kyDistributorCommandWorkResult::kyDistributorCommandWorkResult() : elapsed(0.0), latency(0.0) {}

void kyDistributorCommandWorkResult::write(kySerializeAdapter* adapter)
{
    kyWriteString(adapter, result, true);
    kyWriteString(adapter, hostName, true);
    kyWriteString(adapter, hostAddress, true);
    distributorPutGUID(adapter, workId);
    distributorPutDouble(adapter, elapsed);
    distributorPutDouble(adapter, latency);
    value.write(adapter);
}

void kyDistributorCommandWorkResult::read(kySerializeAdapter* adapter)
{
    distributorGetString(adapter, result);
    distributorGetString(adapter, hostName);
    distributorGetString(adapter, hostAddress);
    distributorGetGUID(adapter, workId);
    distributorGet8(adapter, elapsed);
    distributorGet8(adapter, latency);
    value.read(adapter);
}

void kyDistributorCommandWorkResult::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandWorkResult::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return distributorStringSize(result) + distributorStringSize(hostName) + distributorStringSize(hostAddress) + 16 +
           8 + 8 + value.getDataSize();
}

// --- Configuration --------------------------------------------------------------------------------------------------

kyDistributorCommandConfiguration::kyDistributorCommandConfiguration() : relative(0) {}

void kyDistributorCommandConfiguration::write(kySerializeAdapter* adapter)
{
    kyWriteString(adapter, url, true);
    adapter->write(relative);
}

void kyDistributorCommandConfiguration::read(kySerializeAdapter* adapter)
{
    distributorGetString(adapter, url);
    distributorGetByte(adapter, relative);
}

void kyDistributorCommandConfiguration::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandConfiguration::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return distributorStringSize(url) + 1;
}

// --- Data and data request ------------------------------------------------------------------------------------------------

kyDistributorCommandData::kyDistributorCommandData() = default;

void kyDistributorCommandData::write(kySerializeAdapter* adapter)
{
    kyWriteString(adapter, name, true);
    value.write(adapter);
    distributorPutGUID(adapter, id);
}

void kyDistributorCommandData::read(kySerializeAdapter* adapter)
{
    distributorGetString(adapter, name);
    value.read(adapter);
    distributorGetGUID(adapter, id);
}

void kyDistributorCommandData::pushBack(kySerializeAdapter* adapter)
{
    distributorPushBackRecord(*this, adapter);
}

unsigned int kyDistributorCommandData::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return distributorStringSize(name) + value.getDataSize() + 16;
}

// --- The writer -------------------------------------------------------------------------------------------------------------

kyThreadAdapterWriter::kyThreadAdapterWriter() = default;

kyThreadAdapterWriter::~kyThreadAdapterWriter()
{
    m_adapter = nullptr;
}

void kyThreadAdapterWriter::work()
{
    kyDynamicArray<unsigned char>& bytes = m_buffer.getData();
    if (m_adapter.valid() && bytes.getSize())
        m_adapter->write(&bytes[0], bytes.getSize());
}

namespace {

/// The one writer queue of the process: one worker, so frames leave in the
/// order they were queued. Built on first use (thread-safe) and kept for the
/// rest of the process.
kyBatchManager& distributorWriterQueue()
{
    // Never destroyed: writers may still be queued by threads that outlive
    // static destruction, and the worker must not be stopped under them.
    static kyBatchManager* s_queue = [] {
        kyBatchManager* queue = new kyBatchManager(1);
        queue->ref();
        return queue;
    }();
    return *s_queue;
}

/// One encoded frame waiting for the writer thread: a frame of at most
/// kyRecycledBuffer::MAX_RECYCLED_COUNT bytes lies in its batch's byte
/// array, a larger one in a recycled buffer of its own. The first frame of
/// a run of frames to one adapter holds a reference to it for the whole run.
struct kyDistributorPendingFrame
{
    kySerializeAdapter* m_adapter;
    /// Where the bytes start in the batch's byte array, or the index of the
    /// frame's own buffer.
    unsigned int m_offset;
    unsigned int m_length;
    bool m_ownBuffer;
    bool m_holdsAdapter;
};

/// The frames of one batch in the order of the sends, with their bytes.
struct kyDistributorFrameBatch
{
    /// The most bytes a batch's byte array keeps between two bursts; a
    /// larger array is released once written.
    static constexpr size_t KEPT_BYTES = 64u * 1024u;

    kyDistributorFrameBatch() = default;
    kyDistributorFrameBatch(const kyDistributorFrameBatch&) = delete;
    kyDistributorFrameBatch& operator=(const kyDistributorFrameBatch&) = delete;
    ~kyDistributorFrameBatch() { clear(); }

    void swap(kyDistributorFrameBatch& other)
    {
        m_frames.swap(other.m_frames);
        m_bytes.swap(other.m_bytes);
        m_buffers.swap(other.m_buffers);
    }
    /// Drops every frame (releasing the adapter references still held) and
    /// keeps the arrays' room, the byte array's up to KEPT_BYTES.
    void clear()
    {
        for (kyDistributorPendingFrame& frame : m_frames)
            if (frame.m_holdsAdapter)
                frame.m_adapter->unref();
        m_frames.clear();
        m_buffers.clear();
        if (m_bytes.capacity() > KEPT_BYTES)
            std::vector<unsigned char>().swap(m_bytes);
        m_bytes.clear();
    }

    std::vector<kyDistributorPendingFrame> m_frames;
    std::vector<unsigned char> m_bytes;
    std::vector<kyRecycledBuffer> m_buffers;
};

/// The frames sent since the writer thread last took them, in the order of
/// the sends. A frame sent while no drain is queued queues one on the
/// writer thread; frames sent before that drain has run join it, so a burst
/// costs one queued work item instead of one per frame.
struct kyDistributorPendingFrames
{
    kyMutex m_lock;
    kyDistributorFrameBatch m_batch;
    /// A drain is queued on the writer thread or running: frames sent now
    /// are written by it.
    bool m_drainQueued = false;
};

kyDistributorPendingFrames& distributorPendingFrames()
{
    // Never destroyed, like the writer queue whose drains reach it.
    static kyDistributorPendingFrames* s_pending = new kyDistributorPendingFrames;
    return *s_pending;
}

/// Takes every pending frame and writes each to its adapter in one write,
/// in the order they were sent, then the frames sent meanwhile, until none
/// is left (or MAX_ROUNDS passed): while it runs, senders queue no work
/// and wake no thread. A frame's own buffer goes back to the pool once the
/// frame is written. The drain keeps one reference to every adapter it
/// wrote to and releases the frames' own references as it goes, so that no
/// adapter loses its last reference on the writer thread: the kept ones go
/// with the drain to the deferred-deletion thread, as a single writer's
/// would. The emptied batch goes back to the queue for the next burst.
class kyDistributorFrameDrain : public kyBatchWork
{
public:
    /// Times a drain takes the frames sent while it wrote before it leaves
    /// the rest to a new drain, so that a steady stream of frames cannot
    /// hold back a flush queued behind it.
    static constexpr unsigned int MAX_ROUNDS = 8;

    void work() override
    {
        kyDistributorPendingFrames& pending = distributorPendingFrames();
        kyDistributorFrameBatch batch;
        for (unsigned int round = 1; round <= MAX_ROUNDS; ++round) {
            {
                kyBodyGuard guard(pending.m_lock);
                if (pending.m_batch.m_frames.empty()) {
                    pending.m_drainQueued = false;
                    if (pending.m_batch.m_frames.capacity() < batch.m_frames.capacity())
                        pending.m_batch.swap(batch);
                    return;
                }
                batch.swap(pending.m_batch);
                // In the last round, frames sent from now on queue a drain
                // of their own (behind any flush queued meanwhile).
                if (round == MAX_ROUNDS)
                    pending.m_drainQueued = false;
            }
            for (kyDistributorPendingFrame& frame : batch.m_frames) {
                if (frame.m_ownBuffer) {
                    kyRecycledBuffer written(std::move(batch.m_buffers[frame.m_offset]));
                    frame.m_adapter->write(&written.getData()[0], frame.m_length);
                } else {
                    frame.m_adapter->write(&batch.m_bytes[frame.m_offset], frame.m_length);
                }
                if (frame.m_holdsAdapter) {
                    keepAdapter(frame.m_adapter);
                    frame.m_holdsAdapter = false;
                    frame.m_adapter->unref();
                }
            }
            batch.clear();
        }
    }

private:
    /// Keeps a reference to adapter unless the last one kept is the same
    /// (frames of a burst mostly go to one adapter).
    void keepAdapter(kySerializeAdapter* adapter)
    {
        if (m_adapters.getLast() != adapter)
            m_adapters.append(adapter);
    }

    kyRefList<kySerializeAdapter> m_adapters;
};

/// Writes the frame header (mark, command, payload length, big-endian).
void distributorPutHeader(unsigned char* bytes, unsigned int command, unsigned int length)
{
    for (unsigned int b = 0; b < 8; ++b)
        bytes[b] = static_cast<unsigned char>(KY_DISTRIBUTOR_FRAME_MARK >> (56 - 8 * b));
    for (unsigned int b = 0; b < 4; ++b) {
        bytes[8 + b] = static_cast<unsigned char>(command >> (24 - 8 * b));
        bytes[12 + b] = static_cast<unsigned char>(length >> (24 - 8 * b));
    }
}

/// A writer that writes nothing: once it has run, every frame queued before it has left.
class kyDistributorFlushMarker : public kyBatchWork
{
public:
    void work() override {}
};

} // namespace

bool kySendDistributorCommand(kySerializeAdapter* adapter, kyDistributorCommand command, kySerializeData* record)
{
    kyBatchManager& queue = distributorWriterQueue();
    if (!adapter || adapter->hasError())
        return false;
    const unsigned int n = record ? record->getDataSize(nullptr) : 0;
    // A frame no larger than a pooled array is encoded on the stack and
    // copied into the pending batch's byte array; a larger one gets a
    // buffer of its own.
    const bool small = n <= kyRecycledBuffer::MAX_RECYCLED_COUNT - KY_DISTRIBUTOR_HEADER_SIZE;
    unsigned char smallBytes[kyRecycledBuffer::MAX_RECYCLED_COUNT];
    std::optional<kyRecycledBuffer> buffer;
    unsigned char* bytes = smallBytes;
    if (!small) {
        buffer.emplace();
        kyDynamicArray<unsigned char>& array = buffer->getData();
        array.setSize(n + KY_DISTRIBUTOR_HEADER_SIZE);
        bytes = &array[0];
    }
    distributorPutHeader(bytes, command, n);
    if (record) {
        kySerializeAdapterMemory memory(bytes + KY_DISTRIBUTOR_HEADER_SIZE, n);
        record->write(&memory);
    }
    kyDistributorPendingFrames& pending = distributorPendingFrames();
    kyBodyGuard guard(pending.m_lock);
    kyDistributorFrameBatch& batch = pending.m_batch;
    if (batch.m_frames.capacity() == 0)
        batch.m_frames.reserve(64); // a drain took the last array: start a new one with room for a burst
    kyDistributorPendingFrame frame;
    frame.m_adapter = adapter;
    frame.m_length = n + KY_DISTRIBUTOR_HEADER_SIZE;
    frame.m_ownBuffer = !small;
    // The run's first frame holds the adapter for the frames after it.
    frame.m_holdsAdapter = batch.m_frames.empty() || batch.m_frames.back().m_adapter != adapter;
    if (small) {
        frame.m_offset = static_cast<unsigned int>(batch.m_bytes.size());
        batch.m_bytes.insert(batch.m_bytes.end(), smallBytes, smallBytes + frame.m_length);
    } else {
        frame.m_offset = static_cast<unsigned int>(batch.m_buffers.size());
        batch.m_buffers.push_back(std::move(*buffer));
    }
    batch.m_frames.push_back(frame);
    if (frame.m_holdsAdapter)
        adapter->ref();
    if (!pending.m_drainQueued) {
        // Queued under the lock: a flush marker queued after this call then
        // runs after the drain that writes this frame.
        pending.m_drainQueued = true;
        kyRefPointer<kyDistributorFrameDrain> drain(new kyDistributorFrameDrain);
        queue.addWork(drain.get(), true, KY_BATCH_WORK_ROUND_ROBIN, nullptr);
    }
    return true;
}

bool kyFlushDistributorCommands(unsigned int timeoutMs)
{
    kyBatchManager& queue = distributorWriterQueue();
    kyRefPointer<kyBatchFence> fence(new kyBatchFence);
    kyRefPointer<kyDistributorFlushMarker> marker(new kyDistributorFlushMarker);
    queue.addWork(marker.get(), true, KY_BATCH_WORK_ROUND_ROBIN, fence.get());
    return fence->wait(timeoutMs, 0);
}
