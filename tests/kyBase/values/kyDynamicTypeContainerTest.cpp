/*
 * Checks how an attribute container stores, reports, serializes, copies and walks its named
 * values. Small helpers turn a container into bytes, read bytes back while catching the warning,
 * and drain an iterator into a list of names; the tests compare those results with literal values.
 * A recording subclass makes attribute events visible, and parameter tables repeat the same test
 * body over hash sizes, damaged streams and kinds of stored value. The later tests look below the
 * public interface, at the shared value holders and at dictionary keys that may keep their text
 * inline.
 */
#include "kyDynamicTypeContainer.h"

#include "kyDynamicTypeCustom.h"
#include "kyError.h"
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include "kyByteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

/// A container that records its attribute events as "<event>:<name>".
class Recorder : public kyDynamicTypeContainer
{
public:
    explicit Recorder(unsigned int hashSize = 1) : kyDynamicTypeContainer(hashSize) {}
    void onAttributeEvent(kyDynamicTypeEvent event, const kyString& name) override
    {
        // The event is stored as its number: the tests below see 1 for a set, 0 for a removal and
        // 2 for removing everything. The last one carries no name, so it is recorded as "2:".
        m_events.push_back(std::to_string(event) + ":" + name.getString());
    }
    std::vector<std::string> m_events;
};

// Serializes the container and checks on the way that getDataSize predicts exactly what write
// produces, so every test that compares bytes also checks the size calculation.
kyTestSupport::Bytes containerBytes(const kyDynamicTypeContainer& c)
{
    const unsigned int n = c.getDataSize(nullptr);
    // The eight spare bytes give a write that is longer than announced room to show up as a
    // position mismatch, instead of being stopped at the end of a buffer of exactly n bytes.
    kyTestSupport::Bytes bytes(n + 8, 0xee);
    kySerializeAdapterMemory adapter(bytes.data(), static_cast<unsigned int>(bytes.size()));
    const_cast<kyDynamicTypeContainer&>(c).write(&adapter);
    EXPECT_EQ(adapter.getCurrentPos(), n) << "getDataSize differs from the bytes written";
    bytes.resize(adapter.getCurrentPos());
    return bytes;
}

// Reads the bytes into c and returns the warning's text, or "<no error>" when nothing was thrown.
// Only kyWarningError is caught; another exception type leaves the helper and fails the calling
// test. The container keeps whatever was read before the throw, which the broken stream tests rely
// on.
std::string warningText(kyDynamicTypeContainer& c, kyTestSupport::Bytes bytes, unsigned int* consumed = nullptr)
{
    kySerializeAdapterMemory adapter(bytes.data(), static_cast<unsigned int>(bytes.size()));
    std::string text = "<no error>";
    try {
        c.read(&adapter);
    } catch (const kyWarningError& e) {
        text = e.getErrorString().getString();
    }
    // Taken after the catch, so the position is also reported for a read that failed halfway.
    if (consumed)
        *consumed = adapter.getCurrentPos();
    return text;
}

// Walks from the iterator's current position to its end and leaves it there. A second walk over
// the same iterator needs a reset first. The names come in hash order, so callers sort them or
// look only at the count.
std::vector<std::string> names(kyDynamicTypeContainerIterator& it)
{
    std::vector<std::string> seen;
    kyString name;
    while (it(&name))
        seen.push_back(name.getString());
    return seen;
}

TEST(kyDynamicTypeContainer, SetGetAndEvents)
{
    Recorder c;
    c.setAttribute("a", kyDynamicType(3.0));
    c.setAttribute("a", kyDynamicType("x"));
    EXPECT_EQ(c.getNumberOfAttributes(), 1u);
    EXPECT_TRUE(c.getAttribute("a").is(kyDynTagStr));
    EXPECT_TRUE(c.hasAttribute("a"));
    EXPECT_FALSE(c.hasAttribute("b"));
    // Replacing a value fires the same event as adding one: two sets of "a" give two events but a
    // single attribute.
    EXPECT_EQ(c.m_events, std::vector<std::string>({"1:a", "1:a"}));

    EXPECT_TRUE(c.removeAttribute("a"));
    EXPECT_FALSE(c.hasAttribute("a"));
    EXPECT_EQ(c.m_events.back(), "0:a");
}

