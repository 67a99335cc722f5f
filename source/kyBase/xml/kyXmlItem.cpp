// The document tree: items, their children and attributes, paths, the text
// merge, writing and copying. The text forms are in kyXmlItemText.cpp.

#include "kyXmlItem.h"

#include "kyXmlSax.h"
#include "implementation/kyXmlPool.h"

// Holds a document as a tree in which a child list keeps the references and each child points back
// to its one parent. Adding, removing, copying and destroying items keep these two sides in step.
// Each item also carries a single position for walking its children, which most edits set back to
// the start and removeChildAtIterator moves on instead. Path lookup and path creation share the
// evaluation of index steps, so both count positions in the same way. Writing passes a kyXmlSax
// down the tree, and cloning goes through the virtual clone of each child.
KY_DEFINE_TYPE(kyXmlItem, kyReference);
KY_DEFINE_TYPE(kyXmlElement, kyXmlItem);
KY_DEFINE_TYPE(kyXmlCharData, kyXmlItem);
KY_DEFINE_TYPE(kyXmlCDATA, kyXmlItem);
KY_DEFINE_TYPE(kyXmlComment, kyXmlItem);
KY_DEFINE_TYPE(kyXmlPI, kyXmlItem);
KY_DEFINE_TYPE(kyXmlEntityReference, kyXmlItem);
KY_DEFINE_TYPE(kyXmlDynamicType, kyXmlItem);
KY_DEFINE_TYPE(kyXmlObject, kyXmlItem);
// Derives from kyXmlElement rather than directly from kyXmlItem, because a custom data item also
// keeps the attributes and children of the element it was made from.
KY_DEFINE_TYPE(kyXmlCustomData, kyXmlElement);

namespace {

/// The character a standard entity name stands for, or 0.
char xmlItemStandardEntity(const kyString& name)
{
    if (name == "amp")
        return '&';
    if (name == "quot")
        return '"';
    if (name == "apos")
        return '\'';
    if (name == "lt")
        return '<';
    if (name == "gt")
        return '>';
    return 0;
}

// The values index the array in xmlItemKindName, so a new kind needs its text at the same position
// there, and the array size and the loop bound have to grow with it.
enum XmlItemKind : unsigned int {
    XML_ITEM_CHAR_DATA,
    XML_ITEM_CDATA,
    XML_ITEM_COMMENT,
    XML_ITEM_PI,
    XML_ITEM_ENTITY_REFERENCE,
};

/// The fixed name of an item kind, made once, so that a new item copies it
/// instead of building it from the literal first. Interned: every item's copy
/// shares the one text rather than holding a heap copy of its own (a text
/// item of a large document would otherwise carry one more heap block). Never
/// freed: items made while the process shuts down still find it.
const kyString& xmlItemKindName(XmlItemKind kind)
{
    // A local static is initialised once even when several threads arrive together, so the five
    // names are never built twice.
    static const kyString* const names = [] {
        kyString* made = new kyString[5]{"<char_data>", "<cdata>", "<comment>", "<pi>", "<entity_ref>"};
        for (unsigned int i = 0; i < 5; ++i) {
            try {
                made[i].makeUnique();
            } catch (...) {
                // A full table of unique strings: items copy the text as before.
            }
        }
        return made;
    }();
    return names[kind];
}

/// Splits an index step "name[expression]" (the step ends with "]"); false
/// when the step carries no index.
bool xmlItemSplitIndex(kyString& step, kyString& expression)
{
    // A step that does not end in "]" is a plain name, and so is one with a "]" but no "[": find
    // then returns a value not below the length.
    if (step.isEmpty() || !step.isLast(']'))
        return false;
    const unsigned short open = step.find('[');
    if (open >= step.length())
        return false;
    // For "item[3]" the length is 7 and the bracket is at 4, so the expression is the 1 character
    // from position 5, "3", and the step becomes "item". The expression is taken first because
    // cutting the step would lose it.
    expression = step(static_cast<unsigned short>(open + 1), static_cast<unsigned short>(step.length() - open - 2));
    step = step.left(open);
    return true;
}

} // namespace

