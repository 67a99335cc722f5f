/*
 * Checks the frames that kySendDistributorCommand puts on an adapter: eight fixed bytes, a
 * four-byte command code, a four-byte payload length and the payload, with the numbers high byte
 * first. Sending queues a frame for a writer thread, so the tests flush before they look at what
 * an adapter received. One set of sample records is compared with the Python encoder, read back
 * into fresh records and saved as fuzz seeds. Further tests bring adapters of their own that log
 * writes and threads, to check order, whole writes, and when and where an adapter is released.
 */
#include "kyDistributorCommand.h"

#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A GUID whose 16 stream bytes are first, first + 1, ...
kyGUID commandTestGuid(unsigned char first)
{
    // The bytes are read through kySerializeGUID, so they are in stream order whatever the layout
    // of kyGUID in memory. Values wrap at 256: a first of 250 gives 250 to 255 and then 0 to 9.
    unsigned char bytes[16];
    for (unsigned int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(first + i);
    kySerializeAdapterMemory memory(bytes, 16);
    kySerializeGUID wrapper;
    wrapper.read(&memory);
    return static_cast<const kyGUID&>(wrapper);
}

// The payload of a record alone, without the 16 header bytes, written on the calling thread.
// commandTestFrame gives the whole frame and goes through the writer thread.
std::vector<unsigned char> commandTestBytes(kySerializeData& record)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    record.write(&queue);
    kyArray<unsigned char> bytes;
    queue.getQueueData(bytes);
    // An empty array has no element 0 to take the address of, so it becomes an empty range of two
    // null pointers.
    return std::vector<unsigned char>(bytes.getSize() ? &bytes[0] : nullptr,
                                      bytes.getSize() ? &bytes[0] + bytes.getSize() : nullptr);
}

/// The frame kySendDistributorCommand writes: queued on the writer thread
/// into a queue adapter and taken out once the writer has run.
std::vector<unsigned char> commandTestFrame(kyDistributorCommand code, kySerializeData* record)
{
    // record may be null for a command without payload. It stays the caller's, as do the stack
    // records that the tests pass in.
    kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    EXPECT_TRUE(kySendDistributorCommand(queue.get(), code, record));
    // Without this wait the queue could still be empty when it is read below.
    EXPECT_TRUE(kyFlushDistributorCommands(20000));
    kyArray<unsigned char> bytes;
    queue->getQueueData(bytes);
    return std::vector<unsigned char>(bytes.getSize() ? &bytes[0] : nullptr,
                                      bytes.getSize() ? &bytes[0] + bytes.getSize() : nullptr);
}

