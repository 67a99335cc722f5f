/*
 * Opens URLs on another process through a named pipe and wraps the transferred content in an
 * adapter that can send it back. The manager, registered under "purl:" at load, splits the URL,
 * takes the calling thread's pipe and exchanges one command and one answer per requested action.
 * For input it reads the whole remote content into a FIFO queue before returning. The adapter then
 * serves reads and writes from that queue alone. For output the server is asked at opening, but
 * the bytes travel only in flush, which the destructor also calls. Flush uses a second set of
 * pipes, separate from those used for opening.
 */
#include "kySerializeAdapterPurl.h"

#include "implementation/kySdkSender.h"
#include "kyCleanupReference.h"
#include "kyMessage.h"
#include "kyPurlCommand.h"
#include "kySerializeAdapterQueue.h"
#include "kyStringParser.h"

#include <vector>

KY_DEFINE_TYPE(kySerializeAdapterPurl, kySerializeAdapter);

namespace {

typedef kyThreadData<kyRefDict<kyString, kyPipe>> PurlPipeDictionaries;

/// The write-back's own pipes, one dictionary per thread.
PurlPipeDictionaries& purlWriteBackPipes()
{
    static PurlPipeDictionaries s_purlPipes;
    return s_purlPipes;
}

/// The calling thread's pipe under name, created (and named) when missing,
/// connected when it is not; null when the connect fails (the pipe stays
/// listed for the next try).
kyPipe* purlConnectedPipe(PurlPipeDictionaries& dictionaries, const kyString& name, const kyString& options)
{
    // Each thread sees its own dictionary, so a request and its answer on one pipe are not mixed
    // with those of another thread, and no lock is taken here.
    kyRefDict<kyString, kyPipe>& pipes = dictionaries.getData();
    kyPipe* pipe = pipes.find(name);
    if (!pipe) {
        pipe = new kyPipe();
        pipe->setName(name);
        // Entered before the connect is tried, so a later call under the same name finds this pipe
        // again instead of creating another one.
        pipes.enter(name, pipe);
    }
    if (pipe->isConnected())
        return pipe;
    if (!pipe->connect(name, false, KY_PIPE_CONNECTION_BROADCAST, 100, options))
        return nullptr;
    return pipe;
}

/// The content of a read: a FIFO queue with room for the announced size
/// taken at once (up to 256 MiB; a larger announcement grows as bytes
/// really arrive), so that filling it copies each byte once (straight from
/// the connection, kySerializeAdapterQueue::writeFrom).
class PurlContentQueue : public kySerializeAdapterQueue
{
public:
    explicit PurlContentQueue(unsigned int size) : kySerializeAdapterQueue(KY_QUEUE_FIFO, size ? size : 1u)
    {
        // This is 268435456 bytes. An announced 300 MiB reserves only 256 MiB, so a wrong length
        // from the other side cannot claim more memory than that up front.
        const unsigned int bound = 256u << 20;
        if (size)
            reserve(size < bound ? size : bound);
    }
};

/// A failure of the manager: a message unless quiet, the same text into
/// errorText, and the code into errorType.
void purlReport(unsigned long long flags, kyString* errorText, kySerializeAdapterError* errorType,
                kySerializeAdapterError code, const char* format, const kyArgument& a1 = kyArgument(),
                const kyArgument& a2 = kyArgument(), const kyArgument& a3 = kyArgument())
{
    if (!(flags & KY_ADAPTER_FLAG_QUIET))
        kyMessage::message(kySdkSender(), 0x4000, format, a1, a2, a3);
    // The text and the code are set even under the quiet flag, which silences only the message.
    if (errorText)
        *errorText = kyString::formatString(kySdkTranslated(format), a1, a2, a3);
    if (errorType)
        *errorType = code;
}

void purlSetCode(kySerializeAdapterError* errorType, kySerializeAdapterError code)
{
    if (errorType)
        *errorType = code;
}

/// Registers the "purl:" manager at library load; the level-0 clean-up of
/// references asks its releaseRefs, which unregisters it.
struct PurlManagerRegistration
{
    kyCleanupReference manager;

    PurlManagerRegistration() : manager(nullptr, 0)
    {
        PurlURLManagerInterface* purl = new PurlURLManagerInterface;
        kySerializeAdapter::registerURLManager(kyString("purl:"), purl);
        manager = purl;
    }
};

// Constructing this object is what registers the manager; nothing else refers to it.
PurlManagerRegistration s_purlManagerRegistration;

} // namespace

// --- kySerializeAdapterPurl ------------------------------------------------------------------

