/*
 * Decides which children of a group are traversed, by the child's name, by a word from a mask
 * table or by a single switch value. isTraversable tries names first, then takes a value from the
 * table or from m_switchValue and reads it as a bit mask or a child index. The switch value is
 * atomic and needs no lock; m_lock guards the mask table and the name states, which even a
 * traversal may create. write, read and getDataSize follow one record layout and must change
 * together.
 */
#include "kySwitch.h"

#include "kyBodyGuard.h"
#include "kySerializeAdapter.h"
#include "kySerializeString.h"

#include "implementation/kyGeometryStream.h"
#include "implementation/kyGraphStream.h"

KY_DEFINE_TYPE(kySwitch, kyGroup);

namespace {

/// The adapter version from which the switch writes its own part.
constexpr unsigned int kySwitchRecordVersion = 3;

// A null adapter is treated like one of version 3 or later. write and getDataSize share this test,
// so both count the switch's part in or leave it out.
bool kySwitchWritesPart(const kySerializeAdapter* adapter)
{
    return !adapter || adapter->getAdapterVersion() >= kySwitchRecordVersion;
}

} // namespace

kySwitch::kySwitch(const kyString& name)
    : kyGroup(name), m_maskWordCount(1), m_switchValue(ALL_CHILDREN), m_useNameActivation(0), m_useBitActivation(0),
      m_useMaskValues(0)
{
}

kySwitch::kySwitch(const kySwitch& other)
    : kyGroup(other), m_maskWordCount(other.m_maskWordCount), m_switchValue(other.getSwitchVal()),
      m_useNameActivation(other.m_useNameActivation), m_useBitActivation(other.m_useBitActivation),
      m_useMaskValues(other.m_useMaskValues)
{
    // The copy gets table objects of its own. The lock is other's, because a traversal of other
    // may be growing its mask table meanwhile.
    const kyBodyGuard guard(other.m_lock);
    if (other.m_nameStates)
        m_nameStates = std::make_unique<StateDict>(*other.m_nameStates);
    if (other.m_maskTable)
        m_maskTable = std::make_unique<MaskTable>(*other.m_maskTable);
}

kySwitch::~kySwitch() = default;

kyReference* kySwitch::clone() const
{
    return new kySwitch(*this);
}

unsigned int kySwitch::setSwitchVal(unsigned int value)
{
    // One atomic step stores the new value and returns the old. Relaxed order covers this value
    // alone and does not order it with writes to the tables.
    return m_switchValue.exchange(value, std::memory_order_relaxed);
}

// Makes the dictionary on first need. It takes no lock itself, so callers must hold m_lock, as
// setActive, isTraversable and read do.
kySwitch::StateDict& kySwitch::nameStates()
{
    if (!m_nameStates)
        m_nameStates = std::make_unique<StateDict>(10);
    return *m_nameStates;
}

void kySwitch::setMaskValueCount(unsigned int rows)
{
    const kyBodyGuard guard(m_lock);
    // Multiplied in 64 bits so that an oversized request is noticed: 65536 rows of 65537 words
    // would wrap to 65536 in 32 bits. No words or too many drop the table.
    const unsigned long long words = static_cast<unsigned long long>(rows) * m_maskWordCount;
    if (words == 0 || words > 0xFFFFFFFFull) {
        m_maskTable.reset();
        return;
    }
    if (!m_maskTable)
        m_maskTable = std::make_unique<MaskTable>(100);
    m_maskTable->setCapacity(static_cast<unsigned int>(words));
}

unsigned int kySwitch::getMaskValueCount() const
{
    const kyBodyGuard guard(m_lock);
    if (!m_maskTable || m_maskWordCount == 0)
        return 0;
    // Only whole rows count: 5 words at 2 per row make 2 rows. The test above keeps a word count
    // of 0 out of the division.
    return m_maskTable->getSize() / m_maskWordCount;
}

void kySwitch::setMaskValue(unsigned int row, unsigned int value, unsigned int word)
{
    const kyBodyGuard guard(m_lock);
    if (!m_maskTable)
        m_maskTable = std::make_unique<MaskTable>(100);
    m_maskTable->setChunk(1);
    // Rows lie one after another: with 2 words per row, word 1 of row 3 is entry 7.
    const unsigned int at = row * m_maskWordCount + word;
    m_maskTable->get(at) = value;
}