// Hex text makes a failed comparison readable. The bytes 0x0a and 0xff give "0aff"; digits has
// room for two characters and the terminator.
std::string commandTestHex(const std::vector<unsigned char>& bytes)
{
    std::string out;
    char digits[3];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

// --- The records of the Python encoder's samples, built here -----------------------

struct CommandSample
{
    // A command code and a function that builds its record. Each call of make returns a new object
    // that the caller must delete, or null for a command without payload.
    kyDistributorCommand code;
    std::function<kySerializeData*()> make;
};

// The keys have to equal the names the Python encoder prints, and the field values have to equal
// the ones it uses. A change here needs the same change there.
std::map<std::string, CommandSample> commandTestSamples()
{
    std::map<std::string, CommandSample> samples;
    // g1 holds the bytes 0 to 15 and g2 the bytes 16 to 31. The lambdas copy them, because they
    // run after this function has returned.
    const kyGUID g1 = commandTestGuid(0);
    const kyGUID g2 = commandTestGuid(16);
    samples["ping_request"] = {KY_DISTRIBUTOR_PING_REQUEST, [=] {
                                   auto* r = new kyDistributorCommandPingRequest;
                                   r->senderId = g1;
                                   r->protocol = 0x7f;
                                   return r;
                               }};
    samples["alive"] = {KY_DISTRIBUTOR_ALIVE, [] { return nullptr; }};
    samples["start_working"] = {KY_DISTRIBUTOR_START_WORKING, [] { return nullptr; }};
    samples["working_started"] = {KY_DISTRIBUTOR_WORKING_STARTED, [] { return nullptr; }};
    samples["server_id"] = {KY_DISTRIBUTOR_SERVER_ID, [=] {
                                auto* r = new kyDistributorCommandServerId;
                                r->serverName = "srv";
                                r->serverText = "text";
                                r->serverURL = "tcp:127.0.0.1:1?blocking=no";
                                r->serverId = g2;
                                r->protocol = 127;
                                return r;
                            }};
    samples["ping_reply"] = {KY_DISTRIBUTOR_PING_REPLY, [=] {
                                 auto* r = new kyDistributorCommandPingReply;
                                 r->protocol = 127;
                                 r->typeName = "kyDistributor";
                                 r->hostAddress = "127.0.0.1";
                                 r->hostName = "host";
                                 r->senderId = g1;
                                 return r;
                             }};
    samples["file_info"] = {KY_DISTRIBUTOR_FILE_INFO, [] {
                                auto* r = new kyDistributorCommandFileInfo;
                                r->url = "dir/a.bin";
                                r->crc = 0xCBF43926u;
                                r->inServiceDirectory = 1;
                                return r;
                            }};
    samples["file_request"] = {KY_DISTRIBUTOR_FILE_REQUEST, [] {
                                   auto* r = new kyDistributorCommandFileRequest;
                                   r->url = "x/y.txt";
                                   // Eight different bytes, so a changed byte order or a lost half
                                   // shows in the frame.
                                   r->flags = 0x0102030405060708ull;
                                   r->storeToFile = 1;
                                   r->loadModule = 1;
                                   return r;
                               }};
    samples["file_data"] = {KY_DISTRIBUTOR_FILE_DATA, [] {
                                auto* r = new kyDistributorCommandFileData;
                                r->url = "f.bin";
                                r->flags = 7;
                                // The block contains a zero and values above 127, so treating it
                                // as text or as signed characters would show.
                                r->data.setSize(200);
                                for (unsigned int i = 0; i < 200; ++i)
                                    r->data[i] = static_cast<unsigned char>(i);
                                r->inServiceDirectory = 1;
                                r->storeToFile = 1;
                                return r;
                            }};
    samples["query_capability"] = {KY_DISTRIBUTOR_QUERY_CAPABILITY, [] {
                                       auto* r = new kyDistributorCommandQueryCapability;
                                       r->capability = KY_CAPS_WORKERS;
                                       return r;
                                   }};
    samples["capability"] = {KY_DISTRIBUTOR_CAPABILITY, [] {
                                 auto* r = new kyDistributorCommandCapability;
                                 r->capability = KY_CAPS_WORKERS;
                                 r->value = kyDynamicType(4.0);
                                 return r;
                             }};
    samples["time"] = {KY_DISTRIBUTOR_TIME, [] {
                           auto* r = new kyDistributorCommandTime;
                           // These fractions are exact in binary, so rounding cannot make the two
                           // encoders differ.
                           r->firstOffset = 0.25;
                           r->referenceTime = 1700000000.5;
                           r->secondOffset = -0.125;
                           return r;
                       }};
    samples["work"] = {KY_DISTRIBUTOR_WORK, [=] {
                           auto* r = new kyDistributorCommandWork;
                           r->module = "calc";
                           r->method = "add";
                           r->argument1 = kyDynamicType(1.0);
                           r->argument2 = kyDynamicType(2.5);
                           // argument3 is left out on purpose of the sequence, so a default value
                           // between set ones is encoded as well.
                           r->argument4 = kyDynamicType(-40000.0);
                           r->workId = g1;
                           r->issueTime = 12.5;
                           r->host = "node";
                           return r;
                       }};
    samples["work_result"] = {KY_DISTRIBUTOR_WORK_RESULT, [=] {
                                  auto* r = new kyDistributorCommandWorkResult;
                                  r->hostName = "node";
                                  r->hostAddress = "127.0.0.1";
                                  r->workId = g2;
                                  r->elapsed = 0.5;
                                  r->latency = -1.0;
                                  r->value = kyDynamicType(3.5);
                                  return r;
                              }};
    samples["configuration"] = {KY_DISTRIBUTOR_CONFIGURATION, [] {
                                    auto* r = new kyDistributorCommandConfiguration;
                                    r->url = "keys.xml";
                                    r->relative = 1;
                                    return r;
                                }};
    samples["data_request"] = {KY_DISTRIBUTOR_DATA_REQUEST, [=] {
                                   auto* r = new kyDistributorCommandDataRequest;
                                   r->name = "q";
                                   r->value = kyDynamicType(300.0);
                                   r->id = g1;
                                   return r;
                               }};
    samples["data"] = {KY_DISTRIBUTOR_DATA, [=] {
                           auto* r = new kyDistributorCommandData;
                           r->name = "d";
                           // Nothing but the name and the id is set, so the sample also covers the
                           // defaults of the rest of the record.
                           r->id = g2;
                           return r;
                       }};
    return samples;
}

TEST(kyDistributorCommand, FramesMatchHandBuiltBytes)
{
    kyDistributorCommandPingRequest ping;
    ping.senderId = commandTestGuid(0xA0);
    ping.protocol = 0x7f;
    // The last four bytes are the payload length: 0x14 is 20, made of 16 GUID bytes and 4 protocol
    // bytes. The whole frame is therefore 36 bytes long.
    std::vector<unsigned char> expected = {0xab, 0xde, 0xf1, 0x85, 0x69, 0xfb, 0xa3, 0x9f, 0, 0, 0, 1, 0, 0, 0, 0x14};
    for (unsigned int i = 0; i < 16; ++i)
        expected.push_back(static_cast<unsigned char>(0xA0 + i));
    for (unsigned char b : {0, 0, 0, 0x7f})
        expected.push_back(b);
    EXPECT_EQ(commandTestHex(commandTestFrame(KY_DISTRIBUTOR_PING_REQUEST, &ping)), commandTestHex(expected));

    // Commands without a record still carry a full header with length 0, which makes 16 bytes.
    for (kyDistributorCommand code : {KY_DISTRIBUTOR_ALIVE, KY_DISTRIBUTOR_START_WORKING,
                                      KY_DISTRIBUTOR_WORKING_STARTED}) {
        const std::vector<unsigned char> bare = {0xab, 0xde, 0xf1, 0x85, 0x69, 0xfb, 0xa3, 0x9f,
                                                 0, 0, 0, static_cast<unsigned char>(code), 0, 0, 0, 0};
        EXPECT_EQ(commandTestHex(commandTestFrame(code, nullptr)), commandTestHex(bare)) << code;
    }
}

TEST(kyDistributorCommand, FramesMatchThePythonEncoder)
{
    // The script prints one pair per sample: its name and its frame as hex text.
    const std::string command = std::string("python3 ") + KY_DISTRIBUTOR_FAKE_SERVER + " encode";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::map<std::string, std::string> python;
    // Each buffer is one larger than the width in the scan format, for the terminator. 8191 digits
    // allow frames of up to 4095 bytes.
    char name[64];
    static char hex[8192];
    // Stops at the end of the output or at the first pair that is incomplete.
    while (std::fscanf(pipe, "%63s %8191s", name, hex) == 2)
        python[name] = hex;
    // popen succeeds even when the shell cannot find python3, so that failure shows up here as a
    // nonzero exit status.
    ASSERT_EQ(::pclose(pipe), 0);

    const std::map<std::string, CommandSample> samples = commandTestSamples();
    // Equal counts and the loop below together prove that the names agree. A name the script did
    // not print makes python[key] an empty string, which matches no frame.
    ASSERT_EQ(python.size(), samples.size());
    for (const auto& [key, sample] : samples) {
        std::unique_ptr<kySerializeData> record(sample.make());
        EXPECT_EQ(commandTestHex(commandTestFrame(sample.code, record.get())), python[key]) << key;
    }
}

TEST(kyDistributorCommand, SizesWritesAndReadsAgreeForEveryRecord)
{
    for (const auto& [key, sample] : commandTestSamples()) {
        std::unique_ptr<kySerializeData> record(sample.make());
        // Commands without payload have nothing to read back.
        if (!record)
            continue;
        const std::vector<unsigned char> written = commandTestBytes(*record);
        // The size is computed separately from the writing, so the two can drift apart when a
        // field is added to one of them.
        EXPECT_EQ(record->getDataSize(nullptr), written.size()) << key;

        // pushBack, then read into a fresh record of the same class: every
        // field comes back (the fresh record writes the same bytes), and the
        // adapter is empty again.
        kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
        record->pushBack(&queue);
        EXPECT_EQ(queue.length(), written.size()) << key;
        // A default-built record of the same class reads it back.
        kySerializeData* blank = nullptr;
        // The blank record must have the sample's own class. A new sample needs a case here,
        // because the default reads the bytes as a kyDistributorCommandData.
        switch (sample.code) {
        case KY_DISTRIBUTOR_SERVER_ID: blank = new kyDistributorCommandServerId; break;
        case KY_DISTRIBUTOR_PING_REQUEST: blank = new kyDistributorCommandPingRequest; break;
        case KY_DISTRIBUTOR_PING_REPLY: blank = new kyDistributorCommandPingReply; break;
        case KY_DISTRIBUTOR_FILE_INFO: blank = new kyDistributorCommandFileInfo; break;
        case KY_DISTRIBUTOR_FILE_REQUEST: blank = new kyDistributorCommandFileRequest; break;
        case KY_DISTRIBUTOR_FILE_DATA: blank = new kyDistributorCommandFileData; break;
        case KY_DISTRIBUTOR_QUERY_CAPABILITY: blank = new kyDistributorCommandQueryCapability; break;
        case KY_DISTRIBUTOR_CAPABILITY: blank = new kyDistributorCommandCapability; break;
        case KY_DISTRIBUTOR_TIME: blank = new kyDistributorCommandTime; break;
        case KY_DISTRIBUTOR_WORK: blank = new kyDistributorCommandWork; break;
        case KY_DISTRIBUTOR_WORK_RESULT: blank = new kyDistributorCommandWorkResult; break;
        case KY_DISTRIBUTOR_CONFIGURATION: blank = new kyDistributorCommandConfiguration; break;
        case KY_DISTRIBUTOR_DATA_REQUEST: blank = new kyDistributorCommandDataRequest; break;
        default: blank = new kyDistributorCommandData; break;
        }
        std::unique_ptr<kySerializeData> restored(blank);
        restored->read(&queue);
        // Bytes left over would mean that read takes fewer fields than write puts out.
        EXPECT_EQ(queue.length(), 0u) << key;
        // Comparing the rewritten bytes covers the fields of any record class without naming them.
        EXPECT_EQ(commandTestHex(commandTestBytes(*restored)), commandTestHex(written)) << key;
    }
}

TEST(kyDistributorCommand, ShortPayloadKeepsTheFieldsItDoesNotCarry)
{
    // A ping reply that ends after its type name: the later fields stay.
    kyDistributorCommandPingReply reply;
    // Set before the read, so a field the payload does not reach can be told from one that was
    // reset.
    reply.hostAddress = "kept";
    reply.senderId = commandTestGuid(5);
    // Four bytes of protocol, 127, and the text "ky" with its terminating zero. The payload ends
    // there.
    unsigned char bytes[] = {0, 0, 0, 127, 'k', 'y', 0};
    kySerializeAdapterMemory memory(bytes, sizeof bytes);
    reply.read(&memory);
    EXPECT_EQ(reply.protocol, 127u);
    EXPECT_EQ(kyTestSupport::text(reply.typeName), "ky");
    EXPECT_EQ(kyTestSupport::text(reply.hostAddress), "kept");
    EXPECT_TRUE(reply.senderId == commandTestGuid(5));

    // A byte block whose count runs past the payload is not taken.
    kyDistributorCommandFileData data;
    // One byte of known content, so both a changed size and a changed value would be noticed.
    data.data.setSize(1);
    data.data[0] = 9;
    // Two terminated strings, eight bytes of flags with the value 1, then a count of 50 followed
    // by just three bytes. The fields before the block are still taken, and the old block stays.
    unsigned char cut[] = {'u', 0, 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1, 50, 1, 2, 3};
    kySerializeAdapterMemory cutMemory(cut, sizeof cut);
    data.read(&cutMemory);
    EXPECT_EQ(data.flags, 1u);
    ASSERT_EQ(data.data.getSize(), 1u);
    EXPECT_EQ(data.data[0], 9);
}

TEST(kyDistributorCommand, NoFrameForANullAdapterOrOneInError)
{
    EXPECT_FALSE(kySendDistributorCommand(nullptr, KY_DISTRIBUTOR_ALIVE, nullptr));
    // An adapter already in error is refused at the time of sending, so the caller learns of it
    // from the return value.
    kyRefPointer<kySerializeAdapterQueue> broken(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    broken->setError("broken");
    EXPECT_FALSE(kySendDistributorCommand(broken.get(), KY_DISTRIBUTOR_ALIVE, nullptr));
    // Flushing comes before the length check, since a frame queued by mistake would be written
    // later. It also shows that a flush with nothing sent succeeds.
    EXPECT_TRUE(kyFlushDistributorCommands(20000));
    EXPECT_EQ(broken->length(), 0u);
}

/// An adapter that logs which adapter got which frame, in the order the
/// writes happen; the sequence number rides in a ping request's protocol.
class kyCommandOrderAdapter : public kySerializeAdapter
{
public:
    // The log belongs to the test and must outlive the adapter. Two adapters share it without a
    // lock, which works because the writes come from the one writer thread and the test reads
    // after a flush.
    kyCommandOrderAdapter(std::vector<std::pair<int, unsigned int>>* log, int id) : m_log(log), m_id(id) {}

protected:
    void write_imp(const unsigned char* data, unsigned int len) override
    {
        // 36 bytes is a whole ping request: 16 of header, 16 of GUID, then the protocol at offsets
        // 32 to 35, high byte first. The bytes 0, 0, 0, 199 give 199. Any other length logs a
        // marker that is no sequence number.
        if (len == 36)
            m_log->push_back({m_id, (static_cast<unsigned int>(data[32]) << 24) |
                                        (static_cast<unsigned int>(data[33]) << 16) |
                                        (static_cast<unsigned int>(data[34]) << 8) | data[35]});
        else
            m_log->push_back({m_id, 0xffffffffu});
    }
    // A second marker, so a frame written byte by byte can be told from one of the wrong size.
    void write_imp(unsigned char /*value*/) override { m_log->push_back({m_id, 0xfffffffeu}); }
    unsigned char read_imp() override { return 0; }

private:
    std::vector<std::pair<int, unsigned int>>* m_log;
    int m_id;
};

TEST(kyDistributorCommand, FramesLeaveInTheOrderSentAcrossAdapters)
{
    // Declared before the adapters, which keep a pointer to it.
    std::vector<std::pair<int, unsigned int>> log;
    kyRefPointer<kyCommandOrderAdapter> a(new kyCommandOrderAdapter(&log, 0));
    kyRefPointer<kyCommandOrderAdapter> b(new kyCommandOrderAdapter(&log, 1));
    kyDistributorCommandPingRequest record;
    for (unsigned int i = 0; i < 200; ++i) {
        // The same record is changed right after each send. The test passes only if a send has
        // taken the field values before it returns.
        record.protocol = i;
        // Multiples of 3 go to b and the rest to a, so the sequence starts b, a, a, b.
        ASSERT_TRUE(kySendDistributorCommand(i % 3 ? a.get() : b.get(), KY_DISTRIBUTOR_PING_REQUEST, &record));
    }
    ASSERT_TRUE(kyFlushDistributorCommands(20000));
    // More than 200 entries would mean that a frame was split into several writes.
    ASSERT_EQ(log.size(), 200u);
    for (unsigned int i = 0; i < 200; ++i) {
        EXPECT_EQ(log[i].second, i);
        EXPECT_EQ(log[i].first, i % 3 ? 0 : 1);
    }
}

/// Keeps every write as one entry, in order.
class kyCommandWriteLogAdapter : public kySerializeAdapter
{
public:
    // Has no lock, so it is to be read after a flush, when the writer thread is done with it.
    std::vector<std::vector<unsigned char>> m_writes;

protected:
    void write_imp(const unsigned char* data, unsigned int len) override { m_writes.emplace_back(data, data + len); }
    // A single byte becomes an entry of its own and would upset the count of writes.
    void write_imp(unsigned char value) override { m_writes.push_back({value}); }
    unsigned char read_imp() override { return 0; }
};

TEST(kyDistributorCommand, FramesAroundAPooledArraysSizeLeaveWholeAndInOrder)
{
    // Frames of up to a pooled array's 1,000 bytes and larger ones, sent in
    // one burst to two adapters: each leaves in one write of its own bytes,
    // in the order sent.
    kyRefPointer<kyCommandWriteLogAdapter> a(new kyCommandWriteLogAdapter);
    kyRefPointer<kyCommandWriteLogAdapter> b(new kyCommandWriteLogAdapter);
    std::vector<std::vector<unsigned char>> expectedA;
    std::vector<std::vector<unsigned char>> expectedB;
    // Sizes of whole frames, header included. 16 is a bare command, 36 a ping request, and the
    // others become file data, with 999, 1000 and 1001 on both sides of the limit.
    const unsigned int sizes[] = {16, 36, 999, 1000, 1001, 5000, 36, 70000, 1000, 40};
    // Counts the frames over all rounds. It picks the adapter and varies the contents, so that two
    // frames of one size still differ.
    unsigned int sent = 0;
    for (unsigned int round = 0; round < 3; ++round)
        for (unsigned int size : sizes) {
            // Both records live for one pass of the loop, so they may be gone before the writer
            // thread gets to their frame.
            kyDistributorCommandFileData file;
            file.url = "f";
            kyDistributorCommandPingRequest ping;
            ping.senderId = commandTestGuid(static_cast<unsigned char>(sent));
            ping.protocol = sent;
            kySerializeData* record = nullptr;
            kyDistributorCommand code = KY_DISTRIBUTOR_ALIVE;
            if (size == 36) {
                record = &ping;
                code = KY_DISTRIBUTOR_PING_REQUEST;
            } else if (size > 16) {
                // The block that makes the frame size bytes long.
                for (unsigned int count = size; count > 0 && file.getDataSize(nullptr) + 16 != size; --count) {
                    // The other fields add to the size, so the search starts too long and shortens
                    // the block until the total fits. For 1000 it stops when the payload is 984
                    // bytes. This avoids relying on how many bytes the other fields take.
                    file.data.setSize(count);
                    for (unsigned int i = 0; i < count; ++i)
                        file.data[i] = static_cast<unsigned char>(i * 13 + sent);
                }
                // Catches a size that no block length can produce.
                ASSERT_EQ(file.getDataSize(nullptr) + 16, size);
                record = &file;
                code = KY_DISTRIBUTOR_FILE_DATA;
            }
            // The expected frame is built by hand, apart from the payload. For size 70000 the
            // length is 69984, which gives the bytes 0, 1, 0x11, 0x60.
            std::vector<unsigned char> frame = {0xab, 0xde, 0xf1, 0x85, 0x69, 0xfb, 0xa3, 0x9f, 0, 0, 0,
                                                static_cast<unsigned char>(code)};
            for (unsigned int shift : {24u, 16u, 8u, 0u})
                frame.push_back(static_cast<unsigned char>((size - 16) >> shift));
            if (record) {
                const std::vector<unsigned char> payload = commandTestBytes(*record);
                frame.insert(frame.end(), payload.begin(), payload.end());
            }
            ASSERT_EQ(frame.size(), size);
            // Every third frame goes to b. With ten sizes in a round, each size moves on by one
            // place in this pattern per round, so over three rounds it goes to b once and to a
            // twice.
            const bool toA = sent % 3 != 1;
            ASSERT_TRUE(kySendDistributorCommand(toA ? a.get() : b.get(), code, record));
            (toA ? expectedA : expectedB).push_back(std::move(frame));
            ++sent;
        }
    ASSERT_TRUE(kyFlushDistributorCommands(20000));
    // The counts are checked before the contents, so the loops below cannot run past the end. A
    // frame written in two parts would also fail here.
    ASSERT_EQ(a->m_writes.size(), expectedA.size());
    ASSERT_EQ(b->m_writes.size(), expectedB.size());
    for (size_t i = 0; i < expectedA.size(); ++i)
        EXPECT_TRUE(a->m_writes[i] == expectedA[i]) << "frame " << i << " of a, " << expectedA[i].size() << " bytes";
    for (size_t i = 0; i < expectedB.size(); ++i)
        EXPECT_TRUE(b->m_writes[i] == expectedB[i]) << "frame " << i << " of b, " << expectedB[i].size() << " bytes";
}

/// Logs the sequence numbers of the ping requests written to it, from any thread.
class kyCommandThreadLogAdapter : public kySerializeAdapter
{
public:
    // Returns a copy made under the lock, so a sender can search it while the writer thread goes
    // on adding.
    std::vector<unsigned int> taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

protected:
    void write_imp(const unsigned char* data, unsigned int len) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Takes the sequence number from offsets 32 to 35 of a 36-byte frame; anything else
        // becomes a marker.
        m_log.push_back(len == 36 ? (static_cast<unsigned int>(data[32]) << 24) |
                                        (static_cast<unsigned int>(data[33]) << 16) |
                                        (static_cast<unsigned int>(data[34]) << 8) | data[35]
                                  : 0xffffffffu);
    }
    void write_imp(unsigned char /*value*/) override {}
    unsigned char read_imp() override { return 0; }

private:
    std::mutex m_mutex;
    std::vector<unsigned int> m_log;
};

TEST(kyDistributorCommand, FramesOfManyThreadsKeepEachThreadsOrderAndAFlushCoversThem)
{
    kyRefPointer<kyCommandThreadLogAdapter> sink(new kyCommandThreadLogAdapter);
    constexpr unsigned int threads = 4;
    constexpr unsigned int frames = 400;
    std::atomic<unsigned int> flushMisses{0};
    std::vector<std::thread> senders;
    for (unsigned int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            // Each thread fills its own record, so the senders share just the sink and the miss
            // counter.
            kyDistributorCommandPingRequest record;
            for (unsigned int i = 0; i < frames; ++i) {
                // Holds thread and position in one number: 300049 is frame 49 of thread 3. This
                // works while frames stays below 100000.
                record.protocol = t * 100000 + i;
                kySendDistributorCommand(sink.get(), KY_DISTRIBUTOR_PING_REQUEST, &record);
                // Continues to a flush after frames 49, 99 and so on up to 399, which makes eight
                // flushes per thread while the others keep sending.
                if (i % 50 != 49)
                    continue;
                // Once a flush returns, every frame this thread sent is out.
                if (!kyFlushDistributorCommands(20000)) {
                    // A failed flush counts as one miss, and the log is not searched, since the
                    // frame may rightly still be queued.
                    ++flushMisses;
                    continue;
                }
                const std::vector<unsigned int> log = sink->taken();
                // Looks for the newest frame of this thread. Earlier ones are covered by the order
                // check at the end.
                if (std::find(log.begin(), log.end(), t * 100000 + i) == log.end())
                    ++flushMisses;
            }
        });
    for (std::thread& sender : senders)
        sender.join();
    ASSERT_TRUE(kyFlushDistributorCommands(20000));
    EXPECT_EQ(flushMisses.load(), 0u);
    const std::vector<unsigned int> log = sink->taken();
    // 4 threads with 400 frames each make 1600. The results of the sends are not checked above, so
    // a refused frame shows up here.
    ASSERT_EQ(log.size(), threads * frames);
    // The position expected next from each thread. Frames of different threads may mix freely, as
    // long as each thread's own numbers rise by one.
    std::vector<unsigned int> next(threads, 0);
    for (unsigned int value : log) {
        const unsigned int t = value / 100000;
        // Must come before next is indexed: the marker 0xffffffff gives 42949, far outside the
        // four entries.
        ASSERT_LT(t, threads);
        EXPECT_EQ(value % 100000, next[t]) << "thread " << t;
        // Goes on from the value found, so one gap is reported once and not for every later frame.
        next[t] = value % 100000 + 1;
    }
}

