// Uses the installed SDK's graph bridge as a host would, through the flat
// exports of both bridges only: builds a group of two nodes, walks it with
// a node iterator and releases every handle through Reference_unref.
#include "kyBridgeGroup.h"
#include "kyBridgeNode.h"
#include "kyBridgeReference.h"

#include <cstdio>
#include <string>

/// The ASCII text of a bridge result.
static std::string ascii(kyBridgeText text)
{
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

int main()
{
    kyBridgeHandle group = Group_create(u"root");
    Reference_ref(group);
    Group_addNode(group, Node_create(u"second"), -1);
    Group_addNode(group, Node_create(u"first"), 0);
    kyBridgeHandle walk = NodeIterator_create(group);
    Reference_ref(walk);
    std::string names;
    while (NodeIterator_iterate(walk))
        names += (names.empty() ? "" : ", ") + ascii(Node_getName(NodeIterator_current(walk)));
    std::printf("kySDK graph bridge %s: %s holds %s\n", KY_GRAPH_BRIDGE_VERSION_TEXT, ascii(Node_getName(group)).c_str(),
                names.c_str());
    Reference_unref(walk);
    Reference_unref(group);
    return 0;
}
