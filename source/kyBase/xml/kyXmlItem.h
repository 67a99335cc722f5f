#ifndef KYXMLITEM_H
#define KYXMLITEM_H

#include "kyArgument.h"
#include "kyBaseExport.h"
#include "kyDebugInterface.h"
#include "kyDynamicType.h"
#include "kyNameInterface.h"
#include "kyObject.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyString.h"

class kyXmlSax;
class kyXMLDomIterator;
class kyXmlItem;
class kyXmlAttribute;

/// The links of the children and attribute lists: kyListNode's fields in
/// its order, with class operators that cut them from the pool of the
/// document being read (see kyXmlItem).
template <class T>
struct KYBASE_EXPORT kyXmlListLink
{
    double m_sortValue;
    T* m_item;
    kyListNode<T>* m_next;

    static void* operator new(std::size_t size);
    static void operator delete(void* p) noexcept;
};

template <>
struct kyListNode<kyXmlItem> : kyXmlListLink<kyXmlItem>
{
};

template <>
struct kyListNode<kyXmlAttribute> : kyXmlListLink<kyXmlAttribute>
{
};

extern template struct kyXmlListLink<kyXmlItem>;
extern template struct kyXmlListLink<kyXmlAttribute>;

/// The class operators of items and attributes: blocks from the pool of the
/// document being read, else from the heap (kyXmlItem's contract).
class KYBASE_EXPORT kyXmlPoolMemory
{
public:
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const char* text);
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const char* text) noexcept;
    static void operator delete(void*, void*) noexcept {}
};

/// The pieces asString puts into the one-line text of an item; the same set
/// is passed unchanged to every child.
enum kyXmlStringFlags : unsigned int {
    KY_XML_STRING_TYPE = 0x0001,             ///< the run-time type name
    KY_XML_STRING_NAME = 0x0002,             ///< the item's name
    KY_XML_STRING_ATTRIBUTES = 0x0004,       ///< an element's attributes (name=value)
    KY_XML_STRING_CHILDREN = 0x0008,         ///< the children's renderings
    KY_XML_STRING_BRACES = 0x0010,           ///< braces around each child's rendering
    KY_XML_STRING_LABELS = 0x0020,           ///< a label before each item's own text
    KY_XML_STRING_CHAR_DATA = 0x0040,        ///< character-data text
    KY_XML_STRING_CDATA = 0x0080,            ///< CDATA text
    KY_XML_STRING_ENTITY_REFERENCE = 0x0100, ///< entity names
    KY_XML_STRING_PI = 0x0200,               ///< target and data of instructions
    KY_XML_STRING_COMMENT = 0x0400,          ///< comment text
    KY_XML_STRING_DYNAMIC_TYPE = 0x0800,     ///< the value of dynamic-type items
    KY_XML_STRING_OBJECT = 0x1000,           ///< the class of a held object
    KY_XML_STRING_CUSTOM_DATA = 0x2000,      ///< the class of held custom data
};

constexpr kyXmlStringFlags operator|(kyXmlStringFlags a, kyXmlStringFlags b)
{
    return static_cast<kyXmlStringFlags>(static_cast<unsigned int>(a) | static_cast<unsigned int>(b));
}

/// One attribute of an element: name and value. It answers kyReference's type.
/// Copies (clone) are new attributes with the same texts.
class KYBASE_EXPORT kyXmlAttribute : public kyReference, public kyXmlPoolMemory
{
public:
    using kyXmlPoolMemory::operator new;
    using kyXmlPoolMemory::operator delete;

    kyXmlAttribute(const kyString& name, const kyString& value) : m_name(name), m_value(value) {}
    ~kyXmlAttribute() override;
    kyReference* clone() const override;

    const kyString& getName() const { return m_name; }
    const kyString& getValue() const { return m_value; }
    void setValue(const kyString& value) { m_value = value; }

private:
    kyString m_name;
    kyString m_value;
};

