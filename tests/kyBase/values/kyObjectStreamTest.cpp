/*
 * Pins down the byte format that kyObject::writeObject produces and readObject accepts, and what
 * the reader does with damaged input. A chunk carries a key hashed from the class name, its size
 * and an identifier, and user data nests further chunks inside. The expected bytes are put
 * together by hand with be32, cat and objectChunk. The numbering and the objects read belong to
 * the adapter, so calls on one ByteStream share identifiers, while a fresh ByteStream starts again
 * at 0. Reading a known class needs its factory, which StreamRegistered provides for the length of
 * one test.
 */
#include "kyObject.h"
#include "kyUserDataAttributeContainer.h"
#include "kyUserDataDictionary.h"

#include "kyByteTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyProgress.h"
#include "kyRefInstanceDictionary.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using kyTestSupport::ByteStream;
using kyTestSupport::Bytes;

namespace {

/// An object with a field of its own, written after the user-data block.
class StreamNode : public kyObject
{
    KY_DECLARE_TYPE()

public:
    explicit StreamNode(unsigned int value = 0) : m_value(value) {}
    kyReference* clone() const override { return new StreamNode(*this); }
    void write(kySerializeAdapter* adapter) override
    {
        kyObject::write(adapter);
        kySerializeBinary<unsigned int>(m_value, true).write(adapter);
    }
    void read(kySerializeAdapter* adapter) override
    {
        // Keeps the order of write. Reading the value first would take the entry count of the
        // user-data block for it.
        kyObject::read(adapter);
        kySerializeBinary<unsigned int> value;
        value.read(adapter);
        m_value = value;
    }
    // The 4 covers m_value. The result goes into the size field of the chunk, so it has to grow
    // with whatever write adds.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override { return kyObject::getDataSize(adapter) + 4; }
    unsigned int m_value;
};
KY_DEFINE_TYPE(StreamNode, kyObject);

/// User data that the stream leaves out.
class PlainData : public kyUserData
{
public:
    kyReference* clone() const override { return new PlainData; }
    void write(kySerializeAdapter*) override {}
    void read(kySerializeAdapter*) override {}
    void pushBack(kySerializeAdapter*) override {}
    unsigned int getDataSize(kySerializeAdapter*) const override { return 0; }
};

/// Registers kyObject and StreamNode for one test.
class StreamRegistered
{
public:
    // readObject finds the class to create by the key in the chunk, so both classes need a factory
    // object before their chunks are read. Writing needs none: MeasuredNode below is written
    // without one.
    StreamRegistered()
    {
        kyObject::registerFactoryObject(new kyObject);
        kyObject::registerFactoryObject(new StreamNode);
    }
    ~StreamRegistered()
    {
        // The registry is static, so what stays in it would reach the tests that run later in the
        // same process.
        kyObject::unregisterFactory(kyObject::getClassType());
        kyObject::unregisterFactory(StreamNode::getClassType());
    }
};

// A chunk begins with the hash of its class name. Tests that need the key of a StreamNode compute
// it the same way.
const unsigned int OBJECT_KEY = kyString("kyObject").hash();

Bytes be32(unsigned int v)
{
    // The words of a chunk's head are stored most significant byte first: be32(16) is 00 00 00 10.
    // The entry count of a user-data block runs the other way, which is why the tests spell it out
    // as Bytes{1, 0, 0, 0}.
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v)};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/// A kyObject chunk of identifier id around data.
Bytes objectChunk(unsigned int id, const Bytes& data)
{
    // The size counts the head as well: key, size and identifier are 12 bytes, so an object whose
    // data is just a zero entry count of 4 bytes declares 16.
    return cat({be32(OBJECT_KEY), be32(12 + static_cast<unsigned int>(data.size())), be32(id), data});
}

Bytes writeOne(kyObject* object, bool share = true)
{
    ByteStream stream;
    kyObject::writeObject(object, &stream, 0, kyString(), share);
    return stream.rest();
}

/// Size pass, then the write, as the scene writers do.
Bytes writeGraph(kyObject* root)
{
    ByteStream stream;
    // Both passes use one stream. The size pass has to count an object met again as a 12-byte back
    // reference, just as the write does, or the two results would differ.
    const unsigned int size = kyObject::getChunkSize(root, &stream);
    kyObject::writeObject(root, &stream, 0, kyString(), true);
    const Bytes bytes = stream.rest();
    EXPECT_EQ(size, bytes.size());
    return bytes;
}

} // namespace

TEST(kyObjectStream, NullIsOneZeroWord)
{
    EXPECT_EQ(writeOne(nullptr), Bytes({0, 0, 0, 0}));
    // The 0x55 behind the zero word shows that the reader takes four bytes and no more.
    ByteStream stream(Bytes{0, 0, 0, 0, 0x55});
    EXPECT_EQ(kyObject::readObject(&stream, 0, kyString(), true), nullptr);
    EXPECT_EQ(stream.rest(), Bytes{0x55});
    EXPECT_EQ(kyObject::getChunkSize(nullptr, &stream), 4u);
}