kySerializeAdapterPurl::kySerializeAdapterPurl(kySerializeAdapter* data) : m_saveEnabled(false), m_remoteFlags(0)
{
    // Saving starts disabled, so an adapter that was only read from sends nothing when it is
    // flushed or destroyed.
    setAdapter(data);
}

kySerializeAdapterPurl::~kySerializeAdapterPurl()
{
    // The last chance to send unsaved content. It has to run while m_data still holds the content,
    // and a failure here can reach the user only as a message, since the adapter's error text goes
    // with it.
    flush();
    m_data = nullptr;
}

void kySerializeAdapterPurl::setAdapter(kySerializeAdapter* data)
{
    m_data = data;
    // With null only the content is dropped; the name, the flags and the other values copied
    // earlier stay as they were.
    if (!data)
        return;
    setURLBase(data->getURLBase());
    setDefaultPath(data->getDefaultPath());
    setName(data->getName());
    // The password comes from the wrapped adapter at first. The manager replaces it with the
    // caller's after construction, so setRemotePassword must come after setAdapter.
    m_remotePassword = data->getPassword();
    setAdapterFlags(data->getAdapterFlags());
    setAttributes(data->getAttributes());
}

void kySerializeAdapterPurl::flush()
{
    clearPushBack();
    if (!m_saveEnabled || !m_data.valid() || length_imp() == 0)
        return;

    // The pipe belongs to the thread that flushes, which need not be the one that opened the URL;
    // it is connected here if that thread has no live connection yet.
    kyPipe* pipe = purlConnectedPipe(purlWriteBackPipes(), m_pipeName, m_options);
    if (!pipe) {
        kyMessage::message(kySdkSender(), 0x4000, "Failed to open '%s' for write on purl:%s", m_url, m_pipeName);
        setError(kyString::formatString(kySdkTranslated("Failed to open '%s' for write on purl:%s"), m_url,
                                        m_pipeName));
        setErrorType(KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED);
        return;
    }

    // The content goes out from where it is (a queue's pending bytes) or
    // from a copy: it stays here until the server has taken it.
    kySerializeAdapterQueue* queue = dynamic_cast<kySerializeAdapterQueue*>(m_data.get());
    // Stays empty when the queue's bytes are sent in place. The end of this method relies on that
    // to tell whether the content is still in the queue or was taken out by read.
    std::vector<unsigned char> content;
    unsigned int got = m_data->length();
    const unsigned char* bytes = nullptr;
    if (queue && queue->getMode() == KY_QUEUE_FIFO && got) {
        bytes = queue->getAddress();
    } else {
        content.resize(got);
        // The read may deliver less than length announced, so got is corrected here, before it
        // goes out as the size of the data behind the command.
        got = got ? m_data->read(content.data(), got) : 0;
        bytes = content.data();
    }
    kyPurlCommandSaveFile record(m_url, m_remoteFlags, m_remotePassword);
    kySendPurlCommand(pipe, KY_PURL_COMMAND_SAVE_FILE, got, &record);
    if (got)
        pipe->write(bytes, got);

    kyPurlCommand command = KY_PURL_COMMAND_ERROR;
    unsigned int length = 0;
    kyString failure;
    bool saved = false;
    if (kyReceivePurlCommand(pipe, &command, &length, 50, &failure)) {
        if (command == KY_PURL_COMMAND_OK) {
            saved = true;
        } else if (command == KY_PURL_COMMAND_ERROR) {
            kyPurlCommandError error;
            // Reading the error record to its end leaves the pipe at the start of the next
            // command, so it can stay connected after a refusal.
            kyReceivePurlPayload(pipe, &error, 50, nullptr, length);
            failure = error.m_text;
            kyMessage::message(kySdkSender(), 0x4000, "Failed to open '%s' for write on purl:%s Error:%s", m_url,
                               m_pipeName, error.m_text);
            setError(kyString::formatString(kySdkTranslated("Failed to open '%s' for write on purl:%s Error:%s"),
                                            m_url, m_pipeName, error.m_text));
            setErrorType(static_cast<kySerializeAdapterError>(error.m_error));
        } else {
            // After an unexpected command it is unknown what else is waiting in the pipe.
            // Disconnecting keeps those bytes from being taken for a later answer, and the next
            // use connects again.
            pipe->disconnect(false);
        }
    } else {
        pipe->disconnect(false);
    }
    if (!saved && command != KY_PURL_COMMAND_ERROR) {
        kyMessage::message(kySdkSender(), 0x4000, "Failed to open '%s' for write on purl:%s", m_url, m_pipeName);
        setError(kyString::formatString(kySdkTranslated("Failed to open '%s' for write on purl:%s"), m_url,
                                        m_pipeName));
        setErrorType(KY_SERIALIZE_ADAPTER_ERROR_TRANSFER);
    }
    if (queue && content.empty() && saved) {
        // The bytes were sent without being consumed, so they are removed only once the server has
        // confirmed them; after a failure they remain for the next flush.
        queue->clear();
    } else if (!content.empty() && !saved) {
        // Copied out of another kind of adapter: put back for the next flush.
        m_data->write(content.data(), got);
    }
    // Removes the text that an earlier failed flush may have left.
    if (saved)
        setError(kyString());
}