// --- Memory ------------------------------------------------------------------------

template <class T>
void* kyXmlListLink<T>::operator new(std::size_t size)
{
    // List nodes come from the pool, so they must go back through the matching operator delete
    // below and not to the general heap.
    return kyXmlPool::allocateLink(size);
}
template <class T>
void kyXmlListLink<T>::operator delete(void* p) noexcept
{
    kyXmlPool::releaseLink(p);
}
// The operators are defined in this source file only, so the list node has to be instantiated here
// for each item type that is kept in such a list.
template struct kyXmlListLink<kyXmlItem>;
template struct kyXmlListLink<kyXmlAttribute>;

void* kyXmlPoolMemory::operator new(std::size_t size) { return kyXmlPool::allocateObject(size); }
void* kyXmlPoolMemory::operator new(std::size_t size, const char* text) { return kyXmlPool::allocateObject(size, text); }
void kyXmlPoolMemory::operator delete(void* p) noexcept { kyXmlPool::releaseObject(p); }
// The language calls this form when a constructor throws after the operator new with the text
// argument, so that the memory still returns to the pool.
void kyXmlPoolMemory::operator delete(void* p, const char*) noexcept { kyXmlPool::releaseObject(p); }

// --- Attributes --------------------------------------------------------------------

kyXmlAttribute::~kyXmlAttribute() = default;

kyReference* kyXmlAttribute::clone() const
{
    // The copy is built from name and value instead of by a copy constructor, so the copy mode has
    // to be carried over separately.
    kyXmlAttribute* copy = new kyXmlAttribute(m_name, m_value);
    copy->setCopyMode(getCopyMode());
    return copy;
}

// --- Items -------------------------------------------------------------------------

kyXmlItem::kyXmlItem(const kyString& name)
    : kyReference(), kyNameInterface(name), kyDebugInterface(), m_parent(nullptr), m_children(),
      m_iterNode(nullptr), m_iterPrevious(nullptr)
{
}

// The copy has no parent and no walking position, whatever the state of the original. It can
// therefore be added to another tree, while its children are copies of their own.
kyXmlItem::kyXmlItem(const kyXmlItem& other)
    : kyReference(other), kyNameInterface(other), kyDebugInterface(), m_parent(nullptr), m_children(),
      m_iterNode(nullptr), m_iterPrevious(nullptr)
{
    copyChildrenFrom(other);
}

// Children that are still referenced elsewhere survive their parent. Clearing their parent
// pointers here keeps them from pointing at a destroyed item.
kyXmlItem::~kyXmlItem()
{
    removeChildren();
}

kyReference* kyXmlItem::clone() const
{
    return new kyXmlItem(*this);
}

void kyXmlItem::copyChildrenFrom(const kyXmlItem& other)
{
    for (ChildNode* node = other.m_children.getFirstNode(); node; node = node->m_next) {
        // The virtual clone keeps the actual kind of each child and copies its subtree in turn.
        if (node->m_item)
            addChild(static_cast<kyXmlItem*>(node->m_item->clone()));
    }
    resetChildIterator();
}

void kyXmlItem::addChild(kyXmlItem* item)
{
    // An item has one parent at most. One that already has a parent is not moved: it has to be
    // removed there first, and the call leaves it as it was. Nothing is deleted here, so a refused
    // item remains the caller's concern.
    if (item && !item->m_parent && item != this) {
        item->m_parent = this;
        m_children.append(item);
    }
    resetChildIterator();
}

void kyXmlItem::removeChild(kyXmlItem* item)
{
    if (item && item->m_parent == this) {
        // Cleared before the list lets go, because the list may hold the last reference and the
        // item may be gone after the next line.
        item->m_parent = nullptr;
        m_children.remove(item);
    }
    resetChildIterator();
}

void kyXmlItem::removeChildren()
{
    while (kyXmlItem* first = m_children.getFirst()) {
        // As in removeChild, the parent pointer is cleared while the list still keeps the child
        // alive.
        first->m_parent = nullptr;
        m_children.removeFirst();
    }
    resetChildIterator();
}

