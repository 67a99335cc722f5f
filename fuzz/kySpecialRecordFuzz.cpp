// libFuzzer target: the records of frame sequences, frame keys and
// force-traverse groups, read node by node. The first byte of the input
// chooses the class (0 frame sequence, 1 frame key, 2 force traverse) and
// its top bit sets the adapter flag that reads the base record only; the
// rest is the node's record. Whatever the input, reading must never read
// past the data or allocate beyond it (a frame's duration count is checked
// against the bytes left), the node must write back a record of exactly
// getDataSize bytes, and a frame sequence read from it must survive a
// transform traversal and publish and restore its frame values.
#include "kyContext.h"
#include "kyError.h"
#include "kyForceTraverse.h"
#include "kyFrame.h"
#include "kyFrameKey.h"
#include "kyFuzzSupport.h"
#include "kyGraphLibrary.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyTraverseAction.h"

#include <cstdint>
#include <vector>

namespace {

class SpecialRecordFuzzWalk : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
};

kyGroup* specialRecordFuzzNode(unsigned char kind)
{
    switch (kind % 3) {
    case 0:
        return new kyFrame;
    case 1:
        return new kyFrameKey;
    default:
        return new kyForceTraverse;
    }
}

void specialRecordFuzzRun(const unsigned char* data, unsigned int size)
{
    if (size < 1)
        return;
    std::vector<unsigned char> bytes(data + 1, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    if (data[0] & 0x80)
        adapter->setAdapterFlags(0x80000000ull);
    kyRefPointer<kyGroup> node(specialRecordFuzzNode(data[0] & 0x7F));
    try {
        node->read(adapter.get());
    } catch (const kyBaseError&) {
        return;
    }
    kyFuzzSupport::checkObjectRewrite(node.get());
    if (kyFrame* frame = dynamic_cast<kyFrame*>(node.get())) {
        kyRefPointer<kyContext> context(new kyContext);
        SpecialRecordFuzzWalk walk;
        context->setFrameData(7, 0.5, 8);
        frame->startFrameCounter(1.0);
        for (double t : {1.0, 2.75, 1e6}) {
            context->setFrameTime(t);
            walk.traverse(frame, context.get());
        }
        kyFuzzSupport::check(context->getFrame() == 7 && context->getNextFrame() == 8 &&
                             context->getFrameDataDepth() == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {
        kyRegisterGraphFactoryObjects();
        kyObject::setMaxStreamIdentifier(1u << 16);
    });
    if (size > (1u << 20))
        return 0;
    specialRecordFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
