// The XML bindings of values in kyXmlSax: the three registries of bindings
// with their lock and clean-up, the productions of the dynamic-type, object
// and custom-data elements, the write operations of bound values, the
// built-in object binding (the object stream as hexadecimal or Base64 text),
// the readers of element contents the bindings use, and kyObject::asString.
#include "kyXmlSax.h"

#include "implementation/kyXmlBindingText.h"
#include "implementation/kyXmlCharacters.h"
#include "implementation/kyXmlText.h"
#include "kyBodyGuard.h"
#include "kyCleanupReference.h"
#include "kyDynamicTypeArray.h"
#include "kyError.h"
#include "kyMemory.h"
#include "kyMutex.h"
#include "kyObject.h"
#include "kySerializeAdapterEncoder.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterString.h"
#include "kyXmlCustomDataInterface.h"
#include "kyXmlDynamicTypeInterface.h"
#include "kyXmlObjectInterface.h"

#include <string>

/// The built-in object binding: the object's stream, written with shared
/// instances, as hexadecimal or Base64 text; read back from character data
/// or CDATA sections, the document adapter's shared-instance tables carried
/// into and out of each element so that back references between the object
/// elements of one document resolve.
class kyXmlObjectInterface_builtin : public kyXmlObjectInterface
{
public:
    kyParseResult read(kyXmlSax& reader, const kyString& typeName, kyRefPointer<kyObject>& object) override;
    void write(kyXmlSax& writer, const kyObject* object) override;
    int reserved() override { return 0; }
};

namespace {

// Entries are counted references, so a registry keeps its bindings alive and one binding may stand
// under several names.
typedef kyRefDict<kyString, kyXmlDynamicTypeInterface> kyXmlDynamicTypeRegistry;
typedef kyRefDict<kyString, kyXmlObjectInterface> kyXmlObjectRegistry;
typedef kyRefDict<kyString, kyXmlCustomDataInterface> kyXmlCustomDataRegistry;

/// Released by the clean-up of level 0 or at unload: empties the registries.
class kyXmlBindingCleanUp : public kyReference
{
public:
    ~kyXmlBindingCleanUp() override;
};

/// The registries, their lock and the clean-up holders of the built-in
/// bindings. Built when the library loads; at exit the holders go first, in
/// reverse order of creation (object binding, dynamic-type binding, then the
/// clean-up object, which empties the registries while the lock lives), then
/// the lock, whose marker tells late callers that the registries are gone.
struct kyXmlBindingRegistries
{
    kyXmlDynamicTypeRegistry dynamicTypes{10, true};
    kyXmlObjectRegistry objects{10, true};
    kyXmlCustomDataRegistry customData{10, true};
    kyMemCheck<kyMutex> lock;
    kyCleanupReference cleanUp{nullptr, 0};
    kyCleanupReference dynamicTypeBuiltin{nullptr, 0};
    kyCleanupReference objectBuiltin{nullptr, 0};

