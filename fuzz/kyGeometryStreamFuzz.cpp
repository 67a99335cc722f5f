// libFuzzer target: object streams holding geometry (the axis, sphere and
// tube shapes among them), attribute lists, nodes,
// external references, groups and selection groups (switch, level of
// detail, attach, reference node), read with the graph's factories registered. The first byte of
// the input is the adapter version (the records' tail comes from version 5
// on), the rest the stream. Whatever the input, reading may refuse the
// stream (kyBaseError from the object layer) but must never read past the
// data or allocate beyond it, and a geometry or external reference it fills
// must write back a record of exactly getDataSize bytes, and so must a
// selection group. Seeds: the records the geometry and selection tests
// write with KY_FUZZ_SEED_DIR set (kyGraphTests_geometry and
// kyGraphTests_select, FuzzSeeds).
// A stream may describe a cycle (an object whose user data refers back to
// it), which reference counting keeps alive: run with -detect_leaks=0 and
// ASAN_OPTIONS=detect_leaks=0.
#include "kyError.h"
#include "kyAttach.h"
#include "kyExtRef.h"
#include "kyFuzzSupport.h"
#include "kyGeometry.h"
#include "kyGraphLibrary.h"
#include "kyGroup.h"
#include "kyLod.h"
#include "kyMessage.h"
#include "kyRefNode.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySwitch.h"

#include <cstdint>
#include <vector>

namespace {

void geometryStreamFuzzRewrite(kyObject* object, unsigned int version)
{
    kyRefPointer<kySerializeAdapterQueue> sizing(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    sizing->setAdapterVersion(version);
    const unsigned int size = object->getDataSize(sizing.get());
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    out->setAdapterVersion(version);
    object->write(out.get());
    kyFuzzSupport::check(out->hasError() || out->length() == size);
}

void geometryStreamFuzzVisit(kyObject* object, unsigned int version, unsigned int depth)
{
    if (!object || depth > 64)
        return;
    if (object->isOfType(kyGeometry::getClassType()) || object->isOfType(kyExtRef::getClassType())) {
        geometryStreamFuzzRewrite(object, version);
        return;
    }
    if (object->isOfType(kySwitch::getClassType()) || object->isOfType(kyLod::getClassType()) ||
        object->isOfType(kyAttach::getClassType()) || object->isOfType(kyRefNode::getClassType()))
        geometryStreamFuzzRewrite(object, version);
    if (object->isOfType(kyGroup::getClassType())) {
        kyGroup* group = static_cast<kyGroup*>(object);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            geometryStreamFuzzVisit(group->getNode(i), version, depth + 1);
    }
}

void geometryStreamFuzzRun(const unsigned char* data, unsigned int size)
{
    if (size < 1)
        return;
    const unsigned int version = data[0];
    std::vector<unsigned char> bytes(data + 1, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    adapter->setAdapterVersion(version);
    try {
        // Objects one after the other, as long as the stream yields them.
        for (int n = 0; n < 16 && adapter->length() >= 4 && !adapter->hasError(); ++n) {
            kyRefPointer<kyObject> object(kyObject::readObject(adapter.get(), 0, kyString(), true));
            geometryStreamFuzzVisit(object.get(), version, 0);
        }
    } catch (const kyBaseError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {
        kyRegisterGraphFactoryObjects();
        // Identifiers size the reader's instance table: a bound far above
        // what inputs of this size hold keeps each run cheap.
        kyObject::setMaxStreamIdentifier(1u << 16);
    });
    if (size > (1u << 20))
        return 0;
    geometryStreamFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
