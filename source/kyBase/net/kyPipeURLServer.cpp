#include "kyPipeURLServer.h"

#include "implementation/kySdkSender.h"
#include "kyBodyGuard.h"
#include "kyDirectory.h"
#include "kyError.h"
#include "kyFile.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kyProgramExecution.h"
#include "kyPurlCommand.h"
#include "kySerializeAdapterQueue.h"
#include "platform/kyPlatformFile.h"
#include "platform/kyPlatformPathResolve.h"

#include <string>
#include <vector>

KY_DEFINE_TYPE(kyPipeURLServer, kyPipeServer);

/// What one pipe has delivered and the service has not read yet, followed by
/// what is still on the connection: notified bytes queue behind unread ones,
/// so arrival order holds. Writes go to the pipe.
class kyPipeURLServerStream : public kySerializeAdapter
{
public:
    explicit kyPipeURLServerStream(kyPipe* pipe) : m_pipe(pipe), m_held(KY_QUEUE_FIFO, 1024)
    {
        setName(pipe->getName());
    }

    bool useDeepCopy() const override { return false; }

    void append(const unsigned char* data, unsigned int count) { m_held.write(data, count); }
    unsigned int heldBytes() { return getPushBackCount() + m_held.length(); }

    bool isActive() const override { return m_pipe->isActive(); }
    bool hasError() const override { return m_pipe->hasError(); }
    kyString getError() const override { return m_pipe->getError(); }

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;
    void write_imp(const unsigned char* data, unsigned int len) override { m_pipe->write(data, len); }
    void write_imp(unsigned char value) override { m_pipe->write(value); }
    unsigned int read_imp(unsigned char* data, unsigned int len) override
    {
        unsigned int got = 0;
        const unsigned int held = m_held.length();
        if (held) {
            got = m_held.read(data, len < held ? len : held);
            if (got == len)
                return got;
        }
        // The connection only for what it has now: the callers poll length.
        const unsigned int pending = m_pipe->length();
        const unsigned int want = len - got < pending ? len - got : pending;
        if (want)
            got += m_pipe->read(data ? data + got : nullptr, want);
        return got;
    }
    unsigned char read_imp() override
    {
        if (m_held.length())
            return m_held.read();
        return m_pipe->read();
    }
    unsigned int length_imp() override { return m_held.length() + m_pipe->length(); }

private:
    kyRefPointer<kyPipe> m_pipe;
    kySerializeAdapterQueue m_held;
};

namespace {

const unsigned int kPipeURLServerTimeout = 50;

/// The client's flags the server keeps, and those it always adds.
unsigned long long pipeURLServerFlags(unsigned long long client)
{
    return (client & (KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_WIDE_TEXT | KY_ADAPTER_FLAG_NO_PROGRESS)) |
           KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_PROGRESS | KY_ADAPTER_FLAG_NO_RAW_ADDRESS;
}

bool pipeURLServerIsSeparator(char c)
{
    return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/// Whether id is one whole entry of the list.
bool pipeURLServerListed(const kyString& list, const kyString& id)
{
    if (id.isEmpty())
        return false;
    const std::string text(list.getString(), list.length());
    const std::string wanted(id.getString(), id.length());
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && pipeURLServerIsSeparator(text[at]))
            ++at;
        size_t end = at;
        while (end < text.size() && !pipeURLServerIsSeparator(text[end]))
            ++end;
        if (end > at && text.compare(at, end - at, wanted) == 0)
            return true;
        at = end;
    }
    return false;
}

/// Whether base (a scheme with its ":") is one of the schemes of the list,
/// written one after the other ("file:http:") or separated: a whole entry,
/// so that "le:" does not pass for "file:".
bool pipeURLServerSchemeListed(const kyString& list, const kyString& base)
{
    const std::string text(list.getString(), list.length());
    const std::string wanted(base.getString(), base.length());
    if (wanted.empty())
        return false;
    for (size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1))
        if (at == 0 || text[at - 1] == ':' || pipeURLServerIsSeparator(text[at - 1]))
            return true;
    return false;
}