// Removes the child last returned by getNextChild without losing the place, so a loop may delete
// items as it goes. The merge below relies on this.
void kyXmlItem::removeChildAtIterator(kyXmlItem* item)
{
    // For an item that is not at the current position this falls back to removeChild, which starts
    // the walk over.
    if (!item || !m_iterNode || m_iterNode->m_item != item) {
        removeChild(item);
        return;
    }
    ChildNode* previous = m_iterPrevious;
    item->m_parent = nullptr;
    // The node before the current one is known, so the list unlinks without a search; a null node
    // stands for the front of the list.
    m_children.removeAfter(previous);
    // The node before the removed one becomes the position, so that the next
    // step gives the child that followed (the first child when none was before).
    m_iterNode = previous;
    // Restores the rule that m_iterPrevious is the node before m_iterNode. The links run forward
    // only, so it is found by a walk from the front. With A, B, C, D and C removed, the position
    // becomes B, the node before it A, and the next step gives D.
    m_iterPrevious = nullptr;
    if (previous) {
        for (ChildNode* node = m_children.getFirstNode(); node && node != previous; node = node->m_next)
            m_iterPrevious = node;
    }
}

// Advances the item's single position. After the last child the position is null again, so one
// call returns null and the one after it starts at the first child. Two loops over the same item
// at the same time would disturb each other.
kyXmlItem* kyXmlItem::getNextChild()
{
    ChildNode* next = m_iterNode ? m_iterNode->m_next : m_children.getFirstNode();
    m_iterPrevious = next ? m_iterNode : nullptr;
    m_iterNode = next;
    return next ? next->m_item : nullptr;
}

void kyXmlItem::resetAllChildIterators()
{
    // Goes through the whole subtree, since a walk that was left halfway would otherwise resume in
    // the middle of some deeper item.
    for (ChildNode* node = m_children.getFirstNode(); node; node = node->m_next) {
        if (node->m_item)
            node->m_item->resetAllChildIterators();
    }
    resetChildIterator();
}

// --- Paths -------------------------------------------------------------------------

unsigned int kyXmlItem::indexEvalExpression(const kyString& name, const kyString& expression)
{
    // Counts the children with this name. The total serves "last()" and also yields a position
    // that no child has when an attribute test fails.
    unsigned int total = 0;
    for (ChildNode* node = m_children.getFirstNode(); node; node = node->m_next)
        if (node->m_item && node->m_item->itemName() == name)
            ++total;
    // The 6 characters of "last()" are cut off and the rest is added as a signed number.
    // "last()-1" with 4 children gives 4 plus -1; the cast wraps but the unsigned sum comes out as
    // 3.
    if (expression.isFirst(kyString("last()")))
        return total + static_cast<unsigned int>(expression.right(static_cast<unsigned short>(expression.length() - 6)).num());
    // A plain number is returned as it stands. Positions count from 1.
    if (!expression.isFirst('@'))
        return static_cast<unsigned int>(expression.num());
    // For "@id='7'" the body is "id='7'", the equal sign is at 2, the attribute is "id" and the
    // wanted value, with its quotes stripped, is 7.
    const kyString body = expression.right(static_cast<unsigned short>(expression.length() - 1));
    const unsigned short equal = body.find('=');
    const bool withValue = equal < body.length();
    const kyString attribute = withValue ? body.left(equal) : body;
    kyString wanted;
    if (withValue)
        wanted = body.right(static_cast<unsigned short>(body.length() - equal - 1)).strip('"').strip('\'');
    // getAttribute returns a reference to this default when the attribute is missing, so it must
    // live as long as the comparisons.
    const kyString none;
    unsigned int n = 0;
    for (ChildNode* node = m_children.getFirstNode(); node; node = node->m_next) {
        kyXmlItem* child = node->m_item;
        if (!child || child->itemName() != name)
            continue;
        // Items that are not elements are counted too although they can not match, because
        // findItemIn and addItem count by name alone and the positions have to agree.
        ++n;
        if (!child->isOfType(kyXmlElement::getClassType()))
            continue;
        const kyXmlElement* element = static_cast<const kyXmlElement*>(child);
        if (withValue) {
            // A missing attribute compares as empty text, so a test for an empty value also
            // selects an element without the attribute.
            if (element->getAttribute(attribute, none) == wanted)
                return n;
        } else if (!element->getAttribute(attribute, none).isEmpty()) {
            // Without a value the attribute must be there and not be empty; the first such child
            // decides.
            return n;
        }
    }
    // One past the last child of this name: findItemIn then finds nothing, and addItem creates a
    // new element.
    return total + 1;
}