unsigned int kySwitch::getMaskValue(unsigned int row, unsigned int word) const
{
    const kyBodyGuard guard(m_lock);
    const unsigned int at = row * m_maskWordCount + word;
    // Gives the 0 that lookupMaskWord would find in a newly added word, but leaves the table as it
    // is.
    if (!m_maskTable || at >= m_maskTable->getSize())
        return 0;
    // A unique_ptr does not pass on this method's constness, so the cast is what selects the const
    // operator.
    return (*static_cast<const MaskTable*>(m_maskTable.get()))[at];
}

void kySwitch::setActive(const kyString& name, unsigned char active)
{
    const kyBodyGuard guard(m_lock);
    StateDict& states = nameStates();
    // A known name has its state changed in place, so it keeps one entry however often it is set.
    kySwitchState* state = states.find(name);
    if (!state) {
        state = new kySwitchState;
        states.enter(name, state);
    }
    state->m_active = active;
}

unsigned char kySwitch::getActive(const kyString& name) const
{
    const kyBodyGuard guard(m_lock);
    if (!m_nameStates)
        return 0;
    const kySwitchState* state = m_nameStates->find(name);
    return state ? state->m_active : 0;
}

bool kySwitch::lookupMaskWord(unsigned int index, unsigned int& word)
{
    const unsigned int count = m_maskWordCount;
    if (count == 0)
        return false;
    // The switch value picks the row and the child index the word, wrapping at the row's end. With
    // 2 words per row and switch value 3, child 40 reads entry 7, and child 70 wraps round to
    // entry 6.
    const unsigned long long at =
        static_cast<unsigned long long>((index / 32u) % count) + static_cast<unsigned long long>(getSwitchVal()) * count;
    // Reading grows the table, so without this bound a large switch value alone could demand a
    // huge allocation. isTraversable then refuses the child.
    if (at >= MAX_LOOKUP_WORDS)
        return false;
    const kyBodyGuard guard(m_lock);
    if (!m_maskTable)
        m_maskTable = std::make_unique<MaskTable>(100);
    // Rows read past the end grow the table, the new words 0.
    word = m_maskTable->get(static_cast<unsigned int>(at));
    return true;
}

bool kySwitch::isTraversable(kyTraverseAction* /*action*/, kyNode* child, unsigned int index, kyContext* /*context*/)
{
    // Names override the other modes: the switch value is not looked at, and a child whose name
    // has no state is refused.
    if (m_useNameActivation) {
        const kyBodyGuard guard(m_lock);
        const kySwitchState* state = nameStates().find(child->getName());
        return state && state->m_active;
    }
    unsigned int value = getSwitchVal();
    // With masks on, the switch value is a row number, so NO_CHILD and ALL_CHILDREN are tested
    // only in the other branches. A mask word equal to one of them gets no special meaning.
    if (m_useMaskValues) {
        if (!lookupMaskWord(index, value))
            return false;
    } else if (value == NO_CHILD) {
        return false;
    } else if (value == ALL_CHILDREN) {
        return true;
    }
    // Child 37 tests bit 5. With a plain switch value it shares that bit with child 5; with two or
    // more mask words per row, lookupMaskWord has fetched a different word for it.
    if (m_useBitActivation)
        return ((value >> (index % 32u)) & 1u) != 0;
    return index == value;
}

// --- Record ----------------------------------------------------------------------

void kySwitch::write(kySerializeAdapter* adapter)
{
    kyGroup::write(adapter);
    if (!kySwitchWritesPart(adapter))
        return;
    // Held across both tables, so that each count written matches the entries after it even if a
    // traversal wants to grow the mask table.
    const kyBodyGuard guard(m_lock);
    kyGraphStream::put(adapter, getSwitchVal());
    kyGraphStream::put(adapter, m_useNameActivation);
    kyGraphStream::put(adapter, m_useBitActivation);
    kyGraphStream::put(adapter, m_useMaskValues);
    kyGraphStream::put(adapter, m_maskWordCount);
    // Tells read whether a count and words follow; a 0 makes the reader drop the table it has.
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_maskTable ? 1 : 0));
    if (m_maskTable) {
        const unsigned int n = m_maskTable->getSize();
        kyGeometryStream::putVarUInt(adapter, n);
        kyGeometryStream::putElements(adapter, m_maskTable->getData(), n);
    }
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_nameStates ? 1 : 0));
    if (m_nameStates) {
        kyGeometryStream::putVarUInt(adapter, m_nameStates->getSize());
        kyDictIterator<kyString, kySwitchState> it(*m_nameStates);
        while (kyDictEntry<kyString, kySwitchState>* entry = it.next()) {
            kySerializeString(entry->getKey()).write(adapter);
            kyGraphStream::put(adapter, static_cast<unsigned char>(entry->getItem() ? entry->getItem()->m_active : 0));
        }
    }
}