bool pipeURLServerContains(const kyString& text, const char* what)
{
    return std::string(text.getString(), text.length()).find(what) != std::string::npos;
}

/// The directories a relative URL may resolve under: the working directory
/// and those of TOLVANE_PATH, each resolved.
std::vector<std::string> pipeURLServerRoots()
{
    std::vector<std::string> roots;
    std::string resolved;
    char cwd[4096];
    if (kyPlatformGetCurrentDirectory(cwd, sizeof(cwd)) && kyPlatformResolvePath(cwd, resolved))
        roots.push_back(resolved);
    const kyString value = kyKeyDatabase::getUserKey(kyString("TOLVANE_PATH"), kyString(), 0, 1);
    const std::string list(value.getString(), value.length());
    const char separator = list.find(';') != std::string::npos ? ';' : ',';
    size_t at = 0;
    while (at <= list.size() && !list.empty()) {
        size_t end = list.find(separator, at);
        if (end == std::string::npos)
            end = list.size();
        std::string element = list.substr(at, end - at);
        while (!element.empty() && (element.front() == ' ' || element.front() == '\t'))
            element.erase(0, 1);
        while (!element.empty() && (element.back() == ' ' || element.back() == '\t'))
            element.pop_back();
        if (!element.empty() && kyPlatformResolvePath(element.c_str(), resolved))
            roots.push_back(resolved);
        at = end + 1;
    }
    return roots;
}

