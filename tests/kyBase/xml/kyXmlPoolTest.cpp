// The memory of read trees: items, attributes and links a read cuts from its
// pool stay valid when they are detached, kept, moved into another tree or
// released on another thread, and every chunk goes back once nothing in it
// is alive (the sanitizer build reports a use after free or a leak).

#include "implementation/kyXmlPool.h"
#include "kyXmlDom.h"

#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A document of records large enough to fill several chunks.
std::string poolTestDocument(unsigned int records)
{
    std::string d = "<?xml version=\"1.0\"?>\n<set>\n";
    for (unsigned int i = 1; i <= records; ++i)
        d += "  <r id=\"" + std::to_string(i) + "\" k=\"a &amp; b\"><v>text " + std::to_string(i) +
             " &lt; x</v><!-- c --></r>\n";
    d += "</set>\n";
    return d;
}

kyRefPointer<kyXmlDom> poolTestRead(const std::string& xml)
{
    kyRefPointer<kyXmlDom> dom(new kyXmlDom());
    dom->useProgress(0);
    std::string text = xml;
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(&text[0], static_cast<unsigned int>(text.size())));
    dom->read(adapter.get());
    EXPECT_FALSE(dom->hasError());
    return dom;
}

kyXmlItem* poolTestFind(kyXmlDom* dom, const char* path)
{
    return static_cast<kyXmlItem*>(dom)->findItem(path);
}

/// The text of an element's only character-data child.
std::string poolTestText(kyXmlItem* element)
{
    kyXmlItem* text = element ? element->findItem("<char_data>") : nullptr;
    return text ? static_cast<kyXmlCharData*>(text)->getCharData().getString() : "<none>";
}

TEST(kyXmlPool, ReadTreesReturnEveryChunkWhenTheyGo)
{
    const std::size_t before = kyXmlPool::liveChunks();
    kyRefPointer<kyXmlDom> dom = poolTestRead(poolTestDocument(3000));
    const std::size_t oneTree = kyXmlPool::liveChunks() - before;
    EXPECT_GT(oneTree, 3u);
    // A second read frees the first tree before it builds its own.
    dom->read(nullptr);
    EXPECT_EQ(kyXmlPool::liveChunks(), before);
    for (int round = 0; round < 3; ++round) {
        std::string text = poolTestDocument(3000);
        kyRefPointer<kySerializeAdapterMemory> adapter(
            new kySerializeAdapterMemory(&text[0], static_cast<unsigned int>(text.size())));
        dom->read(adapter.get());
        EXPECT_EQ(kyXmlPool::liveChunks() - before, oneTree);
    }
    dom = nullptr;
    EXPECT_EQ(kyXmlPool::liveChunks(), before);
}

TEST(kyXmlPool, DetachedItemsAndAttributesOutliveTheirDocument)
{
    const std::size_t before = kyXmlPool::liveChunks();
    kyRefPointer<kyXmlItem> record;
    kyRefPointer<kyXmlAttribute> attribute;
    kyRefPointer<kyXmlItem> text;
    {
        kyRefPointer<kyXmlDom> dom = poolTestRead(poolTestDocument(3000));
        record = poolTestFind(dom.get(), "set/r[1500]");
        ASSERT_TRUE(record.valid());
        // Kept in the tree and by us; the document goes first.
        attribute = static_cast<kyXmlElement*>(record.get())->getAttributeList().getFirst();
        text = poolTestFind(dom.get(), "set/r[2999]/v/<char_data>");
        ASSERT_TRUE(text.valid());
        text->getParent()->removeChild(text.get());
    }
    EXPECT_GT(kyXmlPool::liveChunks(), before);
    EXPECT_EQ(record->getParent(), nullptr);
    EXPECT_EQ(std::string(static_cast<kyXmlElement*>(record.get())->getAttribute("k", "").getString()), "a & b");
    EXPECT_EQ(poolTestText(record->findItem("v")), "text 1500 < x");
    EXPECT_EQ(std::string(attribute->getName().getString()), "id");
    EXPECT_EQ(std::string(attribute->getValue().getString()), "1500");
    EXPECT_EQ(std::string(static_cast<kyXmlCharData*>(text.get())->getCharData().getString()), "text 2999 < x");
    // The kept record still takes new children, from the heap now.
    record->addChild(new kyXmlComment());
    static_cast<kyXmlElement*>(record.get())->setAttribute("late", "%d", 7);
    EXPECT_EQ(record->childEntries(), 3u);
    record = nullptr;
    attribute = nullptr;
    text = nullptr;
    EXPECT_EQ(kyXmlPool::liveChunks(), before);
}

