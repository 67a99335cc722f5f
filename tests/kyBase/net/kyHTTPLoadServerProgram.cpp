// An HTTP connection server for load runs (scripts/tsan.sh drives it with
// curl and wrk under ThreadSanitizer). It listens on a port of 127.0.0.1
// the system chooses, writes that port as one line to standard output and
// serves until its standard input closes, then stops the server, waits for
// its connections and exits.
//
// "/small" answers a 612-byte page pushed as two pieces (header, then body:
// they leave together from the interpreter thread); "/large" a 64 KiB page,
// which goes out through the connection's writer thread; anything else 404.
//
//   kyHTTPLoadServerProgram
#include "kyHTTPConnection.h"
#include "kyHTTPInterpreter.h"
#include "kyTcpConnectionServer.h"
#include "kyThreadDeallocator.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

struct LoadPages
{
    std::string small;
    std::string large;
};

class LoadInterpreter : public kyHTTPInterpreter
{
public:
    explicit LoadInterpreter(const LoadPages* pages) : m_pages(pages) {}
    ~LoadInterpreter() override { quitAndWait(); }

    kyParseResult parseRequestURI() override
    {
        const unsigned int start = getTokenPos();
        const kyParseResult result = kyHTTPInterpreter::parseRequestURI();
        if (result == KY_PARSE_OK)
            getTokenText(start, getTokenPos() - start, m_path);
        return result;
    }

protected:
    void onOK() override
    {
        const std::string path(m_path.getString(), m_path.length());
        m_path.clear();
        const std::string* body = path == "/small" ? &m_pages->small : path == "/large" ? &m_pages->large : nullptr;
        const std::string missing = "missing\n";
        const std::string& bytes = body ? *body : missing;
        const std::string header = std::string(body ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                                   "Content-Type: text/html\r\nContent-Length: " + std::to_string(bytes.size()) +
                                   "\r\n\r\n";
        if (kyInterpreterDataInterface* out = getResponseInterface()) {
            out->push(reinterpret_cast<unsigned char*>(const_cast<char*>(header.data())),
                      static_cast<unsigned int>(header.size()));
            out->push(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                      static_cast<unsigned int>(bytes.size()));
        }
    }

private:
    const LoadPages* m_pages;
    kyString m_path;
};

class LoadConnection : public kyHTTPConnection
{
public:
    explicit LoadConnection(const LoadPages* pages) : m_pages(pages) {}
    LoadConnection(const LoadConnection& other) : kyHTTPConnection(other), m_pages(other.m_pages) {}
    ~LoadConnection() override { endConnection(); }
    kyReference* clone() const override { return new LoadConnection(*this); }

protected:
    void installInterpreter() override
    {
        if (!m_interpreter.valid())
            startInterpreter(new LoadInterpreter(m_pages));
    }

private:
    const LoadPages* m_pages;
};

} // namespace

int main()
{
    LoadPages pages;
    while (pages.small.size() < 612)
        pages.small += "<p>a line of a small page</p>\n";
    pages.small.resize(612);
    pages.large.assign(65536, 'x');
    {
        kyRefPointer<kyTcpConnectionServer> server = new kyTcpConnectionServer(0, kyHostAddress(127, 0, 0, 1));
        server->setConnection(new LoadConnection(&pages));
        server->run(false);
        if (!server->waitForListening(10000)) {
            std::fprintf(stderr, "the server did not listen\n");
            return 1;
        }
        std::printf("%u\n", static_cast<unsigned int>(server->getListenPort()));
        std::fflush(stdout);
        char buffer[256];
        while (::read(0, buffer, sizeof(buffer)) > 0) {
        }
        server->stop(true);
    }
    // The connections the server let go end on the deallocator thread.
    kyThreadDeallocator::trigger();
    kyThreadDeallocator::stopDeallocator();
    return 0;
}