    // Enters the built-in bindings directly instead of through registerDynamicTypeInterface: that
    // would call xmlBindingRegistries() again while its static object is still being constructed,
    // which C++ does not allow.
    kyXmlBindingRegistries()
    {
        cleanUp = new kyXmlBindingCleanUp;
        kyXmlDynamicTypeInterface* builtin = kyXmlNewBuiltinDynamicTypeBinding();
        dynamicTypeBuiltin = builtin;
        // One instance serves both names. Taking it out of the registry therefore means removing
        // two entries, see unregisterDynamicTypeInterface.
        dynamicTypes.enter(kyString("str"), builtin);
        dynamicTypes.enter(kyString("num"), builtin);
        objectBuiltin = new kyXmlObjectInterface_builtin;
    }
};

// The function-local static is built by whichever call comes first, so a static initializer in
// another source file can register a binding before the initializers of this one have run.
kyXmlBindingRegistries& xmlBindingRegistries()
{
    static kyXmlBindingRegistries s_registries;
    return s_registries;
}

/// Builds the registries while the library loads.
const bool s_xmlBindingRegistriesBuilt = (xmlBindingRegistries(), true);

kyXmlBindingCleanUp::~kyXmlBindingCleanUp()
{
    // At exit this runs from within the destruction of the registries themselves. The reference is
    // still usable because the lock and the dictionaries are declared before cleanUp and are
    // destroyed after it.
    kyXmlBindingRegistries& r = xmlBindingRegistries();
    if (!r.lock.isValidMemory())
        return;
    kyBodyGuard guard(r.lock);
    r.dynamicTypes.clear();
    r.objects.clear();
    r.customData.clear();
}

/// Registration, one code for the three registries.
template <class Interface>
bool xmlBindingRegister(kyRefDict<kyString, Interface>& registry, const kyString& name, Interface* binding,
                        bool replace)
{
    // Returns false for a null binding, an empty name, a name already taken without replace, or
    // once the lock is gone. In the last case nothing is referenced or released, so the binding is
    // left as it was.
    kyXmlBindingRegistries& r = xmlBindingRegistries();
    if (!binding || !r.lock.isValidMemory())
        return false;
    kyBodyGuard guard(r.lock);
    // Held for the call: a refused binding that nobody else references goes
    // when this is released (also one refused for an empty name, which would
    // be lost otherwise).
    kyRefPointer<Interface> hold(binding);
    if (name.isEmpty())
        return false;
    if (registry.find(name)) {
        if (!replace)
            return false;
        // When the same binding is registered again under its own name, this drops the registry's
        // reference; hold keeps the object alive until enter takes it up again.
        registry.remove(name);
    }
    registry.enter(name, binding);
    return true;
}

/// Removes the entries holding binding: every one, or the first found.
template <class Interface>
void xmlBindingUnregister(kyRefDict<kyString, Interface>& registry, Interface* binding, bool every)
{
    kyXmlBindingRegistries& r = xmlBindingRegistries();
    if (!binding || !r.lock.isValidMemory())
        return;
    kyBodyGuard guard(r.lock);
    // The registry may hold the last reference: keep the binding until the
    // walk is over.
    kyRefPointer<Interface> hold(binding);
    // Each pass starts a new walk, because an iterator should not be advanced after its dictionary
    // has changed. For the built-in binding under "str" and "num" with every set, two passes
    // remove one entry each and the third finds none and returns.
    for (;;) {
        kyString name;
        bool found = false;
        kyDictIterator<kyString, Interface> walk(registry);
        while (auto* entry = walk.next()) {
            if (entry->getItem() == binding) {
                // The key is copied, since the entry that owns it disappears with the removal
                // below.
                name = entry->getKey();
                found = true;
                break;
            }
        }
        if (!found)
            return;
        // Name and binding are both given, so that the entry removed is the one that pairs them.
        registry.remove(name, binding);
        if (!every)
            return;
    }
}

/// Keeps an adapter referenced for a binding's call and releases it without
/// deleting it: it stays its owner's.
class kyXmlAdapterHold
{
public:
    explicit kyXmlAdapterHold(kySerializeAdapter* adapter) : m_adapter(adapter)
    {
        if (m_adapter)
            m_adapter->ref();
    }
    ~kyXmlAdapterHold()
    {
        // Lowers the count without destroying the adapter even when it reaches zero, as it does
        // for an adapter that nobody else has referenced.
        if (m_adapter)
            m_adapter->unrefNoDelete();
    }
    // A copy would lower the count a second time for a single ref().
    kyXmlAdapterHold(const kyXmlAdapterHold&) = delete;
    kyXmlAdapterHold& operator=(const kyXmlAdapterHold&) = delete;

private:
    kySerializeAdapter* m_adapter;
};

} // namespace

// --- Registries ----------------------------------------------------------------------

bool kyXmlSax::registerDynamicTypeInterface(const kyString& name, kyXmlDynamicTypeInterface* binding, bool replace)
{
    return xmlBindingRegister(xmlBindingRegistries().dynamicTypes, name, binding, replace);
}

