#ifndef KYDYNAMICMETHODCHAIN_H
#define KYDYNAMICMETHODCHAIN_H

#include "kyBodyGuard.h"
#include "kyDynamicInvokeInterface.h"
#include "kyMutex.h"
#include "kyObjectInvokeInterface.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"

/// An invoke interface with a table of methods keyed by a 64-bit method ID:
/// every call it does not know goes on to Base. Interface is the class that
/// derives from this template (its methods are member functions of it).
///
/// The table has its own lock, held only while the table is searched or
/// changed: a method runs without it, holding a counted reference to its
/// entry, so methods may run on several threads at once and call back into
/// the table, and an entry taken out meanwhile lives until its call ends.
/// Changes put a new entry in place of the old one instead of writing into
/// it, so a running call never sees an entry change under it.
template <class Interface, class Base = kyObjectInvokeInterface>
class kyDynamicMethodChain : public Base
{
public:
    typedef kyDynamicType (Interface::*Method)(const kyDynamicType& a0, const kyDynamicType& a1,
                                               const kyDynamicType& a2, const kyDynamicType& a3,
                                               const kyDynamicType& a4, const kyDynamicType& a5,
                                               const kyDynamicType& a6, const kyDynamicType& a7,
                                               const kyDynamicType& a8, const kyDynamicType& a9);

    /// One method of the table.
    class kyDynamicMethodChainData : public kyReference
    {
    public:
        kyDynamicMethodChainData() = default;
        kyDynamicMethodChainData(const kyDynamicMethodChainData& other) = default;
        kyReference* clone() const override { return new kyDynamicMethodChainData(*this); }
        // Counted from every calling thread.
        void ref() override { atomicRef(); }
        void unref() override { atomicUnref(); }
        unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
        bool checkDelete() override { return atomicCheckDelete(); }
        unsigned int getRef() const override { return atomicGetRef(); }

        kyString m_name;
        Method m_method = nullptr;
        kyDynamicDirectMethod m_directMethod = nullptr;
        kyString m_argumentTypes[10];
        kyString m_description;
        unsigned char m_checkArguments = 0;
    };

    kyDynamicMethodChain() : m_table(100) {}
    ~kyDynamicMethodChain() override
    {
        const kyBodyGuard guard(m_lock);
        m_table.clear();
    }

    /// False (the entry unchanged) for a present ID without replace.
    bool addMethod(const unsigned long long& id, const kyString& name, Method method, bool replace = false)
    {
        const kyBodyGuard guard(m_lock);
        kyDynamicMethodChainData* entry = m_table.find(id);
        if (entry && !replace)
            return false;
        kyDynamicMethodChainData* fresh =
            entry ? static_cast<kyDynamicMethodChainData*>(entry->clone()) : new kyDynamicMethodChainData;
        fresh->m_name = name;
        fresh->m_method = method;
        publish(id, fresh);
        return true;
    }

    /// The non-empty types replace theirs and switch argument checks on.
    void setMethodArgTypes(const unsigned long long& id, const kyString& t0 = kyString(),
                           const kyString& t1 = kyString(), const kyString& t2 = kyString(),
                           const kyString& t3 = kyString(), const kyString& t4 = kyString(),
                           const kyString& t5 = kyString(), const kyString& t6 = kyString(),
                           const kyString& t7 = kyString(), const kyString& t8 = kyString(),
                           const kyString& t9 = kyString())
    {
        const kyBodyGuard guard(m_lock);
        kyDynamicMethodChainData* entry = m_table.find(id);
        if (!entry)
            return;
        const kyString* types[10] = {&t0, &t1, &t2, &t3, &t4, &t5, &t6, &t7, &t8, &t9};
        kyDynamicMethodChainData* fresh = static_cast<kyDynamicMethodChainData*>(entry->clone());
        fresh->m_checkArguments = 0;
        for (unsigned int i = 0; i < 10; ++i) {
            if (types[i]->length() == 0)
                continue;
            fresh->m_argumentTypes[i] = *types[i];
            fresh->m_checkArguments = 1;
        }
        publish(id, fresh);
    }

