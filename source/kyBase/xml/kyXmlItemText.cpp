// The text forms of the document tree: the one-line asString and the debug
// dump (one debug message per line). Neither is XML: nothing is escaped.

#include "kyXmlItem.h"

#include "implementation/kyXmlBindingText.h"
#include "kyBasicParser.h"
#include "kyMessage.h"
#include "kySerializeAdapterString.h"
#include "kyXmlSax.h"

namespace {

/// The contents of a value's "kyDyn" element named "data", without the
/// enclosing tags, white space stripped at both ends.
kyString xmlItemTextDynamicContents(const kyDynamicType& value)
{
    // The reference pointer holds the adapter for the whole function, so it is let go on each way
    // out, including an exception the catch below does not name.
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    kyXmlSax writer;
    writer.setAdapter(adapter.get());
    try {
        // The writer checks each piece as it goes and throws on a refusal, after flushing what it
        // had. The text taken from the adapter may therefore be a shortened form of the value, and
        // the caller gets no sign of it.
        writer.writeDynamicType(value, "data", "kyDyn");
    } catch (kyBasicParseException) {
        // A refused piece leaves what was written before it.
    }
    writer.setAdapter(nullptr);
    const kyString text = *adapter;
    // The writer indents by default, so nested elements can bring line feeds and TABs next to the
    // enclosing tags; the strip removes them once those tags are gone.
    return kyXmlBindingText::elementContents(text).stripWhiteSpace();
}

// The defaults let a caller pass one to three arguments after the format. Counts are cast to long
// by the callers because their formats say %ld.
void xmlItemTextLine(const char* format, const kyArgument& a1 = kyArgument(), const kyArgument& a2 = kyArgument(),
                     const kyArgument& a3 = kyArgument())
{
    kyMessage::message(KY_MESSAGE_DEBUG, format, a1, a2, a3);
}

} // namespace

// --- asString ----------------------------------------------------------------------

void kyXmlItem::joinContent(kyString& result, unsigned int flags, const char* emptyLabel, const char* fullLabel,
                            const kyString& content)
{
    // The result is both input and output: emptyLabel takes the content alone, fullLabel takes the
    // text so far and then the content. With "a" so far and content "b", the character data labels
    // give "a CharData:b", and no labels give "a b". Empty content is still joined, which leaves
    // "a " in the unlabelled form.
    if (flags & KY_XML_STRING_LABELS) {
        result = result.isEmpty() ? kyString::formatString(emptyLabel, content)
                                  : kyString::formatString(fullLabel, result, content);
    } else {
        result = result.isEmpty() ? content : kyString::formatString("%s %s", result, content);
    }
}

// Builds type, name and children in that order. The overrides call this first and append their own
// part, so an item's content comes after the text of its children. The flags go down unchanged,
// which makes one choice of parts hold for the whole subtree.
kyString kyXmlItem::asString(unsigned int flags)
{
    kyString result;
    if (flags & KY_XML_STRING_TYPE)
        result = kyString(getTypeName());
    // Type "T" and name "n" give "T:n"; with an empty name the colon stays, as "T:".
    if (flags & KY_XML_STRING_NAME)
        result = result.isEmpty() ? itemName() : kyString::formatString("%s:%s", result, itemName());
    if ((flags & KY_XML_STRING_CHILDREN) && childEntries()) {
        for (ChildNode* node = m_children.getFirstNode(); node; node = node->m_next) {
            if (!node->m_item)
                continue;
            const kyString child = node->m_item->asString(flags);
            // A child with nothing to show under these flags is dropped here, before it could add
            // a stray blank or an empty pair of braces.
            if (child.isEmpty())
                continue;
            // Braces keep the nesting visible: "a" holding "b", which holds "c", gives "a {b
            // {c}}", where the plain form gives "a b c".
            if (flags & KY_XML_STRING_BRACES)
                result = result.isEmpty() ? kyString::formatString("{%s}", child)
                                          : kyString::formatString("%s {%s}", result, child);
            else
                result = result.isEmpty() ? child : kyString::formatString("%s %s", result, child);
        }
    }
    return result;
}

kyString kyXmlElement::asString(unsigned int flags)
{
    kyString result = kyXmlItem::asString(flags);
    // Attributes follow the children, unquoted: "a" with child "b" and attribute x of value 1
    // gives "a {b} x=1".
    if (flags & KY_XML_STRING_ATTRIBUTES) {
        for (kyRefList<kyXmlAttribute>::Node* node = getAttributeList().getFirstNode(); node; node = node->m_next) {
            if (!node->m_item)
                continue;
            result = result.isEmpty()
                         ? kyString::formatString("%s=%s", node->m_item->getName(), node->m_item->getValue())
                         : kyString::formatString("%s %s=%s", result, node->m_item->getName(), node->m_item->getValue());
        }
    }
    return result;
}

