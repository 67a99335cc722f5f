// The built-in XML binding of dynamic values: the contents of a dynamic-type
// element for every kind of value (texts of the text kinds, nested elements
// of arrays and containers, the serial form as Base64 or hexadecimal text for
// the others), and the array and container readers that take the input over
// for the nested elements.
#include "kyXmlSax.h"

#include "implementation/kyXmlBindingText.h"
#include "kyDynamicTypeArray.h"
#include "kyDynamicTypeContainer.h"
#include "kyDynamicTypeCustom.h"
#include "kyGUID.h"
#include "kySerializeAdapterEncoder.h"
#include "kySerializeAdapterMemory.h"
#include "kyStringParser.h"
#include "kyXmlDynamicTypeInterface.h"

#include <string>
#include <vector>

// Translates between dynamic values and the contents of an XML element. Writing branches on the
// value's type tag and reading on the type name, and both end in the opaque form for whatever has
// no branch of its own. Arrays and containers recurse: a nested reader takes over the input of the
// outer one, collects the values through its callbacks and hands the input back at the place it
// reached. The nesting count, the encoding flags and the remaining element depth travel from
// reader to reader, so a limit set on the outermost one holds for the values inside.
class kyXmlDynamicTypeInterface_builtin : public kyXmlDynamicTypeInterface
{
public:
    kyParseResult read(kyXmlSax& reader, const kyString& typeName, kyDynamicType& value) override;
    void write(kyXmlSax& writer, const kyDynamicType& value) override;
    int reserved() override { return 0; }

private:
    kyParseResult readText(kyXmlSax& reader, const kyString& typeName, kyDynamicType& value);
    kyParseResult readArray(kyXmlSax& reader, kyDynamicType& value);
    kyParseResult readContainer(kyXmlSax& reader, kyDynamicType& value);
    kyParseResult readOpaque(kyXmlSax& reader, const kyString& typeName, kyDynamicType& value);
    /// Runs the nested reader over the contents of the current element of
    /// reader: elements, comments and white space. false when a nested read
    /// failed or a callback refused.
    bool readNested(kyXmlSax& reader, kyXmlSax& nested);
    void writeOpaque(kyXmlSax& writer, const kyDynamicType& value);
};

// Hands out a new object without taking a reference to it, so the caller has to put it under a
// reference of its own.
kyXmlDynamicTypeInterface* kyXmlNewBuiltinDynamicTypeBinding()
{
    return new kyXmlDynamicTypeInterface_builtin;
}

namespace {

/// Counts of items ("size", "index") beyond this must be backed by as many
/// bytes of input still to read, so that no text makes the reader allocate
/// what the document can not hold.
constexpr unsigned long long DYNAMIC_ARRAY_FREE_COUNT = 65536;

/// A count read from an attribute ("size", or an "index" plus one): false for
/// a negative number, a text that is no number, or more than the input of
/// reader could still hold.
bool dynamicArrayCount(kyXmlSax& reader, const kyString& text, bool isIndex, unsigned int& count)
{
    const kyString trimmed = text.stripWhiteSpace();
    const char* t = trimmed.getString();
    // A leading digit is required before num() is asked, so "-1", "+1" and "abc" are refused here
    // rather than turned into some number.
    if (trimmed.isEmpty() || !(t[0] >= '0' && t[0] <= '9'))
        return false;
    const long long value = trimmed.num();
    if (value < 0)
        return false;
    // An index needs one slot more than its value: index 4 asks for 5 slots. The sum is made in
    // unsigned long long, so even the largest signed value plus one does not overflow.
    const unsigned long long wanted = static_cast<unsigned long long>(value) + (isIndex ? 1 : 0);
    kySerializeAdapter* adapter = reader.getAdapter();
    const unsigned long long input = adapter ? adapter->length() : 0;
    // Counts up to 65536 pass without looking at the input. A size of 70000 passes only when the
    // adapter reports a length of at least 70000, and without an adapter it is refused because
    // input is then 0.
    if (wanted > DYNAMIC_ARRAY_FREE_COUNT && wanted > input)
        return false;
    count = static_cast<unsigned int>(wanted);
    return true;
}

/// The nested reader of an array element's contents.
class DynamicArrayParser : public kyXmlSax
{
public:
    explicit DynamicArrayParser(kyXmlSax& outer) : m_outer(outer) {}

