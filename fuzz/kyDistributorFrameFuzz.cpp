// libFuzzer target: the distributor's frames. The input is what a peer sends
// a node (junk, frame marks, headers, records); a node reads it with
// pollCommands from a queue in two deliveries (the first two input bytes
// choose where it is cut), so frames split between polls are read too. The
// handlers take no action here: each checks that its record writes back to
// exactly the bytes getDataSize announced and reads again to the same bytes
// (also after pushBack). Seeds: the frames the distributor tests write with
// KY_FUZZ_SEED_DIR set (kyBaseTests_net, kyDistributorNode.FuzzSeeds).
#include "kyDistributor.h"
#include "kyFuzzSupport.h"

#include <cstdint>

namespace {

using kyFuzzSupport::checkRecordRewrite;

/// A node whose handlers only check their records: nothing connects,
/// loads, runs or writes a file.
class DistributorFrameFuzzNode : public kyDistributor
{
public:
    DistributorFrameFuzzNode() : kyDistributor("kyDistributorFrameFuzz", "fuzz node") {}

    bool onServerId(kyDistributorCommandServerId* record) override { return checked(*record); }
    bool onPingRequest(kyDistributorCommandPingRequest* record) override { return checked(*record); }
    bool onPingReply(kyDistributorCommandPingReply* record) override { return checked(*record); }
    bool onFileInfo(kyDistributorCommandFileInfo* record) override { return checked(*record); }
    bool onFileData(kyDistributorCommandFileData* record) override { return checked(*record); }
    bool onQueryCapability(kyDistributorCommandQueryCapability* record) override { return checked(*record); }
    bool onTime(kyDistributorCommandTime* record) override { return checked(*record); }
    bool onWork(kyDistributorCommandWork* record) override { return checked(*record); }
    bool onConfiguration(kyDistributorCommandConfiguration* record) override { return checked(*record); }
    bool onStartWorking() override { return true; }
    bool onDataRequest(kyDistributorCommandDataRequest* record) override { return checked(*record); }
    bool onData(kyDistributorCommandData* record) override { return checked(*record); }

private:
    template <class Record>
    static bool checked(Record& record)
    {
        checkRecordRewrite(record);
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {});
    if (size < 2 || size > (1u << 20))
        return 0;
    const unsigned int body = static_cast<unsigned int>(size - 2);
    const unsigned int cut = body ? ((static_cast<unsigned int>(data[0]) << 8) | data[1]) % (body + 1) : 0;
    kyRefPointer<DistributorFrameFuzzNode> node(new DistributorFrameFuzzNode);
    node->setMaxPayloadLength(1u << 20);
    kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    if (cut)
        queue->write(data + 2, cut);
    kyFuzzSupport::check(node->pollCommands(queue.get()));
    if (body > cut)
        queue->write(data + 2 + cut, body - cut);
    kyFuzzSupport::check(node->pollCommands(queue.get()));
    // What stays is less than a header or a frame still on its way.
    return 0;
}