    kyDynamicType invokeMethod(unsigned long long id, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                               const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                               const kyDynamicType& a8, const kyDynamicType& a9) override
    {
        // The entry's texts are read under the lock only: comparing texts may
        // change how they are stored, so each call checks copies of its own.
        kyRefPointer<kyDynamicMethodChainData> entry;
        kyString types[10];
        {
            const kyBodyGuard guard(m_lock);
            entry = m_table.find(id);
            if (entry.get() && entry->m_checkArguments) {
                for (unsigned int i = 0; i < 10; ++i)
                    types[i] = kyString(entry->m_argumentTypes[i].getString());
            }
        }
        if (!entry.get() || !entry->m_method)
            return Base::invokeMethod(id, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
        if (entry->m_checkArguments) {
            kyDynamicTypeError check =
                kyCheckDynamicArgumentList(types[0], types[1], types[2], types[3], types[4], types[5], types[6],
                                           types[7], types[8], types[9], a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
            if (check.isError())
                return check;
        }
        kyDynamicType result = (static_cast<Interface*>(this)->*(entry->m_method))(a0, a1, a2, a3, a4, a5, a6, a7,
                                                                                  a8, a9);
        if (result.is("chain"))
            return Base::invokeMethod(id, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
        return result;
    }

    kyDynamicType invokeMethod(const kyString& name, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                               const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                               const kyDynamicType& a8, const kyDynamicType& a9) override
    {
        return invokeMethod(getMethodIID(name), a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    }

    bool supportMethod(unsigned long long id) override
    {
        const kyRefPointer<kyDynamicMethodChainData> entry = findEntry(id);
        if (entry.get() && entry->m_method)
            return true;
        return Base::supportMethod(id);
    }

    /// The first entry of that name in dictionary order, else Base's answer.
    unsigned long long getMethodIID(const kyString& name) override
    {
        {
            const kyBodyGuard guard(m_lock);
            kyDictIterator<unsigned long long, kyDynamicMethodChainData> it(m_table);
            while (auto* entry = it.next()) {
                if (entry->getItem() && entry->getItem()->m_name == name)
                    return entry->getKey();
            }
        }
        return Base::getMethodIID(name);
    }

    kyDynamicDirectMethod getDirectMethod(unsigned long long id) override
    {
        const kyRefPointer<kyDynamicMethodChainData> entry = findEntry(id);
        if (entry.get() && entry->m_directMethod)
            return entry->m_directMethod;
        return Base::getDirectMethod(id);
    }

    kyString getDescription(unsigned long long id) override
    {
        {
            const kyBodyGuard guard(m_lock);
            if (const kyDynamicMethodChainData* entry = m_table.find(id))
                return kyString(entry->m_description.getString());
        }
        return Base::getDescription(id);
    }

    /// Base's list, then one item per entry in dictionary order.
    kyArray<kyDynamicMethodID> queryAllMethodIID() override
    {
        const kyArray<kyDynamicMethodID> base = Base::queryAllMethodIID();
        const kyBodyGuard guard(m_lock);
        kyArray<kyDynamicMethodID> list(base.getSize() + m_table.getSize());
        unsigned int at = 0;
        for (; at < base.getSize(); ++at)
            list[at] = base.get(at);
        kyDictIterator<unsigned long long, kyDynamicMethodChainData> it(m_table);
        while (auto* entry = it.next()) {
            const kyDynamicMethodChainData* data = entry->getItem();
            if (!data)
                continue;
            kyDynamicMethodID item;
            item.m_methodIID = entry->getKey();
            item.m_methodName = kyString(data->m_name.getString());
            item.m_directMethod = data->m_directMethod;
            item.m_description = kyString(data->m_description.getString());
            for (unsigned int i = 0; i < 10; ++i)
                item.m_argumentTypes[i] = kyString(data->m_argumentTypes[i].getString());
            list[at++] = item;
        }
        list.setSize(at);
        return list;
    }

    /// "Index out of range (0-9)" past 9; "void" for an unknown method or
    /// one without argument types; else the type (empty where none was set).
    kyString getMethodArgType(unsigned long long id, unsigned int index) override
    {
        if (index > 9)
            return kyString("Index out of range (0-9)");
        const kyBodyGuard guard(m_lock);
        const kyDynamicMethodChainData* entry = m_table.find(id);
        if (!entry || !entry->m_checkArguments)
            return kyString("void");
        return kyString(entry->m_argumentTypes[index].getString());
    }

    kyString getMethodArgType(const kyString& name, unsigned int index) override
    {
        return getMethodArgType(getMethodIID(name), index);
    }

private:
    /// Puts entry in place of the one under id (caller holds the lock).
    /// Entries are never changed once in the table: a call running on
    /// another thread keeps the entry it took.
    void publish(unsigned long long id, kyDynamicMethodChainData* entry)
    {
        const kyRefPointer<kyDynamicMethodChainData> hold(entry);
        m_table.remove(id);
        m_table.enter(id, entry);
    }

    kyRefPointer<kyDynamicMethodChainData> findEntry(unsigned long long id)
    {
        const kyBodyGuard guard(m_lock);
        return kyRefPointer<kyDynamicMethodChainData>(m_table.find(id));
    }

    kyRefDict<unsigned long long, kyDynamicMethodChainData> m_table;
    kyMutex m_lock;
};

#endif
