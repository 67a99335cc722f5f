// The distributor node the service tests run in a process of its own, from
// a copy in a temporary directory (its service directory). Besides the
// node's own work it answers the data record "copy": on a thread of its own
// it reads "remote:src.bin" and writes the bytes to "remote:dst.bin".
#include "kyDistributor.h"
#include "kyRefPointer.h"

#include <thread>
#include <vector>

namespace {

class kyDistributorTestNode : public kyDistributor
{
public:
    kyDistributorTestNode() : kyDistributor("kyDistributorTestNode", "distributor test node") {}
    ~kyDistributorTestNode() override
    {
        for (std::thread& t : m_threads)
            t.join();
    }

    bool onData(kyDistributorCommandData* record) override
    {
        if (record && record->name == kyString("copy"))
            m_threads.emplace_back([] {
                kyRefPointer<kySerializeAdapter> source(
                    kySerializeAdapter::getURLAdapter("remote:src.bin", KY_SERIALIZE_INPUT));
                if (!source.valid())
                    return;
                kyRefPointer<kySerializeAdapter> target(
                    kySerializeAdapter::getURLAdapter("remote:dst.bin", KY_SERIALIZE_OUTPUT));
                if (!target.valid())
                    return;
                std::vector<unsigned char> buffer(65536);
                for (;;) {
                    const unsigned int got = source->read(buffer.data(), static_cast<unsigned int>(buffer.size()));
                    if (got == 0)
                        break;
                    target->write(buffer.data(), got);
                }
            });
        return true;
    }

private:
    std::vector<std::thread> m_threads;
};

} // namespace

int main(int argc, char** argv)
{
    kyRefPointer<kyDistributorTestNode> node(new kyDistributorTestNode);
    node->exec(argc, argv);
    return 0;
}
