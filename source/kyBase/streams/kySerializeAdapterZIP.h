#ifndef KYSERIALIZEADAPTERZIP_H
#define KYSERIALIZEADAPTERZIP_H

#include "kyArray.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"

/// One item of a ZIP archive whose bytes come from another adapter, the
/// parent. The archive format is read and written by minizip through a
/// bridge that routes its file operations to the parent; a parent that
/// cannot seek is wrapped in a kySerializeAdapterRandomAccess first, since
/// the archive's directory sits at its end.
///
/// Input: setCurrentItem unpacks the whole item into memory, checks it
/// against its CRC and serves it as a seekable, read-only stream; bytes
/// written to the adapter are dropped. Output: the adapter creates an
/// archive on the parent (or opens the one there for adding) and closes it
/// with its comment; it adds no items.
///
/// The URL factory builds it for "zip:{archive URL},item" URLs, always for
/// input. Failures are error texts on the adapter (the texts below), never
/// messages or exceptions.
class KYBASE_EXPORT kySerializeAdapterZIP : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// Opens the archive on parent: KY_SERIALIZE_INPUT reads, any other
    /// action writes (see setAdapter).
    kySerializeAdapterZIP(kySerializeAdapter* parent, kySerializeAction action);
    /// Closes the archive (an output archive gets its central directory and
    /// comment; a failure is sent as a warning unless the adapter flags ask
    /// for quiet), then releases the item and the parent.
    ~kySerializeAdapterZIP() override;

    /// Input: unpacks the item of that name (compared case-sensitively) and
    /// serves it from position 0. Failures leave no current item, keep the
    /// previous item's bytes and set one of the error texts "Couldn't locate
    /// %s in archive %s", "Couldn't get current file info %s in archive %s",
    /// "Couldn't open current file %s in archive %s", "Couldn't read current
    /// file %s in archive %s" (also for an item whose sizes cannot be right
    /// for the archive) or "CRC error in current file %s in archive %s"
    /// (item name, then the adapter's URL). Output: records the name; no
    /// entry is created. False without an open archive.
    bool setCurrentItem(const kyString& item);
    const kyString& getCurrentItem() const { return m_currentItem; }
    /// Input: the name under which the archive stores item, compared
    /// without regard to case (the first match in the archive's order);
    /// empty when it holds none or no archive is open. The current item is
    /// kept.
    kyString findItemNoCase(const kyString& item);
    /// The archive's global comment (at most its first 1,000 bytes) for
    /// input; for output, the comment written when the archive is closed.
    const kyString& getComment() const { return m_comment; }
    /// Replaces the comment; an output archive is closed with it. Without a
    /// call an archive opened for adding keeps the comment it had.
    void setComment(const kyString& comment);

    /// Closes the open archive now (see the destructor). An output archive
    /// is complete on the parent when this returns: a parent that cannot
    /// seek gets the archive written back here and is flushed. False, with
    /// the error text "Failed to close ZIP archive %s" (the parent's URL),
    /// when the library or the parent reported a failure, a failed write of
    /// the archive to the parent's file included. A parent file opened with
    /// KY_ADAPTER_FLAG_REPLACE_WHOLE keeps the previous archive whole then.
    bool close();
    bool isOpen() const { return m_archive != nullptr; }

    /// The bridge to the parent. readZIP: the parent's block read (pushed-back
    /// bytes first), 0 without a parent. writeZIP: the count the parent took,
    /// 0 without a parent or when the parent reports an error. seekZIP: the
    /// new position, or all ones when the parent could not move there.
    /// tellZIP: the parent's current position, or all ones. An input archive
    /// the library cannot find the end record of (see setAdapter) is bridged
    /// as a view of the parent instead, positions counted in the view.
    unsigned int readZIP(unsigned char* buffer, unsigned int count);
    unsigned int writeZIP(const unsigned char* buffer, unsigned int count);
    unsigned long long seekZIP(long long offset, kyOriginPos origin);
    unsigned long long tellZIP();
    kySerializeAdapter* getParent() const { return m_parent.get(); }

    bool canSeek() override;
    void setSeekMode(bool seekMode) override;
    /// Moves within the item.
    unsigned long long seek(long long offset, kyOriginPos origin) override;
    bool supportAction(kySerializeAction action) override;
    /// Does nothing: there is no output to push on.
    void flush() override;
    bool aboutToClose(bool flag) override;
    bool isActive() const override;

    kyRefInstanceDictionary& getRefInstanceDictionary() override;
    kyRefInstanceArray& getRefInstanceArray() override;
    unsigned int getNewSharedInstanceID() override;
    void clearSharedRefs() override;

protected:
    /// Closes any open archive (an output archive keeps the comment it had)
    /// and opens the archive on the new parent. Error texts: "Missing parent
    /// adapter for ZIP archive", "Parent archive has error:%s" and "Failed to
    /// initialize ZIP archive from adapter %s" (the parent's URL).
    ///
    /// Input: the library looks for the end record only in the archive's last
    /// 65,535 bytes and takes a record at the very start for none, so it
    /// misses an archive without items and one whose comment is longer than
    /// 65,513 bytes. When it fails, the end record is looked for here over
    /// the longest comment a record can announce (the last one whose comment
    /// fits the data); the library is then shown a view of the parent that
    /// ends with that record, behind one byte of padding when the record is
    /// at the start. The comment is then read here. Output over an existing
    /// archive finds its record the same way: the library then writes
    /// through the view too, and the old comment is written back on close
    /// unless a new one was set.
    void setAdapter(kySerializeAdapter* parent, kySerializeAction action);

    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;
    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    unsigned int length_imp() override;

private:
    kySerializeAdapterZIP(const kySerializeAdapterZIP&) = delete;
    kySerializeAdapterZIP& operator=(const kySerializeAdapterZIP&) = delete;

    /// Closes the archive; with keepComment an output archive keeps the
    /// comment it has instead of this adapter's.
    bool closeArchive(bool keepComment);
    /// After the library closed an output archive: writes the copy of a
    /// wrapped parent back and flushes; false when any of it failed.
    bool finishOutput();
    /// The parent as handed over (the wrapped one, not its copy in memory).
    kySerializeAdapter* givenParent() const;
    bool failItem(const char* format, const kyString& item);
    /// The position of the last end record in the parent's final 65,557
    /// bytes whose comment fits the data, and that comment's length; false
    /// when there is none.
    bool findEndRecord(unsigned long long& position, unsigned int& commentLength);

    kyString m_currentItem;
    kyString m_comment;
    kyRefPointer<kySerializeAdapter> m_parent;
    /// minizip's handle: an unzip handle for input, a zip handle for output.
    void* m_archive;
    kySerializeAction m_action;
    /// The unpacked bytes of the current item (owned; replaced whole, so a
    /// failed selection never disturbs the bytes being served).
    kyArray<unsigned char>* m_itemData;
    kySerializeAdapterMemory m_itemStream;
    bool m_commentSet;
    /// Whether m_parent is a copy in memory made of a parent that cannot seek.
    bool m_wrapped;
    /// The parent's size when the archive was opened: no item can be larger
    /// in the archive.
    unsigned long long m_archiveSize;
    /// The view of the parent the library reads when it could not find the
    /// end record itself: m_viewLead bytes of padding, then the parent's
    /// first m_viewEnd bytes; m_viewPosition is the library's position in it.
    bool m_viewed;
    unsigned long long m_viewLead;
    unsigned long long m_viewEnd;
    unsigned long long m_viewPosition;
    /// The comment of an archive opened for output through the view (the
    /// library does not see it).
    kyString m_viewComment;
};

#endif