// The dots are recognised only when they are the whole path given to this call. As each child is
// asked for the remaining path, "A/.." works and leads back to this item. For an item without a
// parent ".." gives null.
kyXmlItem* kyXmlItem::findItem(const kyString& path)
{
    if (path == ".")
        return this;
    if (path == "..")
        return m_parent;
    return findItemIn(path);
}

kyXmlItem* kyXmlItem::findItemIn(const kyString& path)
{
    const unsigned short slash = path.find('/');
    kyString step;
    kyString rest;
    if (slash < path.length()) {
        step = path.left(slash);
        rest = path.right(static_cast<unsigned short>(path.length() - slash - 1));
    }
    bool descendant = false;
    // The step is empty for a path without a slash, which is then one step as a whole, and for one
    // that begins with "//", which searches at any depth. "//A/B" gives the step "A" and the rest
    // "B".
    if (step.isEmpty()) {
        if (rest.isFirst('/')) {
            descendant = true;
            const kyString remaining = rest.right(static_cast<unsigned short>(rest.length() - 1));
            const unsigned short next = remaining.find('/');
            if (next < remaining.length()) {
                step = remaining.left(next);
                rest = remaining.right(static_cast<unsigned short>(remaining.length() - next - 1));
            } else {
                step = remaining;
                rest.clear();
            }
        } else {
            step = path;
        }
    }
    step = step.stripWhiteSpace();
    rest = rest.stripWhiteSpace();
    // Zero means that no position was asked for, and each child of the name is tried.
    unsigned int index = 0;
    kyString expression;
    if (xmlItemSplitIndex(step, expression)) {
        step = step.stripWhiteSpace();
        index = indexEvalExpression(step, expression);
    }

    unsigned int count = 0;
    for (ChildNode* node = m_children.getFirstNode(); node; node = node->m_next) {
        kyXmlItem* child = node->m_item;
        if (!child)
            continue;
        if (child->itemName() == step) {
            ++count;
            // Without an index the search goes back and tries the next child: for "A/B" with two
            // A, of which only the second has a B, that B is found. "A[1]/B" looks into the first
            // A alone and gives null.
            if (index == 0 || index == count) {
                if (rest.isEmpty())
                    return child;
                if (kyXmlItem* found = child->findItem(rest))
                    return found;
            }
        } else if (descendant) {
            // A child of another name is searched with the complete path, so the index is worked
            // out anew among its own children. A child of the right name is followed by the rest
            // of the path only.
            if (kyXmlItem* found = child->findItem(path))
                return found;
        }
    }
    return nullptr;
}

// Walks the path like findItemIn but creates the elements that are missing, then adds item below
// the last one. The path names the parent and not the item itself.
void kyXmlItem::addItem(const kyString& path, kyXmlItem* item)
{
    const unsigned short slash = path.find('/');
    kyString step = path;
    kyString rest;
    if (slash < path.length()) {
        rest = path.right(static_cast<unsigned short>(path.length() - slash - 1));
        if (slash > 0)
            step = path.left(slash);
    }
    step = step.stripWhiteSpace();
    rest = rest.stripWhiteSpace();
    // A step without an index, or with one that evaluates to 0, means the first child of that
    // name.
    unsigned int position = 1;
    kyString expression;
    if (xmlItemSplitIndex(step, expression)) {
        step = step.stripWhiteSpace();
        if (const unsigned int selected = indexEvalExpression(step, expression))
            position = selected;
    }

    kyXmlItem* target = nullptr;
    unsigned int count = 0;
    for (ChildNode* node = m_children.getFirstNode(); node; node = node->m_next) {
        // The name is compared first, so only children with this name raise the count.
        if (node->m_item && node->m_item->itemName() == step && ++count == position) {
            target = node->m_item;
            break;
        }
    }
    if (!target) {
        // One element is appended whatever position was asked for: "A[5]" with two A present
        // creates the third and leaves no gaps to fill. An attribute test in the step is not
        // turned into an attribute of the new element.
        target = new kyXmlElement(step);
        addChild(target);
    }
    // The remaining path is worked off by the element just found or created, one step for each
    // call.
    if (!rest.isEmpty())
        target->addItem(rest, item);
    else
        target->addChild(item);
}