TEST(kyDynamicTypeContainer, NewContainer)
{
    Recorder c;
    // Removing a name that is not there returns false, yet the event is still fired, as "0:ghost"
    // shows. A handler therefore cannot take event 0 as proof that an attribute existed.
    EXPECT_FALSE(c.removeAttribute("ghost"));
    c.removeAllAttributes();
    EXPECT_EQ(c.m_events, std::vector<std::string>({"0:ghost", "2:"}));
    // Neither removal call creates the dictionary; it stays null until something is stored.
    EXPECT_EQ(c.getDictionary(), nullptr);
    EXPECT_EQ(c.getNumberOfAttributes(), 0u);

    // Asking for a missing name does not throw. The result is an error value that compares equal
    // to kyDynTextValueNotSet and that KY_FAIL recognizes.
    const kyDynamicType missing = c.getAttribute("x");
    EXPECT_EQ(missing, kyDynamicTypeError(kyDynTextValueNotSet));
    EXPECT_EQ(kyTestSupport::Bytes(missing.getDynamicDataBytes(), missing.getDynamicDataBytes() + 3),
              kyTestSupport::Bytes({0xfc, 0x0d, 0x00}));
    EXPECT_TRUE(KY_FAIL(missing));

    // Never held an attribute: writes nothing, an empty stream changes nothing.
    EXPECT_TRUE(containerBytes(c).empty());
    EXPECT_EQ(warningText(c, {}), "<no error>");
    EXPECT_EQ(c.getDictionary(), nullptr);
    EXPECT_EQ(kyDynamicTypeCustom<kyDynamicTypeContainer>(c).getDynamicDataSize(), 0u);
    EXPECT_TRUE(kyDynamicTypeCustom<kyDynamicTypeContainer>(c).is(kyDynTagCont));
}

TEST(kyDynamicTypeContainer, RemoveAllKeepsTheDictionary)
{
    Recorder c;
    c.setAttribute("a", kyDynamicType(1.0));
    c.setAttribute("b", kyDynamicType(2.0));
    c.removeAllAttributes();
    // After removeAllAttributes the dictionary is empty but still there, and that changes the
    // serialized form: the container writes its four leading bytes and a count of zero, eight
    // bytes in all, where a container that never held an attribute writes none.
    EXPECT_NE(c.getDictionary(), nullptr);
    EXPECT_EQ(c.getNumberOfAttributes(), 0u);
    EXPECT_EQ(c.m_events.back(), "2:");
    EXPECT_EQ(containerBytes(c), kyTestSupport::Bytes({0x07, 0xcd, 0xbf, 0xfe, 0, 0, 0, 0}));
}

TEST(kyDynamicTypeContainer, CopiesAreDeep)
{
    kyDynamicTypeContainer source;
    source.setAttribute("a", kyDynamicType(1.0));
    source.setAttribute("b", kyDynamicType("two"));
    kyDynamicTypeContainer copy(source);
    EXPECT_EQ(copy.getAttribute("a"), source.getAttribute("a"));
    // Changing the copy must leave the source at 1.0. This holds for values in the default copy
    // mode; holders set to copy mode 1 are shared on assignment, as MovedInStoresAsCopiedIn shows.
    copy.setAttribute("a", kyDynamicType(9.0));
    EXPECT_EQ(source.getAttribute("a").getNumber(), 1.0);
    kyDynamicTypeContainer assigned;
    assigned = copy;
    EXPECT_EQ(assigned.getAttribute("a").getNumber(), 9.0);
    // Assigning a container without a dictionary also drops the target's dictionary; it is not
    // merely emptied.
    assigned = kyDynamicTypeContainer();
    EXPECT_EQ(assigned.getDictionary(), nullptr);
}

// --- Serialized form -----------------------------------------------------------------

TEST(kyDynamicTypeContainer, SingleAttributeBytes)
{
    kyDynamicTypeContainer c;
    c.setAttribute("a", kyDynamicType(3.0));
    // Four fixed leading bytes, the attribute count as four bytes with the lowest first, then for
    // each attribute its zero-terminated name followed by the value's own bytes. Here that is 4 +
    // 4 + 2 + 5 = 15, the size checked below.
    const kyTestSupport::Bytes expected = {0x07, 0xcd, 0xbf, 0xfe, 0x01, 0x00, 0x00, 0x00,
                                           'a',  0x00, 0xfc, 0x02, 0x00, 0x01, 0x03};
    EXPECT_EQ(containerBytes(c), expected);
    EXPECT_EQ(c.getDataSize(nullptr), 15u);
}

