/*
 * Checks that particle emitters, smoke systems and particle spaces survive a trip from binary
 * record to object and back, for several format versions. A Python script produces the sample
 * records as hex, which the helpers decode, read into objects and write out again. The tests
 * compare the fields read with the values expected for that version, then compare the rewritten
 * bytes with the sample. Reading and writing must use the same version on the stream, because it
 * decides which fields a record holds. The last test also reads a record whose count is too high
 * and one holding an object of a foreign type.
 */
#include "kyParticlePointEmitter.h"
#include "kyParticleSpace.h"
#include "kyParticleSystemSmoke.h"

#include "kyByteTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

/// The oracle's sample records of one version, by name.
std::map<std::string, kyTestSupport::Bytes> particleSamples(unsigned int version)
{
    // The fixed path is preferred when it exists; otherwise the bare name is left to the command
    // lookup.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::istringstream lines(
        kyTestSupport::commandOutput(python + " " KY_PARTICLE_ORACLE " make " + std::to_string(version)));
    std::map<std::string, kyTestSupport::Bytes> samples;
    std::string name, hex;
    // The output is taken as pairs of words, so the hex of one record must not contain blanks. A
    // command that prints nothing yields an empty map, and samples.at() in the tests then throws.
    // If a name came twice, the later record would win.
    while (lines >> name >> hex)
        samples[name] = kyTestSupport::hexBytes(hex);
    return samples;
}

// Version and flags are set before readObject, which needs them to interpret the bytes. If left is
// given it receives the length still unread, so 0 means the record was consumed to its end.
kyRefPointer<kyObject> particleRead(const kyTestSupport::Bytes& bytes, unsigned int version,
                                    unsigned long long flags = 0, unsigned int* left = nullptr)
{
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(version);
    in.setAdapterFlags(flags);
    kyRefPointer<kyObject> object(kyObject::readObject(&in, 0, kyString(), true));
    if (left)
        *left = in.length();
    return object;
}

// Counterpart of particleRead: it goes through writeObject, so the result has the same form as a
// sample and can be compared byte for byte.
kyTestSupport::Bytes particleWrite(kyObject* object, unsigned int version)
{
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(version);
    kyObject::writeObject(object, &out, 0, kyString(), true);
    return out.rest();
}

TEST(kyParticleRecords, EmittersOfVersionsTenToTwelve)
{
    // Version 10 is expected to leave type 0 and colour (1, 1, 1), version 11 brings type 7, and
    // version 12 brings the colour as well.
    for (const unsigned int version : {10u, 11u, 12u}) {
        const auto samples = particleSamples(version);
        ASSERT_EQ(samples.count("emitter"), 1u) << version;
        // Starts at 1 so that a value never filled in cannot pass the check for 0.
        unsigned int left = 1;
        kyRefPointer<kyObject> object = particleRead(samples.at("emitter"), version, 0, &left);
        ASSERT_TRUE(object.valid()) << version;
        EXPECT_EQ(left, 0u);
        auto* emitter = dynamic_cast<kyParticlePointEmitter*>(object.get());
        ASSERT_NE(emitter, nullptr);
        EXPECT_EQ(emitter->getName(), kyString("emitter"));
        EXPECT_EQ(emitter->getIsRunning(), 1);
        EXPECT_EQ(emitter->getPosition(), kyVec3(1, 2, 3));
        EXPECT_EQ(emitter->getParticlesPerSecond(), 250.0f);
        EXPECT_EQ(emitter->getParticleEnergy(), 4.0f);
        EXPECT_EQ(emitter->getParticleType(), version >= 11 ? 7 : 0);
        EXPECT_EQ(emitter->getParticleColor(), version >= 12 ? kyVec3(0.5f, 0.25f, 1) : kyVec3(1, 1, 1));
        // The shared system: once in full, once as a back reference.
        ASSERT_EQ(emitter->getParticleSystems().getSize(), 2u);
        kyParticleSystem* system = emitter->getParticleSystems().getFirst();
        EXPECT_EQ(emitter->getParticleSystems().getLast(), system);
        EXPECT_EQ(system->getMaxNumberOfParticles(), 77u);

        // Written again: the same bytes, the system once.
        const kyTestSupport::Bytes again = particleWrite(emitter, version);
        EXPECT_EQ(kyTestSupport::hexText(again), kyTestSupport::hexText(samples.at("emitter"))) << version;
        kyTestSupport::ByteStream sized;
        sized.setAdapterVersion(version);
        // getDataSize counts the emitter's own data, and the full record is 12 bytes longer. The
        // sizing stream needs the version too, since the size depends on it.
        EXPECT_EQ(emitter->getDataSize(&sized) + 12u, again.size());

        // Bit 31: the node part only.
        kyRefPointer<kyObject> nodeOnly = particleRead(samples.at("emitter"), version, 0x80000000ull);
        ASSERT_TRUE(nodeOnly.valid());
        EXPECT_EQ(static_cast<kyParticleEmitter*>(nodeOnly.get())->getParticleSystems().getSize(), 0u);
    }
}

