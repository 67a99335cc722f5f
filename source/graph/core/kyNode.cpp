/*
 * Implements the base behaviour of a graph node: its state, parent links, update and save marks,
 * process-wide ID and stream record. Update dirtiness climbs through the parents until it meets a
 * node already flagged, and updateNodeData later clears it node by node; unsaved changes are
 * handed up to nodes without parents. IDs live both in m_nodeID and in a shared registry, whose
 * mutex covers a change and the event reporting it. A state may also be named by m_stateID, which
 * decides whether write stores the state itself or just its ID.
 */
#include "kyNode.h"

#include "kyBodyGuard.h"
#include "kyDbManager.h"
#include "kyDict.h"
#include "kyGroup.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kyNodeLock.h"
#include "kyUserDataAttributeContainer.h"
#include "kyUserDataDictionary.h"
#include "implementation/kyGraphIDRegistry.h"
#include "implementation/kyGraphStream.h"
#include "implementation/kyGraphLocalFile.h"
#include "implementation/kyGraphWalk.h"

#include <unordered_set>
#include <vector>

KY_DEFINE_TYPE(kyNode, kyReference);

namespace {

/// The process-wide node-ID registry; kyMemCheck tells nodes destroyed after
/// it at process end that it is gone.
kyMemCheck<kyGraphIDs::Registry<kyNode>> s_nodeIDRegistry;

const char* const kyNodeDirtyName = "_dirty";

/// Sets or removes the unsaved-change mark on node itself.
void kyNodeSetDirtyMark(kyNode* node, bool dirty)
{
    // The mark is the presence of the entry: hasOwnDirtySaveData never looks at the value 1.0, so
    // clearing has to remove the entry rather than store 0.
    if (dirty)
        kySetNodeDbInfo(node, kyNodeDirtyName, kyDynamicType(1.0));
    else
        kyRemoveNodeDbInfo(node, kyNodeDirtyName);
}

} // namespace

// A node starts dirty with updates enabled, so its first updateNodeData call runs updateNode even
// without force.
kyNode::kyNode(const kyString& name)
    : kyNameInterface(name), m_nodeID(KY_NO_ID), m_stateID(KY_NO_ID), m_nodeFlags(NODE_DIRTY | NODE_UPDATE_ENABLED)
{
}

// The node ID is not copied, since the registry gives an ID to one node at a time; NODE_ID_USED
// therefore starts cleared as well. The parent list is not copied either.
kyNode::kyNode(const kyNode& other)
    : kyBoundary(other), kyNodeActionProvider(other), kyNameInterface(other), kyDebugInterface(other),
      kyIntersectMask(other), kyUpdateIDInterface(), kyCullMask(other), m_nodeID(KY_NO_ID),
      m_stateID(other.m_stateID), m_nodeFlags(NODE_DIRTY | NODE_UPDATE_ENABLED)
{
    // A state that asks for deep copies is cloned; otherwise both nodes share the same object, and
    // a change to it shows in both.
    if (kyState* state = other.m_state.get())
        m_state = state->useDeepCopy() ? static_cast<kyState*>(state->clone()) : state;
}

kyNode& kyNode::operator=(const kyNode& other)
{
    if (&other == this)
        return *this;
    kyBoundary::operator=(other);
    kyNodeActionProvider::operator=(other);
    kyNameInterface::operator=(other);
    kyIntersectMask::operator=(other);
    kyCullMask::operator=(other);
    // Takes just the dirty and update bits from the other node. NODE_ID_USED must keep this node's
    // own value, because the node ID is not assigned and the destructor relies on that bit to
    // unregister it.
    m_nodeFlags = static_cast<unsigned char>((m_nodeFlags & ~(NODE_DIRTY | NODE_UPDATE_ENABLED)) |
                                             (other.m_nodeFlags & (NODE_DIRTY | NODE_UPDATE_ENABLED)));
    // Assignment shares the state even where the copy constructor would clone it.
    m_state = other.m_state.get();
    m_stateID = other.m_stateID;
    return *this;
}

kyNode::~kyNode()
{
    // NODE_ID_USED spares nodes that never had an ID the registry lock. The validity test covers
    // nodes that outlive the static registry at process end. This step comes before the action
    // interfaces are removed, because unregisterNodeID reports through action().
    if ((m_nodeFlags & NODE_ID_USED) && s_nodeIDRegistry.isValidMemory())
        unregisterNodeID();
    // The parent list clears itself as it goes (the groups that held the
    // node have left it by now).
    m_state = nullptr;
    removeAllActionInterfaces(nullptr);
}

