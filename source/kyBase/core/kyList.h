#ifndef KYLIST_H
#define KYLIST_H

#include <type_traits>

/// One link of a kyList: the sort value, the item and the next link, in that
/// order. Nodes come from the language's operator new, never from ky_malloc.
template <class T>
struct kyListNode
{
    double m_sortValue;
    T* m_item;
    kyListNode* m_next;
};

/// The system's general singly linked list of pointers. Every
/// node also carries a sort value (0 for items added without one); every item
/// that enters passes onInsert and every item that leaves passes onRemove, so
/// that subclasses (kyRefList, the dictionary buckets) can own their items.
/// kyList itself never copies or owns its items. With node recycling on,
/// unlinked nodes wait in a free chain for reuse and a list that churns stops
/// allocating; the chain is freed only by the destructor. No operation locks.
template <class T>
class kyList
{
public:
    typedef kyListNode<T> Node;

    kyList() : m_first(nullptr), m_last(nullptr), m_free(nullptr), m_count(0), m_recycleNodes(0) {}
    /// Built like operator= from an empty list. A subclass whose copyItem or
    /// onInsert differ must make its own copy constructor call copyFrom, since
    /// the base constructor cannot reach the subclass's hooks.
    kyList(const kyList& source) : kyList() { copyFrom(source); }
    /// Clears this list (through the hooks), takes over the source's
    /// node-recycling flag and appends copyItem() of every source item with its
    /// sort value, calling onInsert for each.
    kyList& operator=(const kyList& source)
    {
        copyFrom(source);
        return *this;
    }
    /// Calls clear() (a subclass that owns its items clears in its own
    /// destructor, where its hooks still run), then frees the free chain.
    /// Most lists go empty, their owners having emptied them, and without a
    /// free chain: then two tests are all.
    virtual ~kyList()
    {
        if (m_first)
            kyList::clear();
        if (m_free)
            freeChain();
    }

    /// Every item passes onRemove, first to last; the nodes are recycled or freed.
    virtual void clear()
    {
        while (m_first) {
            Node* node = m_first;
            onRemove(node->m_item);
            m_first = node->m_next;
            releaseNode(node);
        }
        m_last = nullptr;
        m_count = 0;
    }
    /// Like clear(), but every non-null item is destroyed with delete after
    /// its onRemove: for lists that own their items.
    virtual void clearAndDelete()
    {
        while (m_first) {
            Node* node = m_first;
            T* item = node->m_item;
            onRemove(item);
            if constexpr (!std::is_void_v<T>)
                delete item;
            m_first = node->m_next;
            releaseNode(node);
        }
        m_last = nullptr;
        m_count = 0;
    }
    /// Hook for every item that enters the list; empty here.
    virtual void onInsert(T* /*item*/) {}
    /// Hook for every item that leaves the list; empty here.
    virtual void onRemove(T* /*item*/) {}
    /// The item to store in a copy of the list; the item itself here.
    virtual T* copyItem(T* item) { return item; }