    std::vector<kyDynamicType> items;

    // Puts the value at the position its "index" attribute names, or one past the present end when
    // there is no such attribute. An index that was used before overwrites the earlier value.
    bool onDynamicType(const kyDynamicType& value, const kyString&, unsigned int) override
    {
        unsigned int position = static_cast<unsigned int>(items.size());
        const kyString index = getCurrentAttribute("index");
        if (!index.isEmpty()) {
            unsigned int count;
            if (!dynamicArrayCount(*this, index, true, count)) {
                setError("kyDynamicTypeArray 'index' '%s' is out of range", index);
                return false;
            }
            // The count of an index is at least 1, so the subtraction can not wrap below zero.
            position = count - 1;
        }
        // The vector grows to reach the position: with 2 items and index 5 it becomes 6 long, and
        // slots 2 to 4 hold default values until an item names them.
        if (position >= items.size())
            items.resize(position + 1);
        items[position] = value;
        return true;
    }
    bool onCharData(const kyString& text, unsigned int level) override
    {
        // Text is accepted at level 1 of this nested reader only. Returning false after the error
        // text makes the nested read fail, which readArray then reports to its caller.
        if (level != 1) {
            setError("kyDynamicTypeArray can't read recursive xml entities");
            return false;
        }
        // Text of an element that was not read as a dynamic value becomes a string item at the end
        // of the array. White space alone adds nothing, so indentation in the document creates no
        // items.
        const kyString stripped = text.stripWhiteSpace();
        if (!stripped.isEmpty())
            items.emplace_back(stripped);
        return true;
    }
    // Function texts inside the array are resolved by the outer reader, whose class may override
    // onFunction. With several levels of nesting the call climbs from reader to reader until it
    // reaches the outermost one.
    kyString onFunction(const kyString& text, unsigned int level) override { return m_outer.onFunction(text, level); }

private:
    kyXmlSax& m_outer;
};

/// The nested reader of a container element's contents.
class DynamicContainerParser : public kyXmlSax
{
public:
    explicit DynamicContainerParser(kyXmlSax& outer) : m_outer(outer) {}

    kyDynamicTypeContainer container;

    bool onDynamicType(const kyDynamicType& value, const kyString& name, unsigned int) override
    {
        // A container finds its members by name, so a value without one has no place to go and
        // ends the read.
        if (name.isEmpty()) {
            setError("Missing 'name' attribute in container");
            return false;
        }
        container.setAttribute(name, value);
        return true;
    }
    bool onCharData(const kyString& text, unsigned int level) override
    {
        if (level != 1) {
            setError("kyDynamicTypeContainer can't read recursive xml entities");
            return false;
        }
        // The name comes from the attributes of the element around the text. It is tested before
        // the text is, so an element without a name is an error even when its text is only white
        // space.
        const kyString name = getCurrentAttributeDecoded("name");
        if (name.isEmpty()) {
            setError("Missing 'name' attribute in container");
            return false;
        }
        // A named element holding only white space leaves no member behind; other text becomes a
        // string member, trimmed at both ends.
        const kyString stripped = text.stripWhiteSpace();
        if (!stripped.isEmpty())
            container.setAttribute(name, kyDynamicType(stripped));
        return true;
    }
    kyString onFunction(const kyString& text, unsigned int level) override { return m_outer.onFunction(text, level); }

private:
    kyXmlSax& m_outer;
};

/// Whether value's type is one of the reserved ones.
bool dynamicTypeIs(const kyDynamicType& value, const kyDynReservedText& tag)
{
    return value.is(tag);
}

/// The vector forms.
const char* const kDynamicVectorForms[3] = {
    "%w{%w%n%w,%w%n%w}",
    "%w{%w%n%w,%w%n%w,%w%n%w}",
    "%w{%w%n%w,%w%n%w,%w%n%w,%w%n%w}",
};

} // namespace

// --- Writing -------------------------------------------------------------------------

