// The global-session tests' peer program: a manager whose session and
// server channels run over TCP on 127.0.0.1, and one client joined to the
// global session "shared", driven by lines on standard input, answering one
// line each on standard output:
//   listen <priority>   TCP servers on ports the system chooses; answers
//                       "ok <process id> <session port> <server port>" once
//                       both listen and the client has joined
//   connect <session port> <server port> <priority>
//                       TCP clients of those ports; "ok <process id> 0 0"
//   server <ms> [<pid>] waits until the session's server is known (and is
//                       not process pid): "server <process id>" or "none"
//   add <name> <x>      the client adds a PeerMarker with attribute x
//   update <name> <x>   the client sets x of the session's object name
//   remove <name>       the client removes the session's object name
//   value <name> <x> <ms>
//                       waits until the session's object name has x:
//                       "value <x>", else "timeout <x or none>"
//   gone <name> <ms>    waits until the session has no object name
//   count <n> <ms>      waits until the session holds n objects: "count <n>"
//   quit                shuts the manager down and ends
// Failures answer "error <text>".
#include "kyDistClientInterface.h"
#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistManager.h"
#include "kyDistObject.h"
#include "kyDistRemoteChannel.h"
#include "kyDistSession.h"
#include "kyDistSessionServer.h"
#include "kyDistTransportTCP.h"
#include "kyHostAddress.h"
#include "kySocketAddress.h"
#include "kyThread.h"
#include "kyTime.h"

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace {

class PeerMarker : public kyDistObject
{
    KY_DECLARE_TYPE()
public:
    explicit PeerMarker(const kyString& name = kyString()) : kyDistObject(name) {}
    kyReference* clone() const override { return new PeerMarker(*this); }
};
KY_DEFINE_TYPE(PeerMarker, kyDistObject);

class PeerClient : public kyDistClientInterface
{
public:
    PeerClient() : kyDistClientInterface(kyString("peer")) {}
    ~PeerClient() override { uninitialize(false); }
};

bool waitFor(const std::function<bool()>& condition, int ms)
{
    const double end = kyTime::systemSeconds() + ms / 1000.0;
    while (!condition()) {
        if (kyTime::systemSeconds() > end)
            return false;
        kyThread::kyDelayFunction(5);
    }
    return true;
}

std::string lastError()
{
    const kyDistError error = kyDistGetLastError(true);
    return std::to_string(error.getErrorCode());
}

} // namespace

