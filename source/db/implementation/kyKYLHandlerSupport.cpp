/*
 * Carries the rules by which kyl elements share and number their objects. On reading,
 * takeReference puts a registered object into the holder and registerId records an object under
 * its own number, so the object must be settled before registerId is called. Both work on the
 * reader's one table of references, which ownerState also searches. On writing, writeShared leaves
 * it to the writer whether an object appears in full or as a reference.
 */
#include "kyKYLHandlerSupport.h"

#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyNode.h"
#include "kySerializeAdapter.h"
#include "kyState.h"
#include "kyUserDataAttributeContainer.h"
#include "kyUserDataDictionary.h"

namespace kyKYLHandlerSupport {

unsigned long long loadFlags(kyXmlSax& sax)
{
    // Without an adapter there are no flags, so each option tested on the result counts as off.
    kySerializeAdapter* adapter = sax.getAdapter();
    return adapter ? adapter->getAdapterFlags() : 0ull;
}

// The holder changes only after the lookup has worked.
bool takeReference(kyKYLReader& reader, kyXmlSax& sax, const char* element, kyRefPointer<kyReference>& object)
{
    if (!sax.hasCurrentAttribute("ref"))
        return true;
    const unsigned int id = number(sax, "ref");
    kyReference* found = reader.getReference(id);
    if (!found) {
        reader.setError("Missing reference in %s ref='%d'", element, static_cast<int>(id));
        return false;
    }
    object = found;
    return true;
}

bool registerId(kyKYLReader& reader, kyXmlSax& sax, kyReference* object)
{
    if (!sax.hasCurrentAttribute("id"))
        return true;
    // Registering an object again under its own number is accepted; only a number that cannot be
    // registered for this object is an error.
    const unsigned int id = number(sax, "id");
    // The element that reached its object through "ref" names it again.
    if (object && reader.getReference(id) == object)
        return true;
    if (!reader.registerReference(id, object)) {
        reader.setError("Multiple id found. id=%d", static_cast<int>(id));
        return false;
    }
    return true;
}

kyState* ownerState(kyKYLReader& reader, kyXmlSax& sax)
{
    // When present, "state" decides alone: an unknown number gives null and does not fall back to
    // the current node.
    if (sax.hasCurrentAttribute("state"))
        return as<kyState>(reader.getReference(number(sax, "state")));
    kyNode* node = reader.getCurrentNode().get();
    return node ? node->getState() : nullptr;
}

void writeShared(kyXmlSax& sax, const kyReference* object,
                 std::initializer_list<std::pair<const char*, kyString>> ownerAttributes)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    if (!writer || !object)
        return;
    const kyString element(object->getTypeName());
    sax.writeElementStart(element);
    for (const auto& attribute : ownerAttributes)
        sax.writeAttribute(attribute.first, attribute.second);
    // Numbered before: "ref" and "class"; otherwise numbered now and written.
    writer->writeNodeData(element, object, false, true, false);
    sax.writeElementEnd();
}

void writeUserDataContainers(kyXmlSax& sax, const kyObject* object)
{
    kyUserDataDictionary* userData = object ? object->getUserDataDictionary() : nullptr;
    if (!userData)
        return;
    kyDictIterator<kyString, kyUserData> it(*userData);
    while (kyDictEntry<kyString, kyUserData>* entry = it.next()) {
        const kyUserData* data = entry->getItem();
        // The exact type is asked for, so entries of derived classes are skipped too, and the cast
        // below is valid.
        if (!data || !data->isExactType(kyUserDataAttributeContainer::getClassType()))
            continue;
        const auto* container = static_cast<const kyUserDataAttributeContainer*>(data);
        sax.writeDynamicType(kyDynamicTypeCustom<kyDynamicTypeContainer>(*container), entry->getKey(), "kyDyn");
    }
}

} // namespace kyKYLHandlerSupport
