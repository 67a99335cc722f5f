/*
 * Turns dynamic values into XML text and back. Writing runs an XmlAttributeReader against an
 * in-memory queue, whose bytes asString then cuts down to a string. For reading, the
 * kyXml2DynamicType overloads wrap their input in a memory adapter and hand it to
 * xmlAttributeReaderRun, whose reader captures the value through onDynamicType. fromString builds
 * a small XML document around its text first, so it takes the same parsing path as fromXML.
 */
#include "kyXmlAttributeReader.h"

#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyError.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <string>

XmlAttributeReader::XmlAttributeReader() : m_found(0) {}

XmlAttributeReader::~XmlAttributeReader() = default;

bool XmlAttributeReader::onDynamicType(const kyDynamicType& value, const kyString& name, unsigned int level)
{
    // The error set here outranks a value captured earlier: xmlAttributeReaderRun tests hasError()
    // before it looks at getValue().
    if (level != 1) {
        setError("Nested Dynamic Attributes (%s)", name);
        return false;
    }
    m_value = value;
    m_found = 1;
    return true;
}

void kyDynamicType2Xml(const kyDynamicType& value, kyDynamicArray<unsigned char>& output, unsigned char unicode,
                       unsigned char dynOnly, const kyString& elementName)
{
    kyRefPointer<kySerializeAdapterQueue> queue = new kySerializeAdapterQueue(KY_QUEUE_FIFO, 100);
    XmlAttributeReader writer;
    writer.useDynOnly(dynOnly != 0);
    writer.setPlainOutput(true);
    writer.useBase64(false);
    writer.useProgress(0);
    if (unicode) {
        writer.setEncoding("utf-16");
        writer.useUnicode(1, 0);
        // The flag is added to those the queue already has, so its other settings stay.
        queue->setAdapterFlags(queue->getAdapterFlags() | KY_ADAPTER_FLAG_WIDE_TEXT);
    }
    writer.setAdapter(queue.get());
    try {
        writer.writeDynamicType(value, kyString(), dynOnly ? elementName : kyString("kyDyn"));
    } catch (kyBasicParseException) {
        // A refused piece (a malformed element name) ends the element; what
        // was written stays.
    }
    writer.setAdapter(nullptr);
    // Reached after a caught exception too, so output then receives the part written so far.
    queue->getQueueData(output);
}

namespace {

/// Reads the value of the XML held by adapter.
kyDynamicType xmlAttributeReaderRun(kySerializeAdapter* adapter, bool wide, unsigned char* found,
                                    unsigned char dynOnly)
{
    // Takes hold of the adapter the callers create with new and pass without keeping a pointer.
    // Declared before reader, it is destroyed after it, so the adapter outlives the reader.
    kyRefPointer<kySerializeAdapter> hold = adapter;
    XmlAttributeReader reader;
    reader.useDynOnly(dynOnly != 0);
    reader.useProgress(0);
    if (wide) {
        adapter->setAdapterFlags(adapter->getAdapterFlags() | KY_ADAPTER_FLAG_WIDE_TEXT);
        reader.setEncoding("UTF-16");
    }
    reader.read(adapter);
    // Returns before found is written, so a caller that tests found must set it beforehand.
    if (reader.hasError())
        return kyDynamicTypeError(reader.getError());
    if (found)
        *found = reader.getFound();
    return reader.getValue();
}

} // namespace

kyDynamicType kyXml2DynamicType(const kyArray<unsigned char>& xml, unsigned char* found, unsigned char dynOnly)
{
    static const unsigned char empty = 0;
    // An empty array has no element 0 to take the address of; a static byte with size 0 stands in.
    const unsigned char* bytes = xml.getSize() ? &xml.get(0) : &empty;
    return xmlAttributeReaderRun(new kySerializeAdapterMemory(const_cast<unsigned char*>(bytes), xml.getSize()),
                                 false, found, dynOnly);
}

kyDynamicType kyXml2DynamicType(const char* xml, unsigned int length, unsigned char* found, unsigned char dynOnly)
{
    static const char empty = 0;
    // A null xml counts as empty text, whatever length says.
    return xmlAttributeReaderRun(new kySerializeAdapterMemory(const_cast<char*>(xml ? xml : &empty), xml ? length : 0),
                                 false, found, dynOnly);
}

kyDynamicType kyXml2DynamicType(const char16_t* xml, unsigned int length, unsigned char* found,
                                unsigned char dynOnly)
{
    // The memory adapter reads bytes: the units in little-endian order.
    std::string bytes;
    bytes.reserve(2u * length);
    for (unsigned int i = 0; xml && i < length; ++i) {
        // Low byte first: 0x20AC becomes AC 20. No byte order mark is put in front; the wide
        // argument below makes the reader use UTF-16.
        bytes += static_cast<char>(xml[i] & 0xFF);
        bytes += static_cast<char>(xml[i] >> 8);
    }
    return xmlAttributeReaderRun(new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())),
                                 true, found, dynOnly);
}