TEST(kyDynamicTypeContainer, ReadBackFiresEvents)
{
    kyDynamicTypeContainer c(5);
    for (int i = 0; i < 20; ++i)
        c.setAttribute(kyString::formatString("attr%d", i), kyDynamicType(static_cast<double>(i) + 0.25));
    c.setAttribute("list", kyDynamicType("value"));
    Recorder back;
    // read replaces the contents: "stale" must be gone afterwards. The event list is cleared here
    // so that only events fired by read are counted.
    back.setAttribute("stale", kyDynamicType(1.0));
    back.m_events.clear();
    EXPECT_EQ(warningText(back, containerBytes(c)), "<no error>");
    EXPECT_EQ(back.getNumberOfAttributes(), 21u);
    EXPECT_FALSE(back.hasAttribute("stale"));
    // One event for each of the 21 attributes read, so dropping "stale" adds no event of its own.
    EXPECT_EQ(back.m_events.size(), 21u);
    // Adding 0.25 to a small integer is exact in a double, so the values can be compared for
    // equality after the round trip.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(back.getAttribute(kyString::formatString("attr%d", i)).getNumber(), i + 0.25);
    // Written in iteration order: the same bytes again.
    EXPECT_EQ(containerBytes(back).size(), containerBytes(c).size());

    const kyDynamicTypeCustom<kyDynamicTypeContainer> value(c);
    EXPECT_EQ(value.getCustomData().getAttribute("list"), kyDynamicType("value"));
}

// Reading adds an entry for each name in the stream without looking for an earlier one, so "n"
// appears twice. Calling setAttribute twice with one name would leave a single entry, as
// SetGetAndEvents shows.
TEST(kyDynamicTypeContainer, DuplicateNamesInAStreamGiveTwoEntries)
{
    const kyTestSupport::Bytes bytes = {0x07, 0xcd, 0xbf, 0xfe, 0x02, 0, 0, 0, 'n', 0, 0xfc, 0x02, 0x00, 0x01, 0x01,
                         'n', 0,    0xfc, 0x02, 0x00, 0x01, 0x02};
    Recorder c;
    EXPECT_EQ(warningText(c, bytes), "<no error>");
    EXPECT_EQ(c.getNumberOfAttributes(), 2u);
    EXPECT_EQ(c.m_events, std::vector<std::string>({"1:n", "1:n"}));
}

TEST(kyDynamicTypeContainer, StreamWithoutMagicIsLeftUnread)
{
    // The first stream differs from the expected start only in its fourth byte, the second ends
    // after two matching bytes. In both cases read must give back what it has already looked at.
    for (kyTestSupport::Bytes bytes :
         {kyTestSupport::Bytes({0x07, 0xcd, 0xbf, 0xff, 0x00}), kyTestSupport::Bytes({0x07, 0xcd})}) {
        kyDynamicTypeContainer c;
        kySerializeAdapterMemory adapter(bytes.data(), static_cast<unsigned int>(bytes.size()));
        c.read(&adapter);
        EXPECT_EQ(c.getDictionary(), nullptr);
        // Reading on from the same adapter has to deliver the stream from its first byte, so
        // another reader can still use the data. The error flag must stay clear as well, even
        // though the short stream ended during the check.
        for (unsigned char expected : bytes)
            EXPECT_EQ(adapter.read(), expected);
        EXPECT_FALSE(adapter.hasError());
    }
}

struct BrokenCase : kyTestSupport::NamedRow
{
    kyTestSupport::Bytes bytes;
    // Number of attributes that were complete before the damage. They stay in the container and
    // each has fired its event; nothing is rolled back.
    unsigned int kept;
};

class kyDynamicTypeContainerBroken : public ::testing::TestWithParam<BrokenCase>
{
};

TEST_P(kyDynamicTypeContainerBroken, ThrowsTheReadWarning)
{
    Recorder c;
    // The quotes in the message are empty because warningText gives its adapter no name.
    // PushBackIsRefused shows the same place filled in.
    EXPECT_EQ(warningText(c, GetParam().bytes), "kyDynamicTypeContainer::read failure in adapter '' !");
    EXPECT_EQ(c.getNumberOfAttributes(), GetParam().kept);
    EXPECT_EQ(c.m_events.size(), GetParam().kept);
}