void kyXmlDynamicTypeInterface_builtin::write(kyXmlSax& writer, const kyDynamicType& value)
{
    // The branches down to the vectors write plain text only, with no attributes and no nested
    // elements. String and error texts go through writeValueText, the other kinds through
    // writeCharData.
    if (dynamicTypeIs(value, kyDynTagStr)) {
        writer.writeValueText(value.getString());
    } else if (dynamicTypeIs(value, kyDynTagError)) {
        writer.writeValueText(kyDynamicTypeError(value).getError());
    } else if (dynamicTypeIs(value, kyDynTagNum)) {
        writer.writeCharData(kyXmlBindingText::numberText(value.getNumber(), "%g"));
    } else if (dynamicTypeIs(value, kyDynTagLLNum)) {
        writer.writeCharData(kyString(kyDynamicTypeInt64(value).getInt64(), 10, 0));
    } else if (dynamicTypeIs(value, kyDynTagVoid)) {
        writer.writeCharData("void");
    } else if (dynamicTypeIs(value, kyDynTagGuid)) {
        writer.writeCharData(value.getGUID().asString());
    } else if (dynamicTypeIs(value, kyDynTagVec2) || dynamicTypeIs(value, kyDynTagVec3) ||
               dynamicTypeIs(value, kyDynTagVec4)) {
        // Only the first count components are filled, and the loop below reads no further, so the
        // rest may stay uninitialised.
        float components[4];
        unsigned int count;
        if (dynamicTypeIs(value, kyDynTagVec2)) {
            const kyVec2_<float> v = value.getVec2();
            components[0] = v.x;
            components[1] = v.y;
            count = 2;
        } else if (dynamicTypeIs(value, kyDynTagVec3)) {
            const kyVec3_<float> v = value.getVec3();
            components[0] = v.x;
            components[1] = v.y;
            components[2] = v.z;
            count = 3;
        } else {
            const kyVec4_<float> v = value.getVec4();
            components[0] = v.x;
            components[1] = v.y;
            components[2] = v.z;
            components[3] = v.w;
            count = 4;
        }
        // Builds the braced list that readText matches against kDynamicVectorForms: a vec3 of 1,
        // 2.5 and 0 becomes "{1,2.5,0}". A change of the brackets or the separator has to be made
        // in both places.
        kyString text("{");
        for (unsigned int i = 0; i < count; ++i) {
            if (i)
                text += ",";
            text += kyXmlBindingText::numberText(components[i], "%g");
        }
        text += "}";
        writer.writeCharData(text);
    } else if (dynamicTypeIs(value, kyDynTagArray)) {
        const kyArray<kyDynamicType> items = kyDynamicTypeArray(value).getArray();
        const unsigned int count = items.getSize();
        // The size must be written before beginElementContents, while the start tag still takes
        // attributes. On reading it lets readArray create the slots in advance.
        writer.writeAttribute("size", kyString(static_cast<double>(count), "%f"));
        writer.beginElementContents();
        const kyString itemName = writer.useDynOnly() ? "item" : "kyDyn";
        for (unsigned int i = 0; i < count; ++i) {
            const kyDynamicType& item = items.get(i);
            const kyString typeName = item.getDynamicType();
            writer.writeElementStart(itemName);
            writer.writeAttribute("type", typeName);
            writer.writeAttribute("index", kyString(static_cast<double>(i), "%f"));
            // The binding is looked up for each item's own type, so arrays within arrays recurse
            // and types with a registered binding use theirs. An item without a binding still gets
            // its element with type and index, which keeps its position in the array.
            if (kyXmlDynamicTypeInterface* binding = kyXmlSax::getDynamicTypeInterface(typeName))
                binding->write(writer, item);
            writer.writeElementEnd();
        }
    } else if (dynamicTypeIs(value, kyDynTagCont)) {
        writer.beginElementContents();
        // The local copy keeps the container alive for as long as the iterator walks over it.
        const kyDynamicTypeContainer container = kyDynamicTypeCustom<kyDynamicTypeContainer>(value).getCustomData();
        kyDynamicTypeContainerIterator walk(container, kyString());
        kyString name;
        while (const kyDynamicType* member = walk(&name)) {
            // In the dynamic-only form the member's name takes the place where "kyDyn" stands
            // otherwise, and no separate name is passed. In the normal form the element is "kyDyn"
            // and the name goes along as an argument of its own.
            if (writer.useDynOnly())
                writer.writeDynamicType(*member, kyString(), name);
            else
                writer.writeDynamicType(*member, name, "kyDyn");
        }
    } else {
        writeOpaque(writer, value);
    }
}