kyDynamicType kyXml2DynamicType(const wchar_t* xml, unsigned int length, unsigned char* found, unsigned char dynOnly)
{
    std::u16string units;
    units.reserve(length);
    for (unsigned int i = 0; xml && i < length; ++i) {
        const unsigned long c = static_cast<unsigned long>(xml[i]);
        // Splits a character beyond U+FFFF into two units: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00. Where wchar_t has 16 bits this branch is not taken and existing
        // surrogates pass through unchanged.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            // Values above 0x10FFFF have no UTF-16 form and become U+FFFD, the replacement
            // character.
            units += static_cast<char16_t>(c > 0xFFFF ? 0xFFFD : c);
        }
    }
    return kyXml2DynamicType(units.data(), static_cast<unsigned int>(units.size()), found, dynOnly);
}

// --- The text forms of dynamic values --------------------------------------------------

kyString kyDynamicType::asString(unsigned char strip, unsigned char dynOnly, const kyString& elementName) const
{
    kyDynamicArray<unsigned char> xml(100);
    kyDynamicType2Xml(*this, xml, 0, dynOnly, elementName);
    const unsigned int n = xml.getSize();
    // Measured on the whole element, tags included, before stripping. Up to this limit the cast to
    // unsigned short at the end loses nothing.
    if (n > 65535)
        kyExceptionThrows::kyThrowFatal("kyDynamicType::asString out of index size");
    const char* t = reinterpret_cast<const char*>(xml.getData());
    unsigned int from = 0;
    unsigned int to = n;
    if (strip) {
        // Finds the closing tag from the back and the opening tag's end from the front, so markup
        // inside the payload stays: <kyDyn type="int">5</kyDyn> gives 5. An element with a single
        // tag, such as <kyDyn/>, has its last "<" at index 0 and gives an empty string.
        unsigned int last = n;
        while (last > 0 && t[last - 1] != '<')
            --last;
        // The text before the last "<", then what follows its first ">".
        to = last ? last - 1 : 0;
        unsigned int first = 0;
        while (first < to && t[first] != '>')
            ++first;
        from = first < to ? first + 1 : to;
    }
    // Blanks at both ends go whether or not strip is set.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (from < to && blank(t[from]))
        ++from;
    while (to > from && blank(t[to - 1]))
        --to;
    return kyString(t + from, static_cast<unsigned short>(to - from));
}

kyString kyDynamicTypeContainer::asString(unsigned char strip, unsigned char dynOnly,
                                          const kyString& elementName) const
{
    return kyDynamicTypeCustom<kyDynamicTypeContainer>(*this).asString(strip, dynOnly, elementName);
}

namespace {

/// Whether text is an XML name of the ASCII letters, digits and "_-.:" (the
/// names of value types).
bool xmlAttributeReaderIsTypeName(const kyString& text)
{
    const char* t = text.getString();
    const unsigned int n = text.length();
    if (n == 0)
        return false;
    for (unsigned int i = 0; i < n; ++i) {
        // Unsigned, as a plain char may be negative and would then fail the 0x80 test.
        const unsigned char c = static_cast<unsigned char>(t[i]);
        // Bytes from 0x80 up count as letters, so UTF-8 names beyond ASCII pass as well.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        // Digits, "-" and "." may not come first: "a1" passes, "1a" does not.
        if (!letter && !(i > 0 && other))
            return false;
    }
    return true;
}

} // namespace

kyDynamicType kyDynamicType::fromString(const kyString& tag, const kyString& text, unsigned char* found,
                                        unsigned char dynOnly)
{
    // The tag goes into the type attribute unescaped, so this check must come first: a quote or
    // "<" in it would end the attribute or break the markup. An empty tag is refused too.
    if (!xmlAttributeReaderIsTypeName(tag))
        return kyDynamicTypeError(kyString::formatString("Malformed kyDynamicType type '%s'", tag));
    std::string xml = "<kyDyn type=\"";
    xml.append(tag.getString(), tag.length());
    xml += "\">";
    const char* t = text.getString();
    for (unsigned int i = 0; i < text.length(); ++i) {
        switch (t[i]) {
        case '<': xml += "&lt;"; break;
        case '>': xml += "&gt;"; break;
        case '&': xml += "&amp;"; break;
        // An XML parser turns a literal carriage return into a line feed; the character reference
        // keeps it.
        case '\r': xml += "&#13;"; break;
        default: xml += t[i]; break;
        }
    }
    xml += "</kyDyn>";
    return kyXml2DynamicType(xml.data(), static_cast<unsigned int>(xml.size()), found, dynOnly);
}

kyDynamicType kyDynamicType::fromXML(const kyString& xml, unsigned char* found, unsigned char dynOnly)
{
    return kyXml2DynamicType(xml.getString(), xml.length(), found, dynOnly);
}