// Each stream starts correctly and breaks later. In SecondAttributeCut the count says 2, "a" is
// complete and "b" has a name but no value, so one attribute is kept. In ValueDataCut the value
// announces nine bytes and only 'x' follows, so none is kept. The first and last rows announce far
// more attributes or data than the stream holds and must end in the same warning.
const BrokenCase kBrokenCases[] = {
    {"CountBeyondTheStream", {0x07, 0xcd, 0xbf, 0xfe, 0xff, 0xff, 0xff, 0xff}, 0},
    {"SecondAttributeCut", {0x07, 0xcd, 0xbf, 0xfe, 0x02, 0, 0, 0, 'a', 0, 0xfc, 0x02, 0x00, 0x01, 0x01, 'b', 0}, 1},
    {"ValueDataCut", {0x07, 0xcd, 0xbf, 0xfe, 0x01, 0, 0, 0, 'a', 0, 0xfc, 0x00, 0x00, 0x09, 'x'}, 0},
    {"HugeValueLength", {0x07, 0xcd, 0xbf, 0xfe, 0x01, 0, 0, 0, 'a', 0, 0xfc, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0f},
     0},
};

INSTANTIATE_TEST_SUITE_P(kyDynamicTypeContainer, kyDynamicTypeContainerBroken, ::testing::ValuesIn(kBrokenCases),
                         kyTestSupport::RowName());

TEST(kyDynamicTypeContainer, PushBackIsRefused)
{
    kyDynamicTypeContainer c;
    unsigned char byte = 0;
    kySerializeAdapterMemory adapter(&byte, 1);
    // The name has to be set before the call, since the message quotes it. If nothing were thrown,
    // text would stay empty and the comparison would fail.
    adapter.setName("mem");
    std::string text;
    try {
        c.pushBack(&adapter);
    } catch (const kyWarningError& e) {
        text = e.getErrorString().getString();
    }
    EXPECT_EQ(text, "pushBack for kyDynamicTypeContainer is not possible to perform in adapter 'mem' ");
}

// --- Iterator ------------------------------------------------------------------------

TEST(kyDynamicTypeContainer, IteratorPrefix)
{
    kyDynamicTypeContainer c;
    for (const char* name : {"pos.x", "posy", "p", ""})
        c.setAttribute(name, kyDynamicType(1.0));
    kyDynamicTypeContainerIterator it(c, "pos");
    // The prefix is compared as plain text with no regard for separators, so "pos" selects "posy"
    // as well as "pos.x", while the shorter "p" is left out.
    std::vector<std::string> seen = names(it);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, std::vector<std::string>({"pos.x", "posy"}));

    // An empty prefix selects every attribute, including the one whose name is empty. The reset is
    // needed because names() has already run this iterator to its end.
    it.setPrefix(kyString());
    it.reset();
    EXPECT_EQ(names(it).size(), 4u);
    // The source iterator is exhausted at this point. Copying takes over what it iterates but not
    // its position.
    kyDynamicTypeContainerIterator copy(it);
    EXPECT_EQ(names(copy).size(), 4u) << "a copy starts before the first attribute";
}

TEST(kyDynamicTypeContainer, IteratorOrderIsAscendingHash)
{
    kyDynamicTypeContainer c;
    for (int i = 0; i < 30; ++i)
        c.setAttribute(kyString::formatString("k%d", i), kyDynamicType(static_cast<double>(i)));
    kyDynamicTypeContainerIterator it(c);
    unsigned int previous = 0, count = 0;
    kyString name;
    while (kyDynamicType* v = it(&name)) {
        // Greater or equal, because two different names may have the same hash. The order follows
        // the hash alone, so it says nothing about insertion or alphabetical order.
        EXPECT_GE(name.hash(), previous);
        previous = name.hash();
        EXPECT_EQ(*v, c.getAttribute(name));
        EXPECT_EQ(it.currentName(), name);
        EXPECT_EQ(it.current(), v);
        ++count;
    }
    EXPECT_EQ(count, 30u);
    // Once the walk has returned null there is no current attribute any more.
    EXPECT_EQ(it.current(), nullptr);
}