/// Notes the thread of every write and of its own destruction.
class kyCommandThreadNoteAdapter : public kySerializeAdapter
{
public:
    // The notes are kept in variables of the test, because the adapter is gone by the time they
    // are checked. Those variables have to outlive it.
    kyCommandThreadNoteAdapter(std::mutex* mutex, std::condition_variable* gone, std::thread::id* writer,
                               std::thread::id* destroyer, bool* destroyed)
        : m_mutex(mutex), m_gone(gone), m_writer(writer), m_destroyer(destroyer), m_destroyed(destroyed)
    {
    }
    ~kyCommandThreadNoteAdapter() override
    {
        std::lock_guard<std::mutex> lock(*m_mutex);
        *m_destroyer = std::this_thread::get_id();
        *m_destroyed = true;
        // Signalled while the lock is held. Otherwise the waiting test could see the flag, finish
        // and destroy the condition variable before this call.
        m_gone->notify_all();
    }

protected:
    void write_imp(const unsigned char* /*data*/, unsigned int /*len*/) override
    {
        std::lock_guard<std::mutex> lock(*m_mutex);
        *m_writer = std::this_thread::get_id();
    }
    void write_imp(unsigned char /*value*/) override {}
    unsigned char read_imp() override { return 0; }

private:
    std::mutex* m_mutex;
    std::condition_variable* m_gone;
    std::thread::id* m_writer;
    std::thread::id* m_destroyer;
    bool* m_destroyed;
};

