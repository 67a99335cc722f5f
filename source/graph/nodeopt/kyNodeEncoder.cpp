#include "kyNodeEncoder.h"

#include "kyBillboardNodeEncoder.h"
#include "kyLodNodeEncoder.h"
#include "kyOriginNodeEncoder.h"
#include "kySwitchNodeEncoder.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct kyNodeEncoderRegistry
{
    std::mutex mutex;
    /// Head first: the newest encoder at index 0.
    std::vector<kyNodeEncoder*> encoders;
};

kyNodeEncoderRegistry& nodeEncoderRegistry()
{
    // Built on first use, so encoders constructed during start-up of any
    // library find it, and never destroyed, so encoders destroyed at
    // process exit still find it.
    static kyNodeEncoderRegistry* registry = new kyNodeEncoderRegistry;
    return *registry;
}

} // namespace

kyNodeEncoder::kyNodeEncoder()
{
    kyNodeEncoderRegistry& registry = nodeEncoderRegistry();
    const std::lock_guard<std::mutex> guard(registry.mutex);
    registry.encoders.insert(registry.encoders.begin(), this);
}

kyNodeEncoder::~kyNodeEncoder()
{
    kyNodeEncoderRegistry& registry = nodeEncoderRegistry();
    const std::lock_guard<std::mutex> guard(registry.mutex);
    const auto found = std::find(registry.encoders.begin(), registry.encoders.end(), this);
    if (found != registry.encoders.end())
        registry.encoders.erase(found);
}

kyNode* kyNodeEncoder::createNameEcodedNode(const kyString& name, kyNode* node, kySerializeAdapter* adapter)
{
    const std::vector<kyNodeEncoder*>& encoders = nodeEncoderRegistry().encoders;
    for (size_t i = 0; i < encoders.size(); ++i) {
        node = encoders[i]->encodeNode(name, node, adapter);
        if (!node)
            return nullptr;
    }
    return node;
}

unsigned int kyNodeEncoder::getNumberOfEncoders()
{
    return static_cast<unsigned int>(nodeEncoderRegistry().encoders.size());
}

// The built-in encoders, constructed when the library loads in this order
// (one translation unit, so the order holds).
namespace {
kyOriginNodeEncoder s_originNodeEncoder;
kySwitchNodeEncoder s_switchNodeEncoder;
kyLodNodeEncoder s_lodNodeEncoder;
kyBillboardNodeEncoder s_billboardNodeEncoder;
} // namespace