TEST(kyDynamicTypeContainer, IteratorOnAContainerWithoutDictionary)
{
    kyDynamicTypeContainer c;
    // The iterator takes its dictionary when it is constructed. None exists yet, so this one stays
    // empty even after an attribute is added and reset is called; only an iterator made afterwards
    // sees "a".
    kyDynamicTypeContainerIterator early(c);
    c.setAttribute("a", kyDynamicType(1.0));
    EXPECT_EQ(early(), nullptr);
    early.reset();
    EXPECT_EQ(early(), nullptr);
    kyDynamicTypeContainerIterator later(c);
    EXPECT_NE(later(), nullptr);
}

struct HashSizeCase : kyTestSupport::NamedRow
{
    unsigned int hashSize;
};

// With one bucket all entries lie in the same chain, so removal has to relink neighbours. With
// seven, the walk must also move on correctly when a removal empties a bucket or its end.
const HashSizeCase kHashSizeCases[] = {
    {"OneBucket", 1},
    {"SevenBuckets", 7},
};

class kyDynamicTypeContainerRemoval : public ::testing::TestWithParam<HashSizeCase>
{
};

// Removing the current attribute must neither skip the next one nor deliver one twice. The test
// counts visits per name while removing about two thirds of the entries.
TEST_P(kyDynamicTypeContainerRemoval, RemovingWhileWalkingVisitsEachOnce)
{
    Recorder c(GetParam().hashSize);
    for (int i = 0; i < 40; ++i)
        c.setAttribute(kyString::formatString("n%d", i), kyDynamicType(static_cast<double>(i)));
    // The 40 events from filling the container are dropped, so the list length afterwards equals
    // the number of removals.
    c.m_events.clear();
    std::map<std::string, int> visits;
    kyDynamicTypeContainerIterator it(c);
    kyString name;
    int step = 0;
    while (it(&name)) {
        ++visits[name.getString()];
        // Steps 1, 4, 7 up to 37 are kept, 13 in all, and the other 27 are removed. That covers
        // the first and the last attribute visited and also neighbours such as steps 2 and 3.
        if (step++ % 3 != 1)
            it.remove();
    }
    EXPECT_EQ(visits.size(), 40u);
    for (const auto& v : visits)
        EXPECT_EQ(v.second, 1) << v.first;
    EXPECT_EQ(c.getNumberOfAttributes(), 40u - static_cast<unsigned int>(c.m_events.size()));
    // A removal through the iterator fires the same event 0 as removeAttribute does.
    EXPECT_EQ(c.m_events.front().substr(0, 2), "0:");
    // The rest is still walked completely.
    kyDynamicTypeContainerIterator again(c);
    EXPECT_EQ(names(again).size(), c.getNumberOfAttributes());
}

INSTANTIATE_TEST_SUITE_P(kyDynamicTypeContainer, kyDynamicTypeContainerRemoval, ::testing::ValuesIn(kHashSizeCases),
                         kyTestSupport::RowName());

// --- Copied or moved in ----------------------------------------------------------------

/// A referenced object that the stored values keep alive.
class ContainerProbe : public kyReference
{
};

struct StoredValueCase : kyTestSupport::NamedRow
{
    // A factory rather than a ready value: the test needs one value to copy and a separate, equal
    // one to move from. Rows without references ignore the probe.
    kyDynamicType (*make)(kyReference* probe);
};

const StoredValueCase kStoredValueCases[] = {
    {"Number", [](kyReference*) { return kyDynamicType(2.5); }},
    {"SharedLongText", [](kyReference*) { return kyDynamicType("a text longer than the inline store of a value"); }},
    {"Reference", [](kyReference* probe) { return kyDynamicType(static_cast<const kyReference*>(probe)); }},
    {"ReferenceList",
     [](kyReference* probe) {
         kyDynamicType value("a text longer than the inline store of a value");
         // getDynamicReferences creates the list on first use, so a reference can be appended to a
         // value that had none.
         value.getDynamicReferences()->append(probe);
         return value;
     }},
    {"ShortTextWithEmptyList",
     [](kyReference*) {
         kyDynamicType value("ab");
         // Called only for its effect: the value now has a reference list with nothing in it.
         // Storing it must keep the answer of hasDynamicReferences.
         value.getDynamicReferences();
         return value;
     }},
};

class kyDynamicTypeContainerStore : public ::testing::TestWithParam<StoredValueCase>
{
};