TEST(kyParticleRecords, SmokeOfVersionsFiveToEleven)
{
    // The rows sit on both sides of each change. Fuzzy depth is 0.5 at version 5 and 0.25 from 6
    // on; wind and gravity still have their old values at 10 and differ at 11.
    const struct
    {
        unsigned int version;
        float fuzzy;
        kyVec3 wind;
        kyVec3 gravity;
    } cases[] = {{5, 0.5f, kyVec3(0, 0, 0), kyVec3(0, 2, 0)},
                 {6, 0.25f, kyVec3(0, 0, 0), kyVec3(0, 2, 0)},
                 {10, 0.25f, kyVec3(0, 0, 0), kyVec3(0, 2, 0)},
                 {11, 0.25f, kyVec3(1, 0, 0.5f), kyVec3(0, 3, 0)}};
    for (const auto& c : cases) {
        const auto samples = particleSamples(c.version);
        kyRefPointer<kyObject> object = particleRead(samples.at("smoke"), c.version);
        auto* smoke = dynamic_cast<kyParticleSystemSmoke*>(object.get());
        ASSERT_NE(smoke, nullptr) << c.version;
        EXPECT_EQ(smoke->getMaxNumberOfParticles(), 123u);
        EXPECT_EQ(smoke->getFuzzyDepth(), c.fuzzy) << c.version;
        EXPECT_EQ(smoke->getLocalWindSpeed(), c.wind) << c.version;
        EXPECT_EQ(smoke->getLocalGravity(), c.gravity) << c.version;
        EXPECT_EQ(smoke->getParticleSpace(), nullptr);
        ASSERT_NE(smoke->getRenderState(), nullptr);
        EXPECT_EQ(kyTestSupport::hexText(particleWrite(smoke, c.version)),
                  kyTestSupport::hexText(samples.at("smoke")))
            << c.version;
    }
    // Without an adapter every field counts.
    kyRefPointer<kyParticleSystemSmoke> smoke = new kyParticleSystemSmoke();
    // The fields that version 5 lacks are one float and two vectors of three floats: 4 + 12 + 12 =
    // 28 bytes.
    kyTestSupport::ByteStream v5;
    v5.setAdapterVersion(5);
    EXPECT_EQ(smoke->getDataSize(nullptr), smoke->getDataSize(&v5) + 28u);
}

TEST(kyParticleRecords, SpacesAndTheirSystemsReferToEachOther)
{
    const auto samples = particleSamples(12);
    kyRefPointer<kyObject> object = particleRead(samples.at("space"), 12);
    auto* space = dynamic_cast<kyParticleSpace*>(object.get());
    ASSERT_NE(space, nullptr);
    ASSERT_EQ(space->getParticleSystems().getSize(), 1u);
    kyParticleSystem* system = space->getParticleSystems().getFirst();
    EXPECT_EQ(system->getMaxNumberOfParticles(), 5u);
    // The system must point back to the very space being read, not to a second copy of it.
    EXPECT_EQ(system->getParticleSpace(), space);
    EXPECT_EQ(space->getBoundaryRadius(), 1.0f);
    EXPECT_EQ(kyTestSupport::hexText(particleWrite(space, 12)), kyTestSupport::hexText(samples.at("space")));

    // A count beyond the data: the one system there, then the end.
    unsigned int left = 1;
    kyRefPointer<kyObject> cut = particleRead(samples.at("cut"), 12, 0, &left);
    auto* cutSpace = dynamic_cast<kyParticleSpace*>(cut.get());
    ASSERT_NE(cutSpace, nullptr);
    EXPECT_EQ(cutSpace->getParticleSystems().getSize(), 1u);
    EXPECT_EQ(left, 0u);

    // Objects that are not particle systems are dropped.
    kyRefPointer<kyParticleSpace> other = new kyParticleSpace("other");
    kyRefPointer<kyParticlePointEmitter> emitter = new kyParticlePointEmitter("e");
    // Builds the record body by hand. The space called other has no systems, so its body ends in a
    // four-byte count of 0; those bytes are replaced by a count of 1, low byte first, and a
    // complete emitter record follows as the one counted object.
    kyTestSupport::ByteStream body;
    body.setAdapterVersion(12);
    other->write(&body);
    kyTestSupport::Bytes bytes = body.rest();
    bytes.resize(bytes.size() - 4);
    bytes.insert(bytes.end(), {1, 0, 0, 0});
    const kyTestSupport::Bytes foreign = particleWrite(emitter.get(), 12);
    bytes.insert(bytes.end(), foreign.begin(), foreign.end());
    kyRefPointer<kyParticleSpace> target = new kyParticleSpace();
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(12);
    // Calls read directly, because the bytes are a body from write() and not a full record from
    // writeObject.
    target->read(&in);
    EXPECT_EQ(target->getParticleSystems().getSize(), 0u);
    // The emitter is dropped but its bytes must still be consumed, or whatever follows in a stream
    // would be read from the wrong place.
    EXPECT_EQ(in.length(), 0u);
}

} // namespace