/// A node of the XML document tree: a name, a parent link (no reference), an
/// ordered list of children that holds one reference on each, and a child
/// iterator. Items start with reference count 0; the list (or
/// kyRefPointer) that takes an item first holds it, and an item whose last
/// reference goes is deleted. An item is in at most one children list.
///
/// Copies are deep: the copy constructor and clone make new children (and
/// attributes) whose parent is the copy, so a copied tree shares nothing with
/// its source. Names compare as exact bytes. Nothing is locked: one thread
/// at a time.
///
/// The items, attributes and list links a document read makes come from
/// that read's pool (kyXmlPool), all others from the heap; either kind may
/// be detached, kept after its document is gone or moved into another tree.
class KYBASE_EXPORT kyXmlItem : public kyReference, public kyNameInterface, public kyDebugInterface, public kyXmlPoolMemory
{
    KY_DECLARE_TYPE()

public:
    typedef kyRefList<kyXmlItem>::Node ChildNode;

    using kyXmlPoolMemory::operator new;
    using kyXmlPoolMemory::operator delete;

    explicit kyXmlItem(const kyString& name);
    /// The source's name and deep copies of its children; no parent, a reset
    /// child iterator.
    kyXmlItem(const kyXmlItem& other);
    kyXmlItem& operator=(const kyXmlItem&) = delete;
    /// Removes every child (clearing their parent links, releasing them).
    ~kyXmlItem() override;

    /// A deep copy of the same class.
    kyReference* clone() const override;

    // --- Tree ------------------------------------------------------------------

    /// Appends item as the last child when it is non-null and has no parent;
    /// always resets the child iterator.
    void addChild(kyXmlItem* item);
    /// Removes item when it is a child (its parent link cleared, the list's
    /// reference released, which may delete it); always resets the iterator.
    void removeChild(kyXmlItem* item);
    void removeChildren();
    unsigned int childEntries() const { return m_children.getSize(); }
    kyXmlItem* getParent() const { return m_parent; }
    /// The child after the iterator's position (the first after a reset);
    /// null after the last, and the call after that starts again.
    kyXmlItem* getNextChild();
    void resetChildIterator() { m_iterNode = nullptr; m_iterPrevious = nullptr; }
    /// Resets the iterators of all descendants, then this item's.
    void resetAllChildIterators();
    /// The children list itself (walk it, do not change it).
    const kyRefList<kyXmlItem>& getChildren() const { return m_children; }

    // --- Paths -----------------------------------------------------------------

    /// The item a path reaches, or null. "." is this item, ".." its parent;
    /// steps are separated by "/", a leading "//" searches at any depth, and a
    /// step may carry an index in brackets: a number from 1, "last()" with an
    /// optional offset ("last()-1"), "@attr" (first with the attribute
    /// non-empty) or "@attr=value" (quotes around value optional).
    virtual kyXmlItem* findItem(const kyString& path);
    /// Appends item under the element the path names, creating each missing
    /// step as a new kyXmlElement (one per step, whatever its index).
    virtual void addItem(const kyString& path, kyXmlItem* item);
    /// Position (from 1) among the children named name that the bracket text
    /// expression selects; 0 selects any.
    virtual unsigned int indexEvalExpression(const kyString& name, const kyString& expression);

    /// Joins adjacent character data, and the five standard entity references
    /// that follow text, into one kyXmlCharData, bottom-up through the tree.
    /// A run that would pass 65,535 bytes goes on in a new text item.
    void mergeStandardReferencesAndText();

    /// Emits the item through the writer: here each child in order.
    virtual void write(kyXmlSax* writer);

    // --- Text forms --------------------------------------------------------------

    /// The one-line summary chosen by flags (kyXmlStringFlags bits).
    virtual kyString asString(unsigned int flags);
    /// "%s(%s):%s": prefix + "+-", type name, name; one debug message per line.
    void debugOutput(kyString prefix, kyString indent, kyDebugFlags flags) override;
    /// The children count, then with flag 0x01 each child's lines.
    void debugOutputTraverse(kyString prefix, kyString indent, kyDebugFlags flags) override;

protected:
    /// The item name, for subclasses that hide getName.
    const kyString& itemName() const { return kyNameInterface::getName(); }
    /// Adds deep copies of other's children.
    void copyChildrenFrom(const kyXmlItem& other);
    /// Adds content to a rendering by the joining rule of the text forms.
    static void joinContent(kyString& result, unsigned int flags, const char* emptyLabel, const char* fullLabel,
                            const kyString& content);

private:
    friend class kyXMLDomIterator;
    /// Removes item when the child iterator stands on it, leaving the iterator
    /// so that the next getNextChild gives the child that followed; otherwise
    /// as removeChild.
    void removeChildAtIterator(kyXmlItem* item);
    kyXmlItem* findItemIn(const kyString& path);

