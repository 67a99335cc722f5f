#ifndef KYHTTPFILESERVER_H
#define KYHTTPFILESERVER_H

// An HTTP connection that serves fixed files from memory, for the HTTP
// connection tests and the load server scripts/tsan.sh drives.

#include "kyHTTPConnection.h"
#include "kyHTTPInterpreter.h"

#include <string>

/// A file the test server serves; further files chain on through next.
struct HttpServedFile
{
    std::string path;  // request path
    std::string bytes; // content
    const HttpServedFile* next = nullptr;
};

/// Records the request path (its own parseRequestURI) and answers from
/// onOK: the file of that path with a header block and the body as two
/// pushes, or 404.
class FileHttpInterpreter : public kyHTTPInterpreter
{
public:
    explicit FileHttpInterpreter(const HttpServedFile* file) : m_file(file) {}
    ~FileHttpInterpreter() override { quitAndWait(); }
    unsigned int getReplacedHeaderRules() const override { return replacedHeaderRules(this); }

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
        const HttpServedFile* file = m_file;
        while (file && file->path != path)
            file = file->next;
        const bool found = file != nullptr;
        const std::string body = found ? file->bytes : std::string("missing\n");
        const std::string header = std::string(found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                                   "Content-Type: application/octet-stream\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n";
        m_path.clear();
        reply(header);
        reply(body);
    }

private:
    void reply(const std::string& text)
    {
        if (kyInterpreterDataInterface* out = getResponseInterface())
            out->push(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                      static_cast<unsigned int>(text.size()));
    }

    const HttpServedFile* m_file;
};

class FileHttpConnection : public kyHTTPConnection
{
public:
    explicit FileHttpConnection(const HttpServedFile* file) : m_file(file) {}
    FileHttpConnection(const FileHttpConnection& other) : kyHTTPConnection(other), m_file(other.m_file) {}
    ~FileHttpConnection() override { endConnection(); }
    kyReference* clone() const override { return new FileHttpConnection(*this); }

protected:
    void installInterpreter() override
    {
        if (!m_interpreter.valid())
            startInterpreter(new FileHttpInterpreter(m_file));
    }

private:
    const HttpServedFile* m_file;
};

#endif
