#include "kyGroup.h"

#include "kyMemory.h"
#include "kyMessage.h"
#include "implementation/kyGraphHold.h"
#include "implementation/kyGraphStream.h"
#include "implementation/kyGraphWalk.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

KY_DEFINE_TYPE(kyGroup, kyNode);


// --- kyNodeList -------------------------------------------------------------------

void kyNodeList::insertAt(unsigned int index, kyNode* node)
{
    if (index >= m_count) {
        append(node);
        return;
    }
    Node* link = takeNode();
    link->m_sortValue = 0;
    link->m_item = node;
    try {
        onInsert(node);
    } catch (...) {
        releaseNode(link);
        throw;
    }
    Node* previous = nullptr;
    Node* next = m_first;
    for (unsigned int i = 0; i < index; ++i) {
        previous = next;
        next = next->m_next;
    }
    link->m_next = next;
    if (previous)
        previous->m_next = link;
    else
        m_first = link;
    ++m_count;
}

void kyNodeList::relink(const std::vector<Node*>& links)
{
    Node* previous = nullptr;
    for (Node* link : links) {
        link->m_sortValue = 0;
        if (previous)
            previous->m_next = link;
        else
            m_first = link;
        previous = link;
    }
    if (previous)
        previous->m_next = nullptr;
    m_last = previous;
}

// --- kyGroup ----------------------------------------------------------------------

kyGroup::kyGroup(const kyGroup& other) : kyNode(other), m_children(other.m_children)
{
    rebuildChildArray();
    for (unsigned int i = 0; i < m_childCount; ++i)
        m_childArray[i]->addParentGroup(this);
    setDirtyNodeData(true);
}

kyGroup& kyGroup::operator=(const kyGroup& other)
{
    if (&other == this)
        return *this;
    kyNode::operator=(other);
    // A held snapshot first: other may stand below this group and go with
    // the children released here.
    std::vector<kyGraphHold<kyNode>> children(other.m_childArray, other.m_childArray + other.m_childCount);
    unlinkAllChildren();
    setDirtyNodeData(true);
    for (const kyGraphHold<kyNode>& child : children)
        linkChild(child.get());
    return *this;
}

kyGroup::~kyGroup()
{
    // A group without children and with its inline slots (a loader with
    // nothing loaded) has nothing to unlink or free.
    if (m_children.getFirstNode() || m_childStorage != m_childInline)
        unlinkAllChildren();
}

kyReference* kyGroup::clone() const
{
    return new kyGroup(*this);
}

void kyGroup::setCopyMode(const kyCopyMode& mode)
{
    kyNode::setCopyMode(mode);
    m_children.setCopyMode(mode);
}

void kyGroup::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyNode::debugOutput(base, indent, flags);
    kyMessage::message(KY_MESSAGE_DEBUG, "%sChildren count:%ld", base + indent,
                       static_cast<long>(m_children.getSize()));
}

void kyGroup::debugOutputTraverse(kyString base, kyString indent, kyDebugFlags flags)
{
    if (!(flags & 0x01))
        return;
    const kyString lead = base + indent;
    for (unsigned int i = 0; i < m_childCount; ++i) {
        kyMessage::message(KY_MESSAGE_DEBUG, "%s", lead + "| ");
        const kyString childIndent(i + 1 < m_childCount ? "| " : "  ");
        kyNode* child = m_childArray[i];
        child->debugOutput(lead, childIndent, flags);
        child->debugOutputTraverse(lead, childIndent, flags);
    }
}

kyNode* kyGroup::find(const kyString& name, bool recursive)
{
    if (getName() == name)
        return this;
    if (!recursive) {
        for (unsigned int i = 0; i < m_childCount; ++i) {
            if (m_childArray[i]->getName() == name)
                return m_childArray[i];
        }
        return nullptr;
    }
    kyString target = name;
    const unsigned short colon = name.find(':');
    if (colon < name.length() && name(0, colon) == getName())
        target = name(static_cast<unsigned short>(colon + 1), static_cast<unsigned short>(name.length() - colon - 1));
    for (unsigned int i = 0; i < m_childCount; ++i) {
        if (kyNode* found = m_childArray[i]->find(target, true))
            return found;
    }
    return nullptr;
}

void kyGroup::updateNode()
{
    resetBoundary();
    bool childWithoutRadius = false;
    for (unsigned int i = 0; i < m_childCount; ++i) {
        kyNode* child = m_childArray[i];
        includeBoundary(child, nullptr, 1.0f);
        if (!child->kyBoundary::useRadius())
            childWithoutRadius = true;
    }
    useRadius(!(childWithoutRadius && getBoundaryRadius() == 0.0f));
}