TEST(kyDistributorCommand, AFrameKeepsItsAdapterAndReleasesItOffTheWriterThread)
{
    // Declared outside the inner block, since the adapter still uses them after the block ends.
    std::mutex mutex;
    std::condition_variable gone;
    std::thread::id writer;
    std::thread::id destroyer;
    bool destroyed = false;
    {
        // This reference is dropped at the end of the block, possibly before the writer thread has
        // written a single frame.
        kyRefPointer<kyCommandThreadNoteAdapter> adapter(
            new kyCommandThreadNoteAdapter(&mutex, &gone, &writer, &destroyer, &destroyed));
        kyDistributorCommandPingRequest record;
        for (unsigned int i = 0; i < 20; ++i)
            ASSERT_TRUE(kySendDistributorCommand(adapter.get(), KY_DISTRIBUTOR_PING_REQUEST, &record));
        // The sender lets go at once; the queued frames hold the adapter.
    }
    ASSERT_TRUE(kyFlushDistributorCommands(20000));
    std::unique_lock<std::mutex> lock(mutex);
    // The flush covers the writes but not the release, which happens later on another thread,
    // hence the wait. The predicate also handles an adapter destroyed before the wait begins.
    ASSERT_TRUE(gone.wait_for(lock, std::chrono::seconds(20), [&] { return destroyed; }));
    // A default id stands for no thread, so this shows that a write took place and that the next
    // comparison means something.
    EXPECT_NE(writer, std::thread::id());
    // The last reference goes with deferred deletion, never on the writer thread.
    EXPECT_NE(destroyer, writer);
}