    /// Adds item in front, with sort value 0.
    void insert(T* item)
    {
        Node* node = takeNode();
        node->m_sortValue = 0;
        node->m_item = item;
        node->m_next = m_first;
        m_first = node;
        if (!m_last)
            m_last = node;
        ++m_count;
        onInsert(item);
    }
    /// Adds item at the end, with sort value 0.
    void append(T* item)
    {
        Node* node = takeNode();
        node->m_sortValue = 0;
        node->m_item = item;
        node->m_next = nullptr;
        linkLast(node);
        ++m_count;
        onInsert(item);
    }
    /// Inserts item keeping sort values ascending, after any equal values.
    /// Returns true exactly when the node it follows has an equal value, that
    /// is when an item with this sort value was already present. A value not
    /// below the last one costs one comparison.
    bool insertSorted(T* item, const double& value)
    {
        Node* node = takeHookedNode(item, value);
        if (m_last && !(value < m_last->m_sortValue)) {
            bool equal = m_last->m_sortValue == value;
            linkLast(node);
            ++m_count;
            return equal;
        }
        Node* previous = nullptr;
        Node* next = m_first;
        while (next && !(value < next->m_sortValue)) {
            previous = next;
            next = next->m_next;
        }
        linkAfter(previous, node);
        ++m_count;
        return previous && previous->m_sortValue == value;
    }
    /// Like insertSorted, but item goes before the items of equal sort value
    /// (the newest of equals comes first). Returns true exactly when the node
    /// that follows it has an equal value.
    bool insertSortedFirst(T* item, const double& value)
    {
        Node* node = takeHookedNode(item, value);
        if (m_last && value > m_last->m_sortValue) {
            linkLast(node);
            ++m_count;
            return false;
        }
        Node* previous = nullptr;
        Node* next = m_first;
        while (next && value > next->m_sortValue) {
            previous = next;
            next = next->m_next;
        }
        linkAfter(previous, node);
        ++m_count;
        return next && next->m_sortValue == value;
    }
    /// Links item after the node previous (first when previous is null) with
    /// sortValue, whatever the sort values around it, after onInsert; for
    /// owners that keep their own order.
    void insertAfter(Node* previous, T* item, const double& sortValue)
    {
        Node* node = takeHookedNode(item, sortValue);
        linkAfter(previous, node);
        ++m_count;
    }
    /// Unlinks the first node holding item and returns item (after onRemove);
    /// null, changing nothing, when no node holds it.
    T* remove(T* item)
    {
        Node* previous = nullptr;
        for (Node* node = m_first; node; previous = node, node = node->m_next) {
            if (node->m_item == item)
                return removeAfter(previous);
        }
        return nullptr;
    }
    /// Unlinks the first node and returns its item (after onRemove); null when empty.
    T* removeFirst() { return m_first ? removeAfter(nullptr) : nullptr; }
    /// Unlinks the node after previous (the first node when previous is null)
    /// and returns its item after onRemove; null when there is no such node.
    /// Lets an owner that walked the list (kyListIterator) unlink without a search.
    T* removeAfter(Node* previous)
    {
        Node* node = previous ? previous->m_next : m_first;
        if (!node)
            return nullptr;
        unlinkAfter(previous, node);
        T* item = node->m_item;
        releaseNode(node);
        --m_count;
        onRemove(item);
        return item;
    }

    unsigned int getSize() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    /// The first (last) item; null when the list is empty.
    T* getFirst() const { return m_first ? m_first->m_item : nullptr; }
    T* getLast() const { return m_last ? m_last->m_item : nullptr; }
    /// Whether a node holds item.
    bool contains(const T* item) const
    {
        for (Node* node = m_first; node; node = node->m_next) {
            if (node->m_item == item)
                return true;
        }
        return false;
    }
    /// The links themselves, for walks that need sort values.
    Node* getFirstNode() const { return m_first; }
    Node* getLastNode() const { return m_last; }

    /// Node recycling: off in a new list; the owner switches it on. Turning
    /// it off leaves the free chain in place (freed by the destructor).
    void setNodeRecycling(bool on) { m_recycleNodes = on ? 1 : 0; }
    bool getNodeRecycling() const { return m_recycleNodes != 0; }
    /// The number of nodes waiting in the free chain.
    unsigned int getFreeNodeCount() const
    {
        unsigned int n = 0;
        for (Node* node = m_free; node; node = node->m_next)
            ++n;
        return n;
    }

protected:
    /// The copy algorithm of operator=, callable from subclass copy constructors.
    void copyFrom(const kyList& source)
    {
        if (&source == this)
            return;
        clear();
        m_recycleNodes = source.m_recycleNodes;
        for (Node* from = source.m_first; from; from = from->m_next) {
            Node* node = takeNode();
            T* item;
            try {
                item = copyItem(from->m_item);
                node->m_item = item;
                onInsert(item);
            } catch (...) {
                releaseNode(node);
                throw;
            }
            node->m_sortValue = from->m_sortValue;
            node->m_next = nullptr;
            linkLast(node);
            ++m_count;
        }
    }
    /// A node from the free chain when recycling is on, else a new one.
    Node* takeNode()
    {
        if (m_recycleNodes && m_free) {
            Node* node = m_free;
            m_free = node->m_next;
            return node;
        }
        return new Node;
    }
    /// Into the free chain when recycling is on, else freed.
    void releaseNode(Node* node)
    {
        if (m_recycleNodes) {
            node->m_item = nullptr;
            node->m_next = m_free;
            m_free = node;
        } else {
            delete node;
        }
    }
    /// Unlinks node, which follows previous (or is the first when previous is null).
    void unlinkAfter(Node* previous, Node* node)
    {
        if (previous)
            previous->m_next = node->m_next;
        else
            m_first = node->m_next;
        if (m_last == node)
            m_last = previous;
    }