// --- Text merge --------------------------------------------------------------------

void kyXmlItem::mergeStandardReferencesAndText()
{
    resetChildIterator();
    // The text item that takes up what follows it, or null when the last item was of a kind that
    // ends the run.
    kyXmlCharData* open = nullptr;
    while (kyXmlItem* child = getNextChild()) {
        // Each child merges its own contents first. It uses its own position for that, so the walk
        // here is not disturbed.
        child->mergeStandardReferencesAndText();
        if (child->isOfType(kyXmlCharData::getClassType())) {
            kyXmlCharData* text = static_cast<kyXmlCharData*>(child);
            if (open && open->getCharData().length() + text->getCharData().length() <= kyString::MAX_LENGTH) {
                // The text is copied before the child is removed, since the removal may delete it.
                // Removing at the position keeps the loop going, where removeChild would send it
                // back to the start.
                open->setCharData(open->getCharData() + text->getCharData());
                removeChildAtIterator(child);
            } else {
                // A run that would pass the length limit of a text goes on in
                // this item.
                open = text;
            }
            continue;
        }
        if (child->isOfType(kyXmlEntityReference::getClassType())) {
            const char c = xmlItemStandardEntity(static_cast<kyXmlEntityReference*>(child)->getName());
            // The text "a", the reference lt and the text "b" become the single item "a<b". A
            // reference with no text before it stays an item. The comparison is strict because one
            // more character has to fit.
            if (c && open && open->getCharData().length() < kyString::MAX_LENGTH) {
                open->setCharData(open->getCharData() + c);
                removeChildAtIterator(child);
                continue;
            }
            // The reference stays in the tree, so the text after it must begin a new item; joined
            // to the text before, it would change places with the reference.
            open = nullptr;
            continue;
        }
        open = nullptr;
    }
    resetChildIterator();
}

// --- Writing -----------------------------------------------------------------------

void kyXmlItem::write(kyXmlSax* writer)
{
    if (!writer)
        return;
    // The base class writes nothing for itself, only its children in list order. Elements call it
    // for their contents.
    for (ChildNode* node = m_children.getFirstNode(); node; node = node->m_next)
        if (node->m_item)
            node->m_item->write(writer);
}

// --- Elements ----------------------------------------------------------------------

kyXmlElement::kyXmlElement(const kyString& name) : kyXmlItem(name), m_attributes(), m_attrNode(nullptr)
{
}

kyXmlElement::kyXmlElement(const kyXmlElement& other) : kyXmlItem(other), m_attributes(), m_attrNode(nullptr)
{
    // Attributes are cloned and not shared, so a later change to one element does not show in its
    // copy.
    for (kyRefList<kyXmlAttribute>::Node* node = other.m_attributes.getFirstNode(); node; node = node->m_next)
        if (node->m_item)
            m_attributes.append(static_cast<kyXmlAttribute*>(node->m_item->clone()));
}

kyXmlElement::~kyXmlElement() = default;

kyReference* kyXmlElement::clone() const
{
    return new kyXmlElement(*this);
}

// The value is a format string expanded with the arguments, so text that may contain a percent
// sign belongs in an argument. The attribute is appended without a search for the same name, and
// lookups return the first one.
void kyXmlElement::setAttribute(const kyString& name, const kyString& format, KY_ARGUMENTS_16_DEF)
{
    m_attributes.append(new kyXmlAttribute(name, kyString::formatString(format, KY_ARGUMENTS_16_PASS)));
    resetAttributeIterator();
}

