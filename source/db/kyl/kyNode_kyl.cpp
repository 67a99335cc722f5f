/*
 * Carries what all scene nodes have in common between memory and XML. Reading first hooks the node
 * into the reader's state (parent group, current node and object, top node, id table) and then
 * applies the attributes that are present. Writing puts the attributes first and the child
 * elements for state and user data last, since a start tag takes no attributes once a child has
 * begun. A link number has to be entered before the write, or the element gets no "id".
 */
#include "kyNode_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyGroup.h"
#include "kyNode.h"
#include "kyState.h"

#include <unordered_set>
#include <vector>

using namespace kyKYLHandlerSupport;

namespace {

/// Whether node is group or one of group's ancestors: adding it below group
/// would make the scene contain itself.
bool kylNodeIsAncestor(const kyNode* node, kyGroup* group)
{
    // Walks upwards with its own stack, starting at group itself. A group may have several
    // parents, so the seen set keeps shared ancestors from being walked twice: if both parents of
    // group lie under one root, the root is pushed once.
    std::vector<kyGroup*> open{group};
    std::unordered_set<const kyGroup*> seen{group};
    while (!open.empty()) {
        kyGroup* walk = open.back();
        open.pop_back();
        if (walk == node)
            return true;
        kyListIterator<kyGroup> parents(walk->getParentGroupList());
        while (kyGroup* parent = parents.iterate())
            if (seen.insert(parent).second)
                open.push_back(parent);
    }
    return false;
}

} // namespace

kyParseResult kyNode_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyNode* node = hold<kyNode>(object);
    if (kyGroup* group = reader->getCurrentGroup().get()) {
        // Only the group itself or a group with children (one read before,
        // met again through a reference) can be an ancestor.
        const bool parentOfSome = node->isGroupNode() && static_cast<kyGroup*>(node)->getNumberOfNodes() > 0;
        // The test runs before addNode and before the node becomes current, so a refused node
        // changes neither the scene nor the reader's current node.
        if ((node == group || parentOfSome) && kylNodeIsAncestor(node, group)) {
            reader->setError("Node '%s' can not be its own child", node->getName());
            return KY_PARSE_ERROR;
        }
        group->addNode(node, -1);
    }
    // This is set before the contents are read because elements inside, such as a material without
    // "state", apply to the current node.
    reader->setCurrentNode(node);
    reader->setCurrentObject(node);
    if (!reader->getTopNode().valid())
        reader->setTopNode(node);
    if (sax.hasCurrentAttribute("id")) {
        const unsigned int id = number(sax, "id");
        if (!reader->registerReference(id, node)) {
            reader->setError("Multiple id found. id=%d", static_cast<int>(id));
            return KY_PARSE_ERROR;
        }
    }
    if (sax.hasCurrentAttribute("name"))
        node->setName(sax.getCurrentAttributeDecoded("name"));
    if (sax.hasCurrentAttribute("cullmask"))
        node->setCullMask(number(sax, "cullmask"));
    if (sax.hasCurrentAttribute("intersectmask"))
        node->setIntersectMask(number(sax, "intersectmask"));
    if (sax.hasCurrentAttribute("local_include"))
        node->setForceLocalIncludeBoundary(yesNo(sax, "local_include"));
    if (sax.hasCurrentAttribute("child_include"))
        node->setForceChildRecursiveIncludeBoundary(yesNo(sax, "child_include"));
    if (sax.hasCurrentAttribute("recursive_include"))
        node->setForceRecursiveIncludeBoundary(yesNo(sax, "recursive_include"));
    if (sax.hasCurrentAttribute("node_id"))
        node->registerNodeID(number(sax, "node_id"));
    if (sax.hasCurrentAttribute("state_id"))
        node->setStateID(number(sax, "state_id"));
    return KY_PARSE_NO_MATCH;
}

void kyNode_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyNode* node = as<kyNode>(object);
    if (!writer || !node)
        return;
    if (const unsigned int id = writer->getLinkNumber(node))
        sax.writeAttribute("id", kyKYLWriter::number(id));
    if (!node->getName().isEmpty())
        sax.writeAttribute("name", node->getName());
    if (node->getCullMask() != 0)
        sax.writeAttribute("cullmask", kyKYLWriter::number(static_cast<int>(node->getCullMask())));
    // The default of all bits set is left out, which relies on a new node starting with it, as the
    // reader skips missing attributes. Other masks pass through int: 0xFFFFFFFE is written as -2,
    // 15 as 15.
    if (node->getIntersectMask() != 0xFFFFFFFFu)
        sax.writeAttribute("intersectmask", kyKYLWriter::number(static_cast<int>(node->getIntersectMask())));
    if (node->getForceLocalIncludeBoundary())
        sax.writeAttribute("local_include", "yes");
    if (node->getForceChildRecursiveIncludeBoundary())
        sax.writeAttribute("child_include", "yes");
    if (node->getForceRecursiveIncludeBoundary())
        sax.writeAttribute("recursive_include", "yes");
    unsigned int id = 0;
    if (node->getNodeID(id))
        sax.writeAttribute("node_id", kyKYLWriter::number(id));
    // A state id takes the place of the state: with one, only the number is written. Otherwise the
    // state becomes a child element and gets a link number, so a second node sharing it writes
    // just a reference.
    if (node->getStateID(id)) {
        sax.writeAttribute("state_id", kyKYLWriter::number(id));
    } else if (const kyState* state = node->getState()) {
        writer->writeNodeData(kyString(state->getTypeName()), state, true, false, false);
    }
    writeUserDataContainers(sax, node);
}