bool kyXmlSax::registerObjectInterface(const kyString& name, kyXmlObjectInterface* binding, bool replace)
{
    return xmlBindingRegister(xmlBindingRegistries().objects, name, binding, replace);
}

bool kyXmlSax::registerCustomDataInterface(const kyString& name, kyXmlCustomDataInterface* binding, bool replace)
{
    return xmlBindingRegister(xmlBindingRegistries().customData, name, binding, replace);
}

void kyXmlSax::unregisterDynamicTypeInterface(kyXmlDynamicTypeInterface* binding)
{
    // Removes every entry of the binding, so one call is enough for a binding that serves several
    // type names.
    xmlBindingUnregister(xmlBindingRegistries().dynamicTypes, binding, true);
}

void kyXmlSax::unregisterObjectInterface(kyXmlObjectInterface* binding)
{
    // Removes one entry per call: an object binding registered under two names needs two calls to
    // disappear.
    xmlBindingUnregister(xmlBindingRegistries().objects, binding, false);
}

void kyXmlSax::unregisterCustomDataInterface(kyXmlCustomDataInterface* binding)
{
    xmlBindingUnregister(xmlBindingRegistries().customData, binding, false);
}

// A type without an entry of its own gets the built-in binding, so an unknown name alone does not
// lead to a null result. The fallback comes from the holder and not from the registry, and so does
// not depend on the "str" and "num" entries still being there.
kyXmlDynamicTypeInterface* kyXmlSax::getDynamicTypeInterface(const kyString& name)
{
    kyXmlBindingRegistries& r = xmlBindingRegistries();
    if (!r.lock.isValidMemory())
        return nullptr;
    kyBodyGuard guard(r.lock);
    if (kyXmlDynamicTypeInterface* binding = r.dynamicTypes.find(name))
        return binding;
    return static_cast<kyXmlDynamicTypeInterface*>(r.dynamicTypeBuiltin.get());
}

// Works like getDynamicTypeInterface. No object type is entered by default, so until a program
// registers one, every object goes through the built-in binding.
kyXmlObjectInterface* kyXmlSax::getObjectInterface(const kyString& name)
{
    kyXmlBindingRegistries& r = xmlBindingRegistries();
    if (!r.lock.isValidMemory())
        return nullptr;
    kyBodyGuard guard(r.lock);
    if (kyXmlObjectInterface* binding = r.objects.find(name))
        return binding;
    return static_cast<kyXmlObjectInterface*>(r.objectBuiltin.get());
}

// Unlike the other two lookups this has no built-in fallback. Null is the ordinary answer for a
// name nobody has bound, and XML_read_93 turns it into "no match" instead of an error.
kyXmlCustomDataInterface* kyXmlSax::getCustomDataInterface(const kyString& name)
{
    kyXmlBindingRegistries& r = xmlBindingRegistries();
    if (!r.lock.isValidMemory() || r.customData.isEmpty())
        return nullptr;
    return r.customData.find(name);
}

bool kyXmlSax::hasCustomDataInterfaces()
{
    kyXmlBindingRegistries& r = xmlBindingRegistries();
    return r.lock.isValidMemory() && !r.customData.isEmpty();
}

// --- Bound elements ------------------------------------------------------------------