kyRefInstanceDictionary& kySerializeAdapterPurl::getRefInstanceDictionary()
{
    // The instance tables, the new IDs and their clearing all go to the wrapped adapter, so IDs
    // and tables stay in step whether it is used directly or through this one. Without one, the
    // base class's own are used.
    return m_data.valid() ? m_data->getRefInstanceDictionary() : kySerializeAdapter::getRefInstanceDictionary();
}

kyRefInstanceArray& kySerializeAdapterPurl::getRefInstanceArray()
{
    return m_data.valid() ? m_data->getRefInstanceArray() : kySerializeAdapter::getRefInstanceArray();
}

unsigned int kySerializeAdapterPurl::getNewSharedInstanceID()
{
    return m_data.valid() ? m_data->getNewSharedInstanceID() : kySerializeAdapter::getNewSharedInstanceID();
}

void kySerializeAdapterPurl::clearSharedRefs()
{
    if (m_data.valid())
        m_data->clearSharedRefs();
    else
        kySerializeAdapter::clearSharedRefs();
}

void kySerializeAdapterPurl::write_imp(const unsigned char* data, unsigned int len)
{
    // Without a wrapped adapter the bytes are dropped silently.
    if (m_data.valid())
        m_data->write(data, len);
}

void kySerializeAdapterPurl::write_imp(unsigned char value)
{
    if (m_data.valid())
        m_data->write(value);
}

unsigned int kySerializeAdapterPurl::read_imp(unsigned char* data, unsigned int len)
{
    return m_data.valid() ? m_data->read(data, len) : 0;
}

unsigned char kySerializeAdapterPurl::read_imp()
{
    // The 0 returned without a wrapped adapter cannot be told from a real zero byte; length tells
    // the two apart.
    return m_data.valid() ? m_data->read() : 0;
}

unsigned int kySerializeAdapterPurl::length_imp()
{
    return m_data.valid() ? m_data->length() : 0;
}

// --- PurlURLManagerInterface ---------------------------------------------------------------

PurlURLManagerInterface::PurlURLManagerInterface() = default;

PurlURLManagerInterface::~PurlURLManagerInterface() = default;

bool PurlURLManagerInterface::releaseRefs()
{
    kySerializeAdapter::unregisterURLManager(kyString("purl:"), this);
    return true;
}

