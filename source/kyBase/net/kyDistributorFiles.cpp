// The file side of kyDistributor: file info and file data, the pending
// files of remote readers, and the "remote:" URL manager.

#include "kyBodyGuard.h"
#include "kyCompress.h"
#include "kyDistributor.h"
#include "kyDistributorAdapterRead.h"
#include "kyDistributorAdapterWrite.h"
#include "kyDynamicArray.h"
#include "kyFile.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kyModule.h"
#include "kyThread.h"
#include "kyThreadData.h"
#include "kyTime.h"

#include <chrono>

#include "implementation/kySdkSender.h"

namespace {

/// One scratch array per thread for the files whose CRC is compared.
kyThreadData<kyDynamicArray<unsigned char>>& distributorFileScratch()
{
    // A function-local static is built once, on the first call, even when several threads arrive
    // together.
    static kyThreadData<kyDynamicArray<unsigned char>> s_scratch;
    return s_scratch;
}

/// True when a path segment (between "/" or "\") is "..".
bool distributorHasParentSegment(const kyString& url)
{
    const char* text = url.getString();
    const unsigned int n = url.length();
    // Splits at the separators and counts the end of the text as one. For "a/../b" the second
    // segment starts at 2 and ends at i = 4, so its length is 2 and both characters are dots:
    // true. "a..b" is one segment of length 4 and passes.
    unsigned int start = 0;
    for (unsigned int i = 0; i <= n; ++i) {
        if (i == n || text[i] == '/' || text[i] == '\\' || text[i] == '?') {
            if (i - start == 2 && text[start] == '.' && text[start + 1] == '.')
                return true;
            // What follows the "?" is options, so a ".." there does not count. The segment that
            // ends at the "?" has already been checked above.
            if (i < n && text[i] == '?')
                return false;
            start = i + 1;
        }
    }
    return false;
}

// Off unless the user key says yes: with the default "no" both handlers still compare or store a
// file, but do not load it.
bool distributorModuleLoadsAllowed()
{
    return kyKeyDatabase::getDefaultUserKey("distributor/files/load_modules", "no", kyString(), 0, 1).yesNo();
}

} // namespace

// Returns false, with path untouched and a message sent, when the url cannot be split or is
// refused. The handlers below call this before they open or create anything on disk.
bool kyDistributor::getLocalFilePath(const kyString& url, bool inServiceDirectory, kyString& path)
{
    kyString base;
    kyString directory;
    kyString name;
    kyString options;
    unsigned char syntaxOk = 1;
    const bool absolute = kySerializeAdapter::getURLBaseEncoding(url, &base, &directory, &name, &options, &syntaxOk);
    if (!syntaxOk) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_FATAL, "Faild to encode url:%s", url);
        return false;
    }
    // Files of the server land under the service directory only.
    if (absolute || distributorHasParentSegment(url) || url.isFirst('\\') || url.isEmpty()) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Refused file url:%s", url);
        return false;
    }
    // With the flag set only the name and options are kept, so the file lies directly in the
    // service directory. Otherwise the url is appended whole and keeps its subdirectories.
    if (inServiceDirectory) {
        path = getServiceDirectory() + kyString("/") + name;
        if (!options.isEmpty())
            path = path + kyString("?") + options;
    } else {
        path = getServiceDirectory() + kyString("/") + url;
    }
    return true;
}

