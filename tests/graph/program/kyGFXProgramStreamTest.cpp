/*
 * Writes a program to a byte stream, compares the bytes with a record built by hand, and reads
 * such records back. The fixture's program has each field set, head() builds the part of the
 * record that the tests share, and the tests append parameters, bindings and variant to it.
 * Reading is also tried with an older version, with data that ends early and with counts larger
 * than the data. No graphics context is needed, as the scripts are never compiled.
 */
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"

#include "kyByteTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Strings are stored as their characters followed by a zero byte, without a length in front.
void programStreamAppend(kyTestSupport::Bytes& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}
// Lowest byte first: 0x3F800000 becomes 00 00 80 3F.
void programStreamAppend32(kyTestSupport::Bytes& bytes, unsigned int value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

/// A program with every field set, and the GLSL manager to take its script.
class kyGFXProgramStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1());
        m_program = new kyGFXProgram("p");
        m_program->useGlobalProgramScripts(true);
        m_program->setProgramScript("x");
        // The values are stored as integers because of the flag below; -1 therefore appears in the
        // record as four bytes of FF.
        kyArray<float> values(2);
        values[0] = 5;
        values[1] = -1;
        m_program->setLocalParameter("a", values, true);
        m_program->bindVertexAttribute("t", 6);
        m_program->setFeatureVariant(3);
    }
    void TearDown() override
    {
        m_program = nullptr;
        kyGFXProgramManager::unregisterManagers();
    }
    // The version must be set before writing, since it decides whether the feature variant is part
    // of the record.
    kyTestSupport::Bytes written(unsigned int version)
    {
        kyTestSupport::ByteStream out;
        out.setAdapterVersion(version);
        m_program->write(&out);
        return out.rest();
    }
    /// Object part, name, flag, script and null fallback chunk.
    static kyTestSupport::Bytes head()
    {
        // A plain object writes just the part that the program inherits, so the expected bytes
        // follow the base class if its format changes.
        kyRefPointer<kyObject> object(new kyObject());
        kyTestSupport::Bytes bytes = kyTestSupport::written(*object);
        programStreamAppend(bytes, "p");
        bytes.push_back(1);
        programStreamAppend(bytes, "x");
        kyTestSupport::ByteStream chunk;
        // No fallback still takes up room in the record: a chunk for a null object is written in
        // its place.
        kyObject::writeObject(nullptr, &chunk, 0, kyString(), true);
        const kyTestSupport::Bytes nullChunk = chunk.rest();
        bytes.insert(bytes.end(), nullChunk.begin(), nullChunk.end());
        return bytes;
    }
    // Returns the program whatever the read came to, so that tests with short data can look at
    // what was kept.
    static kyRefPointer<kyGFXProgram> readBack(const kyTestSupport::Bytes& bytes, unsigned int version)
    {
        kyTestSupport::ByteStream in(bytes);
        in.setAdapterVersion(version);
        kyRefPointer<kyGFXProgram> program = new kyGFXProgram();
        program->read(&in);
        return program;
    }

    kyRefPointer<kyGFXProgram> m_program;
};