void kyGroup::updateNodeData(bool force)
{
    if (!hasDirtyNodeData() && !force)
        return;
    for (unsigned int i = 0; i < m_childCount; ++i)
        m_childArray[i]->updateNodeData(force);
    kyNode::updateNodeData(force);
}

bool kyGroup::getVisibilityExtent(kyVec3& min, kyVec3& max) const
{
    if (m_childCount == 0)
        return false;
    bool first = true;
    for (unsigned int i = 0; i < m_childCount; ++i) {
        kyVec3 childMin, childMax;
        if (!m_childArray[i]->getVisibilityExtent(childMin, childMax))
            return false;
        if (first) {
            min = childMin;
            max = childMax;
            first = false;
            continue;
        }
        min = kyVec3(std::min(min.x, childMin.x), std::min(min.y, childMin.y), std::min(min.z, childMin.z));
        max = kyVec3(std::max(max.x, childMax.x), std::max(max.y, childMax.y), std::max(max.z, childMax.z));
    }
    return true;
}

bool kyGroup::hasDirtySaveData() const
{
    kyGraphWalk<kyGraphWalkHasDirtySave> walk(this);
    if (!walk.entered())
        return false;
    if (hasOwnDirtySaveData())
        return true;
    for (unsigned int i = 0; i < m_childCount; ++i) {
        if (m_childArray[i]->hasDirtySaveData())
            return true;
    }
    return false;
}

bool kyGroup::saveDirtyData(kyString url)
{
    kyGraphWalk<kyGraphWalkSaveDirty> walk(this);
    if (!walk.entered())
        return true;
    if (!saveOwnDirtyData(url))
        return false;
    for (unsigned int i = 0; i < m_childCount; ++i) {
        if (!m_childArray[i]->saveDirtyData(kyString()))
            return false;
    }
    return true;
}

bool kyGroup::hasSiblingNode(kyNode* node)
{
    for (unsigned int i = 0; i < m_childCount; ++i) {
        kyNode* child = m_childArray[i];
        if (child == node)
            return true;
        if (child->isGroupNode() && static_cast<kyGroup*>(child)->hasSiblingNode(node))
            return true;
    }
    return false;
}

bool kyGroup::isTraversable(kyTraverseAction*, kyNode*, unsigned int, kyContext*)
{
    return true;
}

void kyGroup::sortNodes(unsigned int method, bool recursive)
{
    if (m_children.getSize() < 2 || method > 1)
        return;
    struct Keyed
    {
        double key;
        Node* link;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(m_children.getSize());
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next) {
        kyNode* child = link->m_item;
        if (recursive && child->isGroupNode())
            static_cast<kyGroup*>(child)->sortNodes(method, false);
        double key;
        if (method == 0)
            key = static_cast<double>(child->getBoundaryCenter().z) + static_cast<double>(child->getBoundaryRadius());
        else
            key = static_cast<double>(reinterpret_cast<std::uintptr_t>(child->getState()));
        keyed.push_back({key, link});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<Node*> links;
    links.reserve(keyed.size());
    for (const Keyed& k : keyed)
        links.push_back(k.link);
    m_children.relink(links);
    rebuildChildArray();
}

void kyGroup::linkChild(kyNode* node)
{
    reserveChildSlot();
    m_children.append(node);
    insertChildSlot(m_childCount, node);
    setDirtyNodeData(true);
    node->addParentGroup(this);
}

void kyGroup::unlinkAllChildren()
{
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next)
        link->m_item->removeParentGroup(this);
    // The array first: releasing a child may run code that reads this group.
    clearChildArray();
    m_children.clear();
}

void kyGroup::addNode(kyNode* node, int index)
{
    if (!node)
        return;
    reserveChildSlot();
    if (index < 0 || static_cast<unsigned int>(index) >= m_childCount) {
        m_children.append(node);
        insertChildSlot(m_childCount, node);
    } else {
        m_children.insertAt(static_cast<unsigned int>(index), node);
        insertChildSlot(static_cast<unsigned int>(index), node);
    }
    setDirtyNodeData(true);
    node->addParentGroup(this);
}

void kyGroup::addNodeSorted(kyNode* node, const double& key, bool beforeEqual)
{
    if (!node)
        return;
    reserveChildSlot();
    const unsigned int index = sortedChildIndex(key, beforeEqual);
    if (beforeEqual)
        m_children.insertSortedFirst(node, key);
    else
        m_children.insertSorted(node, key);
    insertChildSlot(index, node);
    setDirtyNodeData(true);
    node->addParentGroup(this);
}

void kyGroup::addGroupNodes(const kyGroup* other)
{
    if (!other)
        return;
    // A snapshot: other may be this group.
    std::vector<kyGraphHold<kyNode>> children(other->m_childArray, other->m_childArray + other->m_childCount);
    for (const kyGraphHold<kyNode>& child : children)
        linkChild(child.get());
}