// A value moved in is stored as a copied one is: same bytes, same value, the
// referenced objects held once per stored value, a holder of its own with
// deep copies, under a new name and over an existing (shared) one.
TEST_P(kyDynamicTypeContainerStore, MovedInStoresAsCopiedIn)
{
    // The pointer held here accounts for one reference throughout the test, so every count below
    // is 1 plus what the stored values hold.
    kyRefPointer<kyReference> probe(new ContainerProbe());
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing name" : "new name");
        {
            kyDynamicTypeContainer byCopy(3), byMove(3);
            kyDynamicTypeContainer sharer;
            if (existing) {
                for (kyDynamicTypeContainer* c : {&byCopy, &byMove}) {
                    c->setAttribute("k", kyDynamicType(7.0));
                    // Copy mode 1 makes the holder shared instead of duplicated when the container
                    // is assigned. Both containers get it so that they start alike; only byMove is
                    // then shared.
                    c->getDictionary()->find("k")->setCopyMode(1);
                }
                sharer = byMove; // shares the holder of copy mode 1
            }
            const kyDynamicType source = GetParam().make(probe.get());
            // Only source exists at this point, so the difference is what one value holds: 0 for a
            // number, 1 for a reference to the probe.
            const unsigned int perValue = probe->getRef() - 1;
            byCopy.setAttribute("k", source);
            // A second value from the same factory, because source must survive for the
            // comparisons. Being const, source can only be copied in.
            kyDynamicType moved = GetParam().make(probe.get());
            byMove.setAttribute("k", std::move(moved));

            EXPECT_EQ(containerBytes(byMove), containerBytes(byCopy));
            EXPECT_EQ(byMove.getAttribute("k"), source);
            EXPECT_EQ(byMove.getAttribute("k").hasDynamicReferences(), source.hasDynamicReferences());
            EXPECT_EQ(byMove.getNumberOfAttributes(), 1u);
            // Holders of the probe are now source, the value in byCopy and the value in byMove;
            // the moved-from variable must have given its reference up. For the Reference row that
            // is 1 + 3 * 1 = 4, for Number it stays 1.
            EXPECT_EQ(probe->getRef(), 1 + 3 * perValue);
            kyDynamicTypeRefData* holder = byMove.getDictionary()->find("k");
            // Setting an existing name reuses its holder but puts the copy mode back to 0. The
            // reference count stays at 2 there, since sharer still holds it, and is 1 for a new
            // name.
            EXPECT_EQ(holder->getCopyMode(), 0u);
            EXPECT_EQ(holder->getRef(), existing ? 2u : 1u);
            if (existing) {
                EXPECT_EQ(sharer.getAttribute("k"), source) << "the shared holder took the value";
            }
            // With the mode back at 0 a copy gets a holder of its own again, although this holder
            // was shared before the set.
            const kyDynamicTypeContainer copy(byMove);
            EXPECT_NE(copy.getDictionary()->find("k"), holder);
            EXPECT_EQ(copy.getAttribute("k"), source);
        }
        // The inner block has destroyed the containers and both values, so a count above 1 would
        // mean that a stored value leaked its reference.
        EXPECT_EQ(probe->getRef(), 1u) << "every stored value released its objects";
    }
}

INSTANTIATE_TEST_SUITE_P(kyDynamicTypeContainer, kyDynamicTypeContainerStore, ::testing::ValuesIn(kStoredValueCases),
                         kyTestSupport::RowName());

} // namespace

// --- Attribute names kept inside the dictionary's keys ---------------------

namespace {

typedef kyDynamicTypeContainer::Key Key;

/// Names around the inline limit, long, empty, interned and with a zero byte.
std::vector<kyString> keyTestNames()
{
    std::vector<kyString> names;
    names.emplace_back("");
    names.emplace_back("a");
    // The digits are appended behind the requested length and cut off again, so each name consists
    // of exactly that many 'n' characters and the names differ by length alone. The first three
    // lie just below, at and just above the inline limit.
    for (unsigned int length : {Key::INLINE_LENGTH - 1, Key::INLINE_LENGTH, Key::INLINE_LENGTH + 1, 100u})
        names.emplace_back(std::string(length, 'n').append(std::to_string(length)).substr(0, length).c_str());
    // The length is passed explicitly, 4 + 1 + 4 = 9, because a terminated text would end at the
    // zero byte.
    names.push_back(kyString("zero\0byte", 9));
    kyString interned("container key interned name");
    interned.makeUnique();
    names.push_back(interned);
    return names;
}

/// Whether the dictionary keeps the key's text inline, by the entry under name.
bool storedInline(const kyDynamicTypeContainer& c, const kyString& name)
{
    // Goes through the raw dictionary entries, since the container's own interface hands out names
    // as kyString and does not show how the key stores them. Length and bytes are compared so that
    // a name with a zero byte is matched in full.
    kyDictIterator<Key, kyDynamicTypeRefData> it(*c.getDictionary());
    while (kyDynamicTypeContainer::Dictionary::Entry* entry = it.next()) {
        if (entry->getKey().length() == name.length() &&
            std::memcmp(entry->getKey().getString(), name.getString(), name.length()) == 0)
            return entry->getKey().isInline();
    }
    // A missing entry fails the test by itself; otherwise the returned false could pass as "not
    // inline" for the long names.
    ADD_FAILURE() << "no entry for " << name.getString();
    return false;
}

} // namespace