int main()
{
    kyRefPointer<kyDistManager> manager;
    kyRefPointer<kyDistSession> session;
    PeerClient client;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "listen" || command == "connect") {
            unsigned int sessionPort = 0;
            unsigned int serverPort = 0;
            int priority = 0;
            if (command == "connect")
                in >> sessionPort >> serverPort;
            in >> priority;
            kyDistTransportTCP* sessionTransport = new kyDistTransportTCP;
            kyDistTransportTCP* serverTransport = new kyDistTransportTCP;
            const kyHostAddress loopback{kyString("127.0.0.1")};
            if (command == "listen") {
                sessionTransport->createServer(0, loopback);
                serverTransport->createServer(0, loopback);
            } else {
                sessionTransport->createClient(
                    kySocketAddress(kyString("127.0.0.1"), static_cast<unsigned short>(sessionPort)));
                serverTransport->createClient(
                    kySocketAddress(kyString("127.0.0.1"), static_cast<unsigned short>(serverPort)));
            }
            kyRefPointer<kyDistRemoteChannel> sessionChannel(new kyDistRemoteChannel(0));
            kyRefPointer<kyDistRemoteChannel> serverChannel(new kyDistRemoteChannel(0));
            sessionChannel->setTransport(sessionTransport, nullptr);
            serverChannel->setTransport(serverTransport, nullptr);
            manager = kyDistManager::getManager(true, kyString("peer"));
            manager->registerFactory(kyRefPointer<kyDistObject>(new PeerMarker()), true);
            if (!manager->start(sessionChannel.get(), serverChannel.get())) {
                std::cout << "error start " << lastError() << std::endl;
                continue;
            }
            // The engines open their channels on their own threads.
            if (command == "listen" &&
                !waitFor([&] {
                    return sessionTransport->getServerListenAddress().getPort() != 0 &&
                           serverTransport->getServerListenAddress().getPort() != 0;
                }, 10000)) {
                std::cout << "error listen" << std::endl;
                continue;
            }
            session = manager->getSession(kyString("shared"), true, true, static_cast<kyDistServerPriority>(priority));
            if (!session.valid() || !session->isGlobal() || !client.initialize(0.0, 3, false, manager.get()) ||
                !client.joinSession(session, -1)) {
                std::cout << "error session " << lastError() << std::endl;
                continue;
            }
            if (command == "listen")
                std::cout << "ok " << kyDistGetCurrentProcessID() << " "
                          << sessionTransport->getServerListenAddress().getPort() << " "
                          << serverTransport->getServerListenAddress().getPort() << std::endl;
            else
                std::cout << "ok " << kyDistGetCurrentProcessID() << " 0 0" << std::endl;
        } else if (command == "server") {
            int ms = 0;
            unsigned int notPid = 0;
            in >> ms >> notPid;
            kyDistSessionServer* server = session.valid() ? session->getSessionServer() : nullptr;
            if (server && waitFor([&] {
                    const kyDistInstanceID instance = server->getServerInstance();
                    return !instance.isNull() && instance.getProcessID() != notPid;
                }, ms))
                std::cout << "server " << server->getServerInstance().getProcessID() << std::endl;
            else
                std::cout << "none" << std::endl;
        } else if (command == "add") {
            std::string name;
            double x = 0;
            in >> name >> x;
            kyRefPointer<kyDistObject> object(new PeerMarker(kyString(name.c_str())));
            object->setAttributeValue(kyString("x"), kyDynamicType(x));
            if (client.addObject(object, session, -1))
                std::cout << "ok" << std::endl;
            else
                std::cout << "error add " << lastError() << std::endl;
        } else if (command == "update" || command == "remove") {
            std::string name;
            double x = 0;
            in >> name >> x;
            kyRefPointer<kyDistObject> object = session->findObject(kyString(name.c_str()));
            bool done = false;
            if (object.valid())
                done = command == "update" ? client.updateObject(kyString("x"), kyDynamicType(x), object, -1)
                                           : client.removeObject(object, -1);
            if (done)
                std::cout << "ok" << std::endl;
            else
                std::cout << "error " << command << " " << lastError() << std::endl;
        } else if (command == "value") {
            std::string name;
            double x = 0;
            int ms = 0;
            in >> name >> x >> ms;
            const auto current = [&](double& value) {
                kyRefPointer<kyDistObject> object = session->findObject(kyString(name.c_str()));
                return object.valid() && object->getAttributeNumber(kyString("x"), value);
            };
            double value = 0;
            if (waitFor([&] { return current(value) && value == x; }, ms))
                std::cout << "value " << value << std::endl;
            else if (current(value))
                std::cout << "timeout " << value << std::endl;
            else
                std::cout << "timeout none" << std::endl;
        } else if (command == "gone") {
            std::string name;
            int ms = 0;
            in >> name >> ms;
            if (waitFor([&] { return !session->findObject(kyString(name.c_str())).valid(); }, ms))
                std::cout << "gone" << std::endl;
            else
                std::cout << "timeout" << std::endl;
        } else if (command == "count") {
            unsigned int n = 0;
            int ms = 0;
            in >> n >> ms;
            waitFor([&] { return session->getNumberOfObjects() == n; }, ms);
            std::cout << "count " << session->getNumberOfObjects() << std::endl;
        } else if (command == "quit") {
            break;
        } else {
            std::cout << "error unknown" << std::endl;
        }
    }
    if (session.valid() && client.isInitialized())
        client.resignSession(session, -1);
    session = nullptr;
    client.uninitialize(false);
    if (manager.valid())
        manager->shutDown(false);
    return 0;
}