kySerializeAdapter* PurlURLManagerInterface::getURLAdapter(const kyString& url, kySerializeAction action,
                                                           unsigned long long flags, const kyString& password,
                                                           kyString* errorText, kySerializeAdapterError* errorType)
{
    unsigned char ok = 0;
    const kyArray<kyString> parts = parse(kyString("purl:%\" $ [^,]* fPush ','\"%e"), url, &ok, '.');
    if (!ok || parts.getSize() < 2) {
        purlReport(flags, errorText, errorType, KY_SERIALIZE_ADAPTER_ERROR_SYNTAX,
                   "Wrong syntax in (purl:name,url) adapter arguments (%s)", url);
        return nullptr;
    }
    const kyString pipePart = parts.get(0);
    const kyString remoteURL = parts.get(1);
    kyString pipeName = pipePart;
    kyString options;
    // For a pipe part "srv?abc" the position is 3 and the length 7: the name becomes "srv" and the
    // options are the 7 - 3 - 1 = 3 characters "abc". Without a '?' the options stay empty.
    const unsigned short question = pipePart.find('?');
    if (question < pipePart.length()) {
        pipeName = pipePart(0, question);
        options = pipePart(static_cast<unsigned short>(question + 1),
                           static_cast<unsigned short>(pipePart.length() - question - 1));
    }
    // Looked up in the pipe's options, not in the remote URL, and used for both the answer and the
    // content that follows it.
    const unsigned int retry = static_cast<unsigned int>(
        kySerializeAdapter::getURLAttributeValue(kyString("retry"), options, kyString("30")).num());

    kyRefPointer<kyPipe> pipe(purlConnectedPipe(m_pipes, pipeName, options));
    if (!pipe.valid()) {
        purlReport(flags, errorText, errorType, KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED,
                   "Could not connect to pipe '%s,%s'", pipePart, remoteURL);
        return nullptr;
    }

    // The server's answer to a request: false (reported) when none came, the
    // request was refused or another command than the expected one came.
    auto answered = [&](kyPurlCommand expected, unsigned int& length) {
        kyPurlCommand command = KY_PURL_COMMAND_ERROR;
        length = 0;
        const bool received = kyReceivePurlCommand(pipe.get(), &command, &length, retry, nullptr);
        if (received && command == KY_PURL_COMMAND_ERROR) {
            kyPurlCommandError error;
            kyReceivePurlPayload(pipe.get(), &error, 50, nullptr, length);
            // The pipe stays connected here because the error record was read completely; the
            // caller gets the server's own error code.
            purlReport(flags, errorText, errorType, static_cast<kySerializeAdapterError>(error.m_error),
                       "Could not open URL '%s' on purl '%s' : Error '%s'", remoteURL, pipePart, error.m_text);
            return false;
        }
        if (received && command == expected)
            return true;
        // No answer, or one that does not fit the request, leaves the pipe out of step, so it is
        // dropped. This case sets only the code, without a message or text.
        pipe->disconnect(false);
        purlSetCode(errorType, KY_SERIALIZE_ADAPTER_ERROR_TRANSFER);
        return false;
    };
    auto makeAdapter = [&](kySerializeAdapter* content) {
        kySerializeAdapterPurl* purl = new kySerializeAdapterPurl(content);
        purl->setPipeName(pipeName);
        purl->setRemoteURL(remoteURL);
        purl->setPipeOptions(options);
        // Replaces the password that the constructor copied from the content queue.
        purl->setRemotePassword(password);
        purl->setRemoteFlags(flags);
        return purl;
    };

    kyRefPointer<kySerializeAdapterPurl> adapter;
    // Input and output are tested separately, so an action with both runs both exchanges in turn
    // on the same pipe. The content must be received completely before the second request is sent.
    if (action & KY_SERIALIZE_INPUT) {
        kyPurlCommandRequestFile request(remoteURL, flags, password);
        kySendPurlCommand(pipe.get(), KY_PURL_COMMAND_REQUEST_FILE, 0, &request);
        unsigned int length = 0;
        if (!answered(KY_PURL_COMMAND_FILE_DATA, length))
            return nullptr;
        kyRefPointer<kySerializeAdapterQueue> content(new PurlContentQueue(length));
        kyString progress;
        if (!(flags & KY_ADAPTER_FLAG_NO_PROGRESS))
            progress = kySdkTranslated("Loading ") + url;
        if (!kyReceivePurlPayload(pipe.get(), content.get(), length, retry, errorText,
                                  (flags & KY_ADAPTER_FLAG_NO_PROGRESS) ? nullptr : &progress)) {
            purlSetCode(errorType, KY_SERIALIZE_ADAPTER_ERROR_TRANSFER);
            return nullptr;
        }
        adapter = makeAdapter(content.get());
    }
    if (action & KY_SERIALIZE_OUTPUT) {
        // Asking now lets a refusal fail the opening instead of surfacing only at the first flush.
        // No content is sent yet.
        kyPurlCommandRequestSaveFile request(remoteURL);
        kySendPurlCommand(pipe.get(), KY_PURL_COMMAND_REQUEST_SAVE_FILE, 0, &request);
        unsigned int length = 0;
        if (!answered(KY_PURL_COMMAND_OK, length))
            return nullptr;
        // After an input the same adapter is kept, so what was loaded is also what gets changed
        // and sent back. Output alone starts with an empty queue.
        if (!adapter.valid())
            adapter = makeAdapter(new kySerializeAdapterQueue(KY_QUEUE_FIFO, 100000));
        // Enabled only after the server agreed. If it refuses after a successful input, the loaded
        // adapter is destroyed on return with saving still off and sends nothing back.
        adapter->setSaveEnabled(true);
    }
    // The caller takes the first reference.
    kySerializeAdapterPurl* result = adapter.get();
    // The extra reference keeps the adapter alive while the local pointer lets go: the count runs
    // 1, 2, 1 and ends at 0 through unrefNoDelete, which does not destroy it. The result is null
    // when the action asks for neither input nor output.
    if (result)
        result->ref();
    adapter = nullptr;
    if (result)
        result->unrefNoDelete();
    return result;
}
