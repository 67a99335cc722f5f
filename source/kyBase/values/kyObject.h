#ifndef KYOBJECT_H
#define KYOBJECT_H

#include "kyBaseExport.h"
#include "kyDynamicInvokeInterface.h"
#include "kyDynamicTypeContainer.h"
#include "kyString.h"
#include "kyUserData.h"

class kySerializeAdapter;
class kyUserDataDictionary;

/// Words of the object stream with a meaning of their own.
enum : unsigned int {
    /// A type key of 0: the null object (the chunk is this one word).
    KY_OBJECT_STREAM_NULL = 0,
    /// A type key of all ones: a back reference to an object already in the stream.
    KY_OBJECT_STREAM_BACK_REFERENCE = 0xFFFFFFFFu,
    /// In an object's user-data block: an attribute container follows.
    KY_OBJECT_STREAM_CONTAINER_MARK = 0xFFFFFFFEu,
    /// The bytes of a chunk head: type key, chunk size, identifier.
    KY_OBJECT_STREAM_HEAD_SIZE = 12,
};

/// Base of the serialisable objects of the system. An object carries user
/// data (reference-counted kyUserData attached under a name) and attributes
/// (named dynamic values in a kyUserDataAttributeContainer attached under a
/// name the caller chooses). Being user data itself, an object can be
/// attached to another object: that is how object trees are stored.
///
/// Nothing here locks: an object and its user data are used by one thread
/// at a time, or under a lock of the caller.
///
/// Object stream. writeObject writes an object as a chunk: a big-endian head
/// (type key = kyString::hash of the run-time type name, chunk size counting
/// the head, identifier) and the object's data. An object met again in the
/// same stream is written as a back reference (all-ones key, size 12, the
/// identifier of its full chunk). readObject creates each object through the
/// factory registry. The data of kyObject itself is its user data: a
/// little-endian entry count, then per entry the name (zero-terminated) and
/// either the little-endian mark 0xFFFFFFFE and an attribute container, or
/// one chunk. Only attribute containers (of exactly that class) and objects
/// are stored; other user data is left out.
///
/// Readers trust nothing of a stream: a chunk size below 12, an identifier
/// at or above getMaxStreamIdentifier(), nesting deeper than
/// getMaxStreamDepth(), or an entry count beyond the data set the adapter's
/// error "Corrupt Stream in %s!!" (the adapter's URL), send it as a warning
/// and throw it as kyFatalError.
///
/// Factory registry. One process-wide table from factory key to a
/// prototype; creating an object clones the prototype. All registry
/// operations take one re-entrant lock; after the library's static data is
/// gone they do nothing.
class KYBASE_EXPORT kyObject : public kyUserData
{
    KY_DECLARE_TYPE()

public:
    kyObject() : m_userData(nullptr) {}
    /// Attaches every user data of other to the new object too (shared, not
    /// cloned), in other's iteration order.
    kyObject(const kyObject& other);
    /// removeAllUserData, then attaches other's user data as the copy does.
    kyObject& operator=(const kyObject& other);
    /// Detaches every user data (no user-data events).
    /// Inline: only an object with user data calls out (dropUserData).
    ~kyObject() override
    {
        if (m_userData)
            dropUserData();
    }

    /// A new object made by the copy constructor (reference count 0).
    kyReference* clone() const override;

    // --- User data -----------------------------------------------------------------

    /// Raises KY_DYNAMIC_TYPE_EVENT_ADD_USER_DATA, then enters (name, data),
    /// which attaches data. Duplicates are not looked for.
    void addUserData(const kyString& name, kyUserData* data);
    /// The same, the entry taking the name over instead of a copy of it.
    void addUserData(kyString&& name, kyUserData* data);
    /// The first user data under name; with after, the first one under name
    /// that follows the entry holding after (entries holding after are
    /// skipped). Null when there is none.
    kyUserData* getUserData(const kyString& name, kyUserData* after = nullptr) const;
    /// True when an entry under name exists and, when data is given, holds it.
    bool existUserData(const kyString& name, kyUserData* data = nullptr) const;
    /// Removes the entry under name holding data (the first under name when
    /// data is null). The dictionary goes with its last entry. The event
    /// KY_DYNAMIC_TYPE_EVENT_REMOVE_USER_DATA is raised whenever a user data
    /// was named or found, also when no entry held it. True when an entry went.
    bool removeUserData(const kyString& name, kyUserData* data = nullptr);
    /// Raises the remove event for every entry, then detaches them all.
    void removeAllUserData();
    /// True exactly while the object has at least one user data.
    bool hasUserData() const { return m_userData != nullptr; }
    /// The user data, or null when there is none.
    kyUserDataDictionary* getUserDataDictionary() const { return m_userData; }
    /// True when both objects hold the same user data under the same names
    /// (each compared with isEqualTo, so attribute containers by content).
    bool hasSameUserData(const kyObject* other) const;

