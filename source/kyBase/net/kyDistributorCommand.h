#ifndef KYDISTRIBUTORCOMMAND_H
#define KYDISTRIBUTORCOMMAND_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyBatchManager.h"
#include "kyDynamicType.h"
#include "kyGUID.h"
#include "kyRecycledBuffer.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeData.h"
#include "kyString.h"

/// The commands of the distributor frame. A frame is a 16-byte big-endian
/// header (the mark KY_DISTRIBUTOR_FRAME_MARK, the command, the payload
/// length) followed by the payload, the command's record as its write
/// produces it. Codes 15 to 17 and above 19 are not used.
enum kyDistributorCommand : unsigned int {
    KY_DISTRIBUTOR_SERVER_ID = 0,
    KY_DISTRIBUTOR_PING_REQUEST = 1,
    KY_DISTRIBUTOR_PING_REPLY = 2,
    KY_DISTRIBUTOR_FILE_INFO = 3,
    KY_DISTRIBUTOR_FILE_REQUEST = 4,
    KY_DISTRIBUTOR_FILE_DATA = 5,
    KY_DISTRIBUTOR_QUERY_CAPABILITY = 6,
    KY_DISTRIBUTOR_CAPABILITY = 7,
    KY_DISTRIBUTOR_TIME = 8,
    KY_DISTRIBUTOR_WORK = 9,
    KY_DISTRIBUTOR_WORK_RESULT = 10,
    KY_DISTRIBUTOR_ALIVE = 11,
    KY_DISTRIBUTOR_CONFIGURATION = 12,
    KY_DISTRIBUTOR_DATA_REQUEST = 13,
    KY_DISTRIBUTOR_DATA = 14,
    KY_DISTRIBUTOR_START_WORKING = 18,
    KY_DISTRIBUTOR_WORKING_STARTED = 19,
};

/// The capability field of the query-capability and capability records.
enum kyDistributorCapability : unsigned int {
    /// A query for every capability.
    KY_CAPS_ALL = 0,
    /// The number of worker threads.
    KY_CAPS_WORKERS = 1,
};

/// The 64-bit constant that starts every frame.
constexpr unsigned long long KY_DISTRIBUTOR_FRAME_MARK = 0xabdef18569fba39full;
/// The bytes of a frame header.
constexpr unsigned int KY_DISTRIBUTOR_HEADER_SIZE = 16;
/// The protocol version a node speaks.
constexpr unsigned int KY_DISTRIBUTOR_PROTOCOL = 127;

// Records. Each is a plain value with public fields, written in the order
// declared, all numbers big-endian, strings with a closing zero byte, byte
// blocks as a kyVarUInt64 count and the bytes. A reader takes a field only
// when the adapter still holds enough bytes for it (a value is always read);
// a field not taken keeps its value. pushBack gives the record's bytes back
// to the adapter so that the next read yields the record again.

/// Code 0: a server announces itself.
class KYBASE_EXPORT kyDistributorCommandServerId : public kySerializeData
{
public:
    kyDistributorCommandServerId();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 23 + the three string lengths.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kyString serverName;
    kyString serverText;
    kyString serverURL;
    kyGUID serverId;
    unsigned int protocol;
};

/// Code 1: a process asks who is there.
class KYBASE_EXPORT kyDistributorCommandPingRequest : public kySerializeData
{
public:
    kyDistributorCommandPingRequest();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 20.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kyGUID senderId;
    unsigned int protocol;
};

/// Code 2: a service describes itself.
class KYBASE_EXPORT kyDistributorCommandPingReply : public kySerializeData
{
public:
    kyDistributorCommandPingReply();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 23 + the three string lengths.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    unsigned int protocol;
    kyString typeName;
    kyString hostAddress;
    kyString hostName;
    kyGUID senderId;
};

/// Code 3: the server announces a file and the CRC-32 of its content.
class KYBASE_EXPORT kyDistributorCommandFileInfo : public kySerializeData
{
public:
    kyDistributorCommandFileInfo();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 7 + the URL's length.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kyString url;
    unsigned int crc;
    unsigned char inServiceDirectory;
    unsigned char loadModule;
};