kyString kyXmlCharData::asString(unsigned int flags)
{
    kyString result = kyXmlItem::asString(flags);
    if (flags & KY_XML_STRING_CHAR_DATA)
        joinContent(result, flags, "CharData:%s", "%s CharData:%s", m_text);
    return result;
}

kyString kyXmlCDATA::asString(unsigned int flags)
{
    kyString result = kyXmlItem::asString(flags);
    if (flags & KY_XML_STRING_CDATA)
        joinContent(result, flags, "CDATA:%s", "%s CDATA:%s", m_text);
    return result;
}

kyString kyXmlEntityReference::asString(unsigned int flags)
{
    kyString result = kyXmlItem::asString(flags);
    // Adds the bare entity name, without "&" and ";".
    if (flags & KY_XML_STRING_ENTITY_REFERENCE)
        joinContent(result, flags, "Name:%s", "%s Name:%s", m_entity);
    return result;
}

kyString kyXmlComment::asString(unsigned int flags)
{
    kyString result = kyXmlItem::asString(flags);
    if (flags & KY_XML_STRING_COMMENT)
        joinContent(result, flags, "Comment:%s", "%s Comment:%s", m_text);
    return result;
}

kyString kyXmlPI::asString(unsigned int flags)
{
    kyString result = kyXmlItem::asString(flags);
    // Two values have to be placed, so joinContent, which takes one, does not fit. The blank after
    // the target is written for empty data too.
    if (flags & KY_XML_STRING_PI) {
        if (flags & KY_XML_STRING_LABELS)
            result = result.isEmpty() ? kyString::formatString("Target:%s Data:%s", m_target, m_data)
                                      : kyString::formatString("%s Target:%s Data:%s", result, m_target, m_data);
        else
            result = result.isEmpty() ? kyString::formatString("%s %s", m_target, m_data)
                                      : kyString::formatString("%s %s %s", result, m_target, m_data);
    }
    return result;
}

kyString kyXmlDynamicType::asString(unsigned int flags)
{
    kyString result = kyXmlItem::asString(flags);
    // The value is serialised anew on each call, but only when its flag is set.
    if (flags & KY_XML_STRING_DYNAMIC_TYPE)
        joinContent(result, flags, "Dyn:%s", "%s Dyn:%s", xmlItemTextDynamicContents(m_value));
    return result;
}

kyString kyXmlObject::asString(unsigned int flags)
{
    kyString result = kyXmlItem::asString(flags);
    // A null object adds nothing here, while debugOutput prints NULL for it.
    if ((flags & KY_XML_STRING_OBJECT) && m_object.valid())
        joinContent(result, flags, "kyObject:%s", "%s kyObject:%s", kyString(m_object->getTypeName()));
    return result;
}

kyString kyXmlCustomData::asString(unsigned int flags)
{
    // An element, but its attributes are not part of its text.
    kyString result = kyXmlItem::asString(flags);
    if ((flags & KY_XML_STRING_CUSTOM_DATA) && m_data.valid())
        joinContent(result, flags, "Custom:%s", "%s Custom:%s", kyString(m_data->getTypeName()));
    return result;
}

// --- Debug dump --------------------------------------------------------------------

void kyXmlItem::debugOutput(kyString prefix, kyString, kyDebugFlags)
{
    // The headline uses the prefix alone, so it hangs from the parent's column; the indent is for
    // the detail lines that overrides print below it.
    xmlItemTextLine("%s(%s):%s", prefix + "+-", kyString(getTypeName()), itemName());
}

// Prints what lies below the item, not the item itself: the caller runs debugOutput first with the
// same arguments, as the loop here does for each child.
void kyXmlItem::debugOutputTraverse(kyString prefix, kyString indent, kyDebugFlags flags)
{
    const kyString p = prefix + indent;
    const unsigned int count = childEntries();
    if (count)
        xmlItemTextLine("%sChildren count:%ld", p, static_cast<long>(count));
    // Bit 0x01 allows the descent; without it the count above is all that is told of the children.
    if (!(flags & 0x01))
        return;
    for (ChildNode* node = m_children.getFirstNode(); node; node = node->m_next) {
        if (!node->m_item)
            continue;
        xmlItemTextLine("%s", p + "| ");
        // A node with a successor passes on "| " to carry the line down to its sibling, the last
        // one passes blanks. From an empty prefix and indent, a first child of several prints "+-"
        // and its own children print "| +-".
        const kyString childIndent(node->m_next ? "| " : "  ");
        node->m_item->debugOutput(p, childIndent, flags);
        node->m_item->debugOutputTraverse(p, childIndent, flags);
    }
}

