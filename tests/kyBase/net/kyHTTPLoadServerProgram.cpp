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
#include "kyHTTPFileServer.h"
#include "kyTcpConnectionServer.h"
#include "kyThreadDeallocator.h"

#include <cstdio>

#include <unistd.h>

int main()
{
    HttpServedFile large;
    large.path = "/large";
    large.bytes.assign(65536, 'x');
    HttpServedFile small;
    small.path = "/small";
    while (small.bytes.size() < 612)
        small.bytes += "<p>a line of a small page</p>\n";
    small.bytes.resize(612);
    small.next = &large;
    {
        kyRefPointer<kyTcpConnectionServer> server = new kyTcpConnectionServer(0, kyHostAddress(127, 0, 0, 1));
        server->setConnection(new FileHttpConnection(&small));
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
