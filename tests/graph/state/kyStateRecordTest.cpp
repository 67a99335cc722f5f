/*
 * Checks the stored form of a kyState byte by byte, and what reading restores when the bytes are
 * complete, cut short or carry counts larger than the data. The fixture fills one state in SetUp;
 * expected() builds its record by hand and notes the field offsets in m_ends, while written() and
 * readBack() run the real write and read on byte streams with a chosen adapter version. State IDs
 * are registered outside any single state, so the tests clear them before reading a record whose
 * ID is still taken. The last two tests need no fixture and build their own objects.
 */
#include "kyMaterial.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTexture.h"

#include "kyByteTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Appends the value low byte first, so the expected bytes do not depend on the machine's byte
// order: 0x204 becomes 04 02 00 00.
void stateRecordPut32(kyTestSupport::Bytes& bytes, unsigned int value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
// Copies the float's bits, not its value, so the record can be compared exactly: 0.25f has the
// bits 0x3E800000 and gives 00 00 80 3E. Both float and unsigned int must be 4 bytes wide.
void stateRecordPutFloat(kyTestSupport::Bytes& bytes, float value)
{
    unsigned int raw = 0;
    std::memcpy(&raw, &value, 4);
    stateRecordPut32(bytes, raw);
}
void stateRecordAppend(kyTestSupport::Bytes& bytes, const kyTestSupport::Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}
/// An object written as a chunk on a fresh stream.
kyTestSupport::Bytes stateRecordChunk(kyObject* object)
{
    // A new stream holds no earlier object to refer back to, so a non-null object is written in
    // full here.
    kyTestSupport::ByteStream stream;
    kyObject::writeObject(object, &stream, 0, kyString(), true);
    return stream.rest();
}

/// A state with every stored field set, a texture list of two entries whose
/// second is null, a front material, and the fields that are not stored.
class kyStateRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Frees ID 9 for the registerStateID call below, in case an earlier test left it
        // registered.
        kyState::clearAllStateID(1);
        m_texture = new kyTexture();
        m_material = new kyMaterial(kyString("m"));
        m_state = new kyState();
        m_state->setOverride(KY_STATE_BLENDING, KY_STATE_ON);
        // Just these three modes end up in the enabled mask. The alpha function and polygon offset
        // set further down store values without switching their modes on.
        m_state->setMode(KY_STATE_TEXTURE | KY_STATE_MATERIAL | KY_STATE_BLENDING, KY_STATE_ON);
        m_state->setMode(KY_STATE_LINE_STIPPLE, KY_STATE_OFF);
        m_state->setTexture(m_texture.get(), 0);
        // Growing the list from one entry to two leaves a null at index 1, which the record still
        // stores as a chunk of its own.
        m_state->setNumberOfTextures(2);
        m_state->setMaterial(m_material.get());
        m_state->setAlphaFunc(0x204, 0.25f);
        m_state->setBlendFunction(0x302, 0x303);
        m_state->setFrontPolygonMode(1);
        m_state->setBackPolygonMode(3);
        // Of the two numbers the record holds the factor 1.5 alone. The units 7.0 are not stored,
        // so a copy shows 0.0.
        m_state->setPolygonOffset(0x2A01, 1.5f, 7.0f);
        m_state->setActionStage(11);
        m_state->setSeparateFrontAndBackRender(1);
        m_state->registerStateID(9);
        // Not stored:
        m_state->setTransparency(0.5f, 0);
        m_state->setLineStipple(0x0F0F);
        m_state->setStippleFactor(4);
    }
    void TearDown() override { kyState::clearAllStateID(1); }

    /// The record byte for byte; ends[k] is the offset after field k.
    kyTestSupport::Bytes expected(bool withSeparate)
    {
        // A state's record begins with the fields of its base object. A default kyObject supplies
        // that prefix, so its layout is not spelled out here.
        kyRefPointer<kyObject> plain = new kyObject();
        kyTestSupport::Bytes b = kyTestSupport::written(*plain);
        // A test may call expected() twice; without the clear the offsets of both records would
        // run together.
        m_ends.clear();
        // The nested chunks on one stream, numbered as the state's writer numbers them.
        kyTestSupport::ByteStream chunks;
        // Appends one nested object. The stream is shared between calls, so rest() has to hand out
        // just what the latest write added, or earlier chunks would be appended again.
        const auto chunk = [&](kyObject* object) {
            kyObject::writeObject(object, &chunks, 0, kyString(), true);
            stateRecordAppend(b, chunks.rest());
        };
        const auto mark = [&]() { m_ends.push_back(b.size()); };
        b.push_back(1);
        mark();
        stateRecordPut32(b, KY_STATE_BLENDING);
        mark();
        stateRecordPut32(b, KY_STATE_TEXTURE | KY_STATE_MATERIAL | KY_STATE_BLENDING);
        mark();
        stateRecordPut32(b, KY_STATE_LINE_STIPPLE);
        mark();
        b.push_back(0);
        mark();
        stateRecordPut32(b, 2);
        mark(); // 5
        chunk(m_texture.get());
        chunk(nullptr);
        mark(); // 6
        stateRecordPut32(b, 0);
        stateRecordPut32(b, 0);
        mark(); // 7
        // The front material comes first, then the back one; a missing back material still takes a
        // null chunk.
        chunk(m_material.get());
        chunk(nullptr);
        mark(); // 8
        stateRecordPut32(b, 0x204);
        mark(); // 9
        // The order differs from the setters' arguments: blend destination before source, back
        // polygon mode before front, offset factor before offset kind. The action stage closes the
        // group.
        stateRecordPutFloat(b, 0.25f);
        stateRecordPut32(b, 0x303);
        stateRecordPut32(b, 0x302);
        stateRecordPut32(b, 3);
        stateRecordPut32(b, 1);
        stateRecordPutFloat(b, 1.5f);
        stateRecordPut32(b, 0x2A01);
        stateRecordPut32(b, 11);
        mark(); // 10
        // A program count of zero, so no chunks follow it, then the state ID registered in SetUp.
        stateRecordPut32(b, 0);
        stateRecordPut32(b, 9);
        mark(); // 11
        // The flag is the last byte and belongs to version 3; a version 2 record is the same but
        // one byte shorter.
        if (withSeparate) {
            b.push_back(1);
            mark();
        }
        return b;
    }
    kyTestSupport::Bytes written(unsigned int version)
    {
        kyTestSupport::ByteStream out;
        // The version must be on the stream before write(), since it decides whether the trailing
        // flag goes out.
        out.setAdapterVersion(version);
        m_state->write(&out);
        return out.rest();
    }
    // Feeds the bytes straight to read() of a new state, with no object chunk around them. An ID
    // held by another state is not taken over, so callers that expect the ID clear the registry
    // first.
    static kyRefPointer<kyState> readBack(const kyTestSupport::Bytes& bytes, unsigned int version)
    {
        kyTestSupport::ByteStream in(bytes);
        in.setAdapterVersion(version);
        kyRefPointer<kyState> state = new kyState();
        state->read(&in);
        return state;
    }

    kyRefPointer<kyTexture> m_texture;
    kyRefPointer<kyMaterial> m_material;
    kyRefPointer<kyState> m_state;
    // Describes the latest call of expected(): 13 offsets with the separate flag, 12 without.
    std::vector<std::size_t> m_ends;
};