bool pipeURLServerUnder(const std::string& path, const std::vector<std::string>& roots)
{
    for (const std::string& root : roots) {
        if (path == root)
            continue; // a directory itself is no file
        const std::string prefix = root.back() == '/' ? root : root + "/";
        if (path.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

} // namespace

// --- Construction ----------------------------------------------------------------------

kyPipeURLServer::kyPipeURLServer(const kyString& name, const kyString& options)
    : kyPipeServer(name, options, true), m_allowAbsoluteURL(false), m_allowBackstepURL(false),
      m_allowRegistryURL(false), m_allowWrite(false)
{
    doEchoPipeData(false);
    // The working directory is served: no crash report may land in it.
    kyProgramExecution::serveWorkingDirectory(true);
}

kyPipeURLServer::~kyPipeURLServer()
{
    // The pipes stop calling the service before its state goes.
    stop(true);
    leaveAllMasters();
    {
        kyBodyGuard guard(m_streamLock);
        m_streams.clear();
    }
    kyProgramExecution::serveWorkingDirectory(false);
}

kyString kyPipeURLServer::getAllowedGUID() const
{
    kyBodyGuard guard(m_permissionLock);
    return m_allowedGUID;
}

void kyPipeURLServer::setAllowedGUID(const kyString& ids)
{
    kyBodyGuard guard(m_permissionLock);
    m_allowedGUID = ids;
}

kyString kyPipeURLServer::getAllowedURLBases() const
{
    kyBodyGuard guard(m_permissionLock);
    return m_allowedURLBases;
}

void kyPipeURLServer::setAllowedURLBases(const kyString& bases)
{
    kyBodyGuard guard(m_permissionLock);
    m_allowedURLBases = bases;
}

// --- Admission and URL rules -------------------------------------------------------------------

bool kyPipeURLServer::onPipeOpenRequest(const kyString& remotePipeID, const kyString& remoteOptions)
{
    const kyString allowed = getAllowedGUID();
    if (!allowed.isEmpty() && !pipeURLServerListed(allowed, remotePipeID))
        return false;
    return allowURL(remoteOptions);
}

bool kyPipeURLServer::allowURL(const kyString& url)
{
    kyString base, path, name, attributes;
    unsigned char syntaxOk = 1;
    const bool absolute = kySerializeAdapter::getURLBaseEncoding(url, &base, &path, &name, &attributes, &syntaxOk);
    if (!syntaxOk)
        return false;
    if (absolute && !getAllowAbsoluteURL())
        return false;
    // The whole text: a name or an option may carry them as well.
    if (pipeURLServerContains(url, "..") && !getAllowBackstepURL())
        return false;
    if (pipeURLServerContains(url, "$(") && !getAllowRegistryURL())
        return false;
    const kyString bases = getAllowedURLBases();
    if (absolute && !bases.isEmpty())
        return pipeURLServerSchemeListed(bases, base);
    return true;
}

kyString kyPipeURLServer::confineURL(const kyString& url, bool output)
{
    kyString base, path, name, attributes;
    if (kySerializeAdapter::getURLBaseEncoding(url, &base, &path, &name, &attributes))
        return url;
    kyString file = path + name;
    file.substitute('\\', '/');
    if (!output)
        file = kyDirectory::getExtendedFileName(file);
    std::string resolved;
    const std::vector<std::string> roots = pipeURLServerRoots();
    if (!kyPlatformResolvePath(file.getString(), resolved) || !pipeURLServerUnder(resolved, roots))
        return kyString();
    if (output) {
        const size_t slash = resolved.find_last_of('/');
        if (slash != std::string::npos && slash > 0)
            kyMakeDir(kyString(resolved.substr(0, slash).c_str()));
        // Again once the directories exist: nothing may have moved them out.
        if (!kyPlatformResolvePath(file.getString(), resolved) || !pipeURLServerUnder(resolved, roots))
            return kyString();
    }
    kyString confined = kyString("file:") + kyString(resolved.c_str());
    if (!attributes.isEmpty())
        confined += kyString("?") + attributes;
    return confined;
}

// --- The service --------------------------------------------------------------------------------------

kyPipeURLServerStream* kyPipeURLServer::streamFor(kyPipe* pipe)
{
    kyBodyGuard guard(m_streamLock);
    kyRefPointer<kyPipeURLServerStream>& stream = m_streams[pipe];
    if (!stream.valid())
        stream = new kyPipeURLServerStream(pipe);
    return stream.get();
}

void kyPipeURLServer::onPipeTerminate(kyPipe* pipe)
{
    {
        kyBodyGuard guard(m_streamLock);
        m_streams.erase(pipe);
    }
    kyPipeServer::onPipeTerminate(pipe);
}

void kyPipeURLServer::onPipeRecieveData(kyPipe* pipe, unsigned char* bytes, unsigned int count)
{
    kyRefPointer<kyPipeURLServerStream> stream(streamFor(pipe));
    if (bytes && count)
        stream->append(bytes, count);
    // Every whole request that has arrived is served; a part of one waits
    // (within the time-out) for the rest.
    do
        serve(pipe, stream.get());
    while (stream->heldBytes() >= KY_PURL_HEADER_SIZE && pipe->isConnected());
}

namespace {

/// A client's URL as the answers and messages quote it: a URL may fill a
/// whole text, so a long one is cut, leaving room for the words around it.
kyString pipeURLServerShown(const kyString& url)
{
    constexpr unsigned short SHOWN = 1024;
    return url.length() > SHOWN ? url.left(SHOWN) + kyString("...") : url;
}

/// Answers the request on stream with an error ("PURL:Error").
void pipeURLServerRefuse(kyPipeURLServerStream* stream, const kyString& text, kySerializeAdapterError code)
{
    kySendPurlError(stream, text, code, 0x5000, kySdkSender(), true);
}

/// Refuses a request whose URL the rules do not admit; what is "load" or
/// "save".
void pipeURLServerRefuseURL(kyPipeURLServerStream* stream, const char* what, const kyString& url)
{
    pipeURLServerRefuse(stream,
                        kyString::formatString("Not authorized to %s '%s'", kyString(what), pipeURLServerShown(url)),
                        KY_SERIALIZE_ADAPTER_ERROR_NOT_AUTHORIZED);
}

/// Refuses a save while writing is not allowed.
void pipeURLServerRefuseWrite(kyPipeURLServerStream* stream, const kyString& url)
{
    pipeURLServerRefuse(stream, kyString::formatString("Not allowed to save '%s'", pipeURLServerShown(url)),
                        KY_SERIALIZE_ADAPTER_ERROR_ACTION_NOT_SUPPORTED);
}

/// Makes the directories of an absolute URL the rules admitted, as the
/// factory will see them.
void pipeURLServerMakeDirectories(const kyString& url)
{
    if (!kySerializeAdapter::getURLBaseEncoding(url, nullptr, nullptr, nullptr, nullptr))
        return;
    kyString slashed = url;
    slashed.substitute('\\', '/');
    kyString base, path, name, attributes;
    kySerializeAdapter::getURLBaseEncoding(slashed, &base, &path, &name, &attributes);
    if (base.isEmpty() || base == "file:") {
        const kyString directory = path.strip('/', 0, 1);
        if (!directory.isEmpty())
            kyMakeDir(directory);
    }
}

} // namespace

void kyPipeURLServer::serve(kyPipe* pipe, kyPipeURLServerStream* stream)
{
    // A request runs on the pipe's thread: what a client sends may never end
    // that thread (and with it the process). A request that fails with the
    // system's error is answered with it, and the connection, whose stream
    // is now at an unknown place, is closed.
    try {
        serveOne(pipe, stream);
    } catch (const kyBaseError& error) {
        const kyString text = kyString("PipeURLServer: ") + error.getErrorString();
        kyMessage::message(0x4000, "%s", text);
        pipeURLServerRefuse(stream, text, KY_SERIALIZE_ADAPTER_ERROR_GENERAL);
        pipe->disconnect(true);
    }
}

void kyPipeURLServer::serveOne(kyPipe* pipe, kyPipeURLServerStream* stream)
{
    kyPurlCommand command = KY_PURL_COMMAND_REQUEST_FILE;
    unsigned int length = 0;
    kyString error;
    if (!kyReceivePurlCommand(stream, &command, &length, kPipeURLServerTimeout, &error)) {
        kyMessage::message(0x4000, "%s", error);
        return;
    }
    switch (command) {
    case KY_PURL_COMMAND_REQUEST_FILE:
        serveLoad(pipe, stream, length);
        return;
    case KY_PURL_COMMAND_SAVE_FILE:
        serveSave(pipe, stream, length);
        return;
    case KY_PURL_COMMAND_REQUEST_SAVE_FILE:
        serveSaveRequest(pipe, stream, length);
        return;
    default:
        pipeURLServerRefuse(stream,
                            kyString::formatString("PipeURLServer: Unknown command (%d)", static_cast<unsigned int>(command)),
                            KY_SERIALIZE_ADAPTER_ERROR_GENERAL);
        return;
    }
}

bool kyPipeURLServer::receiveRequest(kyPipe* pipe, kyPipeURLServerStream* stream, kySerializeData* request,
                                     unsigned int length, kySerializeAdapterError code)
{
    if (kyReceivePurlPayload(stream, request, kPipeURLServerTimeout, nullptr, length))
        return true;
    pipeURLServerRefuse(stream, kyString::formatString("Pipe connection '%s' FAIL", getName()), code);
    pipe->disconnect(true);
    return false;
}

void kyPipeURLServer::serveLoad(kyPipe* pipe, kyPipeURLServerStream* stream, unsigned int length)
{
    kyPurlCommandRequestFile request;
    if (!receiveRequest(pipe, stream, &request, length, KY_SERIALIZE_ADAPTER_ERROR_TRANSFER))
        return;
    const kyString url = request.m_url;
    if (!allowURL(url)) {
        pipeURLServerRefuseURL(stream, "load", url);
        return;
    }
    const kyString target = confineURL(url, false);
    if (target.isEmpty()) {
        pipeURLServerRefuseURL(stream, "load", url);
        return;
    }
    kyString openError;
    kySerializeAdapterError code = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
        target, KY_SERIALIZE_INPUT, pipeURLServerFlags(request.m_adapterFlags), request.m_password, &openError, &code));
    if (!adapter.valid()) {
        pipeURLServerRefuse(stream, openError, code);
        return;
    }
    kyMessage::message(0x2000, "PipeURLServer: Open '%s' success", pipeURLServerShown(url));
    kySendPurlCommand(stream, KY_PURL_COMMAND_FILE_DATA, adapter->length(), nullptr);
    kySendPurlPayload(stream, adapter.get());
    kyMessage::message(0x2000, "PipeURLServer: Closed '%s'", pipeURLServerShown(url));
}

