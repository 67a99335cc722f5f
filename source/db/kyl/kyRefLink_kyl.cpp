/*
 * Stores a repeated use of an object as its number and class, and resolves that pair again when
 * reading. The number finds the object in the reader, and the class picks the handler that then
 * runs on it.
 */
#include "kyRefLink_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

using namespace kyKYLHandlerSupport;

kyParseResult kyRefLink_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader || !sax.hasCurrentAttribute("ref"))
        return KY_PARSE_NO_MATCH;
    const unsigned int id = number(sax, "ref");
    kyReference* found = reader->getReference(id);
    if (!found) {
        reader->setError("Missing reference in kyRefLink ref='%d'", static_cast<int>(id));
        return KY_PARSE_ERROR;
    }
    // The found object goes into object before the handler runs, so the handler works on the
    // shared instance.
    object = found;
    kyString element = sax.getCurrentAttribute("class");
    if (element.isEmpty())
        element = "kyNode";
    // A reference read as a reference would read itself again without end.
    if (element == "kyRefLink") {
        reader->setError("Missing KYL Reader class %s", element);
        return KY_PARSE_ERROR;
    }
    return reader->readNodeData(element, object);
}

void kyRefLink_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    if (!writer || !object)
        return;
    // The type name is written so that reading runs the handler of that class and not the "kyNode"
    // fallback.
    sax.writeAttribute("ref", kyKYLWriter::number(writer->getLinkNumber(object)));
    sax.writeAttribute("class", kyString(object->getTypeName()));
}
