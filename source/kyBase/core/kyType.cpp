/*
 * Builds the type records and answers ancestry questions by following parent pointers. A record
 * built from a name owns a heap copy of it, while copied records borrow that block, as m_ownsName
 * tells the destructor and assignment.
 */
#include "kyType.h"

#include "kyMemory.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr unsigned int MAX_TYPE_NAME = 255;
}

kyType::kyType(kyType* parent, const char* name) : m_parent(parent), m_name(nullptr), m_ownsName(0)
{
    std::size_t length = 0;
    if (name)
        while (length < MAX_TYPE_NAME && name[length] != 0)
            ++length;
    char* block = static_cast<char*>(ky_malloc(length + 1));
    if (!block)
        KY_BAD_ALLOC();
    if (length)
        std::memcpy(block, name, length);
    block[length] = 0;
    m_name = block;
    m_ownsName = 1;
}

// The record that owns the name must outlive this copy.
kyType::kyType(const kyType& other) : m_parent(other.m_parent), m_name(other.m_name), m_ownsName(0)
{
}

kyType& kyType::operator=(const kyType& other)
{
    // Without this test, self-assignment would free the name and then keep pointing at it.
    if (this != &other) {
        if (m_ownsName)
            ky_free(const_cast<char*>(m_name));
        m_parent = other.m_parent;
        m_name = other.m_name;
        m_ownsName = 0;
    }
    return *this;
}

kyType::~kyType()
{
    if (m_ownsName)
        ky_free(const_cast<char*>(m_name));
}

unsigned int kyType::hash() const
{
    return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(this));
}

bool kyType::isDerivedFrom(kyType* type) const
{
    if (!type)
        return false;
    // Starts at the parent, so a record is not derived from itself; isOfType starts at the
    // object's own record instead.
    for (kyType* t = m_parent; t; t = t->m_parent)
        if (t == type)
            return true;
    return false;
}

const char* kyTypeInterface::getTypeName() const
{
    kyType* type = getType();
    return type ? type->getName() : nullptr;
}

bool kyTypeInterface::isOfType(kyType* type) const
{
    for (kyType* t = getType(); t; t = t->getParent())
        if (t == type)
            return true;
    return false;
}