// Writes the value's own serial form through an encoder that sits in front of the writer's
// adapter, so the bytes reach the document as text.
void kyXmlDynamicTypeInterface_builtin::writeOpaque(kyXmlSax& writer, const kyDynamicType& value)
{
    kySerializeAdapter* adapter = writer.getAdapter();
    const bool base64 = writer.useBase64();
    writer.writeAttribute("encoding", base64 ? "b64" : "hex");
    writer.beginElementContents();
    // Without an adapter there is nothing to encode into, and the element keeps its encoding
    // attribute with empty contents.
    if (!adapter)
        return;
    // The extra reference covers the life of the encoder: should the encoder take and drop a
    // reference to an adapter that nobody else counts, the count does not fall to zero and delete
    // the caller's adapter. It is given back without deletion, after the inner block has destroyed
    // the encoder.
    adapter->ref();
    {
        kyRefPointer<kySerializeAdapter> encoder;
        if (base64)
            encoder = new kySerializeAdapterBase64Encoder(adapter);
        else
            encoder = new kySerializeAdapterBCDEncoder(adapter);
        const_cast<kyDynamicType&>(value).write(encoder.get());
        // Base64 turns groups of 3 bytes into 4 characters, so a last incomplete group may still
        // wait in the encoder. It has to be flushed before the encoder goes.
        encoder->flush();
    }
    adapter->unrefNoDelete();
}

// --- Reading -------------------------------------------------------------------------

kyParseResult kyXmlDynamicTypeInterface_builtin::read(kyXmlSax& reader, const kyString& typeName,
                                                      kyDynamicType& value)
{
    // Only an element with contents is skipped into. After an empty element the next characters
    // belong to what follows it and must stay unread.
    if (!reader.isEmptyElement())
        reader.skipAllWS();
    if (typeName == "str" || typeName == "num" || typeName == "llnum" || typeName == "void" || typeName == "guid" ||
        typeName == "vec2" || typeName == "vec3" || typeName == "vec4" || typeName == "error")
        return readText(reader, typeName, value);
    if (typeName == "array")
        return readArray(reader, value);
    if (typeName == "cont")
        return readContainer(reader, value);
    // A type name not listed above is taken for the opaque form, which checks the name against the
    // decoded value.
    return readOpaque(reader, typeName, value);
}

kyParseResult kyXmlDynamicTypeInterface_builtin::readText(kyXmlSax& reader, const kyString& typeName,
                                                          kyDynamicType& value)
{
    const bool isString = typeName == "str";
    const bool isVoid = typeName == "void";
    const bool isError = typeName == "error";
    // A string and a void value may have no contents at all: they become the empty string and the
    // void value without asking for text. The other kinds go on and need some.
    if ((isString || isVoid) && (reader.isEmptyElement() || reader.endTagFollows())) {
        value = isString ? kyDynamicType(kyString()) : kyDynamicType(kyDynamicTypeVoid());
        return KY_PARSE_OK;
    }
    kyString text;
    bool found = false;
    const kyParseResult contents = reader.readTextContents(text, found);
    if (contents != KY_PARSE_OK)
        return contents;
    if (!found) {
        if (isString) {
            value = kyDynamicType(kyString());
            return KY_PARSE_OK;
        }
        reader.setError("kyDynamicType '%s' requires a valid CharData or CDATA field", typeName);
        return KY_PARSE_ERROR;
    }
    // An error's text is stored before the "function:" test, so a message that happens to begin
    // with that word is kept as it is.
    if (isError) {
        value = kyDynamicTypeError(text);
        return KY_PARSE_OK;
    }
    // The length is tested first so that memcmp stays within the text. "function:abc" passes "abc"
    // to onFunction, and the text it returns is then converted as if it had stood in the document.
    if (text.length() >= 9 && std::memcmp(text.getString(), "function:", 9) == 0)
        text = reader.onFunction(kyString(text.getString() + 9, static_cast<unsigned short>(text.length() - 9)),
                                 reader.getCurrentElementLevel());
    if (isString) {
        value = kyDynamicType(text);
    } else if (typeName == "num") {
        value = kyDynamicType(kyXmlBindingText::numberValue(text));
    } else if (typeName == "llnum") {
        value = kyDynamicTypeInt64(text.num());
    } else if (isVoid) {
        value = kyDynamicTypeVoid();
    } else if (typeName == "guid") {
        value = kyDynamicType(kyGUID(text));
    } else {
        // Only the three vector names are left here. The forms start at two components, so vec3
        // gives count 3 and uses entry 1.
        const unsigned int count = typeName == "vec2" ? 2 : typeName == "vec3" ? 3 : 4;
        unsigned char matched = 0;
        const kyArray<kyString> parts = parse(kDynamicVectorForms[count - 2], text, &matched, '.');
        // The number of parts is tested as well as the match, because the loop below reads exactly
        // count of them.
        if (!matched || parts.getSize() != count) {
            reader.setError("kyDynamicType '%s' does not match its form", typeName);
            return KY_PARSE_ERROR;
        }
        float c[4];
        for (unsigned int i = 0; i < count; ++i)
            c[i] = static_cast<float>(parts.get(i).real('.'));
        if (count == 2)
            value = kyDynamicType(kyVec2_<float>(c[0], c[1]));
        else if (count == 3)
            value = kyDynamicType(kyVec3_<float>(c[0], c[1], c[2]));
        else
            value = kyDynamicType(kyVec4_<float>(c[0], c[1], c[2], c[3]));
    }
    return KY_PARSE_OK;
}