TEST_F(kyStateRecord, ByteForByteWithTheVersionGate)
{
    const kyTestSupport::Bytes current = expected(true);
    const kyTestSupport::Bytes older = expected(false);
    EXPECT_EQ(written(3), current);
    EXPECT_EQ(written(2), older);
    // The size depends on the version carried by the stream, so it is asked once for each version
    // and must match the bytes really written.
    kyTestSupport::ByteStream sizing;
    sizing.setAdapterVersion(3);
    EXPECT_EQ(m_state->getDataSize(&sizing), current.size());
    kyTestSupport::ByteStream oldSizing;
    oldSizing.setAdapterVersion(2);
    EXPECT_EQ(m_state->getDataSize(&oldSizing), older.size());

    // m_state still holds ID 9. Without the clear the copy could not take it and the getStateID
    // check below would fail.
    kyState::clearAllStateID(1);
    kyRefPointer<kyState> copy = readBack(current, 3);
    EXPECT_TRUE(copy->hasOwnSettings());
    EXPECT_EQ(copy->getOverrideMask(), static_cast<unsigned int>(KY_STATE_BLENDING));
    EXPECT_EQ(copy->getMode(KY_STATE_LINE_STIPPLE), KY_STATE_OFF);
    ASSERT_EQ(copy->getNumberOfTextures(), 2u);
    EXPECT_NE(copy->getTexture(0), nullptr);
    EXPECT_EQ(copy->getTexture(1), nullptr);
    ASSERT_NE(copy->getMaterial(), nullptr);
    EXPECT_EQ(kyTestSupport::text(copy->getMaterial()->getName()), "m");
    EXPECT_EQ(copy->getBackMaterial(), nullptr);
    // Source and destination differ, as do the two polygon modes, so a reader that swaps a pair is
    // caught.
    kyStateBlendFactor source = 0, destination = 0;
    copy->getBlendFunction(source, destination);
    EXPECT_EQ(source, 0x302u);
    EXPECT_EQ(destination, 0x303u);
    EXPECT_EQ(copy->getFrontPolygonMode(), 1u);
    EXPECT_EQ(copy->getBackPolygonMode(), 3u);
    EXPECT_EQ(copy->getActionStage(), 11);
    EXPECT_EQ(copy->getSeparateFrontAndBackRender(), 1);
    unsigned int id = 0;
    EXPECT_TRUE(copy->getStateID(id));
    EXPECT_EQ(id, 9u);
    // Not stored: the defaults stay.
    EXPECT_EQ(copy->getTransparency(), 1.0f);
    EXPECT_EQ(copy->getOwnAttribute().m_lineStipplePattern, 0xFFFF);
    EXPECT_EQ(copy->getOwnAttribute().m_lineStippleFactor, 1);
    EXPECT_EQ(copy->getOwnAttribute().m_polygonOffsetUnits, 0.0f);
    EXPECT_EQ(copy->getOwnAttribute().m_polygonOffsetFactor, 1.5f);

    // A version-2 record leaves the separate flag as it was.
    kyState::clearAllStateID(1);
    EXPECT_EQ(readBack(older, 2)->getSeparateFrontAndBackRender(), 0);
}

