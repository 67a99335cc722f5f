#include "kyNameInterface.h"

#include "kySerializeAdapter.h"

#include <string>
#include <utility>

namespace {
const kyString& emptyName()
{
    static const kyString empty;
    return empty;
}
} // namespace

kyNameInterface::kyNameInterface(const kyString& name) : m_name(name.isEmpty() ? nullptr : new kyString(name)) {}

kyNameInterface::kyNameInterface(const kyNameInterface& other)
    : m_name(other.m_name ? new kyString(*other.m_name) : nullptr)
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
    delete m_name;
}

const kyString& kyNameInterface::getName() const
{
    return m_name ? *m_name : emptyName();
}

void kyNameInterface::setName(const kyString& name)
{
    if (name.isEmpty()) {
        delete m_name;
        m_name = nullptr;
    } else if (m_name) {
        *m_name = name;
    } else {
        m_name = new kyString(name);
    }
}

void kyNameInterface::setName(kyString&& name)
{
    if (name.isEmpty()) {
        delete m_name;
        m_name = nullptr;
    } else if (m_name) {
        *m_name = std::move(name);
    } else {
        m_name = new kyString(std::move(name));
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