// The result refers either to the stored value or to the caller's defaultValue, so it must not be
// kept longer than the attribute or the argument lives.
const kyString& kyXmlElement::getAttribute(const kyString& name, const kyString& defaultValue) const
{
    for (kyRefList<kyXmlAttribute>::Node* node = m_attributes.getFirstNode(); node; node = node->m_next)
        if (node->m_item && node->m_item->getName() == name)
            return node->m_item->getValue();
    return defaultValue;
}

// Tells a missing attribute from one with an empty value, which getAttribute with an empty default
// can not do.
bool kyXmlElement::hasAttribute(const kyString& name) const
{
    for (kyRefList<kyXmlAttribute>::Node* node = m_attributes.getFirstNode(); node; node = node->m_next)
        if (node->m_item && node->m_item->getName() == name)
            return true;
    return false;
}

void kyXmlElement::removeAttribute(const kyString& name)
{
    // The position may point at the node that is about to be freed, so it is given up before the
    // search. Only the first attribute of the name goes, and the loop ends there because its node
    // no longer exists.
    resetAttributeIterator();
    for (kyRefList<kyXmlAttribute>::Node* node = m_attributes.getFirstNode(); node; node = node->m_next) {
        if (node->m_item && node->m_item->getName() == name) {
            m_attributes.remove(node->m_item);
            break;
        }
    }
    resetAttributeIterator();
}

// Works like getNextChild: false marks the end, leaves name and value untouched, and the following
// call begins again with the first attribute.
bool kyXmlElement::getNextAttribute(kyString& name, kyString& value)
{
    kyRefList<kyXmlAttribute>::Node* next = m_attrNode ? m_attrNode->m_next : m_attributes.getFirstNode();
    m_attrNode = next;
    if (!next || !next->m_item)
        return false;
    name = next->m_item->getName();
    value = next->m_item->getValue();
    return true;
}

void kyXmlElement::write(kyXmlSax* writer)
{
    if (!writer)
        return;
    // The order is fixed by the writer: attributes belong to the open start tag and so come before
    // the children, and the end call closes the element begun here.
    writer->writeElementStart(itemName());
    for (kyRefList<kyXmlAttribute>::Node* node = m_attributes.getFirstNode(); node; node = node->m_next)
        if (node->m_item)
            writer->writeAttribute(node->m_item->getName(), node->m_item->getValue());
    kyXmlItem::write(writer);
    writer->writeElementEnd();
}

// --- Text items --------------------------------------------------------------------

kyXmlCharData::kyXmlCharData() : kyXmlItem(xmlItemKindName(XML_ITEM_CHAR_DATA)) {}
kyXmlCharData::kyXmlCharData(const kyXmlCharData& other) : kyXmlItem(other), m_text(other.m_text) {}
kyXmlCharData::~kyXmlCharData() = default;
kyReference* kyXmlCharData::clone() const { return new kyXmlCharData(*this); }
void kyXmlCharData::write(kyXmlSax* writer)
{
    if (writer)
        writer->writeCharData(m_text);
}

// The item's name is that of its kind, as with the other text items, so a path reaches such a
// child as "<cdata>" and not by its contents.
kyXmlCDATA::kyXmlCDATA() : kyXmlItem(xmlItemKindName(XML_ITEM_CDATA)) {}
kyXmlCDATA::kyXmlCDATA(const kyXmlCDATA& other) : kyXmlItem(other), m_text(other.m_text) {}
kyXmlCDATA::~kyXmlCDATA() = default;
kyReference* kyXmlCDATA::clone() const { return new kyXmlCDATA(*this); }
void kyXmlCDATA::write(kyXmlSax* writer)
{
    if (writer)
        writer->writeCDATA(m_text);
}

kyXmlComment::kyXmlComment() : kyXmlItem(xmlItemKindName(XML_ITEM_COMMENT)) {}
kyXmlComment::kyXmlComment(const kyXmlComment& other) : kyXmlItem(other), m_text(other.m_text) {}
kyXmlComment::~kyXmlComment() = default;
kyReference* kyXmlComment::clone() const { return new kyXmlComment(*this); }
void kyXmlComment::write(kyXmlSax* writer)
{
    if (writer)
        writer->writeComment(m_text);
}