kyReference* kyNode::clone() const
{
    return new kyNode(*this);
}

void kyNode::setCopyMode(const kyCopyMode& mode)
{
    kyReference::setCopyMode(mode);
    // The mode is set on the state object itself, so other nodes sharing that state are affected
    // too.
    if (m_state.valid())
        m_state->setCopyMode(mode);
}

bool kyNode::releaseRefs()
{
    // A state with an ID is simply let go. Otherwise the reference count decides: below 2 this
    // node is the last holder, so the state must release its own references first and stays
    // attached; with other holders the node just drops its reference. If the state refuses, false
    // is returned before the action interfaces are removed.
    if (m_state.valid() && m_state->hasStateID())
        m_state = nullptr;
    if (m_state.valid()) {
        if (m_state->getRef() < 2) {
            if (!m_state->releaseRefs())
                return false;
        } else {
            m_state = nullptr;
        }
    }
    removeAllActionInterfaces(nullptr);
    return true;
}

void kyNode::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    // The name line is printed whatever the flags are. Bit 0x02 adds the bounds, 0x08 the user
    // data, 0x10 the state and 0x20 the action interfaces.
    kyString tags;
    if (m_state.valid())
        tags += "(S)";
    if (hasUserData())
        tags += "(U)";
    kyMessage::message(KY_MESSAGE_DEBUG, "%s(%s):%s %s", base + "+-", kyString(getType()->getName()), getName(),
                       tags);
    const kyString lead = base + indent;
    if (flags & 0x02) {
        const kyVec3& c = getBoundaryCenter();
        kyMessage::message(KY_MESSAGE_DEBUG, "%sRadius  :%10.4f", lead, static_cast<double>(getBoundaryRadius()));
        kyString center;
        center.format("(%10.4f,%10.4f,%10.4f)", static_cast<double>(c.x), static_cast<double>(c.y),
                      static_cast<double>(c.z));
        kyMessage::message(KY_MESSAGE_DEBUG, "%sCenter  :%s", lead, center);
    }
    if ((flags & 0x10) && m_state.valid())
        m_state->debugOutput(base, indent, flags);
    if ((flags & 0x08) && hasUserData()) {
        kyMessage::message(KY_MESSAGE_DEBUG, "%s-- Userdata --", lead);
        kyDictIterator<kyString, kyUserData> it(*getUserDataDictionary());
        while (kyDictEntry<kyString, kyUserData>* entry = it.next()) {
            kyUserData* data = entry->getItem();
            const kyString typeName(data ? data->getType()->getName() : "");
            kyMessage::message(KY_MESSAGE_DEBUG, "%s[Name]:%s [Type]:%s", lead, entry->getKey(), typeName);
            // Attributes are listed for the exact container type; entries of a derived type, like
            // null ones, get no more than their name line.
            if (!data || !data->isExactType(kyUserDataAttributeContainer::getClassType()))
                continue;
            auto* container = static_cast<kyUserDataAttributeContainer*>(data);
            kyDynamicTypeContainerIterator attributes(*container);
            kyString attributeName;
            while (kyDynamicType* value = attributes(&attributeName)) {
                kyMessage::message(KY_MESSAGE_DEBUG, "%s  [Attrib]:%s \t[Type]:%s \t[Val]:%s", lead, attributeName,
                                   value->getDynamicType(), value->getString());
            }
        }
    }
    if (flags & 0x20)
        kyNodeActionProvider::debugOutput(base, indent, flags);
}

kyString kyNode::nodeInfo()
{
    kyString info;
    if (!getName().isEmpty())
        info.format("Name:%s\n", getName());
    if (m_state.valid())
        info += "(S)";
    if (hasUserData())
        info += "(U)";
    // Removes the line break left behind when there is a name but no tag: a node named "tree"
    // gives "Name:tree", and with a state "Name:tree", a line break and "(S)".
    return info.stripWhiteSpace();
}

// --- Record -----------------------------------------------------------------------

void kyNode::write(kySerializeAdapter* adapter)
{
    // A saved node never carries the unsaved-change mark.
    kyNodeSetDirtyMark(this, false);
    // The order of these fields is the stream format. read takes them back in the same order, so a
    // field added or moved here needs the same change there and in getDataSize.
    kyObject::write(adapter);
    kyBoundary::write(adapter);
    kyNameInterface::write(adapter);
    kyGraphStream::put(adapter, getCullMask());
    kyGraphStream::put(adapter, getIntersectMask());
    // getNodeID leaves its argument alone when the node has no ID, so KY_NO_ID is what gets
    // written then.
    unsigned int nodeID = KY_NO_ID;
    getNodeID(nodeID);
    kyGraphStream::put(adapter, nodeID);
    kyGraphStream::put(adapter, m_stateID);
    // A state with an ID is written as that ID alone, and read looks it up again through
    // setStateID. The state object follows only when there is no ID.
    if (m_stateID == KY_NO_ID)
        kyObject::writeObject(m_state.get(), adapter, 0, kyString(), true);
}