kyParseResult kyXmlSax::XML_read_91()
{
    // Level, type, name and time are all taken before the binding runs. The binding moves the
    // reader on through the contents, while the callback must be given the data of this element.
    const unsigned int level = m_elementLevel;
    kyString typeName = getCurrentAttribute("type");
    // An element without a type is read as a string.
    if (typeName.isEmpty())
        typeName = "str";
    // The name is decoded because it may hold references such as "&amp;"; type and time are used
    // as they stand. With m_dynOnly set, an element without a name attribute is known by its
    // element name.
    kyString name = getCurrentAttributeDecoded("name");
    if (name.isEmpty() && m_dynOnly)
        name = getCurrentElementName();
    // Tests for the presence of the attribute, not for a non-empty text, so an empty time
    // attribute still yields a time-tagged value.
    const bool timed = hasCurrentAttribute("time");
    const kyString time = timed ? getCurrentAttribute("time") : kyString();
    kyXmlDynamicTypeInterface* binding = getDynamicTypeInterface(typeName);
    if (!binding) {
        setError("No XML binding for kyDynamicType '%s'", typeName);
        return KY_PARSE_ERROR;
    }
    kyDynamicType value;
    // Three outcomes are kept apart: an error returns at once with a text set, success goes on to
    // the callback, and any other result is handed to the caller without a callback.
    const kyParseResult result = binding->read(*this, typeName, value);
    if (result == KY_PARSE_ERROR) {
        // A failed read always leaves a text, so that callers see the failure.
        if (!hasError())
            setError("kyDynamicType '%s' can not be read", typeName);
        return result;
    }
    // Puts the tag back around the value; writeDynamicType took it off and wrote it as the time
    // attribute.
    if (timed)
        value = kyDynamicTypeTimeTagged(kyXmlBindingText::numberValue(time), value);
    if (result == KY_PARSE_OK)
        stopUnless(onDynamicType(value, name, level));
    return result;
}

kyParseResult kyXmlSax::XML_read_92()
{
    const unsigned int level = m_elementLevel;
    const kyString typeName = getCurrentAttribute("type");
    const kyString name = getCurrentAttributeDecoded("name");
    // A missing type is not replaced by a default here: the empty name finds no entry and so leads
    // to the built-in binding.
    kyXmlObjectInterface* binding = getObjectInterface(typeName);
    if (!binding) {
        setError("No XML binding for kyObject '%s'", typeName);
        return KY_PARSE_ERROR;
    }
    kyRefPointer<kyObject> object;
    const kyParseResult result = binding->read(*this, typeName, object);
    if (result == KY_PARSE_ERROR && !hasError())
        setError("kyObject '%s' can not be read", typeName);
    // The callback gets a plain pointer, and the local reference ends with this method. A handler
    // that wants to keep the object must take a reference of its own.
    if (result == KY_PARSE_OK)
        stopUnless(onObject(object.get(), name, level));
    return result;
}

kyParseResult kyXmlSax::XML_read_93()
{
    const unsigned int level = m_elementLevel;
    const kyString name = getCurrentElementName();
    // The element name itself is the registry key; there is no type attribute as for objects and
    // dynamic types.
    kyXmlCustomDataInterface* binding = getCustomDataInterface(name);
    // Nothing has been consumed at this point, so the caller can still try the element as
    // something else.
    if (!binding)
        return KY_PARSE_NO_MATCH;
    kyRefPointer<kyReference> data;
    const kyParseResult result = binding->read(*this, data);
    if (result == KY_PARSE_ERROR && !hasError())
        setError("Custom data '%s' can not be read", name);
    if (result == KY_PARSE_OK)
        stopUnless(onCustomData(data.get(), name, level));
    return result;
}

// --- Writing bound values --------------------------------------------------------------

void kyXmlSax::writeDynamicType(const kyDynamicType& value, const kyString& name, const kyString& elementName)
{
    writeElementStart(elementName);
    if (!name.isEmpty())
        writeAttribute("name", name);
    // Declared outside the branch because written may point to it until the binding has finished.
    kyDynamicType inner;
    const kyDynamicType* written = &value;
    // The tag is written as an attribute and the type is that of the inner value. A "num" tagged
    // with a time thus gets a time attribute and the type "num", and its binding never sees the
    // tag.
    if (value.is(kyDynTagTtag)) {
        const kyDynamicTypeTimeTagged tagged(value);
        writeAttribute("time", kyXmlBindingText::numberText(tagged.getTimeTag(), kyString()));
        inner = tagged.getData();
        written = &inner;
    }
    const kyString typeName = written->getDynamicType();
    writeAttribute("type", typeName);
    if (kyXmlDynamicTypeInterface* binding = getDynamicTypeInterface(typeName))
        binding->write(*this, *written);
    writeElementEnd();
}