void kyPipeURLServer::serveSave(kyPipe* pipe, kyPipeURLServerStream* stream, unsigned int length)
{
    kyPurlCommandSaveFile request;
    if (!receiveRequest(pipe, stream, &request, length, KY_SERIALIZE_ADAPTER_ERROR_GENERAL))
        return;
    const unsigned int recordSize = request.getDataSize(stream);
    const unsigned int dataLength = length > recordSize ? length - recordSize : 0;
    const kyString url = request.m_url;
    // A refused save's content is read and dropped: it must never be
    // searched for the next request's header.
    auto drop = [&]() { kyReceivePurlPayload(stream, nullptr, dataLength, kPipeURLServerTimeout, nullptr, nullptr); };
    if (!allowURL(url)) {
        drop();
        pipeURLServerRefuseURL(stream, "save", url);
        return;
    }
    if (!getAllowWrite()) {
        drop();
        pipeURLServerRefuseWrite(stream, url);
        return;
    }
    const kyString target = confineURL(url, true);
    if (target.isEmpty()) {
        drop();
        pipeURLServerRefuseURL(stream, "save", url);
        return;
    }
    pipeURLServerMakeDirectories(url);
    kyString openError;
    kySerializeAdapterError code = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
        target, KY_SERIALIZE_OUTPUT, pipeURLServerFlags(request.m_adapterFlags), request.m_password, &openError, &code));
    if (!adapter.valid()) {
        drop();
        pipeURLServerRefuse(stream, openError, code);
        return;
    }
    kyMessage::message(0x2000, "PipeURLServer: Write '%s' success", pipeURLServerShown(url));
    kyString copyError;
    if (!kyReceivePurlPayload(stream, adapter.get(), dataLength, kPipeURLServerTimeout, &copyError, nullptr)) {
        pipeURLServerRefuse(stream, copyError, code);
        return;
    }
    adapter->flush();
    const bool failed = adapter->hasError();
    const kyString writeError = failed ? adapter->getError() : kyString();
    adapter = nullptr; // completes the file
    if (failed) {
        pipeURLServerRefuse(stream, writeError, KY_SERIALIZE_ADAPTER_ERROR_TRANSFER);
        return;
    }
    kySendPurlCommand(stream, KY_PURL_COMMAND_OK, 0, nullptr);
    kyMessage::message(0x2000, "PipeURLServer: Closed writing '%s'", pipeURLServerShown(url));
}

void kyPipeURLServer::serveSaveRequest(kyPipe* pipe, kyPipeURLServerStream* stream, unsigned int length)
{
    kyPurlCommandRequestSaveFile request;
    if (!receiveRequest(pipe, stream, &request, length, KY_SERIALIZE_ADAPTER_ERROR_GENERAL))
        return;
    const kyString url = request.m_url;
    if (!allowURL(url))
        pipeURLServerRefuseURL(stream, "save", url);
    else if (!getAllowWrite())
        pipeURLServerRefuseWrite(stream, url);
    else
        kySendPurlCommand(stream, KY_PURL_COMMAND_OK, 0, nullptr);
}