void kyNode::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    kyBoundary::read(adapter);
    if (adapter->length() >= 1)
        kyNameInterface::read(adapter);
    else
        setName(kyString());
    // A record that ends after the base part leaves masks, IDs and state as they were before the
    // call.
    if (kyGraphStream::baseRecordOnly(adapter))
        return;

    kyCullMaskValue cullMask = 0;
    kyGraphStream::take(adapter, cullMask);
    setCullMask(cullMask);
    kyIntersectMaskValue intersectMask = 0xFFFFFFFFu;
    kyGraphStream::take(adapter, intersectMask);
    setIntersectMask(intersectMask);

    unsigned int nodeID = KY_NO_ID;
    // Registering takes the ID away from a live node that holds it. Reading the same record twice
    // therefore leaves the ID with the node read last, and the earlier one is told by an event.
    if (kyGraphStream::take(adapter, nodeID) && nodeID != KY_NO_ID)
        registerNodeID(nodeID);

    kyGraphStream::take(adapter, m_stateID);
    // No state object follows an ID in the stream, so reading stops here. If no state with that ID
    // is found, the node has no state but keeps the ID.
    if (m_stateID != KY_NO_ID) {
        setStateID(m_stateID);
        return;
    }
    kyObject* object = nullptr;
    // With fewer than four bytes left, or after a stream error, no object is read and the state
    // becomes null, as it does when the object is not a kyState.
    if (adapter->length() >= 4 && !adapter->hasError())
        object = kyObject::readObject(adapter, 0, kyString(), true);
    if (object && object->isOfType(kyState::getClassType()))
        m_state = static_cast<kyState*>(object);
    else
        m_state = nullptr;
}

unsigned int kyNode::getDataSize(kySerializeAdapter* adapter) const
{
    unsigned int size = kyObject::getDataSize(adapter) + getName().length() + 42u;
    // Uses the same condition as write, so that the state is counted exactly when it is written.
    if (m_stateID == KY_NO_ID)
        size += kyGraphStream::frameSize(m_state.get(), adapter);
    return size;
}

void kyNode::preTraverseAction(kyTraverseAction*, kyContext*) {}

void kyNode::postTraverseAction(kyTraverseAction*, kyContext*) {}

kyActionStage kyNode::useActionStage(kyTraverseAction*, kyContext*)
{
    return -1;
}

void kyNode::setState(kyState* state)
{
    if (state) {
        // m_stateID survives only if the new state carries that same ID. With m_stateID 7, a state
        // with ID 9 resets it to KY_NO_ID rather than 9, and write then stores the state itself. A
        // null state leaves the ID unchanged.
        unsigned int id = KY_NO_ID;
        if (!state->getStateID(id) || id != m_stateID)
            m_stateID = KY_NO_ID;
    }
    if (state != m_state.get())
        m_state = state;
}

void kyNode::initializeState(kyState* state)
{
    // Holds a reference to a newly made state until m_state has taken its own.
    kyRefPointer<kyState> hold(state ? state : new kyState);
    setState(hold.get());
}

void kyNode::setStateID(unsigned int id)
{
    m_stateID = id;
    // The edit lock spans both the lookup and the assignment, so the state found is stored before
    // other editors get their turn. An unknown ID gives null, which clears m_state.
    kyNodeLock::waitLockEdit();
    kyState* state = kyState::findState(id);
    // setState keeps the ID: the state found carries it.
    if (state != m_state.get())
        m_state = state;
    kyNodeLock::unLock();
}

bool kyNode::getStateID(unsigned int& out) const
{
    if (m_stateID == KY_NO_ID)
        return false;
    out = m_stateID;
    return true;
}

kyNode* kyNode::find(const kyString& name, bool)
{
    // Compares the node's own name and nothing else; the second argument has no effect here.
    return getName() == name ? this : nullptr;
}

void kyNode::updateNode() {}