    /// Told about user data added (3) and removed (4), and about attribute
    /// changes (0 to 2) of attached attribute containers (data is the
    /// container, name the attribute). Does nothing here.
    virtual void onUserDataAttributeEvent(kyUserData* data, kyDynamicTypeEvent event, const kyString& name);

    // --- Attributes in the first user data of a name -------------------------------

    /// Makes an attribute container under userDataName when there is no user
    /// data of that name. When that user data is no attribute container, warns
    /// "Can not set Attribute '%s' in userdata '%s'" and sets nothing.
    void setAttribute(const kyString& userDataName, const kyString& attributeName, const kyDynamicType& value);
    /// The attribute, or an error value: "No userdata container" when there is
    /// no user data of that name; "Faulty userdata container" (after the warning
    /// "Can not get Attribute '%s' in userdata '%s'") when it is no container.
    kyDynamicType getAttribute(const kyString& userDataName, const kyString& attributeName) const;
    /// These four answer false, false, nothing and 0, without a message, when
    /// there is no container of that name.
    bool hasAttribute(const kyString& userDataName, const kyString& attributeName) const;
    bool removeAttribute(const kyString& userDataName, const kyString& attributeName);
    void removeAllAttributes(const kyString& userDataName);
    unsigned int getNumberOfAttributes(const kyString& userDataName) const;

    /// The object as XML: the "kyObj" element the XML writer writes for it
    /// (the object stream as hexadecimal text), white space stripped at both
    /// ends; with contentOnly, only the element's contents (the text between
    /// the first ">" and the last "<").
    kyString asString(bool contentOnly = false) const;

    // --- Object stream ----------------------------------------------------------------

    /// The user-data block (see the class notes). A subclass with data of its
    /// own writes this block first and its fields after it.
    void write(kySerializeAdapter* adapter) override;
    /// Reads the block back, replacing all user data.
    void read(kySerializeAdapter* adapter) override;
    /// Not possible: throws kyFatalError "PushBack of kyObject is NOT allowed !!".
    void pushBack(kySerializeAdapter* adapter) override;
    /// The bytes write will produce on adapter (records sub-objects on it, as
    /// getChunkSize does).
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    /// Writes one chunk for object (the word 0 for null). With share the
    /// object is recorded, so that later writes of it in this stream become
    /// back references; an object recorded before (by a shared write or by
    /// getChunkSize) is written in full once whatever share says. total and
    /// banner drive progress reports. Write errors are the adapter's business.
    static void writeObject(kyObject* object, kySerializeAdapter* adapter, unsigned int total,
                            const kyString& banner, bool share);
    /// Reads one chunk. The object returned is held by the adapter's instance
    /// array (a caller that keeps it takes its own reference); null for a null
    /// chunk, a back reference to an identifier that was not read or to an
    /// object whose chunk encloses this one (which would make a reference
    /// cycle), an adapter that has an error, or a class the registry does not
    /// know. A full chunk taking an identifier already in use is the fatal
    /// error "Corrupt Stream in <name>!!". The unknown class sets
    /// the adapter's error "Unknown Factory : %ld"; with skipUnknown the
    /// chunk's remaining bytes are consumed (and dumped when a dump directory
    /// is set), otherwise they stay in the stream. With acceptEnclosing a
    /// back reference to an object whose chunk encloses this one is returned
    /// as it is: the caller (a group that may stand in its own subtree)
    /// decides whether it closes a cycle it keeps.
    static kyObject* readObject(kySerializeAdapter* adapter, unsigned int total, const kyString& banner,
                                bool skipUnknown, bool acceptEnclosing = false);
    /// The bytes writeObject will write for object on adapter: 4 for null, 12
    /// for an object already recorded on adapter; otherwise the object is
    /// recorded and its full size returned. Without adapter: the object's data
    /// size alone.
    static unsigned int getChunkSize(kyObject* object, kySerializeAdapter* adapter);

    /// Identifiers of full chunks at or above this limit are refused as
    /// corrupt (default 16,777,216): they would size the reader's table.
    static void setMaxStreamIdentifier(unsigned int limit);
    static unsigned int getMaxStreamIdentifier();
    /// Chunks nested deeper than this are refused as corrupt (default 1,024):
    /// each level costs the reading thread stack.
    static void setMaxStreamDepth(unsigned int limit);
    static unsigned int getMaxStreamDepth();
    /// Where skipped chunks of unknown classes are dumped. Empty (the default)
    /// dumps nothing. Otherwise each skip creates a new file in that directory,
    /// "eater.bin" or "eater_<n>.bin" for the first free n, never through a
    /// link and never over an existing file; it holds the text
    /// "Eater Len:<chunk size> Id:<type key>\n", a zero byte and the skipped
    /// bytes. The warnings "Wrote Eater '%s'" and "Failed to write Eater '%s'"
    /// name the file.
    static void setSkipDumpDirectory(const kyString& directory);
    static kyString getSkipDumpDirectory();

    // --- Factory registry -------------------------------------------------------------