void kyXmlSax::writeObject(const kyObject* object, const kyString& name, const kyString& elementName)
{
    // A null object leaves no trace in the output, not even an empty element.
    if (!object)
        return;
    writeElementStart(elementName);
    if (!name.isEmpty())
        writeAttribute("name", name);
    // The name of the object's actual type goes into the attribute and also selects the binding,
    // so a reader that looks up the attribute arrives at the same registry key.
    const kyString typeName(object->getType()->getName());
    writeAttribute("type", typeName);
    if (kyXmlObjectInterface* binding = getObjectInterface(typeName))
        binding->write(*this, object);
    writeElementEnd();
}

// With withElement false only the contents are written, into an element the caller has opened and
// will close itself.
void kyXmlSax::writeCustomData(const kyString& name, const kyReference* data, bool withElement)
{
    if (withElement)
        writeElementStart(name);
    if (kyXmlCustomDataInterface* binding = getCustomDataInterface(name))
        binding->write(*this, data);
    if (withElement)
        writeElementEnd();
}

void kyXmlSax::writeValueText(const kyString& text)
{
    m_output.clear();
    closeStartTag();
    const char* t = text.getString();
    const unsigned int n = text.length();
    if (!kyXmlText::isXmlCharacters(t, n))
        refuse("CharData is malformed");
    // Leading white space would be skipped by the reader, carriage returns
    // turned into line feeds by other parsers: both go as references, as do
    // "&", "<" and the ">" of "]]>".
    unsigned int i = 0;
    // Only the leading run is turned into references: two spaces followed by "a b" become
    // "&#32;&#32;a b", the inner space staying as it is. A text of nothing but white space is
    // finished here and the second loop does not run.
    for (; i < n; ++i) {
        const char c = t[i];
        if (c == ' ')
            m_output += "&#32;";
        else if (c == '\t')
            m_output += "&#9;";
        else if (c == '\n')
            m_output += "&#10;";
        else if (c == '\r')
            m_output += "&#13;";
        else
            break;
    }
    // Marks the start of the plain bytes not yet copied. For "a<b", run is 0 until i reaches 1;
    // then "a" and "&lt;" are appended and run becomes 2, and the append after the loop adds "b".
    unsigned int run = i;
    for (; i < n; ++i) {
        const char c = t[i];
        const char* reference = nullptr;
        if (c == '&')
            reference = "&amp;";
        else if (c == '<')
            reference = "&lt;";
        else if (c == '>' && i >= 2 && t[i - 1] == ']' && t[i - 2] == ']')
            reference = "&gt;";
        else if (c == '\r')
            reference = "&#13;";
        if (!reference)
            continue;
        kyXmlText::appendJoiningPairs(m_output, t + run, i - run);
        m_output += reference;
        run = i + 1;
    }
    kyXmlText::appendJoiningPairs(m_output, t + run, n - run);
    m_tagState = TAG_IN_CONTENT;
    flushOutput();
}

// --- Reading for bindings ------------------------------------------------------------

