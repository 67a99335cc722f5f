#include "kyGroup.h"

#include "kyMessage.h"
#include "implementation/kyGraphHold.h"
#include "implementation/kyGraphStream.h"
#include "implementation/kyGraphWalk.h"

#include <algorithm>
#include <cstdint>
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

kyGroup::kyGroup(const kyString& name) : kyNode(name) {}

kyGroup::kyGroup(const kyGroup& other) : kyNode(other), m_children(other.m_children)
{
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next)
        link->m_item->addParentGroup(this);
    setDirtyNodeData(true);
}

kyGroup& kyGroup::operator=(const kyGroup& other)
{
    if (&other == this)
        return *this;
    kyNode::operator=(other);
    // A held snapshot first: other may stand below this group and go with
    // the children released here.
    std::vector<kyGraphHold<kyNode>> children;
    for (Node* link = other.m_children.getFirstNode(); link; link = link->m_next)
        children.emplace_back(link->m_item);
    unlinkAllChildren();
    setDirtyNodeData(true);
    for (const kyGraphHold<kyNode>& child : children)
        linkChild(child.get());
    return *this;
}

kyGroup::~kyGroup()
{
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next)
        link->m_item->removeParentGroup(this);
    m_children.clear();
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
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next) {
        kyMessage::message(KY_MESSAGE_DEBUG, "%s", lead + "| ");
        const kyString childIndent(link->m_next ? "| " : "  ");
        link->m_item->debugOutput(lead, childIndent, flags);
        link->m_item->debugOutputTraverse(lead, childIndent, flags);
    }
}

kyNode* kyGroup::find(const kyString& name, bool recursive)
{
    if (getName() == name)
        return this;
    if (!recursive) {
        for (Node* link = m_children.getFirstNode(); link; link = link->m_next) {
            if (link->m_item->getName() == name)
                return link->m_item;
        }
        return nullptr;
    }
    kyString target = name;
    const unsigned short colon = name.find(':');
    if (colon < name.length() && name(0, colon) == getName())
        target = name(static_cast<unsigned short>(colon + 1), static_cast<unsigned short>(name.length() - colon - 1));
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next) {
        if (kyNode* found = link->m_item->find(target, true))
            return found;
    }
    return nullptr;
}

void kyGroup::updateNode()
{
    resetBoundary();
    bool childWithoutRadius = false;
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next) {
        kyNode* child = link->m_item;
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
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next)
        link->m_item->updateNodeData(force);
    kyNode::updateNodeData(force);
}

bool kyGroup::getVisibilityExtent(kyVec3& min, kyVec3& max) const
{
    if (m_children.getSize() == 0)
        return false;
    bool first = true;
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next) {
        kyVec3 childMin, childMax;
        if (!link->m_item->getVisibilityExtent(childMin, childMax))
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
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next) {
        if (link->m_item->hasDirtySaveData())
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
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next) {
        if (!link->m_item->saveDirtyData(kyString()))
            return false;
    }
    return true;
}

bool kyGroup::hasSiblingNode(kyNode* node)
{
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next) {
        kyNode* child = link->m_item;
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
}

void kyGroup::linkChild(kyNode* node)
{
    m_children.append(node);
    setDirtyNodeData(true);
    node->addParentGroup(this);
}

void kyGroup::unlinkAllChildren()
{
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next)
        link->m_item->removeParentGroup(this);
    m_children.clear();
}

void kyGroup::addNode(kyNode* node, int index)
{
    if (!node)
        return;
    if (index < 0)
        m_children.append(node);
    else
        m_children.insertAt(static_cast<unsigned int>(index), node);
    setDirtyNodeData(true);
    node->addParentGroup(this);
}

void kyGroup::addNodeSorted(kyNode* node, const double& key, bool beforeEqual)
{
    if (!node)
        return;
    if (beforeEqual)
        m_children.insertSortedFirst(node, key);
    else
        m_children.insertSorted(node, key);
    setDirtyNodeData(true);
    node->addParentGroup(this);
}

void kyGroup::addGroupNodes(const kyGroup* other)
{
    if (!other)
        return;
    // A snapshot: other may be this group.
    std::vector<kyGraphHold<kyNode>> children;
    for (Node* link = other->m_children.getFirstNode(); link; link = link->m_next)
        children.emplace_back(link->m_item);
    for (const kyGraphHold<kyNode>& child : children)
        linkChild(child.get());
}

bool kyGroup::removeNode(kyNode* node, kyListIterator<kyNode>* iterator)
{
    if (!node)
        return false;
    node->removeParentGroup(this);
    setDirtyNodeData(true);
    if (iterator && iterator->current() == node && iterator->getList() == &m_children) {
        iterator->removeCurrent();
        return true;
    }
    return m_children.remove(node) != nullptr;
}

void kyGroup::removeAllNodes(bool markDirty)
{
    unlinkAllChildren();
    if (markDirty)
        setDirtyNodeData(true);
}

kyNode* kyGroup::getNode(unsigned int index) const
{
    if (index >= m_children.getSize())
        return nullptr;
    Node* link = m_children.getFirstNode();
    for (unsigned int i = 0; i < index; ++i)
        link = link->m_next;
    return link->m_item;
}

unsigned int kyGroup::getNodeIndex(kyNode* node) const
{
    unsigned int index = 0;
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next, ++index) {
        if (link->m_item == node)
            return index;
    }
    return 1000001u;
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
    kyGraphStream::put(adapter, m_children.getSize());
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next)
        kyObject::writeObject(link->m_item, adapter, 0, kyString(), true);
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
        kyString text;
        text.format("Group records nested deeper than %d", static_cast<int>(kyGroupMaxReadDepth));
        adapter->setError(text);
        return;
    }
    // Groups being read on this thread: a back reference to one of them
    // would put a group into its own subtree.
    const kyGraphWalk<kyGraphWalkReadGroup> reading(this);
    // Every frame takes at least 4 bytes: the count never drives the loop
    // past the data.
    for (unsigned int i = 0; i < count; ++i) {
        if (adapter->length() < 4 || adapter->hasError())
            break;
        kyObject* object = kyObject::readObject(adapter, 0, kyString(), true);
        if (!object || !object->isOfType(kyNode::getClassType()))
            continue;
        const kyGraphWalk<kyGraphWalkReadGroup> probe(object);
        if (probe.entered())
            linkChild(static_cast<kyNode*>(object));
    }
}

unsigned int kyGroup::getDataSize(kySerializeAdapter* adapter) const
{
    unsigned int size = kyNode::getDataSize(adapter) + 4u;
    if (adapter && (adapter->getAdapterFlags() & kyGraphStream::NO_CHILDREN))
        return size;
    for (Node* link = m_children.getFirstNode(); link; link = link->m_next)
        size += kyGraphStream::frameSize(link->m_item, adapter);
    return size;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyGroupFactoryRegistered = (kyObject::registerFactoryObject(new kyGroup), true);
} // namespace