/// Code 4: a node asks for a file.
class KYBASE_EXPORT kyDistributorCommandFileRequest : public kySerializeData
{
public:
    kyDistributorCommandFileRequest();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 12 + the URL's length.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kyString url;
    unsigned long long flags;
    unsigned char inServiceDirectory;
    unsigned char storeToFile;
    unsigned char loadModule;
};

/// Code 5: a file's content, or why it is not given.
class KYBASE_EXPORT kyDistributorCommandFileData : public kySerializeData
{
public:
    kyDistributorCommandFileData();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 13 + the two string lengths + the count's size + the count.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kyString url;
    kyString error;
    unsigned long long flags;
    kyArray<unsigned char> data;
    unsigned char inServiceDirectory;
    unsigned char storeToFile;
    unsigned char loadModule;
};

/// Code 6: the server asks for a capability.
class KYBASE_EXPORT kyDistributorCommandQueryCapability : public kySerializeData
{
public:
    kyDistributorCommandQueryCapability();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 4.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    unsigned int capability;
};

/// Code 7: a node tells a capability.
class KYBASE_EXPORT kyDistributorCommandCapability : public kySerializeData
{
public:
    kyDistributorCommandCapability();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 4 + the value's size.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    unsigned int capability;
    kyDynamicType value;
};

/// Code 8: clock synchronisation, seconds.
class KYBASE_EXPORT kyDistributorCommandTime : public kySerializeData
{
public:
    kyDistributorCommandTime();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 32.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    double firstOffset;
    double referenceTime;
    double secondOffset;
    double echoTime;
};

/// Code 9: a method of a module to run with four arguments.
class KYBASE_EXPORT kyDistributorCommandWork : public kySerializeData
{
public:
    kyDistributorCommandWork();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 27 + the three string lengths + the four values' sizes.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kyString module;
    kyString method;
    kyDynamicType argument1;
    kyDynamicType argument2;
    kyDynamicType argument3;
    kyDynamicType argument4;
    kyGUID workId;
    double issueTime;
    kyString host;
};

/// Code 10: the outcome of a work item.
class KYBASE_EXPORT kyDistributorCommandWorkResult : public kySerializeData
{
public:
    kyDistributorCommandWorkResult();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 35 + the three string lengths + the value's size.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kyString result;
    kyString hostName;
    kyString hostAddress;
    kyGUID workId;
    double elapsed;
    double latency;
    kyDynamicType value;
};

/// Code 12: a local key file to load.
class KYBASE_EXPORT kyDistributorCommandConfiguration : public kySerializeData
{
public:
    kyDistributorCommandConfiguration();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 2 + the URL's length.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kyString url;
    unsigned char relative;
};

/// Codes 13 and 14: application data between a service subclass and its server.
class KYBASE_EXPORT kyDistributorCommandData : public kySerializeData
{
public:
    kyDistributorCommandData();
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    /// 17 + the name's length + the value's size.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    kyString name;
    kyDynamicType value;
    kyGUID id;
};

/// Code 13, the same layout as the data record.
class KYBASE_EXPORT kyDistributorCommandDataRequest : public kyDistributorCommandData
{
};

/// One encoded frame waiting for the process-wide writer thread.
class KYBASE_EXPORT kyThreadAdapterWriter : public kyBatchWork
{
public:
    kyThreadAdapterWriter();
    ~kyThreadAdapterWriter() override;

    /// Writes the whole frame to the adapter in one write; failures are not
    /// reported to the sender.
    void work() override;

    kyRecycledBuffer m_buffer;
    kyRefPointer<kySerializeAdapter> m_adapter;
};

/// Encodes one frame (header and the record, null for none) and queues it
/// on the one writer thread of the process, so that frames leave in the
/// order of the calls across all adapters. False when nothing was queued: a
/// null adapter, or one that reports an error. Callable from any thread.
KYBASE_EXPORT bool kySendDistributorCommand(kySerializeAdapter* adapter, kyDistributorCommand command,
                                            kySerializeData* record);

/// Waits until every frame queued before the call has been written (or the
/// time-out in milliseconds passed); true when they have.
KYBASE_EXPORT bool kyFlushDistributorCommands(unsigned int timeoutMs);

#endif