/// With KY_FUZZ_SEED_DIR set, leaves a frame of every sample record, and all
/// of them in one stream behind junk, as seeds of the distributor frame fuzz
/// target (whose first two input bytes choose where the stream is cut).
TEST(kyDistributorCommand, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::map<std::string, std::vector<unsigned char>> seeds;
    // The bytes 0 and 40 choose the cuts. The junk after them ends with the first four of the
    // eight leading bytes, so a false start runs directly into the first real frame.
    std::vector<unsigned char> all = {0, 40, 1, 2, 3, 0xab, 0xde, 0xf1, 0x85};
    for (const auto& [key, sample] : commandTestSamples()) {
        std::unique_ptr<kySerializeData> record(sample.make());
        // Two zero bytes fill the place of the cut choice in front of a single frame.
        std::vector<unsigned char> bytes = {0, 0};
        const std::vector<unsigned char> frame = commandTestFrame(sample.code, record.get());
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        seeds[key] = bytes;
        all.insert(all.end(), frame.begin(), frame.end());
    }
    // These two are among the samples already; here they follow at the end of the stream, as bare
    // frames behind the others.
    for (kyDistributorCommand code : {KY_DISTRIBUTOR_ALIVE, KY_DISTRIBUTOR_START_WORKING})
        for (const unsigned char b : commandTestFrame(code, nullptr))
            all.push_back(b);
    seeds["all_cut"] = all;
    kyTestSupport::writeFuzzSeeds(folder, seeds);
}

} // namespace