TEST(kyXmlPool, ItemsMoveBetweenDocumentsAndMixWithHeapItems)
{
    const std::size_t before = kyXmlPool::liveChunks();
    kyRefPointer<kyXmlDom> target = poolTestRead("<doc><a/></doc>");
    kyXmlItem* doc = poolTestFind(target.get(), "doc");
    ASSERT_NE(doc, nullptr);
    kyRefPointer<kyXmlItem> copy;
    {
        kyRefPointer<kyXmlDom> source = poolTestRead(poolTestDocument(2000));
        kyXmlItem* set = poolTestFind(source.get(), "set");
        ASSERT_NE(set, nullptr);
        // Moved whole, with its children and attributes.
        for (const char* path : {"r[@id=10]", "r[@id=1990]"}) {
            kyRefPointer<kyXmlItem> moved(set->findItem(path));
            ASSERT_TRUE(moved.valid());
            set->removeChild(moved.get());
            doc->addChild(moved.get());
        }
        // A deep copy of a read subtree comes from the heap.
        copy = static_cast<kyXmlItem*>(set->findItem("r[5]")->clone());
        // The source is read again: its first tree goes, the moved items stay.
        std::string text = "<other/>";
        kyRefPointer<kySerializeAdapterMemory> adapter(
            new kySerializeAdapterMemory(&text[0], static_cast<unsigned int>(text.size())));
        source->read(adapter.get());
        EXPECT_EQ(source->childEntries(), 1u);
    }
    doc->addChild(copy.get());
    copy = nullptr;
    ASSERT_EQ(doc->childEntries(), 4u);
    EXPECT_EQ(poolTestText(doc->findItem("r[@id=10]/v")), "text 10 < x");
    EXPECT_EQ(poolTestText(doc->findItem("r[@id=1990]/v")), "text 1990 < x");
    EXPECT_EQ(poolTestText(doc->findItem("r[@id=5]/v")), "text 5 < x");
    // Written back from the mixed tree.
    kyRefPointer<kySerializeAdapterString> out = new kySerializeAdapterString();
    target->write(out.get());
    const kyString written = *out;
    const std::string xml = written.getString();
    EXPECT_NE(xml.find("<r id=\"1990\" k=\"a &amp; b\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("text 5 &lt; x"), std::string::npos) << xml;
    target = nullptr;
    EXPECT_EQ(kyXmlPool::liveChunks(), before);
}

TEST(kyXmlPool, ItemsOfOneChunkMayBeReleasedOnOtherThreads)
{
    const std::size_t before = kyXmlPool::liveChunks();
    kyRefPointer<kyXmlDom> dom = poolTestRead(poolTestDocument(400));
    kyXmlItem* set = poolTestFind(dom.get(), "set");
    ASSERT_NE(set, nullptr);
    // Neighbouring records share chunks; each thread releases every other one.
    std::vector<kyRefPointer<kyXmlItem>> even, odd;
    while (kyXmlItem* record = set->findItem("r[1]")) {
        kyRefPointer<kyXmlItem> hold(record);
        set->removeChild(record);
        (even.size() == odd.size() ? even : odd).push_back(hold);
    }
    dom = nullptr;
    std::thread first([&even] { even.clear(); });
    std::thread second([&odd] { odd.clear(); });
    first.join();
    second.join();
    EXPECT_EQ(kyXmlPool::liveChunks(), before);
}

/// An item class aligned to 16 bytes, as a program may derive one.
struct alignas(16) PoolTestWideItem : kyXmlItem
{
    PoolTestWideItem() : kyXmlItem("wide") {}
    long double m_value = 1.5L;
};

TEST(kyXmlPool, BlocksKeepTheAlignmentOfTheirClass)
{
    static_assert(sizeof(PoolTestWideItem) % 16 == 0);
    const std::size_t before = kyXmlPool::liveChunks();
    {
        kyXmlPool pool;
        kyXmlPool::Scope scope(&pool);
        // Items of 8-byte classes (an element, a text item) and of a 16-byte
        // one made in turn from one pool, so that the cursor stands at every
        // 8-byte offset: each block keeps its class's alignment.
        kyRefPointer<kyXmlItem> root(new kyXmlElement("root"));
        for (unsigned int i = 0; i < 64; ++i) {
            kyXmlItem* item = i % 3 == 0   ? static_cast<kyXmlItem*>(new PoolTestWideItem())
                              : i % 3 == 1 ? static_cast<kyXmlItem*>(new kyXmlElement("e"))
                                           : static_cast<kyXmlItem*>(new kyXmlCharData());
            const std::size_t alignment = i % 3 == 0 ? 16 : alignof(kyXmlElement);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(item) % alignment, 0u) << i;
            root->addChild(item);
        }
        PoolTestWideItem* wide = static_cast<PoolTestWideItem*>(root->findItem("wide"));
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(wide->m_value, 1.5L);
    }
    EXPECT_EQ(kyXmlPool::liveChunks(), before);
}

} // namespace