bool kyGroup::removeNode(kyNode* node, kyListIterator<kyNode>* iterator)
{
    if (!node)
        return false;
    node->removeParentGroup(this);
    setDirtyNodeData(true);
    // The first array slot holding node and whether another one follows.
    unsigned int first = m_childCount;
    bool again = false;
    for (unsigned int i = 0; i < m_childCount; ++i) {
        if (m_childArray[i] != node)
            continue;
        if (first < m_childCount) {
            again = true;
            break;
        }
        first = i;
    }
    if (first == m_childCount)
        return false;
    if (iterator && iterator->current() == node && iterator->getList() == &m_children) {
        // The iterator's entry is the first one holding node unless node is
        // held twice; then its position is counted along the list.
        unsigned int index = first;
        if (again) {
            index = 0;
            for (Node* link = m_children.getFirstNode(); link != iterator->getCurrentNode(); link = link->m_next)
                ++index;
        }
        eraseChildSlot(index);
        iterator->removeCurrent();
        return true;
    }
    eraseChildSlot(first);
    m_children.remove(node);
    return true;
}

void kyGroup::removeAllNodes(bool markDirty)
{
    unlinkAllChildren();
    if (markDirty)
        setDirtyNodeData(true);
}

unsigned int kyGroup::getNodeIndex(kyNode* node) const
{
    for (unsigned int i = 0; i < m_childCount; ++i) {
        if (m_childArray[i] == node)
            return i;
    }
    return 1000001u;
}

// --- The child array --------------------------------------------------------------

void kyGroup::reserveChildSlot()
{
    const unsigned int offset = static_cast<unsigned int>(m_childArray - m_childStorage);
    if (offset + m_childCount < m_childCapacity)
        return;
    // Slots freed at the front (children removed from there) are used again
    // once they are a quarter of the block, so that taking children off the
    // front while adding others at the end costs no copy per child.
    if (offset > 0 && offset * 4 >= m_childCapacity) {
        std::copy(m_childArray, m_childArray + m_childCount, m_childStorage);
        m_childArray = m_childStorage;
        return;
    }
    const unsigned long long wanted = static_cast<unsigned long long>(m_childCapacity) * 2;
    if (wanted > 0xFFFFFFFFull)
        KY_BAD_ALLOC();
    kyNode** storage = new kyNode*[wanted];
    std::copy(m_childArray, m_childArray + m_childCount, storage);
    if (m_childStorage != m_childInline)
        delete[] m_childStorage;
    m_childStorage = storage;
    m_childArray = storage;
    m_childCapacity = static_cast<unsigned int>(wanted);
}

void kyGroup::insertChildSlot(unsigned int index, kyNode* node)
{
    if (index == 0 && m_childArray > m_childStorage) {
        --m_childArray;
    } else {
        kyNode** at = m_childArray + index;
        std::copy_backward(at, m_childArray + m_childCount, m_childArray + m_childCount + 1);
    }
    m_childArray[index] = node;
    ++m_childCount;
}

void kyGroup::eraseChildSlot(unsigned int index)
{
    // The shorter side moves.
    if (index < m_childCount / 2) {
        std::copy_backward(m_childArray, m_childArray + index, m_childArray + index + 1);
        ++m_childArray;
    } else {
        std::copy(m_childArray + index + 1, m_childArray + m_childCount, m_childArray + index);
    }
    if (--m_childCount == 0)
        m_childArray = m_childStorage;
}

void kyGroup::rebuildChildArray()
{
    const unsigned int count = m_children.getSize();
    if (count > m_childCapacity)
        resetChildArray(new kyNode*[count], count);
    m_childArray = m_childStorage;
    m_childCount = 0;
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next)
        m_childArray[m_childCount++] = link->m_item;
}

unsigned int kyGroup::sortedChildIndex(double key, bool beforeEqual) const
{
    // The list's own rule: after equal keys, or before them (beforeEqual);
    // a key past the last one appends without a walk.
    const auto goesAfter = [key, beforeEqual](const Node* link) {
        return beforeEqual ? key > link->m_sortValue : !(key < link->m_sortValue);
    };
    const Node* last = m_children.getLastNode();
    if (!last || goesAfter(last))
        return m_childCount;
    unsigned int index = 0;
    for (const Node* link = m_children.getFirstNode(); link && goesAfter(link); link = link->m_next)
        ++index;
    return index;
}

// --- Record -----------------------------------------------------------------------