    /// The factory key of a type: kyString::hash of its name; 0 for null.
    static unsigned int getFactoryKey(const kyType* type);
    /// Registers prototype under its key, replacing a prototype of the same
    /// class, and returns the key; 0 when nothing was registered:
    /// - clone() gives another class: warning "Factory Object '%s' has
    ///   incomplete clone() method";
    /// - the key is one of the stream's own words (0, 0xFFFFFFFE,
    ///   0xFFFFFFFF): warning "Factory Object '%s' has a reserved key";
    /// - another class holds the key and the two do not both share their
    ///   key (sharesFactoryKey): throws kyFatalError "Ambigious Object
    ///   Factory Names found (%s) and (%s)" (registered name first).
    /// A prototype that is not registered and that nobody else references is
    /// deleted.
    static unsigned int registerFactoryObject(kyObject* prototype);
    /// A clone of the prototype of key (reference count 0), or null after the
    /// warning "Factory Object Id '%d' not registered".
    static kyObject* createFactoryObject(unsigned int key);
    /// Removes the prototypes of key, when there are any.
    static void unregisterFactory(unsigned int key);
    /// Removes the prototype registered for type (only that class's, when
    /// classes share the key); null does nothing.
    static void unregisterFactory(kyType* type);
    static void unregisterAllFactories();
    /// The number of prototypes registered under key (more than one only for
    /// classes that share their key, see sharesFactoryKey).
    static unsigned int getFactoryCount(unsigned int key);
    /// A clone of the prototype of key whose isStreamRecord accepts the
    /// chunk data (data: the first available of its size bytes); the first
    /// prototype of the key when none does or only one is registered. Null
    /// after the warning "Factory Object Id '%d' not registered".
    static kyObject* createFactoryObject(unsigned int key, const unsigned char* data, unsigned int available,
                                         unsigned int size);

    /// Type names whose hashes collide give their classes one factory key.
    /// Such classes can all be registered when each tells its own records
    /// apart: it answers true here, and isStreamRecord says whether the data
    /// of a chunk is one of its records. readObject then looks at the chunk's
    /// data before it creates the object. A class answering false (the
    /// default) keeps its key to itself: registering it beside another class
    /// of the same key is the ambiguity error of registerFactoryObject.
    virtual bool sharesFactoryKey() const { return false; }
    /// Whether the chunk data of size bytes, of which data holds the first
    /// available (the stream may hold fewer), is a record of this class.
    /// False here.
    virtual bool isStreamRecord(const unsigned char* /*data*/, unsigned int /*available*/,
                                unsigned int /*size*/) const
    {
        return false;
    }

    // --- Methods of the invoke interfaces registered for the class ------------------
    //
    // Each passes the object itself as the instance to the matching
    // kyObjectInvokeInterface::instance... function (see there).

    kyDynamicType invokeMethod(const kyString& methodName, const kyDynamicType& a0 = kyDynamicType(),
                               const kyDynamicType& a1 = kyDynamicType(), const kyDynamicType& a2 = kyDynamicType(),
                               const kyDynamicType& a3 = kyDynamicType(), const kyDynamicType& a4 = kyDynamicType(),
                               const kyDynamicType& a5 = kyDynamicType(), const kyDynamicType& a6 = kyDynamicType(),
                               const kyDynamicType& a7 = kyDynamicType(), const kyDynamicType& a8 = kyDynamicType(),
                               const kyDynamicType& a9 = kyDynamicType());
    kyDynamicType invokeMethod(unsigned long long methodIID, const kyDynamicType& a0 = kyDynamicType(),
                               const kyDynamicType& a1 = kyDynamicType(), const kyDynamicType& a2 = kyDynamicType(),
                               const kyDynamicType& a3 = kyDynamicType(), const kyDynamicType& a4 = kyDynamicType(),
                               const kyDynamicType& a5 = kyDynamicType(), const kyDynamicType& a6 = kyDynamicType(),
                               const kyDynamicType& a7 = kyDynamicType(), const kyDynamicType& a8 = kyDynamicType(),
                               const kyDynamicType& a9 = kyDynamicType());
    unsigned long long getMethodIID(const kyString& methodName);
    bool supportMethod(unsigned long long methodIID);
    kyString getDescription(unsigned long long methodIID);
    kyDynamicDirectMethod getDirectMethod(unsigned long long methodIID);
    kyArray<kyDynamicMethodID> queryAllMethodIID();
    /// "Not implemented" when no interface knows the name, else the
    /// identifier form.
    kyDynamicType invokeStringParamsMethod(const kyString& methodName, const kyString& arguments);
    /// The text's values (kyGetStringArguments) as arguments 0 to 9, void for
    /// missing ones; a parse error is returned as it is. Ten values fail with
    /// the "Parameter a9" error: the last slot carries the instance.
    kyDynamicType invokeStringParamsMethod(unsigned long long methodIID, const kyString& arguments);

private:
    /// Detaches and deletes the user data dictionary (the destructor's work).
    void dropUserData();

    kyUserDataDictionary* m_userData;
};

#endif