kyXmlPI::kyXmlPI() : kyXmlItem(xmlItemKindName(XML_ITEM_PI)) {}
kyXmlPI::kyXmlPI(const kyXmlPI& other) : kyXmlItem(other), m_target(other.m_target), m_data(other.m_data) {}
kyXmlPI::~kyXmlPI() = default;
kyReference* kyXmlPI::clone() const { return new kyXmlPI(*this); }
void kyXmlPI::write(kyXmlSax* writer)
{
    if (writer)
        writer->writePI(m_target, m_data);
}

kyXmlEntityReference::kyXmlEntityReference() : kyXmlItem(xmlItemKindName(XML_ITEM_ENTITY_REFERENCE)) {}
// The entity's name is kept in m_entity, apart from the item name, which is the same for all
// references.
kyXmlEntityReference::kyXmlEntityReference(const kyXmlEntityReference& other)
    : kyXmlItem(other), m_entity(other.m_entity)
{
}
kyXmlEntityReference::~kyXmlEntityReference() = default;
kyReference* kyXmlEntityReference::clone() const { return new kyXmlEntityReference(*this); }
void kyXmlEntityReference::write(kyXmlSax* writer)
{
    if (writer)
        writer->writeEntityReference(m_entity);
}

// --- Value items -------------------------------------------------------------------

kyXmlDynamicType::kyXmlDynamicType(const kyString& name) : kyXmlItem(name), m_value() {}
kyXmlDynamicType::kyXmlDynamicType(const kyXmlDynamicType& other) : kyXmlItem(other), m_value(other.m_value) {}
kyXmlDynamicType::~kyXmlDynamicType() = default;
kyReference* kyXmlDynamicType::clone() const { return new kyXmlDynamicType(*this); }
// The item's name goes along as the name of the value, and "kyDyn" is given as the element to
// write it in.
void kyXmlDynamicType::write(kyXmlSax* writer)
{
    if (writer)
        writer->writeDynamicType(m_value, itemName(), "kyDyn");
}

kyXmlObject::kyXmlObject(const kyString& name) : kyXmlItem(name), m_object() {}
kyXmlObject::kyXmlObject(const kyXmlObject& other) : kyXmlItem(other), m_object()
{
    // The object is shared and not cloned: after copying a tree both items refer to the same one,
    // and a change to it shows in both.
    m_object = other.m_object.get();
}
kyXmlObject::~kyXmlObject() = default;
kyReference* kyXmlObject::clone() const { return new kyXmlObject(*this); }
void kyXmlObject::setObject(kyObject* object)
{
    // Assigning a kyRefPointer references the new object before it releases the old.
    m_object = object;
}
void kyXmlObject::write(kyXmlSax* writer)
{
    // An item without an object writes nothing at all, not even an empty element.
    if (writer && m_object.valid())
        writer->writeObject(m_object.get(), itemName(), "kyObj");
}

kyXmlCustomData::kyXmlCustomData(const kyString& name) : kyXmlElement(name), m_data() {}
// Takes over the element's name, attributes and copies of its children; the data starts out null
// and is set afterwards.
kyXmlCustomData::kyXmlCustomData(const kyXmlElement& element) : kyXmlElement(element), m_data() {}
kyXmlCustomData::kyXmlCustomData(const kyXmlCustomData& other) : kyXmlElement(other), m_data()
{
    // As with objects, the copy refers to the same data and adds a reference to it.
    m_data = other.m_data.get();
}
kyXmlCustomData::~kyXmlCustomData() = default;
kyReference* kyXmlCustomData::clone() const { return new kyXmlCustomData(*this); }
void kyXmlCustomData::write(kyXmlSax* writer)
{
    // The element around what the binding writes; the copied attributes and
    // children stay out.
    if (writer)
        writer->writeCustomData(itemName(), m_data.get(), true);
}