// The parameter is the container's hash size, so every kind of key is tried both in a single chain
// and spread over many buckets.
class kyDynamicTypeContainerKeys : public ::testing::TestWithParam<unsigned int>
{
};

INSTANTIATE_TEST_SUITE_P(HashSizes, kyDynamicTypeContainerKeys, ::testing::Values(1u, 64u));

TEST_P(kyDynamicTypeContainerKeys, EveryNameLengthStoresFindsCopiesAndReads)
{
    const std::vector<kyString> names = keyTestNames();
    kyDynamicTypeContainer c(GetParam());
    for (size_t i = 0; i < names.size(); ++i)
        c.setAttribute(names[i], kyDynamicType(static_cast<double>(i)));
    ASSERT_EQ(c.getNumberOfAttributes(), names.size());

    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].getString());
        // Three kinds of name are expected outside the inline store: the empty one, those longer
        // than the limit, and interned ones whatever their length.
        const unsigned int length = names[i].length();
        // Short texts of ordinary strings lie in the key; the rest as before.
        EXPECT_EQ(storedInline(c, names[i]), length != 0 && length <= Key::INLINE_LENGTH && !names[i].isUnique());
        // Looked up through a separately made string of the same text.
        const kyString same(names[i].getString(), names[i].length());
        EXPECT_TRUE(c.hasAttribute(same));
        EXPECT_EQ(c.getAttribute(same).asString(), kyDynamicType(static_cast<double>(i)).asString());
        // Setting again replaces the value under the same entry.
        c.setAttribute(same, kyDynamicType(static_cast<double>(i + 100)));
    }
    // The count must be unchanged after every name was set a second time through another string
    // object; a failed lookup would have added entries.
    ASSERT_EQ(c.getNumberOfAttributes(), names.size());

    kyDynamicTypeContainerIterator it(c);
    std::vector<std::string> seen;
    kyString name;
    // Built with the explicit length, so the part behind the zero byte is kept; the names() helper
    // would cut it off.
    while (it(&name))
        seen.emplace_back(name.getString(), name.length());
    std::vector<std::string> expected;
    for (const kyString& n : names)
        expected.emplace_back(n.getString(), n.length());
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);

    // Copies and assignments (into a container holding other keys) keep
    // every name; the source goes first, so nothing may point into it.
    auto copy = std::make_unique<kyDynamicTypeContainer>(c);
    kyDynamicTypeContainer assigned(GetParam());
    assigned.setAttribute("a", kyDynamicType(1.0));
    // Too different from the other names to be overwritten by accident: if assignment merged
    // instead of replacing, this key would survive and the byte comparison below would differ.
    assigned.setAttribute(kyString(std::string(40, 'x').c_str()), kyDynamicType(2.0));
    assigned = c;
    // Serialized while c is still filled, because c is emptied next and the two copies are
    // compared against this.
    const kyTestSupport::Bytes bytes = containerBytes(c);
    c.removeAllAttributes();
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(copy->hasAttribute(names[i])) << names[i].getString();
        EXPECT_TRUE(assigned.hasAttribute(names[i])) << names[i].getString();
    }
    EXPECT_EQ(containerBytes(*copy), bytes);
    EXPECT_EQ(containerBytes(assigned), bytes);

    // Read back (the name with a zero byte left out: a terminated text
    // cannot hold it): the names come from the stream's buffer, which goes first.
    kyDynamicTypeContainer written(GetParam());
    // Each value is its own name, so the check after reading shows that names and values were not
    // mixed up.
    for (const kyString& n : names) {
        if (std::memchr(n.getString(), 0, n.length()) == nullptr)
            written.setAttribute(n, kyDynamicType(n));
    }
    kyDynamicTypeContainer back(GetParam());
    {
        kyTestSupport::Bytes buffer = containerBytes(written);
        kySerializeAdapterMemory adapter(buffer.data(), static_cast<unsigned int>(buffer.size()));
        back.read(&adapter);
    }
    EXPECT_EQ(back.getNumberOfAttributes(), written.getNumberOfAttributes());
    EXPECT_EQ(containerBytes(back), containerBytes(written));
    for (const kyString& n : names) {
        if (std::memchr(n.getString(), 0, n.length()) == nullptr)
            EXPECT_EQ(back.getAttribute(n).asString(), n) << n.getString();
    }

    // Removal goes through the original strings, not through the keys, and must find the inline,
    // long, interned and empty names alike.
    for (const kyString& n : names)
        EXPECT_TRUE(copy->removeAttribute(n)) << n.getString();
    EXPECT_EQ(copy->getNumberOfAttributes(), 0u);
}