TEST_F(kyStateRecord, TwoStatesStoringOneIDOnlyTheFirstTakesIt)
{
    // The bytes are taken before the clear, while ID 9 is still registered for m_state.
    const kyTestSupport::Bytes bytes = written(3);
    kyState::clearAllStateID(1);
    kyRefPointer<kyState> first = readBack(bytes, 3);
    kyRefPointer<kyState> second = readBack(bytes, 3);
    EXPECT_EQ(kyState::findState(9), first.get());
    // The second read succeeds without the ID instead of moving it away from the first state.
    EXPECT_FALSE(second->hasStateID());
    EXPECT_EQ(kyState::getMaxUsedStateID(), 9u);
}

TEST_F(kyStateRecord, ShortRecordsKeepWhatIsMissing)
{
    const kyTestSupport::Bytes bytes = expected(true);
    // The loop indexes up to m_ends[12], which exists only when expected() was asked for the
    // separate flag.
    ASSERT_EQ(m_ends.size(), 13u);
    // The first cut ends just before the state's own first byte, so nothing but the base prefix is
    // there; the last one is the whole record.
    for (std::size_t cut = m_ends[0] - 1; cut <= bytes.size(); ++cut) {
        kyState::clearAllStateID(1);
        SCOPED_TRACE(cut);
        const kyTestSupport::Bytes part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        // Inside an object chunk the object stream's own checks may find the
        // stream corrupt (its fatal error); everywhere else fields are cut.
        const bool inTextures = cut > m_ends[5] && cut < m_ends[6];
        const bool inMaterials = cut > m_ends[7] && cut < m_ends[8];
        kyRefPointer<kyState> state;
        try {
            state = readBack(part, 3);
        } catch (const kyFatalError&) {
            EXPECT_TRUE(inTextures || inMaterials);
            continue;
        }
        // A nested object cut short leaves what it did not read in the
        // stream; only the state's own fields are checked.
        if (inTextures || inMaterials)
            continue;
        // A field counts as present once its last byte is there. With two of the four bytes of the
        // enabled mask, has(2) is false and the mask must stay 0.
        const auto has = [&](std::size_t field) { return cut >= m_ends[field]; };
        EXPECT_EQ(state->hasOwnSettings(), has(0));
        EXPECT_EQ(state->getOwnAttribute().m_enabled,
                  has(2) ? KY_STATE_TEXTURE | KY_STATE_MATERIAL | KY_STATE_BLENDING : 0u);
        // The list takes only the entries whose chunks are there.
        if (has(6)) {
            EXPECT_EQ(state->getNumberOfTextures(), 2u);
        }
        // A cut exactly behind the count, before the first chunk, is covered by neither texture
        // check.
        if (!has(5)) {
            EXPECT_EQ(state->getNumberOfTextures(), 0u);
        }
        EXPECT_EQ(state->getMaterial() != nullptr, has(8) || (has(7) && cut > m_ends[7] + 4));
        kyAlphaFuncFactor function = 0;
        float reference = 0;
        state->getAlphaFunc(function, reference);
        // The values for a missing field are those of a new state: function 0x207, stage 3, no ID
        // and flag 0.
        EXPECT_EQ(function, has(9) ? 0x204u : 0x207u);
        EXPECT_EQ(state->getActionStage(), has(10) ? 11 : 3);
        EXPECT_EQ(state->hasStateID(), has(11));
        EXPECT_EQ(state->getSeparateFrontAndBackRender(), has(12) ? 1 : 0);
    }
}