    kyXmlItem* m_parent;
    kyRefList<kyXmlItem> m_children;
    ChildNode* m_iterNode;
    ChildNode* m_iterPrevious;
};

/// An element: a tag name, children and an attribute list in which a name
/// may occur more than once (lookups find the first).
class KYBASE_EXPORT kyXmlElement : public kyXmlItem
{
    KY_DECLARE_TYPE()

public:
    explicit kyXmlElement(const kyString& name);
    /// Name, deep copies of children and attributes, reset iterators.
    kyXmlElement(const kyXmlElement& other);
    ~kyXmlElement() override;
    kyReference* clone() const override;

    /// Appends an attribute whose value is format filled in with the
    /// arguments (also when the name is present); resets the attribute iterator.
    void setAttribute(const kyString& name, const kyString& format, KY_ARGUMENTS_16_DECL);
    /// The first value of name, else defaultValue itself.
    const kyString& getAttribute(const kyString& name, const kyString& defaultValue) const;
    bool hasAttribute(const kyString& name) const;
    /// Removes the first attribute of name; resets the attribute iterator.
    void removeAttribute(const kyString& name);
    /// The next attribute into name and value; false at the end (outputs
    /// untouched), and the call after that starts again.
    bool getNextAttribute(kyString& name, kyString& value);
    void resetAttributeIterator() { m_attrNode = nullptr; }
    kyRefList<kyXmlAttribute>& getAttributeList() { return m_attributes; }
    const kyRefList<kyXmlAttribute>& getAttributeList() const { return m_attributes; }

    void write(kyXmlSax* writer) override;
    kyString asString(unsigned int flags) override;
    void debugOutput(kyString prefix, kyString indent, kyDebugFlags flags) override;

protected:
    /// The attribute lines of the debug dump.
    void debugAttributes(const kyString& prefix, kyDebugFlags flags);

private:
    kyRefList<kyXmlAttribute> m_attributes;
    kyRefList<kyXmlAttribute>::Node* m_attrNode;
};

/// Character data, named "<char_data>".
class KYBASE_EXPORT kyXmlCharData : public kyXmlItem
{
    KY_DECLARE_TYPE()

public:
    kyXmlCharData();
    kyXmlCharData(const kyXmlCharData& other);
    ~kyXmlCharData() override;
    kyReference* clone() const override;
    const kyString& getCharData() const { return m_text; }
    void setCharData(const kyString& text) { m_text = text; }
    void write(kyXmlSax* writer) override;
    kyString asString(unsigned int flags) override;
    void debugOutput(kyString prefix, kyString indent, kyDebugFlags flags) override;

private:
    /// The document appends text pieces in place while it builds the tree.
    friend class kyXmlDom;
    kyString m_text;
};

/// A CDATA section, named "<cdata>"; not a kind of kyXmlCharData.
class KYBASE_EXPORT kyXmlCDATA : public kyXmlItem
{
    KY_DECLARE_TYPE()

public:
    kyXmlCDATA();
    kyXmlCDATA(const kyXmlCDATA& other);
    ~kyXmlCDATA() override;
    kyReference* clone() const override;
    const kyString& getCDATA() const { return m_text; }
    void setCDATA(const kyString& text) { m_text = text; }
    void write(kyXmlSax* writer) override;
    kyString asString(unsigned int flags) override;
    void debugOutput(kyString prefix, kyString indent, kyDebugFlags flags) override;

private:
    kyString m_text;
};

/// A comment, named "<comment>".
class KYBASE_EXPORT kyXmlComment : public kyXmlItem
{
    KY_DECLARE_TYPE()

public:
    kyXmlComment();
    kyXmlComment(const kyXmlComment& other);
    ~kyXmlComment() override;
    kyReference* clone() const override;
    const kyString& getComment() const { return m_text; }
    void setComment(const kyString& text) { m_text = text; }
    void write(kyXmlSax* writer) override;
    kyString asString(unsigned int flags) override;
    void debugOutput(kyString prefix, kyString indent, kyDebugFlags flags) override;

private:
    kyString m_text;
};