// Lends the input of reader to nested and takes it back at the end, on success and on failure
// alike. The settings are copied before the first read because the nested callbacks and bindings
// depend on them.
bool kyXmlDynamicTypeInterface_builtin::readNested(kyXmlSax& reader, kyXmlSax& nested)
{
    nested.useDynOnly(reader.useDynOnly());
    nested.useBase64(reader.useBase64());
    // One level more than the outer reader. readArray and readContainer compare this count with
    // MAX_VALUE_NESTING before they open another nested reader.
    nested.m_valueNesting = reader.m_valueNesting + 1;
    nested.setMaxBufferSize(reader.getMaxBufferSize());
    const unsigned int level = reader.getCurrentElementLevel();
    const unsigned int depth = reader.getMaxElementDepth();
    // The nested reader gets what is left of the depth: a limit of 10 at level 4 leaves 6. The
    // comparison keeps the unsigned subtraction from wrapping to a huge limit when the level has
    // reached it.
    nested.setMaxElementDepth(depth > level ? depth - level : 0);
    nested.getLexer() = reader.getLexer();
    nested.continueParsingFrom(&reader);
    bool good = true;
    try {
        for (;;) {
            // The second rule is tried only when the first does not match. When neither matches
            // the contents are over and the loop ends without an error.
            kyParseResult result = nested.XML_read_39();
            if (result == KY_PARSE_NO_MATCH)
                result = nested.XML_read_15();
            if (result == KY_PARSE_ERROR) {
                good = false;
                break;
            }
            if (result == KY_PARSE_NO_MATCH)
                break;
            nested.skipAllWS();
        }
    } catch (kyBasicParseException) {
        good = false;
    }
    // Runs after a caught exception too, so the outer reader and its lexer continue from where the
    // nested one stopped instead of from the start of the element.
    reader.continueParsingFrom(&nested);
    reader.getLexer() = nested.getLexer();
    return good;
}