TEST(kyStateRecordCounts, CountsAreBoundedByTheBytesLeft)
{
    kyRefPointer<kyObject> plain = new kyObject();
    kyTestSupport::Bytes b = kyTestSupport::written(*plain);
    b.push_back(1);
    stateRecordPut32(b, 0);
    stateRecordPut32(b, KY_STATE_GFX_PROGRAM);
    stateRecordPut32(b, 0);
    b.push_back(1);
    stateRecordPut32(b, 0xFFFFFFFFu); // textures: far more than the bytes
    // Three null chunks are all that follows the count, so the list must end at three entries
    // instead of being sized by the count.
    for (int i = 0; i < 3; ++i)
        stateRecordAppend(b, stateRecordChunk(nullptr));
    kyTestSupport::ByteStream in(b);
    kyRefPointer<kyState> state = new kyState();
    state->read(&in);
    EXPECT_EQ(state->getNumberOfTextures(), 3u);

    // A program list read shorter than the six types grows on the next set.
    kyTestSupport::Bytes p = kyTestSupport::written(*plain);
    p.push_back(1);
    for (int i = 0; i < 3; ++i)
        stateRecordPut32(p, 0);
    p.push_back(1);
    for (int i = 0; i < 3; ++i)
        stateRecordPut32(p, 0);
    stateRecordAppend(p, stateRecordChunk(nullptr));
    stateRecordAppend(p, stateRecordChunk(nullptr));
    // Nine 32-bit fields, from the alpha function to the action stage, which puts the program
    // count of 2 right behind them.
    for (int i = 0; i < 9; ++i)
        stateRecordPut32(p, 0);
    stateRecordPut32(p, 2);
    stateRecordAppend(p, stateRecordChunk(nullptr));
    stateRecordAppend(p, stateRecordChunk(nullptr));
    stateRecordPut32(p, 0xFFFFFFFFu);
    kyTestSupport::ByteStream programs(p);
    kyRefPointer<kyState> shortList = new kyState();
    shortList->read(&programs);
    EXPECT_EQ(shortList->getOwnAttribute().m_programs.size(), 2u);
    kyRefPointer<kyGFXProgram> program = new kyGFXProgram();
    // The fragment program sits at index 2, outside a list of two entries, so the setter has to
    // bring the list to six before it stores.
    shortList->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, program.get());
    EXPECT_EQ(shortList->getOwnAttribute().m_programs.size(), 6u);
    EXPECT_EQ(shortList->getGFXProgram(KY_GFX_FRAGMENT_PROGRAM), program.get());
}

TEST(kyStateRecordShare, SharedObjectsAreStoredOnce)
{
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyMaterial> material = new kyMaterial();
    kyRefPointer<kyState> a = new kyState();
    kyRefPointer<kyState> b = new kyState();
    for (kyState* state : {a.get(), b.get()}) {
        state->setMode(KY_STATE_TEXTURE | KY_STATE_MATERIAL, KY_STATE_ON);
        state->setTexture(texture.get());
        state->setMaterial(material.get());
        state->setBackMaterial(material.get());
    }
    // Makes b differ from a without changing the size of its record, which the sum below relies
    // on.
    b->setTransparency(0.5f, 1);

    kyTestSupport::ByteStream out;
    kyObject::writeObject(a.get(), &out, 0, kyString(), true);
    kyObject::writeObject(b.get(), &out, 0, kyString(), true);
    const kyTestSupport::Bytes bytes = out.rest();
    // One full chunk of each object; the later uses are 12-byte back references.
    const std::size_t one = stateRecordChunk(a.get()).size();
    const std::size_t textureChunk = stateRecordChunk(texture.get()).size();
    const std::size_t materialChunk = stateRecordChunk(material.get()).size();
    // The chunk of a already holds a 12-byte reference, because its back material repeats the
    // front one. In b the texture and the front material shrink to references as well, hence two
    // full chunks are taken off and 12 added twice.
    EXPECT_EQ(bytes.size(), one + one - textureChunk - materialChunk + 12 + 12);

    kyTestSupport::ByteStream in(bytes);
    // Both reads use one stream in the order of writing, since the references in the second chunk
    // point to objects made by the first read.
    kyRefPointer<kyObject> first = kyObject::readObject(&in, 0, kyString(), true);
    kyRefPointer<kyObject> second = kyObject::readObject(&in, 0, kyString(), true);
    ASSERT_TRUE(first.get() && first->isOfType(kyState::getClassType()));
    ASSERT_TRUE(second.get() && second->isOfType(kyState::getClassType()));
    kyState* ra = static_cast<kyState*>(first.get());
    kyState* rb = static_cast<kyState*>(second.get());
    ASSERT_NE(ra->getTexture(0), nullptr);
    // Pointers are compared, not contents: sharing must survive the round trip.
    EXPECT_EQ(ra->getTexture(0), rb->getTexture(0));
    EXPECT_EQ(ra->getMaterial(), rb->getBackMaterial());
    EXPECT_EQ(ra->getMaterial(), rb->getMaterial());
    EXPECT_EQ(ra->getOwnAttribute().m_enabled, a->getOwnAttribute().m_enabled);
}

} // namespace