kyParseResult kyXmlSax::readContentUnits(std::u16string& units, bool& found)
{
    found = false;
    if (m_emptyElement)
        return KY_PARSE_OK;
    for (;;) {
        const unsigned int c = peek();
        if (c == NO_CHARACTER)
            return KY_PARSE_OK;
        if (c == '<') {
            // A CDATA section continues the text; other markup ends it.
            if (!keyword(u"<![CDATA[", 9))
                return KY_PARSE_OK;
            // The terminator is looked for only in units of this section. If earlier text ended in
            // "]]" and the section begins with ">", size - start is 1 and the section goes on.
            const std::size_t start = units.size();
            for (;;) {
                const unsigned short t = nextChecked();
                // Input is tested one unit at a time, so each half of a surrogate pair has to be
                // let through by itself.
                if (!kyXmlCharacters::isCharUnit(t) && !kyXmlCharacters::isHighSurrogate(t) &&
                    !kyXmlCharacters::isLowSurrogate(t))
                    return locationError(__FILE_NAME__, __LINE__);
                units.push_back(static_cast<char16_t>(t));
                const std::size_t size = units.size();
                // The terminator is stored first and then cut off. With "a]]]>" the section has
                // five units when the test succeeds, and resizing leaves "a]".
                if (t == '>' && size - start >= 3 && units[size - 2] == ']' && units[size - 3] == ']') {
                    units.resize(size - 3);
                    break;
                }
            }
            found = true;
            continue;
        }
        if (c == '&') {
            next();
            if (peek() == '#') {
                // The "&" was consumed only to see what follows it; readCharRef expects to start
                // on it.
                back(1);
                const kyParseResult reference = readCharRef();
                if (reference == KY_PARSE_ERROR)
                    return KY_PARSE_ERROR;
                if (!kyXmlCharacters::isCharValue(m_charValue))
                    return locationError(__FILE_NAME__, __LINE__);
                if (m_charValue > 0xFFFF) {
                    // Splits a character beyond 0xFFFF into a surrogate pair. For 0x1F600, v is
                    // 0xF600, giving 0xD83D and 0xDE00.
                    const unsigned int v = m_charValue - 0x10000;
                    units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
                    units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
                } else {
                    units.push_back(static_cast<char16_t>(m_charValue));
                }
            } else {
                const unsigned int start = getTokenPos();
                kyXmlCharacters::Hold hold(*this, start);
                if (XML_read_05() != KY_PARSE_OK)
                    return locationError(__FILE_NAME__, __LINE__);
                // Taken before the ";" is read, so that the length covers the name alone.
                const unsigned int length = getTokenPos() - start;
                kyString name;
                // Cutting a very long name does no harm to the lookup, as the predefined entities
                // of XML have names of at most four characters; it only shortens the error
                // message.
                getTokenText(start, length < 16000 ? length : 16000, name);
                if (nextChecked() != ';')
                    return locationError(__FILE_NAME__, __LINE__);
                const char replaced = kyXmlText::predefinedEntity(name.getString(), name.length());
                // Only the predefined entities are resolved in bound contents. Any other name is
                // an error, with the name in the text.
                if (!replaced) {
                    setError("Unknown entity reference '%s'", name);
                    return KY_PARSE_ERROR;
                }
                units.push_back(static_cast<char16_t>(replaced));
            }
            found = true;
            continue;
        }
        if (c == ']') {
            // "]]>" may not stand in character data: the end-tag check meets it.
            if (keyword(u"]]>", 3)) {
                // A successful keyword() has consumed the three characters. They are put back for
                // the check that reports them.
                back(3);
                return KY_PARSE_OK;
            }
            // A "]" that does not begin "]]>" is plain text and is taken singly, so that the test
            // above is repeated at the next one.
            next();
            units.push_back(u']');
            found = true;
            continue;
        }
        // Needed for the loop to end: the reading below would refuse such a character without
        // consuming it, and the next round would meet it again.
        if (!kyXmlCharacters::isCharUnit(static_cast<unsigned short>(c)) &&
            !kyXmlCharacters::isHighSurrogate(static_cast<unsigned short>(c)) &&
            !kyXmlCharacters::isLowSurrogate(static_cast<unsigned short>(c)))
            return locationError(__FILE_NAME__, __LINE__);
        // Takes a whole run of ordinary characters at once and stops before "<", "&" and "]",
        // which the branches above handle.
        readTokensWhile([&units](unsigned short t) {
            if (t == '<' || t == '&' || t == ']' ||
                !(kyXmlCharacters::isCharUnit(t) || kyXmlCharacters::isHighSurrogate(t) ||
                  kyXmlCharacters::isLowSurrogate(t)))
                return false;
            units.push_back(static_cast<char16_t>(t));
            return true;
        });
        found = true;
    }
}