void kyXmlElement::debugAttributes(const kyString& p, kyDebugFlags flags)
{
    const unsigned int count = getAttributeList().getSize();
    if (!count)
        return;
    xmlItemTextLine("%sAttribute count:%ld", p, static_cast<long>(count));
    // The count is printed whatever the flags; bit 0x02 adds the names and values.
    if (!(flags & 0x02))
        return;
    for (kyRefList<kyXmlAttribute>::Node* node = getAttributeList().getFirstNode(); node; node = node->m_next)
        if (node->m_item)
            xmlItemTextLine("%s['%s'='%s']", p, node->m_item->getName(), node->m_item->getValue());
}

void kyXmlElement::debugOutput(kyString prefix, kyString indent, kyDebugFlags flags)
{
    kyXmlItem::debugOutput(prefix, indent, flags);
    // Details go one indent deeper than the headline: prefix "| " with indent "| " puts them
    // behind "| | ".
    debugAttributes(prefix + indent, flags);
}

void kyXmlCustomData::debugOutput(kyString prefix, kyString indent, kyDebugFlags flags)
{
    // Goes through the element's version, so attributes do appear in the dump although asString
    // leaves them out.
    kyXmlElement::debugOutput(prefix, indent, flags);
    if (m_data.valid())
        xmlItemTextLine("%sCustom Data: %s", prefix + indent, kyString(m_data->getTypeName()));
    else
        xmlItemTextLine("%sCustom Data: NULL", prefix + indent);
}

void kyXmlCharData::debugOutput(kyString prefix, kyString indent, kyDebugFlags flags)
{
    kyXmlItem::debugOutput(prefix, indent, flags);
    const kyString p = prefix + indent;
    // The size is the length of the stored string in bytes, so a character of several UTF-8 bytes
    // counts more than once.
    xmlItemTextLine("%sCharData size:%ld", p, static_cast<long>(m_text.length()));
    // Bit 0x04 adds the text itself. The brackets show where it starts and ends, which helps with
    // white space and line feeds.
    if (flags & 0x04)
        xmlItemTextLine("%s[%s]", p, m_text);
}

void kyXmlCDATA::debugOutput(kyString prefix, kyString indent, kyDebugFlags flags)
{
    kyXmlItem::debugOutput(prefix, indent, flags);
    const kyString p = prefix + indent;
    xmlItemTextLine("%sCDATA size:%ld", p, static_cast<long>(m_text.length()));
    // CDATA has its own bit, 0x08, so its text can be shown without that of plain character data.
    if (flags & 0x08)
        xmlItemTextLine("%s[%s]", p, m_text);
}

void kyXmlComment::debugOutput(kyString prefix, kyString indent, kyDebugFlags flags)
{
    kyXmlItem::debugOutput(prefix, indent, flags);
    // The comment text is printed in full whatever the flags.
    xmlItemTextLine("%s<!-- %s -->", prefix + indent, m_text);
}

void kyXmlPI::debugOutput(kyString prefix, kyString indent, kyDebugFlags flags)
{
    kyXmlItem::debugOutput(prefix, indent, flags);
    const kyString p = prefix + indent;
    xmlItemTextLine("%sTarget   :%s", p, m_target);
    xmlItemTextLine("%sData size:%ld", p, static_cast<long>(m_data.length()));
    // Bit 0x10 governs the data only; the target and the size are printed regardless.
    if (flags & 0x10)
        xmlItemTextLine("%s[%s]", p, m_data);
}

void kyXmlEntityReference::debugOutput(kyString prefix, kyString indent, kyDebugFlags flags)
{
    kyXmlItem::debugOutput(prefix, indent, flags);
    xmlItemTextLine("%sName:%s", prefix + indent, m_entity);
}

void kyXmlDynamicType::debugOutput(kyString prefix, kyString indent, kyDebugFlags flags)
{
    kyXmlItem::debugOutput(prefix, indent, flags);
    // Names the type of the value only; unlike asString it does not serialise the contents.
    xmlItemTextLine("%skyDynamicType:%s", prefix + indent, m_value.getDynamicType());
}

void kyXmlObject::debugOutput(kyString prefix, kyString indent, kyDebugFlags flags)
{
    kyXmlItem::debugOutput(prefix, indent, flags);
    // NULL is spelled out so that an item without an object can be told from one whose type is
    // shown.
    if (m_object.valid())
        xmlItemTextLine("%skyObject:%s", prefix + indent, kyString(m_object->getTypeName()));
    else
        xmlItemTextLine("%skyObject:NULL", prefix + indent);
}