    Node* m_first;
    Node* m_last;
    Node* m_free;
    unsigned int m_count;
    unsigned char m_recycleNodes;

private:
    /// Steps 1 and 2 of sorted insertion: a filled node, onInsert called
    /// before it is linked (the node goes back when the hook throws).
    Node* takeHookedNode(T* item, double value)
    {
        Node* node = takeNode();
        node->m_sortValue = value;
        node->m_item = item;
        node->m_next = nullptr;
        try {
            onInsert(item);
        } catch (...) {
            releaseNode(node);
            throw;
        }
        return node;
    }
    void linkLast(Node* node)
    {
        node->m_next = nullptr;
        if (m_last)
            m_last->m_next = node;
        else
            m_first = node;
        m_last = node;
    }
    void linkAfter(Node* previous, Node* node)
    {
        if (previous) {
            node->m_next = previous->m_next;
            previous->m_next = node;
        } else {
            node->m_next = m_first;
            m_first = node;
        }
        if (!node->m_next)
            m_last = node;
    }
    void freeChain()
    {
        while (m_free) {
            Node* node = m_free;
            m_free = node->m_next;
            delete node;
        }
    }
};

/// Walks a kyList in link order. It remembers the node before the current
/// one, so removeCurrent() unlinks without searching the list. A loop
/// `while ((item = it.iterate()))` stops at the end and at the first null item.
template <class T>
class kyListIterator
{
public:
    typedef kyListNode<T> Node;

    kyListIterator() : m_current(nullptr), m_previous(nullptr), m_list(nullptr), m_removed(0) {}
    explicit kyListIterator(const kyList<T>& list) : kyListIterator(&list) {}
    explicit kyListIterator(const kyList<T>* list)
        : m_current(nullptr), m_previous(nullptr), m_list(const_cast<kyList<T>*>(list)), m_removed(0)
    {
    }

    /// Steps on: the first node when there is no current node (before the
    /// start, or after the end, which starts the walk again). Returns the new
    /// current item, or null at the end.
    T* iterate()
    {
        if (!m_list)
            return nullptr;
        // After removeCurrent() m_current stands on the node before the
        // removed one, so the same step resumes with the node that followed it.
        m_removed = 0;
        m_previous = m_current;
        m_current = m_current ? m_current->m_next : m_list->getFirstNode();
        return m_current ? m_current->m_item : nullptr;
    }
    /// The current item: null before the first step, after the end, and after removeCurrent().
    T* current() const { return (m_current && !m_removed) ? m_current->m_item : nullptr; }
    /// Back to the position before the first node.
    void reset()
    {
        m_current = nullptr;
        m_previous = nullptr;
        m_removed = 0;
    }
    /// Walks another list from its start.
    void setList(const kyList<T>* list)
    {
        m_list = const_cast<kyList<T>*>(list);
        reset();
    }
    const kyList<T>* getList() const { return m_list; }
    Node* getCurrentNode() const { return m_removed ? nullptr : m_current; }
    Node* getPreviousNode() const { return m_removed ? nullptr : m_previous; }

    /// Unlinks the current node from the list (which must not be const), with
    /// its onRemove, and returns its item; the next iterate() goes on with the
    /// node that followed it. Null, changing nothing, when there is no current
    /// node or it was already removed.
    T* removeCurrent()
    {
        if (!m_list || !m_current || m_removed)
            return nullptr;
        Node* previous = m_previous;
        m_current = previous;
        m_previous = nullptr;
        m_removed = 1;
        return m_list->removeAfter(previous);
    }

private:
    Node* m_current;
    Node* m_previous;
    kyList<T>* m_list;
    /// The fourth field: 0 after construction and reset(); 1 while the
    /// current node has been removed and the next iterate() must resume from
    /// the node that stood before it.
    unsigned long long m_removed;
};

#endif