// Leaves text untouched on an error. When the element has no contents the result is still OK, with
// an empty text and found false, so the caller has to look at found to tell this from an error.
kyParseResult kyXmlSax::readTextContents(kyString& text, bool& found)
{
    std::u16string units;
    const kyParseResult result = readContentUnits(units, found);
    if (result != KY_PARSE_OK)
        return result;
    std::string bytes;
    kyXmlText::appendUnitsUtf8(bytes, units.data(), units.size());
    // The limit counts UTF-8 bytes, not characters, so "é" counts as two. The test must come
    // before the narrowing to unsigned short below, which would otherwise cut the length silently.
    if (bytes.size() > kyString::MAX_LENGTH) {
        setError("Too large 'CharData' is notified");
        return KY_PARSE_ERROR;
    }
    text = kyString(bytes.data(), static_cast<unsigned short>(bytes.size()));
    return KY_PARSE_OK;
}

// Returns a std::string because the stream of an object may be longer than a kyString can hold.
kyParseResult kyXmlSax::readEncodedContents(std::string& bytes, bool& found)
{
    std::u16string units;
    const kyParseResult result = readContentUnits(units, found);
    if (result != KY_PARSE_OK)
        return result;
    bytes.reserve(units.size());
    // The encoded texts are ASCII: anything else is no digit for the decoders.
    for (char16_t unit : units)
        bytes += unit < 0x80 ? static_cast<char>(unit) : '?';
    return KY_PARSE_OK;
}

// A pure look-ahead: it tries the end-tag production, then steps back by what was consumed and
// restores the earlier error text, so a failed trial leaves no message behind. An empty element
// has no end tag of its own, hence false.
bool kyXmlSax::endTagFollows()
{
    if (m_emptyElement)
        return false;
    const unsigned int start = getTokenPos();
    kyXmlCharacters::Hold hold(*this, start);
    const kyString error = getError();
    const kyParseResult result = XML_read_Test_ETag();
    const unsigned int read = getTokenPos() - start;
    if (read)
        back(read);
    // The old text is passed as an argument and not as the format, so that a percent sign in it is
    // not taken for a conversion.
    if (!(getError() == error))
        setError("%s", error);
    return result == KY_PARSE_OK;
}

kyString kyXmlSax::getCurrentAttributeDecoded(const kyString& name)
{
    return decodeReferences(getCurrentAttribute(name));
}

// Decodes in a single pass and does not scan its own output: "&amp;lt;" becomes "&lt;" and not
// "<". What can not be decoded stays as it stands, so "a&lt;b&foo;" becomes "a<b&foo;".
kyString kyXmlSax::decodeReferences(const kyString& text)
{
    const char* t = text.getString();
    const unsigned int n = text.length();
    if (!t || !std::memchr(t, '&', n))
        return text;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t);
    const unsigned char* end = p + n;
    std::string out;
    out.reserve(n);
    while (p < end) {
        if (*p != '&') {
            out += static_cast<char>(*p++);
            continue;
        }
        const unsigned char* name;
        unsigned int nameLength;
        unsigned int value;
        const unsigned int taken = kyXmlText::scanReference(p, end, name, nameLength, value);
        // A name length other than zero means an entity such as "&amp;"; zero means a character
        // reference, whose number is in value, so "&#65;" gives "A".
        if (taken && nameLength) {
            if (const char c = kyXmlText::predefinedEntity(reinterpret_cast<const char*>(name), nameLength)) {
                out += c;
                p += taken;
                continue;
            }
        } else if (taken && kyXmlCharacters::isCharValue(value)) {
            kyXmlText::appendUtf8(out, value);
            p += taken;
            continue;
        }
        // Reached for a "&" that starts no usable reference: it alone is copied, and the scan
        // continues with the character after it.
        out += static_cast<char>(*p++);
    }
    return kyString(out.data(), static_cast<unsigned short>(out.size() > kyString::MAX_LENGTH ? kyString::MAX_LENGTH
                                                                                               : out.size()));
}

// --- The built-in object binding -----------------------------------------------------

