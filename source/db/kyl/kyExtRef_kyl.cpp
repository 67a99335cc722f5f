/*
 * Reads and writes a reference to an object in another resource: the two names are handled here,
 * the rest is left to the "kyNode" part. A sax that is not a kyl reader or writer is declined, by
 * KY_PARSE_NO_MATCH when reading and by writing nothing otherwise.
 */
#include "kyExtRef_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyExtRef.h"

using namespace kyKYLHandlerSupport;

kyParseResult kyExtRef_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyExtRef* node = hold<kyExtRef>(object);
    // Only names that are present: a "kyRefLink" naming this class reads
    // the same node again without them, and must not blank them.
    if (sax.hasCurrentAttribute("resource_url"))
        node->setResourceURL(sax.getCurrentAttributeDecoded("resource_url"));
    if (sax.hasCurrentAttribute("object_id"))
        node->setObjectID(sax.getCurrentAttributeDecoded("object_id"));
    return reader->readNodeData("kyNode", object);
}

void kyExtRef_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyExtRef* node = as<kyExtRef>(object);
    if (!writer || !node)
        return;
    sax.writeAttribute("resource_url", node->getResourceURL());
    sax.writeAttribute("object_id", node->getObjectID());
    // Numbers the node before its node part is written, so that the element carries an "id" even
    // when nothing else asks for one.
    writer->enterLinkNumber(node);
    sax.writeCustomData("kyNode", node, false);
}
