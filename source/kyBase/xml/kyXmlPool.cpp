#include "implementation/kyXmlPool.h"

namespace {

thread_local kyXmlPool* t_xmlPoolCurrent = nullptr;

} // namespace

kyXmlPool::Scope::Scope(kyXmlPool* pool) : m_previous(t_xmlPoolCurrent)
{
    t_xmlPoolCurrent = pool;
}

kyXmlPool::Scope::~Scope()
{
    t_xmlPoolCurrent = m_previous;
}

void* kyXmlPool::allocateObject(std::size_t size, const char* text)
{
    // A size is a multiple of its class's alignment, so a size that is no
    // multiple of 16 is of a class aligned to 8 at most: its pool block needs
    // only the chunk word before it (an element or a text item, 8 bytes less
    // each). A heap block keeps the 16 bytes that releaseObject steps back.
    return allocate(t_xmlPoolCurrent, size, 16, size % 16 == 0 ? 16 : 8, text);
}

void* kyXmlPool::allocateLink(std::size_t size)
{
    return allocate(t_xmlPoolCurrent, size, 8, 8, nullptr);
}

void kyXmlPool::releaseLink(void* p) noexcept
{
    release(p, 8);
}