TEST(kyObjectStream, EmptyObjectIsSixteenBytes)
{
    StreamRegistered registered;
    kyObject object;
    const Bytes bytes = writeOne(&object);
    EXPECT_EQ(bytes, cat({be32(OBJECT_KEY), be32(16), be32(0), be32(0)}));

    ByteStream stream(bytes);
    kyObject* read = kyObject::readObject(&stream, 0, kyString(), true);
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->isExactType(kyObject::getClassType()));
    EXPECT_FALSE(read->hasUserData());
    EXPECT_EQ(read->getRef(), 1u); // held by the stream's table
    EXPECT_EQ(stream.length(), 0u);
}

TEST(kyObjectStream, SharedObjectBecomesABackReference)
{
    StreamRegistered registered;
    kyObject object;
    ByteStream stream;
    kyObject::writeObject(&object, &stream, 0, kyString(), true);
    kyObject::writeObject(&object, &stream, 0, kyString(), true);
    const Bytes bytes = stream.rest();
    // The second write gives 12 bytes: 0xFFFFFFFF in place of the key, the size 12, and the
    // identifier 0 of the first chunk.
    EXPECT_EQ(bytes, cat({be32(OBJECT_KEY), be32(16), be32(0), be32(0), be32(0xFFFFFFFF), be32(12), be32(0)}));

    ByteStream input(bytes);
    kyObject* first = kyObject::readObject(&input, 0, kyString(), true);
    kyObject* second = kyObject::readObject(&input, 0, kyString(), true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
}

TEST(kyObjectStream, WithoutSharingEveryWriteIsAFullChunk)
{
    StreamRegistered registered;
    kyObject object;
    ByteStream stream;
    kyObject::writeObject(&object, &stream, 0, kyString(), false);
    kyObject::writeObject(&object, &stream, 0, kyString(), false);
    const Bytes bytes = stream.rest();
    // The second chunk takes identifier 1 although it is the same object. A reader cannot tell
    // this from two separate objects, so it returns two.
    EXPECT_EQ(bytes, cat({be32(OBJECT_KEY), be32(16), be32(0), be32(0), be32(OBJECT_KEY), be32(16), be32(1), be32(0)}));

    ByteStream input(bytes);
    kyObject* first = kyObject::readObject(&input, 0, kyString(), true);
    kyObject* second = kyObject::readObject(&input, 0, kyString(), true);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
}

TEST(kyObjectStream, AttributeContainerEntry)
{
    StreamRegistered registered;
    kyObject object;
    object.setAttribute("A", "x", kyDynamicType(1.5));
    object.addUserData("left out", new PlainData);
    // The attribute container is written alone through its base class, which gives the bytes
    // expected behind the entry's name and marker.
    const Bytes attributes =
        kyTestSupport::written(static_cast<kyDynamicTypeContainer&>(
            *static_cast<kyUserDataAttributeContainer*>(object.getUserData("A"))));
    ASSERT_FALSE(attributes.empty());
    // One entry is counted, not two, since PlainData is left out. The name "A" follows with its
    // zero, and then FE FF FF FF stands where a nested object would have its key.
    const Bytes data = cat({Bytes{1, 0, 0, 0, 'A', 0, 0xFE, 0xFF, 0xFF, 0xFF}, attributes});
    const Bytes bytes = writeOne(&object);
    EXPECT_EQ(bytes, cat({be32(OBJECT_KEY), be32(12 + static_cast<unsigned int>(data.size())), be32(0), data}));
    // getDataSize has to pass over PlainData as write does, or the size in the head would be too
    // large.
    EXPECT_EQ(object.getDataSize(nullptr), data.size());

    ByteStream input(bytes);
    kyObject* read = kyObject::readObject(&input, 0, kyString(), true);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getNumberOfAttributes("A"), 1u);
    EXPECT_EQ(read->getAttribute("A", "x").getNumber(), 1.5);
    EXPECT_FALSE(read->existUserData("left out"));
}

