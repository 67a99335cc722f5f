/*
 * Reads a chain element: the node comes from "ref" or "url", goes into the holder and then
 * receives the element's node attributes; writing does nothing.
 */
#include "chain_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"

#include "kyNode.h"

using namespace kyKYLHandlerSupport;

kyParseResult chain_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    if (sax.hasCurrentAttribute("ref")) {
        const unsigned int id = number(sax, "ref");
        kyReference* found = reader->getReference(id);
        if (!found) {
            reader->setError("Missing reference in chain ref='%d'", static_cast<int>(id));
            return KY_PARSE_ERROR;
        }
        object = found;
    }
    // Null when the referenced object is not a node, which is treated like having none.
    kyRefPointer<kyNode> node = as<kyNode>(object.get());
    if (sax.hasCurrentAttribute("url")) {
        const kyString url = reader->resolveLinkedURL(sax.getCurrentAttributeDecoded("url"));
        // Replaces the node from "ref" when both attributes are present.
        node = reader->loadLinkedDocument(url, "Chain");
    }
    // Without a node the node part puts an empty one in its place.
    object = node.get();
    return reader->readNodeData("kyNode", object);
}

void chain_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
}
