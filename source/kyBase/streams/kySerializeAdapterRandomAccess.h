#ifndef KYSERIALIZEADAPTERRANDOMACCESS_H
#define KYSERIALIZEADAPTERRANDOMACCESS_H

#include "kyDynamicArray.h"
#include "kySerializeAdapter.h"

/// A seekable, readable and writable copy of another adapter's content.
/// Construction reads everything the source has (its pushed-back bytes
/// first); afterwards reads, writes and seeks work on the copy in memory,
/// anywhere: reading or writing past the end extends the copy with zero
/// bytes, and seek moves without a bounds check. When anything was written,
/// the copy goes back once, from offset 0, when the adapter is destroyed (or
/// earlier through writeBack):
///
/// - to a write-back URL when one was given (the URL is opened for output
///   then, so that its old content is replaced, never appended to);
/// - otherwise to the source itself; a source opened for reading only gets
///   nothing back (the changes stay in the copy), and a second write-back
///   must be able to seek the source to its start.
///
/// A write-back that fails sets the error text; in the destructor it is
/// also sent as a warning message unless the adapter flags ask for quiet.
/// The "rand:" URLs of the URL factory build this adapter. The object-stream
/// tables are the source's, so a chain numbers its objects once.
class KYBASE_EXPORT kySerializeAdapterRandomAccess : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// A copy of what source delivers now. source may be null: the adapter
    /// then starts empty and has nowhere to write back.
    explicit kySerializeAdapterRandomAccess(kySerializeAdapter* source);
    /// A copy of source (may be null: start empty) that writes back to
    /// writeBackURL, opened for output with flags and password at write-back
    /// time. The URL factory uses this for "rand:" URLs opened for reading
    /// and writing.
    kySerializeAdapterRandomAccess(kySerializeAdapter* source, const kyString& writeBackURL,
                                   unsigned long long flags, const kyString& password);
    /// Writes the copy back when it was modified, then releases the source.
    ~kySerializeAdapterRandomAccess() override;

    bool canSeek() override;
    /// The new position: offset from the start, the current position or the
    /// end of the copy. Any other origin returns the position unchanged.
    unsigned long long seek(long long offset, kyOriginPos origin) override;

    kyRefInstanceDictionary& getRefInstanceDictionary() override;
    kyRefInstanceArray& getRefInstanceArray() override;
    unsigned int getNewSharedInstanceID() override;
    void clearSharedRefs() override;

    /// Writes the copy back now when it was modified (see the class
    /// comment); the adapter counts as unmodified afterwards. False, with the
    /// error text set, when there is no source, the target refused the
    /// bytes, or the source cannot take them again; true otherwise.
    bool writeBack();

    kySerializeAdapter* getSource() const { return m_source.get(); }
    bool isModified() const { return m_modified; }
    /// The size of the copy.
    unsigned int getSize() const { return m_buffer.getSize(); }
    /// The current position.
    unsigned int getPosition() const;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;
    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    /// Bytes from the position to the end of the copy.
    unsigned int length_imp() override;

private:
    kySerializeAdapterRandomAccess(const kySerializeAdapterRandomAccess&) = delete;
    kySerializeAdapterRandomAccess& operator=(const kySerializeAdapterRandomAccess&) = delete;

    void load();
    /// Takes the position back from the direct window and closes it.
    void settle();
    /// Opens the direct window at the position when it lies within the copy:
    /// reading always, writing once the copy is modified (so that the first
    /// write passes write_imp and marks it).
    void expose();
    /// Makes the copy at least size bytes long; new bytes are zero unless
    /// the caller fills them at once. The window must be settled.
    void extendTo(unsigned long long size, bool zero = true);

    kyRefPointer<kySerializeAdapter> m_source;
    /// Position while the window is closed.
    unsigned int m_position;
    kyDynamicArray<unsigned char> m_buffer;
    bool m_modified;
    /// The copy went to the source once already.
    bool m_wroteBack;
    kyString m_writeBackURL;
    unsigned long long m_writeBackFlags;
    kyString m_writeBackPassword;
};

#endif