void kySwitch::read(kySerializeAdapter* adapter)
{
    kyGroup::read(adapter);
    if (adapter->getAdapterVersion() < kySwitchRecordVersion || kyGraphStream::baseRecordOnly(adapter))
        return;
    const kyBodyGuard guard(m_lock);
    unsigned int value = getSwitchVal();
    if (kyGraphStream::take(adapter, value))
        m_switchValue.store(value, std::memory_order_relaxed);
    kyGraphStream::take(adapter, m_useNameActivation);
    kyGraphStream::take(adapter, m_useBitActivation);
    kyGraphStream::take(adapter, m_useMaskValues);
    kyGraphStream::take(adapter, m_maskWordCount);

    unsigned char hasTable = 0;
    // Data that ends here leaves both tables as they were, unlike a flag of 0, which removes the
    // table.
    if (!kyGraphStream::take(adapter, hasTable))
        return;
    if (hasTable) {
        unsigned long long n = 0;
        // The count is checked against the bytes left before anything is made.
        if (!kyGeometryStream::takeVarUInt(adapter, n) || !kyGeometryStream::fits(adapter, n, 4))
            return;
        if (!m_maskTable)
            m_maskTable = std::make_unique<MaskTable>(100);
        m_maskTable->setSize(0);
        // The new words hold no defined values until takeElements fills them, so nothing may read
        // the table in between; m_lock keeps other threads out.
        m_maskTable->setSizeUninitialised(static_cast<unsigned int>(n));
        kyGeometryStream::takeElements(adapter, m_maskTable->getData(), static_cast<unsigned int>(n));
    } else {
        m_maskTable.reset();
    }

    unsigned char hasStates = 0;
    if (!kyGraphStream::take(adapter, hasStates))
        return;
    if (!hasStates) {
        m_nameStates.reset();
        return;
    }
    unsigned long long m = 0;
    // The old states are cleared only once the count has been read, so a failure here keeps them.
    if (!kyGeometryStream::takeVarUInt(adapter, m))
        return;
    StateDict& states = nameStates();
    states.clear();
    // Every state takes at least one byte: the count never drives the loop
    // past the data.
    for (unsigned long long i = 0; i < m && adapter->length() > 0; ++i) {
        kySerializeString name;
        name.read(adapter);
        unsigned char active = 0;
        kyGraphStream::take(adapter, active);
        // A name that occurs twice in the data finds its earlier state, so the last value wins and
        // no second entry is made.
        kySwitchState* state = states.find(name);
        if (!state) {
            state = new kySwitchState;
            states.enter(name, state);
        }
        state->m_active = active;
    }
}

unsigned int kySwitch::getDataSize(kySerializeAdapter* adapter) const
{
    unsigned int size = kyGroup::getDataSize(adapter);
    if (!kySwitchWritesPart(adapter))
        return size;
    const kyBodyGuard guard(m_lock);
    // Covers the fields up to the table flag: 4 bytes of switch value, 3 mode flags, 4 bytes of
    // word count and 1 flag. The flag for the name states is added separately below.
    size += 12;
    if (m_maskTable)
        size += kyGeometryStream::varUIntSize(m_maskTable->getSize()) + 4u * m_maskTable->getSize();
    size += 1;
    if (m_nameStates) {
        size += kyGeometryStream::varUIntSize(m_nameStates->getSize());
        kyDictIterator<kyString, kySwitchState> it(*m_nameStates);
        // Besides its characters, each name costs one byte in the string's record and one for the
        // active value, so a 5-character name takes 7 bytes.
        while (kyDictEntry<kyString, kySwitchState>* entry = it.next())
            size += entry->getKey().length() + 2u;
    }
    return size;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kySwitchFactoryRegistered = (kyObject::registerFactoryObject(new kySwitch), true);
} // namespace
