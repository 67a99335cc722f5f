#ifndef KYGFXPROGRAMDELETEQUEUE_H
#define KYGFXPROGRAMDELETEQUEUE_H

#include <vector>

/// Graphics-library names a program manager waits to delete, each kept with
/// the context it belongs to (the state owner's context ID and serial
/// number). take() hands out only the names of one context; names of an
/// earlier context under the same ID (serial number differs) died with that
/// context and are dropped instead of being deleted in the new one.
class kyGFXProgramDeleteQueue
{
public:
    void push(unsigned int contextID, unsigned int serial, unsigned int name)
    {
        if (name)
            m_entries.push_back(Entry{contextID, serial, name});
    }
    /// Removes and returns the names of the context, in queuing order.
    std::vector<unsigned int> take(unsigned int contextID, unsigned int serial)
    {
        std::vector<unsigned int> names;
        std::vector<Entry> kept;
        for (const Entry& entry : m_entries) {
            if (entry.contextID != contextID)
                kept.push_back(entry);
            else if (entry.serial == serial)
                names.push_back(entry.name);
        }
        m_entries.swap(kept);
        return names;
    }
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry
    {
        unsigned int contextID;
        unsigned int serial;
        unsigned int name;
    };
    std::vector<Entry> m_entries;
};

#endif
