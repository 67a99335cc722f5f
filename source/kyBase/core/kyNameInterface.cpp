#include "kyNameInterface.h"

#include "kyChunkPool.h"
#include "kyPooledString.h"
#include "kySerializeAdapter.h"

#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace {
const kyString& emptyName()
{
    static const kyString empty;
    return empty;
}

// A name's holder is cut from the chunk pool installed on the making thread
// when there is one (the names of a paging tree's regions), else it comes
// from the heap. Bit 0 of the stored pointer marks a pool block, which goes
// back through the pool. A pooled holder keeps a copied text in its own block
// after the string (kyPooledString): one block a name instead of two. An
// interned name is held as a plain string, which shares the table's text.
constexpr std::uintptr_t kNamePooled = 1;

kyString* nameHolder(kyString* stored)
{
    return reinterpret_cast<kyString*>(reinterpret_cast<std::uintptr_t>(stored) & ~kNamePooled);
}

kyString* markPooled(kyString* holder)
{
    return reinterpret_cast<kyString*>(reinterpret_cast<std::uintptr_t>(holder) | kNamePooled);
}

/// A holder of a copy of length (> 0) bytes of text.
kyString* newNameHolder(const char* text, unsigned short length)
{
    if (kyString* pooled = kyPooledString::make(text, length))
        return markPooled(pooled);
    return new kyString(text, length);
}

/// A holder of a copy of name (not empty). Out of line: the constructors of
/// the many unnamed objects then only test the name.
[[gnu::noinline]] kyString* newNameHolder(const kyString& name)
{
    if (name.isUnique()) {
        void* block = kyChunkPool::allocateInstalled(sizeof(kyString));
        return block ? markPooled(new (block) kyString(name)) : new kyString(name);
    }
    kyString* pooled = kyPooledString::make(name);
    return pooled ? markPooled(pooled) : new kyString(name);
}

/// A holder taking over name's text (not empty).
kyString* newNameHolder(kyString&& name)
{
    void* block = kyChunkPool::allocateInstalled(sizeof(kyString));
    if (!block)
        return new kyString(std::move(name));
    return markPooled(new (block) kyString(std::move(name)));
}

void deleteNameHolder(kyString* stored)
{
    if (!(reinterpret_cast<std::uintptr_t>(stored) & kNamePooled)) {
        delete stored;
        return;
    }
    kyPooledString::release(nameHolder(stored));
}
/// Lets go of the stored holder, if any, leaving no name.
void clearName(kyString*& stored)
{
    if (stored)
        deleteNameHolder(stored);
    stored = nullptr;
}
} // namespace

kyString* kyNameInterface::holdName(const kyString& name)
{
    return newNameHolder(name);
}

kyNameInterface::kyNameInterface(const kyNameInterface& other)
    : m_name(other.m_name ? newNameHolder(*nameHolder(other.m_name)) : nullptr)
{
}

kyNameInterface& kyNameInterface::operator=(const kyNameInterface& other)
{
    if (this != &other)
        setName(other.getName());
    return *this;
}

kyNameInterface::~kyNameInterface()
{
    if (m_name)
        deleteNameHolder(m_name);
}

const kyString& kyNameInterface::getName() const
{
    return m_name ? *nameHolder(m_name) : emptyName();
}

void kyNameInterface::setName(const kyString& name)
{
    if (name.isEmpty()) {
        clearName(m_name);
    } else if (m_name) {
        *nameHolder(m_name) = name;
    } else {
        m_name = newNameHolder(name);
    }
}

void kyNameInterface::setName(kyString&& name)
{
    if (name.isEmpty()) {
        clearName(m_name);
    } else if (m_name) {
        *nameHolder(m_name) = std::move(name);
    } else {
        m_name = newNameHolder(std::move(name));
    }
}

void kyNameInterface::setName(const char* text, unsigned short length)
{
    if (length == 0) {
        clearName(m_name);
    } else if (m_name) {
        *nameHolder(m_name) = kyString(text, length);
    } else {
        m_name = newNameHolder(text, length);
    }
}

void kyNameInterface::write(kySerializeAdapter* adapter) const
{
    const kyString& name = getName();
    adapter->write(reinterpret_cast<const unsigned char*>(name.getString()), name.length());
    adapter->write(static_cast<unsigned char>(0));
}

void kyNameInterface::read(kySerializeAdapter* adapter)
{
    // A name longer than a kyString can hold is consumed up to its terminator
    // so that the stream stays in step; the excess bytes are dropped.
    std::string text;
    while (adapter->hasData(1)) {
        unsigned char c = adapter->read();
        if (c == 0)
            break;
        if (text.size() < kyString::MAX_LENGTH)
            text.push_back(static_cast<char>(c));
    }
    setName(kyString(text.data(), static_cast<unsigned short>(text.size())));
}

unsigned int kyNameInterface::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return getName().length() + 1u;
}