kyParseResult kyXmlDynamicTypeInterface_builtin::readArray(kyXmlSax& reader, kyDynamicType& value)
{
    // Checked before the nested reader exists, since each level of values adds several calls to
    // the stack.
    if (reader.m_valueNesting >= kyXmlSax::MAX_VALUE_NESTING) {
        reader.setError("kyDynamicType arrays and containers nested deeper than %d levels",
                        kyXmlSax::MAX_VALUE_NESTING);
        return KY_PARSE_ERROR;
    }
    DynamicArrayParser nested(reader);
    const kyString size = reader.getCurrentAttribute("size");
    if (!size.isEmpty()) {
        unsigned int count;
        if (!dynamicArrayCount(reader, size, false, count)) {
            reader.setError("kyDynamicTypeArray 'size' '%s' is out of range", size);
            return KY_PARSE_ERROR;
        }
        // Creates the announced slots with default values. A size of 3 with only index 0 present
        // still gives an array of three.
        nested.items.resize(count);
    }
    const bool good = reader.isEmptyElement() || readNested(reader, nested);
    // The general message is used only when no more exact one has been set already.
    if (!good && !reader.hasError())
        reader.setError("kyDynamicTypeArray can not be read");
    // After a failure the slots collected so far are still handed over, together with
    // KY_PARSE_ERROR. With none collected, value is left untouched.
    if (!good && nested.items.empty())
        return KY_PARSE_ERROR;
    kyArray<kyDynamicType> items(static_cast<unsigned int>(nested.items.size()));
    for (unsigned int i = 0; i < items.getSize(); ++i)
        items[i] = nested.items[i];
    value = kyDynamicTypeArray(items);
    return good ? KY_PARSE_OK : KY_PARSE_ERROR;
}

kyParseResult kyXmlDynamicTypeInterface_builtin::readContainer(kyXmlSax& reader, kyDynamicType& value)
{
    if (reader.m_valueNesting >= kyXmlSax::MAX_VALUE_NESTING) {
        reader.setError("kyDynamicType arrays and containers nested deeper than %d levels",
                        kyXmlSax::MAX_VALUE_NESTING);
        return KY_PARSE_ERROR;
    }
    DynamicContainerParser nested(reader);
    const bool good = reader.isEmptyElement() || readNested(reader, nested);
    if (!good && !reader.hasError())
        reader.setError("kyDynamicTypeContainer can not be read");
    // Assigned on failure too: the caller then gets the members read before the error along with
    // KY_PARSE_ERROR.
    value = kyDynamicTypeCustom<kyDynamicTypeContainer>(nested.container);
    return good ? KY_PARSE_OK : KY_PARSE_ERROR;
}

kyParseResult kyXmlDynamicTypeInterface_builtin::readOpaque(kyXmlSax& reader, const kyString& typeName,
                                                            kyDynamicType& value)
{
    static const char* const invalid = "Invalid or unknown data for kyDynamicType";
    std::string text;
    bool found = false;
    const kyParseResult contents = reader.readEncodedContents(text, found);
    if (contents != KY_PARSE_OK)
        return contents;
    if (!found) {
        value = kyDynamicTypeError(invalid);
        reader.setError(invalid);
        return KY_PARSE_ERROR;
    }
    // text is declared before memory and decoder and so outlives both, whether the adapter copies
    // the bytes or only points at them.
    kyRefPointer<kySerializeAdapterMemory> memory =
        new kySerializeAdapterMemory(text.data(), static_cast<unsigned int>(text.size()));
    kyRefPointer<kySerializeAdapter> decoder;
    if (reader.useBase64())
        decoder = new kySerializeAdapterBase64Encoder(memory.get());
    else
        decoder = new kySerializeAdapterBCDEncoder(memory.get());
    kyDynamicType decoded;
    try {
        decoded.read(decoder.get());
    } catch (const kyBaseError&) {
        // Bad data can make the read throw halfway. The reset drops whatever was decoded up to
        // then, and the type comparison below decides on the emptied value.
        decoded.reset();
    }
    // The serial form carries its own type, which must agree with the one the element announces;
    // otherwise the value would arrive as something the document did not declare.
    if (decoder->hasError() || !(decoded.getDynamicType() == typeName)) {
        value = kyDynamicTypeError(invalid);
        reader.setError(invalid);
        return KY_PARSE_ERROR;
    }
    // An address of another process must never reach getPointer or
    // getReference.
    if (decoded.is(kyDynTagPtr) || decoded.is(kyDynTagRef)) {
        // The refusal is put into the value and the result is KY_PARSE_OK, so reading goes on with
        // an error value in this place.
        value = kyDynamicTypeError(kyString::formatString("kyDynamicType '%s' can not be read from a document",
                                                          typeName));
        return KY_PARSE_OK;
    }
    value = decoded;
    return KY_PARSE_OK;
}