void kyNode::updateNodeData(bool force)
{
    if (!(m_nodeFlags & NODE_DIRTY) && !force)
        return;
    if (hasActiveActions()) {
        // The two events frame the update and are sent even when updates are disabled and
        // updateNode is skipped.
        action(KY_NODE_ACTION_PRE_UPDATE, nullptr, nullptr);
        if (force || (m_nodeFlags & NODE_UPDATE_ENABLED))
            updateNode();
        action(KY_NODE_ACTION_POST_UPDATE, nullptr, nullptr);
    } else if (force || (m_nodeFlags & NODE_UPDATE_ENABLED)) {
        updateNode();
    }
    // Cleared last, and also when updateNode was skipped, so enabling updates later does not make
    // up for it: the node must be marked dirty again or forced. A setDirtyNodeData(true) on this
    // node from within updateNode is cleared here too.
    m_nodeFlags &= static_cast<unsigned char>(~NODE_DIRTY);
}

bool kyNode::getVisibilityExtent(kyVec3&, kyVec3&) const
{
    return false;
}

// --- Parents ----------------------------------------------------------------------

void kyNode::removeFromParents()
{
    // Iterates over a copy, because removeNode changes m_parents while the loop is running.
    const kyList<kyGroup> parents(m_parents);
    for (kyListNode<kyGroup>* link = parents.getFirstNode(); link; link = link->m_next)
        link->m_item->removeNode(this, nullptr);
}

bool kyNode::isHierarchicalChildOf(kyGroup* group) const
{
    if (!group)
        return false;
    // Depth first over the parent lists, each node once, so a group added
    // into its own subtree cannot make the walk go round for ever.
    std::vector<const kyNode*> pending{this};
    std::unordered_set<const kyNode*> seen{this};
    while (!pending.empty()) {
        const kyNode* node = pending.back();
        pending.pop_back();
        for (kyListNode<kyGroup>* link = node->m_parents.getFirstNode(); link; link = link->m_next) {
            // Compared before the seen test, so a direct parent and any higher ancestor both
            // count. For a node in B, with B in C, the first round pushes B and the second finds
            // C. The node itself is an answer only if it lies in its own subtree.
            if (link->m_item == group)
                return true;
            if (seen.insert(link->m_item).second)
                pending.push_back(link->m_item);
        }
    }
    return false;
}

bool kyNode::isShared() const
{
    std::unordered_set<const kyNode*> seen;
    for (const kyNode* node = this; node && seen.insert(node).second;) {
        // One node with several parents anywhere on the way up is enough: a leaf with a single
        // parent is shared when that parent sits in two groups. Following just the first parent
        // misses nothing, because the walk goes on only from nodes with at most one. The seen set
        // ends the walk on a cycle.
        if (node->m_parents.getSize() > 1)
            return true;
        node = node->m_parents.getFirst();
    }
    return false;
}

// --- Update flags -----------------------------------------------------------------

void kyNode::setDirtyNodeData(bool dirty)
{
    if (!dirty) {
        m_nodeFlags &= static_cast<unsigned char>(~NODE_DIRTY);
        return;
    }
    // A flagged node is taken to have flagged its parents already, so the climb stops here. The
    // flag is set before the parents are called, which also ends the recursion when a group lies
    // in its own subtree. Clearing, by contrast, stays on this node.
    if (m_nodeFlags & NODE_DIRTY)
        return;
    m_nodeFlags |= NODE_DIRTY;
    for (kyListNode<kyGroup>* link = m_parents.getFirstNode(); link; link = link->m_next)
        link->m_item->setDirtyNodeData(true);
}

void kyNode::enableNodeDataUpdate(bool on)
{
    if (on)
        m_nodeFlags |= NODE_UPDATE_ENABLED;
    else
        m_nodeFlags &= static_cast<unsigned char>(~NODE_UPDATE_ENABLED);
}

// --- Node IDs ---------------------------------------------------------------------

bool kyNode::registerNodeID(unsigned int id)
{
    // False does not always mean that nothing happened: apart from KY_NO_ID, it says that the ID
    // was taken from another node and now belongs to this one.
    if (id == KY_NO_ID)
        return false;
    // Events go out under the mutex, so that no other thread takes the ID
    // between the change and its report.
    kyBodyGuard guard(s_nodeIDRegistry.mutex());
    if (id == m_nodeID)
        return true;
    // Must be read before take, which overwrites m_nodeID. A first ID sends this node no event; a
    // replaced one does. If A holds 5 and B, without an ID, registers 5, A alone gets the event
    // and B's call returns false.
    const bool changed = m_nodeID != KY_NO_ID;
    kyNode* holder = s_nodeIDRegistry.take(this, &kyNode::m_nodeID, id);
    m_nodeFlags |= NODE_ID_USED;
    if (holder)
        holder->action(KY_NODE_ACTION_NODE_ID, nullptr, nullptr);
    if (changed)
        action(KY_NODE_ACTION_NODE_ID, nullptr, nullptr);
    return holder == nullptr;
}