TEST_F(kyGFXProgramStream, RecordByteForByte)
{
    kyTestSupport::Bytes expected = head();
    // The offsets mark where a section ends, so that the same bytes can be cut there further down.
    const std::size_t afterScript = expected.size();
    programStreamAppend32(expected, 1);
    programStreamAppend(expected, "a");
    programStreamAppend32(expected, 0);
    expected.push_back(0);
    // This field is 0 for the integer parameter; CountsBeyondTheDataAreCut writes 1 here for a
    // parameter whose value is read as a float.
    programStreamAppend32(expected, 0);
    expected.push_back(2);  // scalar count, one varint byte
    programStreamAppend32(expected, 5);
    programStreamAppend32(expected, 0xFFFFFFFFu);
    const std::size_t afterParameters = expected.size();
    programStreamAppend32(expected, 1);
    programStreamAppend(expected, "t");
    programStreamAppend32(expected, 6);
    // Copied before the feature variant is added: a record of version 5 equals one of version 6
    // without its last four bytes.
    kyTestSupport::Bytes older = expected;
    programStreamAppend32(expected, 3);

    EXPECT_EQ(written(6), expected);
    EXPECT_EQ(written(5), older);
    kyTestSupport::ByteStream sizing;
    sizing.setAdapterVersion(6);
    // The size is computed apart from the writing, so it has to agree with the bytes in both
    // versions.
    EXPECT_EQ(m_program->getDataSize(&sizing), expected.size());
    sizing.setAdapterVersion(5);
    EXPECT_EQ(m_program->getDataSize(&sizing), older.size());

    kyRefPointer<kyGFXProgram> copy = readBack(expected, 6);
    EXPECT_EQ(std::string(copy->getName().getString()), "p");
    EXPECT_EQ(std::string(copy->getProgramScript().getString()), "x");
    // Reading the script picks a manager just as setting it does.
    EXPECT_NE(copy->getCurrentManager(), nullptr);
    EXPECT_TRUE(copy->useGlobalProgramScripts());
    EXPECT_EQ(copy->getFeatureVariant(), 3u);
    const kyGFXProgramParameter* parameter = copy->getLocalParameter("a", KY_GFX_PARAMETER_INT);
    ASSERT_NE(parameter, nullptr);
    EXPECT_TRUE(parameter->m_name.isUnique()) << "names read are interned";
    ASSERT_EQ(parameter->m_values.getSize(), 2u);
    EXPECT_EQ(parameter->m_values.get(1).i, -1);
    EXPECT_EQ(copy->getVertexAttributeIndex("t"), 6u);
    // Read as version 5, the four bytes of the variant are left alone and the default of 0 stays.
    EXPECT_EQ(readBack(expected, 5)->getFeatureVariant(), 0u);

    // Short data keeps the defaults of what is missing.
    kyRefPointer<kyGFXProgram> noBindings =
        readBack(kyTestSupport::Bytes(expected.begin(), expected.begin() + afterParameters), 6);
    // The data ends where the number of bindings should follow, so the parameter is kept and the
    // binding list stays empty.
    EXPECT_EQ(noBindings->getLocalParameterList().getSize(), 1u);
    EXPECT_EQ(noBindings->getVertexAttributeIndexList().getSize(), 0u);
    // Cut right after the fallback chunk, where the number of parameters would follow.
    kyRefPointer<kyGFXProgram> scriptOnly =
        readBack(kyTestSupport::Bytes(expected.begin(), expected.begin() + afterScript), 6);
    EXPECT_EQ(std::string(scriptOnly->getProgramScript().getString()), "x");
    EXPECT_EQ(scriptOnly->getLocalParameterList().getSize(), 0u);
    EXPECT_EQ(scriptOnly->getVertexAttributeIndexList().getSize(), 0u);
}

TEST_F(kyGFXProgramStream, CountsBeyondTheDataAreCut)
{
    kyTestSupport::Bytes bytes = head();
    // Claims 2^32 - 1 parameters while the data holds a single one.
    programStreamAppend32(bytes, 0xFFFFFFFFu);  // parameters
    programStreamAppend(bytes, "a");
    programStreamAppend32(bytes, 0);
    bytes.push_back(0);
    programStreamAppend32(bytes, 1);
    // Each byte carries 7 bits, lowest first: four times FF gives 28 set bits and 0F adds the top
    // four, 32 in all.
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F});  // scalar count 2^32 - 1
    // The bits of 1.0f, the only scalar that is really there.
    programStreamAppend32(bytes, 0x3F800000u);
    kyRefPointer<kyGFXProgram> program = readBack(bytes, 6);
    ASSERT_EQ(program->getLocalParameterList().getSize(), 1u);
    const kyGFXProgramParameter* parameter = program->getLocalParameterList().getFirst();
    // Both lists are as long as the data allows, one parameter with one value, and not as long as
    // their counts claim.
    ASSERT_EQ(parameter->m_values.getSize(), 1u);
    EXPECT_EQ(parameter->m_values.get(0).f, 1.0f);
    EXPECT_EQ(program->getVertexAttributeIndexList().getSize(), 0u);
}

TEST_F(kyGFXProgramStream, FallbackTravelsAsAnObjectChunk)
{
    kyRefPointer<kyGFXProgram> fallback = new kyGFXProgram("f");
    fallback->setProgramScript("y");
    // Its chunk takes the place of the null chunk that the record has without a fallback.
    m_program->setFallbackProgram(fallback.get());
    const kyTestSupport::Bytes bytes = written(6);
    kyTestSupport::ByteStream sizing;
    sizing.setAdapterVersion(6);
    EXPECT_EQ(m_program->getDataSize(&sizing), bytes.size());
    kyRefPointer<kyGFXProgram> copy = readBack(bytes, 6);
    ASSERT_NE(copy->getFallbackProgram(), nullptr);
    EXPECT_EQ(std::string(copy->getFallbackProgram()->getName().getString()), "f");
    EXPECT_EQ(std::string(copy->getFallbackProgram()->getProgramScript().getString()), "y");
    // The variant is stored last, so reading it correctly shows that the reader took exactly the
    // bytes of the nested program before it.
    EXPECT_EQ(copy->getFeatureVariant(), 3u);
}

} // namespace