/// A processing instruction, named "<pi>".
class KYBASE_EXPORT kyXmlPI : public kyXmlItem
{
    KY_DECLARE_TYPE()

public:
    kyXmlPI();
    kyXmlPI(const kyXmlPI& other);
    ~kyXmlPI() override;
    kyReference* clone() const override;
    const kyString& getTarget() const { return m_target; }
    void setTarget(const kyString& target) { m_target = target; }
    const kyString& getData() const { return m_data; }
    void setData(const kyString& data) { m_data = data; }
    void write(kyXmlSax* writer) override;
    kyString asString(unsigned int flags) override;
    void debugOutput(kyString prefix, kyString indent, kyDebugFlags flags) override;

private:
    kyString m_target;
    kyString m_data;
};

/// An entity reference, named "<entity_ref>". getName and setName here are
/// the entity name (without "&" and ";"), not the item name.
class KYBASE_EXPORT kyXmlEntityReference : public kyXmlItem
{
    KY_DECLARE_TYPE()

public:
    kyXmlEntityReference();
    kyXmlEntityReference(const kyXmlEntityReference& other);
    ~kyXmlEntityReference() override;
    kyReference* clone() const override;
    const kyString& getName() const { return m_entity; }
    void setName(const kyString& entity) { m_entity = entity; }
    void write(kyXmlSax* writer) override;
    kyString asString(unsigned int flags) override;
    void debugOutput(kyString prefix, kyString indent, kyDebugFlags flags) override;

private:
    kyString m_entity;
};

/// A dynamic value in place of a "kyDyn" element; written back through the
/// writer's writeDynamicType.
class KYBASE_EXPORT kyXmlDynamicType : public kyXmlItem
{
    KY_DECLARE_TYPE()

public:
    explicit kyXmlDynamicType(const kyString& name);
    kyXmlDynamicType(const kyXmlDynamicType& other);
    ~kyXmlDynamicType() override;
    kyReference* clone() const override;
    const kyDynamicType& getDynamicType() const { return m_value; }
    void setDynamicType(const kyDynamicType& value) { m_value = value; }
    void write(kyXmlSax* writer) override;
    kyString asString(unsigned int flags) override;
    void debugOutput(kyString prefix, kyString indent, kyDebugFlags flags) override;

private:
    kyDynamicType m_value;
};

/// An object in place of a "kyObj" element; holds one reference on it.
/// Copies share the object.
class KYBASE_EXPORT kyXmlObject : public kyXmlItem
{
    KY_DECLARE_TYPE()

public:
    explicit kyXmlObject(const kyString& name);
    kyXmlObject(const kyXmlObject& other);
    ~kyXmlObject() override;
    kyReference* clone() const override;
    kyObject* getObject() const { return m_object.get(); }
    /// The new object is referenced before the old one is released.
    void setObject(kyObject* object);
    void write(kyXmlSax* writer) override;
    kyString asString(unsigned int flags) override;
    /// Without an object the line reads "kyObject:NULL".
    void debugOutput(kyString prefix, kyString indent, kyDebugFlags flags) override;

private:
    kyRefPointer<kyObject> m_object;
};

/// Custom data bound by element name (the custom-data bindings). Written as
/// its element around what the binding writes; its copied attributes and
/// children are never written. Copies share the data.
class KYBASE_EXPORT kyXmlCustomData : public kyXmlElement
{
    KY_DECLARE_TYPE()

public:
    explicit kyXmlCustomData(const kyString& name);
    /// Copies the element's name, attributes and children; no data.
    explicit kyXmlCustomData(const kyXmlElement& element);
    kyXmlCustomData(const kyXmlCustomData& other);
    ~kyXmlCustomData() override;
    kyReference* clone() const override;
    const kyRefPointer<kyReference>& getData() const { return m_data; }
    void setData(const kyRefPointer<kyReference>& data) { m_data = data.get(); }
    void write(kyXmlSax* writer) override;
    kyString asString(unsigned int flags) override;
    void debugOutput(kyString prefix, kyString indent, kyDebugFlags flags) override;

private:
    kyRefPointer<kyReference> m_data;
};

#endif