bool kyNode::unregisterNodeID()
{
    // The ID is read under the mutex: another thread may be taking it.
    kyBodyGuard guard(s_nodeIDRegistry.mutex());
    // Without an ID there is nothing to release, so no event is sent and the result is false.
    if (!s_nodeIDRegistry.release(this, &kyNode::m_nodeID))
        return false;
    action(KY_NODE_ACTION_NODE_ID, nullptr, nullptr);
    return true;
}

bool kyNode::getNodeID(unsigned int& out) const
{
    kyBodyGuard guard(s_nodeIDRegistry.mutex());
    if (m_nodeID == KY_NO_ID)
        return false;
    out = m_nodeID;
    return true;
}

kyNode* kyNode::findNode(unsigned int id)
{
    return s_nodeIDRegistry.find(id);
}

unsigned int kyNode::getMaxUsedNodeID()
{
    return s_nodeIDRegistry.getMaxUsed();
}

void kyNode::preAllocateNodeID(unsigned int id)
{
    s_nodeIDRegistry.reserve(id);
}

void kyNode::clearAllNodeID(bool clear)
{
    // Passing false does nothing. No node ID event is sent from here, unlike in unregisterNodeID.
    if (clear)
        s_nodeIDRegistry.clear(&kyNode::m_nodeID);
}

// --- Dirty save data --------------------------------------------------------------

void kyNode::setDirtySaveData(bool dirty)
{
    // The guard refuses a node that this walk has already entered, so a cycle in the parent links
    // cannot recurse without end.
    kyGraphWalk<kyGraphWalkSetDirtySave> walk(this);
    if (!walk.entered())
        return;
    if (m_parents.getSize() > 0) {
        // A copy: a parent's handler may change the parent list.
        const kyList<kyGroup> parents(m_parents);
        for (kyListNode<kyGroup>* link = parents.getFirstNode(); link; link = link->m_next)
            link->m_item->setDirtySaveData(dirty);
        return;
    }
    // Reached only without parents, so the mark gathers at the top: a node under two separate
    // roots hands the call on towards both and gets no mark itself.
    kyNodeSetDirtyMark(this, dirty);
}

bool kyNode::hasOwnDirtySaveData() const
{
    return kyHasNodeDbInfo(this, kyNodeDirtyName);
}

bool kyNode::hasDirtySaveData() const
{
    return hasOwnDirtySaveData();
}

bool kyNode::saveOwnDirtyData(const kyString& url)
{
    // Nothing to save counts as success, even if no usable file name could be found.
    if (!hasOwnDirtySaveData())
        return true;
    kyString target = url;
    // An explicit url is used as given; the local file name test applies just to the node's name,
    // which serves as the fallback.
    if (target.isEmpty()) {
        if (!kyGraphIsLocalFileName(getName())) {
            kyMessage::message(KY_MESSAGE_WARNING, "Can not save changed node '%s': its name is no local file name",
                               getName());
            return false;
        }
        target = getName();
    }
    // Cleared before saving so that the mark does not reach the file, which is why a failed save
    // has to set it again.
    kyNodeSetDirtyMark(this, false);
    if (kyDbManager::saveDB(this, target, kyString(), 0x410000000000ull, 0, kyString()))
        return true;
    // Nothing was written: the change is still unsaved.
    kyNodeSetDirtyMark(this, true);
    return false;
}

bool kyNode::saveDirtyData(kyString url)
{
    return saveOwnDirtyData(url);
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyNodeFactoryRegistered = (kyObject::registerFactoryObject(new kyNode), true);
} // namespace

bool kyGraphIsLocalFileName(const kyString& name)
{
    std::string text(name.getString());
    // Looking for the prefix at position 0 strips one leading "file:", so "file:" alone becomes
    // empty and is refused below.
    if (text.rfind("file:", 0) == 0)
        text.erase(0, 5);
    // After the prefix is gone, any colon refuses the name, which covers URL schemes as well as
    // drive letters such as "C:".
    if (text.empty() || text.find(':') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = text.size();
        // Refuses ".." only as a whole path part: "a/../b" fails while "a..b" passes. Both slash
        // kinds separate parts, and the last part, which has no separator after it, is tested too.
        if (text.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}