// Decides whether the local copy is current. If its CRC equals the announced one, no data is asked
// for; a missing, short or different file leads to a file request. A refused url is dropped
// without a request, and false is returned only for a null record.
bool kyDistributor::onFileInfo(kyDistributorCommandFileInfo* record)
{
    if (!record)
        return false;
    kyString path;
    if (!getLocalFilePath(record->url, record->inServiceDirectory != 0, path))
        return true;
    kyRefPointer<kySerializeAdapter> local(
        kySerializeAdapter::getURLAdapter(path, KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET, kyString()));
    if (local.valid()) {
        kyDynamicArray<unsigned char>& scratch = distributorFileScratch().getData();
        const unsigned int n = local->length();
        scratch.setSize(n);
        // The read is skipped for an empty file, whose CRC is then taken over zero bytes. A short
        // read gives got < n and counts as a mismatch below, whatever its CRC.
        const unsigned int got = n ? local->read(scratch.getData(), n) : 0;
        const unsigned int crc = kyCRC32(0, scratch.getData(), got);
        // Gives up this function's hold on the file before the module loader may open the same
        // path.
        local = nullptr;
        if (got == n && crc == record->crc) {
            if (record->loadModule && distributorModuleLoadsAllowed())
                kyModule::getModule(path, false);
            return true;
        }
    }
    kyDistributorCommandFileRequest request;
    request.url = record->url;
    request.flags = 0;
    request.inServiceDirectory = record->inServiceDirectory;
    request.loadModule = record->loadModule;
    request.storeToFile = 1;
    // A request that cannot go out (no connection) does not end the node.
    sendDistributorCommand(KY_DISTRIBUTOR_FILE_REQUEST, &request, true);
    return true;
}

// Takes a received file one of two ways: written below the service directory, or queued in
// m_pendingFiles for a reader waiting in getURLAdapter.
bool kyDistributor::onFileData(kyDistributorCommandFileData* record)
{
    if (!record)
        return false;
    kyString path;
    // A queued file needs no local path unless it is also to be loaded, as its url then serves
    // only as the key the reader looks for.
    const bool local = record->storeToFile || record->loadModule;
    if (local && !getLocalFilePath(record->url, record->inServiceDirectory != 0, path))
        return true;
    if (record->storeToFile) {
        if (record->error.isEmpty()) {
            kyString base;
            kyString directory;
            kySerializeAdapter::getURLBaseEncoding(path, &base, &directory, nullptr, nullptr);
            if (kyIsDirURL(path) && !(base + directory).isEmpty())
                kyMakeDir(base + directory);
            kyRefPointer<kySerializeAdapter> file(
                kySerializeAdapter::getURLAdapter(path, KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_QUIET, kyString()));
            // A file that cannot be stored is reported; the node goes on.
            if (!file.valid()) {
                kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Failed to store file %s", path);
                return true;
            }
            // Element 0 exists only when there are bytes. An empty file is still opened for
            // output, just without a write.
            if (record->data.getSize())
                file->write(&record->data[0], record->data.getSize());
            // Flushed before the error check, so that a failure while writing out buffered bytes
            // is seen too. Either failure returns before the module load at the end.
            file->flush();
            if (file->hasError()) {
                kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Failed to store file %s", path);
                return true;
            }
            kyMessage::message(kySdkSender(), KY_MESSAGE_NOTICE, "Wrote file %s", file->getURL());
        } else {
            kyMessage::message(kySdkSender(), KY_MESSAGE_NOTICE, "Error in file request %s", record->error);
        }
    } else {
        kyRefPointer<kyDistributorFileData> entry(new kyDistributorFileData);
        entry->m_url = record->url;
        entry->m_error = record->error;
        // The bytes move into the entry; nothing is copied.
        entry->m_data.swap(record->data);
        // Start of the entry's lifetime, which expirePendingFiles measures.
        entry->m_arrival = kyTime::systemSeconds();
        // The entry's count is plain: once readers can see it, it changes
        // only under the file lock, so the local hold goes inside it.
        {
            kyBodyGuard guard(m_fileLock);
            m_pendingFiles.append(entry.get());
            entry = nullptr;
        }
        {
            // Counted after the entry is in the list, so a reader woken by the new count can find
            // it. Changing the count under the lock keeps the change from slipping between a
            // reader's test and its sleep.
            std::lock_guard<std::mutex> arrival(m_arrivalLock);
            ++m_arrivals;
        }
        // Wakes all readers, because each waits for its own url and the one woken by a single
        // notify might not be the right one.
        m_arrival.notify_all();
    }
    if (record->loadModule && distributorModuleLoadsAllowed())
        kyModule::getModule(path, false);
    return true;
}