TEST(kyDynamicTypeContainerKey, CopiesAssignmentsAndViews)
{
    const kyString shortText("short name");
    // One character over the limit, the shortest text that no longer fits into the key.
    const kyString longText(std::string(Key::INLINE_LENGTH + 1, 'L').c_str());
    kyString internedText("container key interned name");
    internedText.makeUnique();

    // A copy of an inline key holds its own text.
    auto source = std::make_unique<Key>(shortText);
    Key copy(*source);
    EXPECT_TRUE(source->isInline());
    EXPECT_TRUE(copy.isInline());
    // Different addresses prove that the copy does not point into the source, which is destroyed
    // before the copy's text is read.
    EXPECT_NE(copy.getString(), source->getString());
    source.reset();
    EXPECT_STREQ(copy.getString(), "short name");
    EXPECT_EQ(copy.hash(), shortText.hash());
    EXPECT_EQ(copy.length(), shortText.length());

    // Assignments between every kind of key (the sanitizer checks that no
    // inline text is freed).
    const std::vector<kyString> texts = {shortText, longText, internedText, kyString()};
    // Four kinds of key on both sides give 16 pairs, among them each kind assigned onto itself.
    // The target has to release or keep its old text according to its old kind and then take on
    // the new one, including whether it is interned.
    for (const kyString& from : texts) {
        for (const kyString& to : texts) {
            Key target(to);
            const Key value(from);
            target = value;
            EXPECT_TRUE(target == from);
            EXPECT_EQ(target.hash(), from.hash());
            EXPECT_EQ(target.isUnique(), from.isUnique());
            target = *&target; // self-assignment keeps the text
            EXPECT_TRUE(target == from);
        }
    }

    // A view lends the string's text; its copy owns a text of its own.
    const Key view(longText, Key::View());
    // Equal addresses show that nothing was copied, so the string has to outlive the view.
    EXPECT_EQ(view.getString(), longText.getString());
    EXPECT_FALSE(view.isInline());
    const Key ownCopy(view);
    EXPECT_NE(ownCopy.getString(), longText.getString());
    EXPECT_TRUE(ownCopy == longText);
    const Key shortView(shortText, Key::View());
    EXPECT_EQ(shortView.getString(), shortText.getString());
    // Copying a view chooses storage anew by length: a short text moves into the copy, although
    // the view itself only pointed to it.
    EXPECT_TRUE(Key(shortView).isInline());

    // Comparing with an interned string of the same text leaves the key's
    // text in place (kyString's own comparison would adopt the interned one).
    const Key sameAsInterned(kyString("container key interned name", 27));
    Key inlineKey(kyString("short name"));
    kyString internedShort("short name");
    internedShort.makeUnique();
    // Both operand orders are compared, because with the string on the left a different comparison
    // could be chosen and replace the key's text.
    EXPECT_TRUE(inlineKey == internedShort);
    EXPECT_TRUE(internedShort == inlineKey);
    EXPECT_TRUE(inlineKey.isInline());
    EXPECT_TRUE(inlineKey == "short name");
    EXPECT_TRUE(inlineKey != "other");
    EXPECT_TRUE(sameAsInterned == internedText);
}