namespace {

constexpr unsigned int kyGroupMaxReadDepth = 4096;
/// The group records being read on this thread, outermost first.
thread_local unsigned int t_groupReadDepth = 0;

/// Counts one level of group reading for its scope.
class kyGroupReadLevel
{
public:
    kyGroupReadLevel() { ++t_groupReadDepth; }
    ~kyGroupReadLevel() { --t_groupReadDepth; }
    kyGroupReadLevel(const kyGroupReadLevel&) = delete;
    kyGroupReadLevel& operator=(const kyGroupReadLevel&) = delete;
    /// Children of this level would stand deeper than the limit.
    bool tooDeep() const { return t_groupReadDepth >= kyGroupMaxReadDepth; }
};

/// The groups being read on this thread, outermost first.
thread_local std::vector<const kyGroup*> t_groupsReading;

/// Enters a group into the groups being read for its scope.
class kyGroupReading
{
public:
    explicit kyGroupReading(const kyGroup* group) { t_groupsReading.push_back(group); }
    ~kyGroupReading() { t_groupsReading.pop_back(); }
    kyGroupReading(const kyGroupReading&) = delete;
    kyGroupReading& operator=(const kyGroupReading&) = delete;
    /// False for a group still being read (it would stand in its own
    /// subtree) unless a recursive group lies on that cycle: the group
    /// itself or one read inside it.
    bool mayLink(const kyNode* node) const
    {
        for (std::size_t i = 0; i < t_groupsReading.size(); ++i) {
            if (t_groupsReading[i] != node)
                continue;
            for (std::size_t k = i; k < t_groupsReading.size(); ++k) {
                if (t_groupsReading[k]->isRecursiveGroup())
                    return true;
            }
            return false;
        }
        return true;
    }
};

// Out of line: the group records of a deep tree stack kyGroup::read's
// frame once per level, and the error's text would stand in every one.
[[gnu::noinline]] void refuseGroupNesting(kySerializeAdapter* adapter)
{
    kyString text;
    text.format("Group records nested deeper than %d", static_cast<int>(kyGroupMaxReadDepth));
    adapter->setError(text);
}

} // namespace

unsigned int kyGroup::getMaxReadDepth()
{
    return kyGroupMaxReadDepth;
}

void kyGroup::write(kySerializeAdapter* adapter)
{
    kyNode::write(adapter);
    if (adapter->getAdapterFlags() & kyGraphStream::NO_CHILDREN) {
        kyGraphStream::put(adapter, 0u);
        return;
    }
    kyGraphStream::put(adapter, m_childCount);
    for (unsigned int i = 0; i < m_childCount; ++i)
        kyObject::writeObject(m_childArray[i], adapter, 0, kyString(), true);
}

void kyGroup::read(kySerializeAdapter* adapter)
{
    unlinkAllChildren();
    setDirtyNodeData(true);
    kyNode::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    unsigned int count = 0;
    kyGraphStream::take(adapter, count);
    if (count == 0)
        return;
    const kyGroupReadLevel level;
    if (level.tooDeep()) {
        refuseGroupNesting(adapter);
        return;
    }
    // Groups being read on this thread: a back reference to one of them
    // would put a group into its own subtree.
    const kyGroupReading reading(this);
    // Every frame takes at least 4 bytes: the count never drives the loop
    // past the data.
    for (unsigned int i = 0; i < count; ++i) {
        if (adapter->length() < 4 || adapter->hasError())
            break;
        // Back references to groups still being read come back too; whether
        // they may close a cycle is decided here.
        kyObject* object = kyObject::readObject(adapter, 0, kyString(), true, true);
        if (!object || !object->isOfType(kyNode::getClassType()))
            continue;
        if (reading.mayLink(static_cast<kyNode*>(object)))
            linkChild(static_cast<kyNode*>(object));
    }
}

unsigned int kyGroup::getDataSize(kySerializeAdapter* adapter) const
{
    unsigned int size = kyNode::getDataSize(adapter) + 4u;
    if (adapter && (adapter->getAdapterFlags() & kyGraphStream::NO_CHILDREN))
        return size;
    // Without an adapter nothing records the groups being sized: a group met
    // again inside its own record (a recursive group's cycle) counts as the
    // back reference the writer makes of it.
    const kyGraphWalk<kyGraphWalkSizeGroup> sizing(this);
    for (unsigned int i = 0; i < m_childCount; ++i) {
        kyNode* child = m_childArray[i];
        if (!adapter && child->isGroupNode()) {
            const kyGraphWalk<kyGraphWalkSizeGroup> probe(child);
            if (!probe.entered()) {
                size += KY_OBJECT_STREAM_HEAD_SIZE;
                continue;
            }
        }
        size += kyGraphStream::frameSize(child, adapter);
    }
    return size;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyGroupFactoryRegistered = (kyObject::registerFactoryObject(new kyGroup), true);
} // namespace