// Drops files that no reader has collected in time. With a lifetime of 120, an entry that arrived
// at 1000 stays at 1120 and goes at the first call after that.
void kyDistributor::expirePendingFiles()
{
    const double now = kyTime::systemSeconds();
    kyBodyGuard guard(m_fileLock);
    kyListIterator<kyDistributorFileData> it(m_pendingFiles);
    while (kyDistributorFileData* entry = it.iterate())
        if (now - entry->m_arrival > m_pendingLifetime)
            it.removeCurrent();
}

void kyDistributor::registerURLManager()
{
    // The exchange lets only the call that changes the flag reach the registry, so repeated or
    // simultaneous calls register once. unregisterURLManager mirrors this.
    if (!m_registered.exchange(true))
        kySerializeAdapter::registerURLManager("remote:", this);
}

void kyDistributor::unregisterURLManager()
{
    if (m_registered.exchange(false))
        kySerializeAdapter::unregisterURLManager("remote:", this);
}

// Input sends a request and blocks until the file arrives, for up to about 60 seconds; output
// returns a write adapter at once. Null stands for every failure, and the error text and type are
// not filled in.
kySerializeAdapter* kyDistributor::getURLAdapter(const kyString& url, kySerializeAction action,
                                                 unsigned long long flags, const kyString& /*password*/,
                                                 kyString* /*errorText*/, kySerializeAdapterError* /*errorType*/)
{
    kyRefPointer<kySerializeAdapter> connection = getConnection();
    if (!connection.valid() || url.length() < 7)
        return nullptr;
    // Skips the 7 characters of "remote:", so "remote:a/b.txt" asks for "a/b.txt".
    const kyString path(url.getString() + 7);
    if (action == KY_SERIALIZE_INPUT) {
        // A read on the thread recorded in m_serviceThread fails before anything is sent, so that
        // thread never enters the wait below.
        if (m_serviceThread.load() == kyThreadDataImplementation::currentThreadID())
            return nullptr;
        kyDistributorCommandFileRequest request;
        request.url = path;
        request.flags = flags;
        if (!kySendDistributorCommand(connection.get(), KY_DISTRIBUTOR_FILE_REQUEST, &request))
            return nullptr;
        const double deadline = kyTime::systemSeconds() + 60.0;
        unsigned long long arrivals;
        {
            // A reply that came in before this point is already counted and does not end the first
            // wait early. The list is searched after every wait, timed out or not, so it is still
            // found within about 10 ms.
            std::lock_guard<std::mutex> arrival(m_arrivalLock);
            arrivals = m_arrivals;
        }
        while (kyTime::systemSeconds() < deadline) {
            // Wakes when a file arrives, else looks again after 10 ms (the
            // connection may have gone).
            {
                std::unique_lock<std::mutex> arrival(m_arrivalLock);
                m_arrival.wait_for(arrival, std::chrono::milliseconds(10), [&] { return m_arrivals != arrivals; });
                arrivals = m_arrivals;
            }
            // The local reference keeps the old connection alive, so a new one cannot have the
            // same address and comparing pointers is enough.
            if (getConnection().get() != connection.get())
                return nullptr;
            kyRefPointer<kyDistributorFileData> found;
            {
                kyBodyGuard guard(m_fileLock);
                kyListIterator<kyDistributorFileData> it(m_pendingFiles);
                while (kyDistributorFileData* entry = it.iterate()) {
                    if (entry->m_url == path) {
                        // Referenced before the removal, which drops the list's hold, and under
                        // the file lock because the count is plain. Taking the entry out means one
                        // arrival serves one reader, even if two wait for the same url.
                        found = entry;
                        it.removeCurrent();
                        break;
                    }
                }
            }
            if (found.valid()) {
                // An error reply ends the wait at once instead of letting it run to the deadline.
                if (!found->m_error.isEmpty())
                    return nullptr;
                kyDistributorAdapterRead* adapter = new kyDistributorAdapterRead;
                adapter->setFileData(found.get());
                return adapter;
            }
        }
        return nullptr;
    }
    if (action == KY_SERIALIZE_OUTPUT) {
        kyDistributorAdapterWrite* adapter = new kyDistributorAdapterWrite;
        adapter->setTarget(connection.get(), path, flags);
        return adapter;
    }
    return nullptr;
}
