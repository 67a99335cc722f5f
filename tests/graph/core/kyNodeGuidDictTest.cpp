/*
 * Checks how dictionary nodes feed the process-wide kyGuidStringDict::lookup(), which turns a GUID
 * into a text. Reading a node registers its dictionary and destroying that node takes it out,
 * while setDictionary() alone registers nothing. Two helpers write a node to a file as one frame
 * and read it back through a URL adapter. As the registered dictionaries are shared by all tests
 * in the process, each test uses a GUID it has just generated.
 */
#include "kyByteTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyGUID.h"
#include "kyMessageCapture.h"
#include "kyNodeGuidDict.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/// A dictionary node holding guid -> text, written as one frame into a file.
void guidDictWriteFile(const std::string& path, const kyGUID& guid, const char* text)
{
    // Node and dictionary are gone when this returns, so a later lookup can find the entry through
    // the file alone.
    kyRefPointer<kyNodeGuidDict> node(new kyNodeGuidDict("dict"));
    kyRefPointer<kyGuidStringDict> dictionary(new kyGuidStringDict);
    dictionary->enter(guid, text);
    node->setDictionary(dictionary);
    kyTestSupport::ByteStream out;
    kyObject::writeObject(node.get(), &out, 0, kyString(), true);
    kyWriteWholeFile(path, out.rest());
}

/// Reads the one frame of url; the node is held by the caller.
kyRefPointer<kyNodeGuidDict> guidDictReadURL(const std::string& url)
{
    kyRefPointer<kySerializeAdapter> in(kySerializeAdapter::getURLAdapter(url.c_str(), KY_SERIALIZE_INPUT));
    EXPECT_TRUE(in.valid()) << url;
    // A fatal assertion cannot be used in a function that returns a value, so a failed open
    // returns a null pointer, which the callers check with ASSERT_TRUE.
    if (!in.valid())
        return kyRefPointer<kyNodeGuidDict>();
    kyObject* object = kyObject::readObject(in.get(), 0, kyString(), true);
    EXPECT_TRUE(object && object->isExactType(kyNodeGuidDict::getClassType()));
    return kyRefPointer<kyNodeGuidDict>(static_cast<kyNodeGuidDict*>(object));
}

TEST(kyNodeGuidDict, ReadFromAFileResolvesRelativeToIt)
{
    kyTempDirectory directory;
    const kyGUID guid = kyGUID::generateGUID();
    guidDictWriteFile(directory / "scene.bin", guid, "tex/a.png");

    kyRefPointer<kyNodeGuidDict> node = guidDictReadURL("file:" + (directory / "scene.bin") + "?zone=4");
    ASSERT_TRUE(node.valid());
    EXPECT_TRUE(node->getUseBasePrefix());
    // The part of the URL up to its last slash goes in front of tex/a.png and the query goes
    // behind it, so ?zone=4 moves from scene.bin to the texture.
    const std::string expected = "file:" + directory.path() + "/tex/a.png?zone=4";
    EXPECT_EQ(std::string(kyGuidStringDict::lookup(guid).getString()), expected);

    // Destroying the node takes the dictionary out of the lookups.
    node = nullptr;
    EXPECT_TRUE(kyGuidStringDict::lookup(guid).isEmpty());
}

TEST(kyNodeGuidDict, WithoutBasePrefixTheTextsStayAsWritten)
{
    const kyGUID guid = kyGUID::generateGUID();
    kyRefPointer<kyNodeGuidDict> node(new kyNodeGuidDict);
    kyRefPointer<kyGuidStringDict> dictionary(new kyGuidStringDict);
    dictionary->enter(guid, "plain.png");
    node->setDictionary(dictionary);
    node->setUseBasePrefix(false);
    // setDictionary registers nothing.
    EXPECT_TRUE(kyGuidStringDict::lookup(guid).isEmpty());

    kyTestSupport::ByteStream out;
    const unsigned int size = node->getDataSize(&out);
    node->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    // getDataSize() has to announce exactly what write() emits.
    EXPECT_EQ(bytes.size(), size);

    kyRefPointer<kyNodeGuidDict> read(new kyNodeGuidDict);
    kyTestSupport::ByteStream in(bytes);
    read->read(&in);
    EXPECT_FALSE(read->getUseBasePrefix());
    EXPECT_EQ(kyGuidStringDict::lookup(guid), kyString("plain.png"));
    EXPECT_NE(read->getDictionary().get(), dictionary.get());
}

TEST(kyNodeGuidDict, RegisteredEntriesKeepPrecedenceAndAClashIsLogged)
{
    kyTempDirectory directory;
    const kyGUID guid = kyGUID::generateGUID();
    kyRefPointer<kyGuidStringDict> first(new kyGuidStringDict);
    first->enter(guid, "mine.png");
    kyGuidStringDict::addDictionary(first.get());
    guidDictWriteFile(directory / "scene.bin", guid, "theirs.png");

    // Must exist before the read, which is when the clash is logged.
    kyMessageCapture capture;
    kyRefPointer<kyNodeGuidDict> node = guidDictReadURL("file:" + (directory / "scene.bin"));
    ASSERT_TRUE(node.valid());
    // The dictionary registered first answers; the one read from the file stays registered behind
    // it.
    EXPECT_EQ(kyGuidStringDict::lookup(guid), kyString("mine.png"));
    const std::vector<std::string> lines = capture.linesWith(guid.asString().getString());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("mine.png"), std::string::npos);

    kyGuidStringDict::removeDictionary(first.get());
    // Searches for a part of the text because the base prefix has put the directory in front.
    EXPECT_NE(std::string(kyGuidStringDict::lookup(guid).getString()).find("theirs.png"), std::string::npos);
}

TEST(kyNodeGuidDict, CloneCopiesOrSharesTheDictionary)
{
    const kyGUID guid = kyGUID::generateGUID();
    kyRefPointer<kyNodeGuidDict> node(new kyNodeGuidDict("n"));
    kyRefPointer<kyGuidStringDict> dictionary(new kyGuidStringDict);
    dictionary->enter(guid, "x");
    dictionary->setPostfix("?p");
    node->setDictionary(dictionary);
    node->setUseBasePrefix(false);

    kyRefPointer<kyNodeGuidDict> deep(static_cast<kyNodeGuidDict*>(node->clone()));
    ASSERT_NE(deep->getDictionary().get(), dictionary.get());
    // find() appends the postfix: x and ?p give x?p.
    EXPECT_EQ(deep->getDictionary()->find(guid), kyString("x?p"));
    EXPECT_FALSE(deep->getUseBasePrefix());

    // From here on clone() hands over the same dictionary instead of a copy.
    dictionary->setCopyMode(1);
    kyRefPointer<kyNodeGuidDict> shared(static_cast<kyNodeGuidDict*>(node->clone()));
    EXPECT_EQ(shared->getDictionary().get(), dictionary.get());
}

} // namespace
