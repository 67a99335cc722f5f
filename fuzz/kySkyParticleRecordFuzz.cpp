// libFuzzer target: the records of sky boxes, sky layers, point emitters,
// particle spaces, smoke systems and view planes, read object by object. The
// first byte of the input chooses the class (0 sky box, 1 sky layer, 2 point
// emitter, 3 particle space, 4 smoke system, 5 view plane) and its top bit
// sets the adapter flag that reads the base record only; the second byte is
// the adapter version (legacy sky fields below 13, emitter and smoke fields
// by version); the rest is the record. Whatever the input, reading must never
// read past the data or allocate beyond it (the system counts of emitters and
// spaces are checked against the bytes left), and the object must write back
// a chunk of exactly the size it announces. Spaces and systems may refer to
// each other: run with -detect_leaks=0 and ASAN_OPTIONS=detect_leaks=0.
#include "kyError.h"
#include "kyFuzzSupport.h"
#include "kyGraphLibrary.h"
#include "kyParticlePointEmitter.h"
#include "kyParticleSpace.h"
#include "kyParticleSystemSmoke.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySkyBox.h"
#include "kySkyLayer.h"
#include "kyViewPlane.h"

#include <cstdint>
#include <vector>

namespace {

kyObject* skyParticleFuzzObject(unsigned char kind)
{
    switch (kind % 6) {
    case 0:
        return new kySkyBox;
    case 1:
        return new kySkyLayer;
    case 2:
        return new kyParticlePointEmitter;
    case 3:
        return new kyParticleSpace;
    case 4:
        return new kyParticleSystemSmoke;
    default:
        return new kyViewPlane;
    }
}

void skyParticleFuzzRun(const unsigned char* data, unsigned int size)
{
    if (size < 2)
        return;
    std::vector<unsigned char> bytes(data + 2, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    if (data[0] & 0x80)
        adapter->setAdapterFlags(0x80000000ull);
    adapter->setAdapterVersion(data[1]);
    kyRefPointer<kyObject> object(skyParticleFuzzObject(data[0] & 0x7F));
    try {
        object->read(adapter.get());
    } catch (const kyBaseError&) {
        return;
    }
    kyFuzzSupport::checkObjectRewrite(object.get());
    object->releaseRefs();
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
    skyParticleFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
