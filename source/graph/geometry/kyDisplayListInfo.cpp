/*
 * Manages a block of consecutive display lists for one context. create() reserves the names,
 * compile() or compileAndExecute() opens one list, endCompile() closes it and execute() replays
 * it. destroy() hands the names to the deletion queue taken in create().
 */
#include "kyDisplayListInfo.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"

namespace {
constexpr kyEnum DISPLAY_LIST_COMPILE = 0x1300;
constexpr kyEnum DISPLAY_LIST_COMPILE_AND_EXECUTE = 0x1301;
} // namespace

kyDisplayListInfo::kyDisplayListInfo() : m_listBase(0), m_listCount(0), m_queue(), m_generation(-1), m_compiledID(0) {}

kyDisplayListInfo::kyDisplayListInfo(const kyDisplayListInfo& other)
    : m_listBase(other.m_listBase), m_listCount(other.m_listCount), m_queue(), m_generation(other.m_generation),
      m_compiledID(other.m_compiledID)
{
    m_queue = other.m_queue.get();
}

kyDisplayListInfo& kyDisplayListInfo::operator=(const kyDisplayListInfo& other)
{
    m_listBase = other.m_listBase;
    m_listCount = other.m_listCount;
    m_queue = other.m_queue.get();
    m_generation = other.m_generation;
    m_compiledID = other.m_compiledID;
    return *this;
}

kyDisplayListInfo::~kyDisplayListInfo()
{
    destroy();
}

void kyDisplayListInfo::create(kyContext* context, unsigned int count)
{
    // The old names must reach their own queue before m_queue, m_listBase and m_listCount are
    // overwritten.
    destroy();
    if (context) {
        // A context with a state owner uses that owner's queue and serial number; otherwise it is
        // its own owner.
        kyContext* owner = context->getStateOwner() ? context->getStateOwner() : context;
        m_queue = owner->getDisplayListStorage();
        m_generation = static_cast<int>(owner->getSerialNumber());
    }
    m_listBase = kyGraphicsAbstractionLayer::imp_kyGenLists(static_cast<int>(count));
    m_listCount = count;
}

void kyDisplayListInfo::destroy()
{
    if (m_queue.valid()) {
        // With base 5 and count 3 this queues 5, 6 and 7.
        for (unsigned int i = 0; i < m_listCount; ++i)
            m_queue->addID(m_listBase + i);
        m_queue = nullptr;
        m_generation = -1;
    }
    m_listBase = 0;
    m_listCount = 0;
}

void kyDisplayListInfo::compile(unsigned int offset)
{
    // The list stays open until endCompile().
    kyGraphicsAbstractionLayer::imp_kyNewList(m_listBase + offset, DISPLAY_LIST_COMPILE);
}

void kyDisplayListInfo::compileAndExecute(unsigned int offset)
{
    kyGraphicsAbstractionLayer::imp_kyNewList(m_listBase + offset, DISPLAY_LIST_COMPILE_AND_EXECUTE);
}

void kyDisplayListInfo::endCompile()
{
    kyGraphicsAbstractionLayer::imp_kyEndList();
}

void kyDisplayListInfo::execute(unsigned int offset)
{
    kyGraphicsAbstractionLayer::imp_kyCallList(m_listBase + offset);
}