TEST(kyObjectStream, NestedObjectsAndTheirOwnData)
{
    StreamRegistered registered;
    kyRefPointer<StreamNode> root(new StreamNode(1));
    StreamNode* child = new StreamNode(2);
    root->addUserData("child", child);
    root->addUserData("again", child);
    // The root took identifier 0, so the child gets 1. Its size is 12 for the head, 4 for an entry
    // count of zero and 4 for m_value, together 20.
    const Bytes childChunk = cat({be32(kyString("StreamNode").hash()), be32(20), be32(1), be32(0), be32(2)});
    const Bytes backReference = cat({be32(0xFFFFFFFF), be32(12), be32(1)});
    const Bytes childName{'c', 'h', 'i', 'l', 'd', 0};
    const Bytes againName{'a', 'g', 'a', 'i', 'n', 0};
    // The dictionary's order decides which name comes first: that one
    // carries the full chunk, the other the back reference.
    const Bytes childFirst = cat({Bytes{2, 0, 0, 0}, childName, childChunk, againName, backReference, be32(1)});
    const Bytes againFirst = cat({Bytes{2, 0, 0, 0}, againName, childChunk, childName, backReference, be32(1)});
    // Both orders have the same length, 4 + 6 + 20 + 6 + 12 + 4 = 52, so the head declares 64
    // either way. The last 4 bytes are the root's own m_value.
    const Bytes head = cat({be32(kyString("StreamNode").hash()), be32(12 + static_cast<unsigned int>(childFirst.size())),
                            be32(0)});
    const Bytes bytes = writeGraph(root.get());
    EXPECT_TRUE(bytes == cat({head, childFirst}) || bytes == cat({head, againFirst}));

    ByteStream input(bytes);
    kyObject* read = kyObject::readObject(&input, 0, kyString(), true);
    ASSERT_NE(read, nullptr);
    ASSERT_TRUE(read->isExactType(StreamNode::getClassType()));
    EXPECT_EQ(static_cast<StreamNode*>(read)->m_value, 1u);
    kyUserData* a = read->getUserData("child");
    ASSERT_NE(a, nullptr);
    // The back reference must lead to the very object read from the full chunk, whichever of the
    // two names came first.
    EXPECT_EQ(a, read->getUserData("again"));
    EXPECT_EQ(static_cast<StreamNode*>(a)->m_value, 2u);
}

TEST(kyObjectStream, ChunkSizeMatchesTheBytesWritten)
{
    StreamRegistered registered;
    kyObject object;
    object.setAttribute("attrs", "name", kyDynamicType("a longer text value"));
    object.addUserData("child", new StreamNode(3));
    ByteStream stream;
    const unsigned int size = kyObject::getChunkSize(&object, &stream);
    // The first call has numbered the object on this stream, so the second counts it as a back
    // reference. The write that follows still produces the full chunk: an object counted by the
    // size pass does not yet pass for written.
    EXPECT_EQ(kyObject::getChunkSize(&object, &stream), 12u);
    kyObject::writeObject(&object, &stream, 0, kyString(), true);
    EXPECT_EQ(stream.length(), size);
    // Without adapter: the data size alone.
    EXPECT_EQ(kyObject::getChunkSize(&object, nullptr), size - 12 - 12);
}

TEST(kyObjectStream, ChunkSizeBelowTwelveIsCorrupt)
{
    StreamRegistered registered;
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    // The head alone takes 12 bytes. With a size of 11 the length of the data, 11 - 12, would wrap
    // to 4294967295 in unsigned arithmetic.
    ByteStream stream(cat({be32(OBJECT_KEY), be32(11), be32(0), be32(0)}));
    stream.setName("chunk.bin");
    EXPECT_EQ(kyTestSupport::fatalText([&] { kyObject::readObject(&stream, 0, kyString(), true); }),
              "Corrupt Stream in chunk.bin!!");
    EXPECT_EQ(std::string(stream.getError().getString()), "Corrupt Stream in chunk.bin!!");
    EXPECT_EQ(capture.linesWith("Corrupt Stream in chunk.bin!!").size(), 1u);
    // The adapter's error stops every later read at once.
    EXPECT_EQ(kyObject::readObject(&stream, 0, kyString(), true), nullptr);
}

TEST(kyObjectStream, UnknownClassWithAndWithoutSkip)
{
    const unsigned int unknown = 0x12345678;
    // Key and size are 8 of the 20 bytes, which leaves 12 to skip: the identifier and eight bytes
    // of data. That is the 12 in the Eater message, and 305419896 is 0x12345678 in decimal.
    const Bytes chunk = cat({be32(unknown), be32(20), be32(5), Bytes{1, 2, 3, 4, 5, 6, 7, 8}});
    {
        kyMessageCapture capture(KY_MESSAGE_NOTICE);
        ByteStream stream(cat({chunk, Bytes{0x99}}));
        EXPECT_EQ(kyObject::readObject(&stream, 0, kyString(), true), nullptr);
        EXPECT_EQ(std::string(stream.getError().getString()), "Unknown Factory : 305419896");
        EXPECT_EQ(stream.rest(), Bytes{0x99}); // the whole chunk was consumed
        const std::vector<kyMessageCapture::Line> lines = capture.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "Factory Object Id '305419896' not registered");
        EXPECT_EQ(lines[1].text, "Eater Size:12"); // no dump by default
    }
    {
        kyMessageCapture capture(KY_MESSAGE_NOTICE);
        ByteStream stream(chunk);
        // With false as the last argument only key and size are consumed, and there is one message
        // instead of two. The caller has to get past the rest of the chunk itself.
        EXPECT_EQ(kyObject::readObject(&stream, 0, kyString(), false), nullptr);
        // The identifier comes next.
        EXPECT_EQ(stream.rest(), cat({be32(5), Bytes{1, 2, 3, 4, 5, 6, 7, 8}}));
        EXPECT_EQ(capture.size(), 1u);
    }
}