void kyXmlObjectInterface_builtin::write(kyXmlSax& writer, const kyObject* object)
{
    kySerializeAdapter* adapter = writer.getAdapter();
    if (!adapter)
        return;
    // Declared before the encoder and so destroyed after it. Should the encoder take and release a
    // reference to the adapter, the count can not drop to zero in between and delete an adapter
    // that belongs to the caller.
    const kyXmlAdapterHold hold(adapter);
    const bool base64 = writer.useBase64();
    // Must come before beginElementContents, after which the start tag takes no more attributes.
    writer.writeAttribute("encoding", base64 ? "b64" : "hex");
    writer.beginElementContents();
    kyRefPointer<kySerializeAdapter> encoder;
    if (base64)
        encoder = new kySerializeAdapterBase64Encoder(adapter);
    else
        encoder = new kySerializeAdapterBCDEncoder(adapter);
    kyObject::writeObject(const_cast<kyObject*>(object), encoder.get(), 0, kyString(), true);
    // Base64 turns three bytes into four digits, so an incomplete last group can still be waiting
    // in the encoder. It has to go out before writeObject writes the end tag.
    encoder->flush();
}

kyParseResult kyXmlObjectInterface_builtin::read(kyXmlSax& reader, const kyString&, kyRefPointer<kyObject>& object)
{
    // White space between the start tag and the text is layout, not data. An empty element has no
    // contents to skip, and what follows it belongs to its parent.
    if (!reader.isEmptyElement())
        reader.skipAllWS();
    std::string text;
    bool found = false;
    const kyParseResult contents = reader.readEncodedContents(text, found);
    if (contents != KY_PARSE_OK)
        return contents;
    if (!found) {
        reader.setError("Invalid or unknown data for kyDynamicType");
        return KY_PARSE_ERROR;
    }
    kySerializeAdapter* document = reader.getAdapter();
    kyRefPointer<kySerializeAdapterMemory> memory =
        new kySerializeAdapterMemory(text.data(), static_cast<unsigned int>(text.size()));
    // Gives the memory adapter the shared instances known so far. If an earlier object element
    // contained an instance and this one only refers back to it, readObject could not resolve the
    // reference without them.
    if (document)
        memory->copySharedRefData(*document);
    kyRefPointer<kySerializeAdapter> decoder;
    // The encoder classes work in both directions: here they take the digits from memory and hand
    // the decoded bytes to readObject. Which one is used follows the reader's setting, which must
    // match the way the text was written.
    if (reader.useBase64())
        decoder = new kySerializeAdapterBase64Encoder(memory.get());
    else
        decoder = new kySerializeAdapterBCDEncoder(memory.get());
    // Turns a kyFatalError from a damaged stream into an ordinary parse error with its text, so
    // that the parser's callers need only look at the result.
    try {
        object = kyObject::readObject(decoder.get(), 0, kyString(), true);
    } catch (const kyFatalError& error) {
        reader.setError("%s", error.getErrorString());
        return KY_PARSE_ERROR;
    }
    // Done only after a successful read, so instances from a stream that failed half-way do not
    // enter the document's tables.
    if (document)
        document->copySharedRefData(*memory);
    return KY_PARSE_OK;
}

// --- The text form of objects ----------------------------------------------------------

kyString kyObject::asString(bool contentOnly) const
{
    kyRefPointer<kySerializeAdapterString> adapter = new kySerializeAdapterString();
    kyXmlSax writer;
    writer.useBase64(false);
    writer.setAdapter(adapter.get());
    try {
        writer.writeObject(this, kyString(), "kyObj");
    } catch (kyBasicParseException) {
        // Writing an object stream as text refuses nothing; an element name
        // can not be refused either.
    }
    // Detaches the writer from the string adapter before the collected text is taken over.
    writer.setAdapter(nullptr);
    // Copied into a string of its own, since the adapter is released when the method returns.
    const kyString text = *adapter;
    if (!contentOnly)
        return text.stripWhiteSpace();
    return kyXmlBindingText::elementContents(text);
}
