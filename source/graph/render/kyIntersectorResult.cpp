/*
 * Manages the references a hit holds on its node and its path. Path counts through the list's
 * insert and remove callbacks, and the single node goes through setNode, which the copy,
 * assignment and destructor all use.
 */
#include "kyIntersectorResult.h"

#include "kyNode.h"

kyIntersectorResult::Path::Path(const Path& source) : kyList<kyNode>()
{
    copyFrom(source);
}

kyIntersectorResult::Path& kyIntersectorResult::Path::operator=(const Path& source)
{
    copyFrom(source);
    return *this;
}

kyIntersectorResult::Path::~Path()
{
    // Cleared here, where this class's onRemove still runs.
    Path::clear();
}

void kyIntersectorResult::Path::onInsert(kyNode* item)
{
    if (item)
        item->ref();
}

void kyIntersectorResult::Path::onRemove(kyNode* item)
{
    if (item)
        item->unref();
}

kyIntersectorResult::kyIntersectorResult() : m_flags(0), m_node(nullptr) {}

kyIntersectorResult::kyIntersectorResult(const kyIntersectorResult& other)
    : m_position(other.m_position), m_corner{other.m_corner[0], other.m_corner[1], other.m_corner[2]},
      m_normal(other.m_normal), m_texCoord(other.m_texCoord), m_matrix(other.m_matrix), m_flags(other.m_flags),
      m_node(nullptr), m_nodePath(other.m_nodePath)
{
    // m_node is still null here, so setNode takes a reference and releases nothing.
    setNode(other.m_node);
}

kyIntersectorResult& kyIntersectorResult::operator=(const kyIntersectorResult& other)
{
    if (&other == this)
        return *this;
    m_position = other.m_position;
    for (int i = 0; i < 3; ++i)
        m_corner[i] = other.m_corner[i];
    m_normal = other.m_normal;
    m_texCoord = other.m_texCoord;
    m_matrix = other.m_matrix;
    m_flags = other.m_flags;
    setNode(other.m_node);
    m_nodePath = other.m_nodePath;
    return *this;
}

kyIntersectorResult::~kyIntersectorResult()
{
    setNode(nullptr);
}

void kyIntersectorResult::setNode(kyNode* node)
{
    if (node == m_node)
        return;
    // The new node is referenced before the old one is released: if the old node held the last
    // reference to the new one, the reverse order would destroy it first.
    if (node)
        node->ref();
    kyNode* old = m_node;
    m_node = node;
    if (old)
        old->unref();
}

void kyIntersectorResult::setNodePath(const kyList<kyNode>& path)
{
    // The old nodes are released before the new ones are appended, and an empty path leaves an
    // empty list.
    m_nodePath.clear();
    for (kyListNode<kyNode>* link = path.getFirstNode(); link; link = link->m_next)
        m_nodePath.append(link->m_item);
}