TEST(kyObjectStream, SkippedChunksAreDumpedIntoNewFilesWhenAsked)
{
    kyTempDirectory directory;
    const unsigned int unknown = 0x12345678;
    const Bytes chunk = cat({be32(unknown), be32(20), be32(5), Bytes{1, 2, 3, 4, 5, 6, 7, 8}});
    const std::string line = "Eater Len:20 Id:305419896\n";
    Bytes expected(line.begin(), line.end());
    // A dump holds the line with its terminating zero, then the 12 skipped bytes unchanged. Key
    // and size appear only as numbers in the line.
    expected.push_back(0);
    expected = cat({expected, be32(5), Bytes{1, 2, 3, 4, 5, 6, 7, 8}});

    // A link planted under the first name is neither followed nor replaced.
    const std::string target = directory / "target";
    kyWriteWholeFile(target, Bytes{'k', 'e', 'e', 'p'});
    std::filesystem::create_symlink(target, directory / "eater.bin");

    kyObject::setSkipDumpDirectory(directory.path().c_str());
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    // Each dump needs a free name. The link already takes eater.bin, so the first round gets
    // eater_1.bin and the second eater_2.bin.
    for (int i = 0; i < 2; ++i) {
        ByteStream stream(chunk);
        EXPECT_EQ(kyObject::readObject(&stream, 0, kyString(), true), nullptr);
    }
    const std::string missing = directory / "missing";
    // A directory that does not exist costs the dump but not the read: the chunk gives null as
    // before, and one message names the file that could not be written.
    kyObject::setSkipDumpDirectory(missing.c_str());
    {
        ByteStream stream(chunk);
        EXPECT_EQ(kyObject::readObject(&stream, 0, kyString(), true), nullptr);
    }
    // The dump directory is a static setting, so it is reset here rather than left to later tests.
    kyObject::setSkipDumpDirectory(kyString());

    EXPECT_EQ(kyReadWholeFile(target), Bytes({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(kyReadWholeFile(directory / "eater_1.bin"), expected);
    EXPECT_EQ(kyReadWholeFile(directory / "eater_2.bin"), expected);
    EXPECT_EQ(capture.linesWith("Wrote Eater").size(), 2u);
    EXPECT_EQ(capture.linesWith("Wrote Eater '" + (directory / "eater_1.bin") + "'").size(), 1u);
    EXPECT_EQ(capture.linesWith("Failed to write Eater '" + missing + "/eater.bin'").size(), 1u);
}

TEST(kyObjectStream, CountsAndIdentifiersFromTheStreamAreChecked)
{
    StreamRegistered registered;
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    {
        // A back reference beyond the table: null, the table does not grow.
        ByteStream stream(cat({be32(0xFFFFFFFF), be32(12), be32(0x7FFFFFF0)}));
        EXPECT_EQ(kyObject::readObject(&stream, 0, kyString(), true), nullptr);
        EXPECT_EQ(stream.getRefInstanceArray().getSize(), 0u);
        EXPECT_FALSE(stream.hasError());
    }
    {
        // A full chunk's identifier beyond the limit would size the table.
        ByteStream stream(cat({be32(OBJECT_KEY), be32(16), be32(0x7FFFFFF0), be32(0)}));
        EXPECT_EQ(kyTestSupport::fatalText([&] { kyObject::readObject(&stream, 0, kyString(), true); }),
                  "Corrupt Stream in !!");
        // The capacity of 0 shows that the identifier is refused before the table is resized, not
        // after.
        EXPECT_EQ(stream.getRefInstanceArray().getCapacity(), 0u);
    }
    {
        // An entry count far beyond the data.
        ByteStream stream(cat({be32(OBJECT_KEY), be32(16), be32(0), Bytes{0xFF, 0xFF, 0xFF, 0x7F}, Bytes{'a', 0}}));
        // Least significant byte first, the count reads 0x7FFFFFFF, while the declared size of 16
        // leaves 4 bytes of data, room for the count alone.
        EXPECT_EQ(kyTestSupport::fatalText([&] { kyObject::readObject(&stream, 0, kyString(), true); }),
                  "Corrupt Stream in !!");
    }
    {
        // Full chunks taking an identifier already in use: inside the chunk
        // of that identifier (which released the enclosing object while it
        // was read), after a sibling, and at the top level after an object
        // the caller has not taken yet.
        const Bytes inner = cat({be32(OBJECT_KEY), be32(16), be32(0), be32(0)});
        const Bytes sibling = cat({be32(OBJECT_KEY), be32(16), be32(1), be32(0)});
        // In the first input 34 is 12 for the head, 4 for the count, 2 for the name "c" and 16 for
        // the inner chunk. In the second, "a" and "b" both bring a full chunk with identifier 1.
        const Bytes reused[] = {
            cat({be32(OBJECT_KEY), be32(34), be32(0), Bytes{1, 0, 0, 0, 'c', 0}, inner}),
            objectChunk(0, cat({Bytes{2, 0, 0, 0, 'a', 0}, sibling, Bytes{'b', 0}, sibling})),
        };
        for (const Bytes& bytes : reused) {
            ByteStream stream(bytes);
            EXPECT_EQ(kyTestSupport::fatalText([&] { kyObject::readObject(&stream, 0, kyString(), true); }),
                      "Corrupt Stream in !!");
        }
        ByteStream stream(cat({inner, inner}));
        kyObject* first = kyObject::readObject(&stream, 0, kyString(), true);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(kyTestSupport::fatalText([&] { kyObject::readObject(&stream, 0, kyString(), true); }),
                  "Corrupt Stream in !!");
        // The refused chunk must not take over entry 0. first is a plain pointer, and the table's
        // reference is what keeps its object alive.
        EXPECT_EQ(stream.getRefInstanceArray().get(0).get(), first);
    }
    {
        // Nesting deeper than the limit.
        const unsigned int previous = kyObject::getMaxStreamDepth();
        kyObject::setMaxStreamDepth(3);
        kyRefPointer<kyObject> root(new kyObject);
        kyObject* at = root.get();
        for (int i = 0; i < 3; ++i) {
            kyObject* child = new kyObject;
            at->addUserData("c", child);
            at = child;
        }
        const Bytes deep = writeGraph(root.get());
        ByteStream stream(deep);
        const std::string text =
            kyTestSupport::fatalText([&] { kyObject::readObject(&stream, 0, kyString(), true); });
        kyObject::setMaxStreamDepth(previous);
        EXPECT_EQ(text, "Corrupt Stream in !!");
        // The same bytes can be read under the former limit, so it was the depth and not the data
        // that stopped the first read.
        ByteStream again(deep);
        EXPECT_NE(kyObject::readObject(&again, 0, kyString(), true), nullptr);
    }
}

TEST(kyObjectStream, ReferenceToAnEnclosingObjectIsReadAsNull)
{
    StreamRegistered registered;
    // A back reference met while its target is still being read would close a cycle: if "s" held
    // object 0 inside object 0, the reference count could not fall to zero.
    const Bytes back0 = cat({be32(0xFFFFFFFF), be32(12), be32(0)});
    const Bytes back1 = cat({be32(0xFFFFFFFF), be32(12), be32(1)});
    // Object 0 listing itself; object 0 holding object 1 that lists object 0.
    const Bytes self = objectChunk(0, cat({Bytes{1, 0, 0, 0, 's', 0}, back0}));
    const Bytes child = objectChunk(1, cat({Bytes{1, 0, 0, 0, 'p', 0}, back0}));
    const Bytes parent = objectChunk(0, cat({Bytes{1, 0, 0, 0, 'c', 0}, child}));
    for (const Bytes& bytes : {self, parent}) {
        // Read many times: a cycle would leak each object graph (the leak
        // check at exit reports it).
        for (int round = 0; round < 50; ++round) {
            ByteStream stream(bytes);
            kyRefPointer<kyObject> root(kyObject::readObject(&stream, 0, kyString(), true));
            ASSERT_TRUE(root.valid());
            EXPECT_FALSE(stream.hasError());
            EXPECT_EQ(stream.rest(), Bytes());
            EXPECT_EQ(root->getUserData("s"), nullptr);
            // Only the second input has an entry "c". For the first, getUserData gives null, the
            // cast keeps it null and the check is passed over.
            if (kyObject* inner = dynamic_cast<kyObject*>(root->getUserData("c"))) {
                EXPECT_EQ(inner->getUserData("p"), nullptr);
            }
        }
    }
    // A later sibling may still refer to an earlier one, and to the chunk
    // it refers to once that chunk is complete.
    const Bytes first = objectChunk(1, be32(0));
    // Entry "a" is the full chunk of object 1 and "b" a reference to it. The last 12 bytes lie
    // outside chunk 0, so a second readObject finds them as a reference at the top level.
    ByteStream stream(cat({objectChunk(0, cat({Bytes{2, 0, 0, 0, 'a', 0}, first, Bytes{'b', 0}, back1})), back0}));
    kyRefPointer<kyObject> root(kyObject::readObject(&stream, 0, kyString(), true));
    ASSERT_TRUE(root.valid());
    EXPECT_EQ(root->getUserData("a"), root->getUserData("b"));
    EXPECT_NE(root->getUserData("a"), nullptr);
    EXPECT_EQ(kyObject::readObject(&stream, 0, kyString(), true), root.get());
}

TEST(kyObjectStream, UnknownClassInsideUserDataEndsTheBlock)
{
    StreamRegistered registered;
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    // Two entries: a chunk of an unknown class, then a plain object.
    const Bytes bytes = cat({be32(OBJECT_KEY), be32(0), be32(0), Bytes{2, 0, 0, 0}, Bytes{'u', 0}, be32(0x12345678),
                             be32(16), be32(1), be32(0), Bytes{'k', 0}, be32(OBJECT_KEY), be32(16), be32(2), be32(0)});
    // The outer size was written as 0. Now that the total is known, 12 + 4 + 2 + 16 + 2 + 16 = 52,
    // it goes in at offset 4, right behind the key.
    Bytes fixed = bytes;
    const Bytes size = be32(static_cast<unsigned int>(bytes.size()));
    std::copy(size.begin(), size.end(), fixed.begin() + 4);
    ByteStream stream(fixed);
    kyObject* read = kyObject::readObject(&stream, 0, kyString(), true);
    ASSERT_NE(read, nullptr);
    // The object itself is still returned. The entry "u" gave no object, and the error on the
    // adapter kept the reader from going on to "k".
    EXPECT_FALSE(read->hasUserData());
    EXPECT_TRUE(stream.hasError());
    // The rest of the block stays unread instead of being taken for names.
    EXPECT_EQ(stream.rest(), (Bytes{'k', 0, 0xBB, 0xD1, 0x93, 0xA4, 0, 0, 0, 16, 0, 0, 0, 2, 0, 0, 0, 0}));
}

TEST(kyObjectStream, PushBackIsRefused)
{
    kyObject object;
    ByteStream stream;
    EXPECT_EQ(kyTestSupport::fatalText([&] { object.pushBack(&stream); }), "PushBack of kyObject is NOT allowed !!");
}

TEST(kyObjectStream, RandomGraphReadsBackAndWritesTheSameBytes)
{
    StreamRegistered registered;
    // With a fixed seed std::mt19937 gives the same sequence in each run, so a failure can be
    // repeated.
    std::mt19937 random(2024);
    const unsigned int count = 400;
    std::vector<kyRefPointer<kyObject>> nodes;
    for (unsigned int i = 0; i < count; ++i) {
        kyObject* node = (random() % 3 == 0) ? new kyObject : new StreamNode(i);
        nodes.emplace_back(node);
        if (random() % 2)
            node->setAttribute("attrs", kyString::formatString("a%d", i % 7), kyDynamicType(static_cast<double>(i)));
        // Up to three earlier nodes as children, some of them shared by many parents.
        const unsigned int children = i == 0 ? 0 : random() % 4;
        for (unsigned int c = 0; c < children; ++c) {
            // Children come from lower indexes only, so the graph has no cycle. Node 0 gets no
            // children, which also keeps this from becoming random() % 0.
            const unsigned int pick = random() % i;
            node->addUserData(kyString::formatString("c%d", c), nodes[pick].get());
        }
        if (random() % 5 == 0)
            node->addUserData("plain", new PlainData);
    }
    kyRefPointer<kyObject> root(new kyObject);
    for (unsigned int i = count - 10; i < count; ++i)
        root->addUserData("top", nodes[i].get());

    const Bytes first = writeGraph(root.get());
    ByteStream input(first);
    kyRefPointer<kyObject> read(kyObject::readObject(&input, 0, kyString(), true));
    ASSERT_TRUE(read.valid());
    EXPECT_EQ(input.length(), 0u);
    // Equal bytes need more than equal contents: the objects must be met in the same order, since
    // their identifiers follow from it.
    EXPECT_EQ(writeGraph(read.get()), first);

    // Shared objects come back shared: as many distinct objects as were written.
    std::set<kyReference*> distinct;
    // The table holds the objects read, by identifier. Had a shared object been read anew for each
    // parent, the copies would show up here as extra objects.
    kyRefInstanceArray& table = input.getRefInstanceArray();
    for (unsigned int i = 0; i < table.getSize(); ++i)
        distinct.insert(table.get(i).get());
    // Walks the original graph from root. Nodes that cannot be reached from there are not written,
    // so the number of nodes created would be the wrong one to compare with.
    std::set<kyObject*> reachable;
    std::vector<kyObject*> todo{root.get()};
    while (!todo.empty()) {
        kyObject* at = todo.back();
        todo.pop_back();
        // insert reports false for an object already seen, which keeps a shared node and what lies
        // below it from being walked again.
        if (!reachable.insert(at).second || !at->getUserDataDictionary())
            continue;
        kyDictIterator<kyString, kyUserData> it(*at->getUserDataDictionary());
        // Entries that are not a kyObject, such as PlainData, have no chunk of their own and are
        // passed over.
        while (kyDictEntry<kyString, kyUserData>* entry = it.next())
            if (entry->m_item->isOfType(kyObject::getClassType()))
                todo.push_back(static_cast<kyObject*>(entry->m_item));
    }
    EXPECT_EQ(distinct.size(), reachable.size());
}

namespace {

/// A node that checks, as it writes, that the size in its chunk's head is
/// the number of bytes the chunk takes. Written into a ByteStream only.
class MeasuredNode : public kyObject
{
    KY_DECLARE_TYPE()

public:
    kyReference* clone() const override { return new MeasuredNode(*this); }
    void write(kySerializeAdapter* adapter) override
    {
        ByteStream* stream = static_cast<ByteStream*>(adapter);
        const unsigned int start = stream->length();
        // On entry the head has just been written: the size starts 8 bytes before the end, and the
        // identifier fills the last 4.
        const unsigned char* size = stream->getAddress() + start - 8;
        // Put together before anything more is written, because the stream's memory may move as it
        // grows, and size would then point into the old block.
        const unsigned int declared = (static_cast<unsigned int>(size[0]) << 24) |
                                      (static_cast<unsigned int>(size[1]) << 16) |
                                      (static_cast<unsigned int>(size[2]) << 8) | size[3];
        kyObject::write(adapter);
        ++s_written;
        // start lies behind the head, so the head is added again. A node without user data writes
        // a count of 4 bytes, and 4 + 12 = 16 must be the size declared.
        if (stream->length() - start + KY_OBJECT_STREAM_HEAD_SIZE != declared)
            ++s_wrongSizes;
    }
    // Static, since the writes happen in thousands of nodes inside one writeObject call. The test
    // sets both counters to 0 before each pass.
    static inline unsigned int s_written = 0;
    static inline unsigned int s_wrongSizes = 0;
};
KY_DEFINE_TYPE(MeasuredNode, kyObject);

} // namespace

TEST(kyObjectStream, ChunkSizesHoldWhileTheNumberingGrowsInsideTheSizePass)
{
    // A tree of a few thousand nodes with more references to later nodes
    // (no cycles): the size pass of the root numbers every node from inside
    // the size passes of its ancestors, and the numbering grows many times
    // meanwhile. Every chunk must still declare its own size, with the size
    // pass first (as the scene writers do) and without it.
    StreamRegistered registered;
    const unsigned int count = 3000;
    std::vector<kyRefPointer<kyObject>> nodes;
    for (unsigned int i = 0; i < count; ++i)
        nodes.emplace_back(new MeasuredNode);
    // Each node gets its own user data before it becomes its parent's.
    std::mt19937 random(67);
    // Links lead from a lower index to a higher one, so going down completes node i before it is
    // handed to its parent (i - 1) / 4. The same rule keeps cycles out.
    for (unsigned int i = count - 1; i > 0; --i) {
        // The last node has no later one, and count - i - 1 would be 0 there. For i = 2997 the
        // pick is 2998 plus 0 or 1, so 2998 or 2999.
        if (i + 1 < count && random() % 3 == 0)
            nodes[i]->addUserData("later", nodes[i + 1 + random() % (count - i - 1)].get());
        // Node 0 gets nodes 1 to 4 as child1, child2, child3 and child0, so the names under one
        // parent differ and none of the children takes the place of another.
        nodes[(i - 1) / 4]->addUserData(kyString::formatString("child%d", i % 4), nodes[i].get());
    }
    for (const bool sizePass : {true, false}) {
        SCOPED_TRACE(sizePass ? "with the size pass" : "without it");
        MeasuredNode::s_written = 0;
        MeasuredNode::s_wrongSizes = 0;
        ByteStream stream;
        const unsigned int size = sizePass ? kyObject::getChunkSize(nodes[0].get(), &stream) : 0;
        kyObject::writeObject(nodes[0].get(), &stream, 0, kyString(), true);
        // The tree links alone reach all nodes from node 0, so 3000 writes are due even without
        // the "later" links.
        EXPECT_EQ(MeasuredNode::s_written, nodes.size()); // each once, then back references
        EXPECT_EQ(MeasuredNode::s_wrongSizes, 0u);
        if (sizePass)
            EXPECT_EQ(size, stream.length());
    }
}

namespace {

class ProgressRecorder : public kyProgressInterface
{
public:
    void onProgress(unsigned char percentage, const char* text) override
    {
        // std::to_string promotes the unsigned char to int, so 50 is recorded as the text "50" and
        // not as the character with that code.
        m_reports.push_back(std::to_string(percentage) + " " + text);
    }
    std::vector<std::string> m_reports;
};

} // namespace

TEST(kyObjectStream, ProgressReportsUseTheOutermostBanner)
{
    StreamRegistered registered;
    ProgressRecorder recorder;
    // recorder is local to this test, so the interface set before is kept here and put back at the
    // end.
    kyProgressInterface* previous = kyProgress::setProgressInterface(&recorder);
    kyObject object;
    object.addUserData("child", new kyObject);
    {
        ByteStream stream;
        kyObject::writeObject(&object, &stream, 100, "Saving", true);
        // Two chunks are written, but one report arrives: the nested child adds none of its own.
        ASSERT_EQ(recorder.m_reports.size(), 1u);
        EXPECT_EQ(recorder.m_reports[0], "0 Saving");
        // Banner and total length of the outer call are kept with the adapter, as its associated
        // data.
        kyReference* info = stream.getAssociatedData().get();
        ASSERT_NE(info, nullptr);
        ASSERT_TRUE(info->isOfType(kySerializeAdapterProgressInfo::getClassType()));
        EXPECT_EQ(std::string(static_cast<kySerializeAdapterProgressInfo*>(info)->getBanner().getString()), "Saving");
        EXPECT_EQ(static_cast<kySerializeAdapterProgressInfo*>(info)->getTotalLength(), 100u);

        // Reading: (total - length) * 100 / total, length being what is left.
        const Bytes bytes = stream.rest();
        ByteStream input(bytes);
        recorder.m_reports.clear();
        // The object takes 38 bytes, so the total given is 76. Nothing is consumed when the report
        // is made, hence (76 - 38) * 100 / 76 = 50.
        kyObject::readObject(&input, static_cast<unsigned int>(bytes.size()) * 2, "Loading", true);
        ASSERT_EQ(recorder.m_reports.size(), 1u);
        EXPECT_EQ(recorder.m_reports[0], "50 Loading");
    }
    {
        recorder.m_reports.clear();
        ByteStream stream;
        // The flag has to stop the reports and also keep the progress information from being
        // attached to the adapter.
        stream.setAdapterFlags(KY_ADAPTER_FLAG_NO_PROGRESS);
        kyObject::writeObject(&object, &stream, 100, "Saving", true);
        EXPECT_TRUE(recorder.m_reports.empty());
        EXPECT_FALSE(stream.getAssociatedData().valid());
    }
    kyProgress::setProgressInterface(previous);
}

/// With KY_FUZZ_SEED_DIR set, leaves object streams of kyObject graphs (the
/// classes the object-stream fuzz target registers) as its seeds.
TEST(kyObjectStream, FuzzSeeds)
{
    const char* folder = std::getenv("KY_FUZZ_SEED_DIR");
    if (!folder)
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::filesystem::create_directories(folder);
    StreamRegistered registered;
    kyRefPointer<kyObject> shared(new kyObject);
    shared->setAttribute("attrs", "scale", kyDynamicType(2.5));
    kyRefPointer<kyObject> root(new kyObject);
    root->setAttribute("attrs", "name", kyDynamicType(kyString("root")));
    root->setAttribute("attrs", "count", kyDynamicType(3));
    for (int i = 0; i < 3; ++i) {
        kyObject* child = new kyObject;
        // One object under three parents gives the seed both forms: a full chunk at the first
        // parent and back references at the other two.
        child->addUserData("shared", shared.get());
        root->addUserData(kyString::formatString("c%d", i), child);
    }
    const Bytes back0 = cat({be32(0xFFFFFFFF), be32(12), be32(0)});
    // two_objects joins two streams that were numbered separately, so identifier 0 comes twice at
    // the top level. In reused_identifier a chunk 0 lies inside chunk 0, with the size 12 + 4 + 2
    // + 16 = 34. In self_reference an entry refers to the object it belongs to.
    const std::map<std::string, Bytes> seeds = {
        {"graph", writeGraph(root.get())},
        {"two_objects", cat({writeGraph(shared.get()), writeGraph(root.get())})},
        {"reused_identifier", cat({be32(OBJECT_KEY), be32(34), be32(0), Bytes{1, 0, 0, 0, 'c', 0},
                                   objectChunk(0, be32(0))})},
        {"self_reference", objectChunk(0, cat({Bytes{1, 0, 0, 0, 's', 0}, back0}))},
    };
    for (const auto& [name, bytes] : seeds) {
        // Binary mode keeps a byte 0x0A as it is on platforms that translate line ends in text
        // files.
        std::ofstream out(std::string(folder) + "/" + name + ".bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
}
