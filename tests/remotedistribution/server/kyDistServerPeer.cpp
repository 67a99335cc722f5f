// The replicated-server tests' peer program: a manager started with the
// default session and server channels over UDP multicast, and one
// application server copy named "rs" in its server engine, driven by lines
// on standard input:
//   start <interface> <reliable> <priority>
//                       answers "ok <process id> <machine id>" or "error <text>"
//   leave               asks the copy to shut down (handing over); "ok"
//   quit                shuts the manager down and ends
// The copy's callbacks print, as they come:
//   "status <n>", "new <instance>", "remove <instance> <reason>",
//   "active <instance>" (or "active none"), instances as "pid:machine" in
//   upper-case hexadecimal.
#include "kyDistChannelFactory.h"
#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistManager.h"
#include "kyDistRemoteChannel.h"
#include "kyDistServerInterface.h"
#include "kyHostAddress.h"

#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

std::mutex outputLock;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(outputLock);
    std::cout << line << std::endl;
}

std::string text(const kyDistInstanceID& instance)
{
    return instance.isNull() ? std::string("none") : std::string(instance.asString(true).getString());
}

class PeerServer : public kyDistServerInterface
{
public:
    explicit PeerServer(int priority) : kyDistServerInterface(kyString("rs"), static_cast<kyDistServerPriority>(priority))
    {
    }
    ~PeerServer() override { uninstall(true); }
    void onStatus(kyDistServerStatus status) override { say("status " + std::to_string(status)); }
    void onNewInstance(const kyDistInstanceID& instance) override { say("new " + text(instance)); }
    void onRemoveInstance(const kyDistInstanceID& instance, kyDistServerRemoveReason reason) override
    {
        say("remove " + text(instance) + " " + std::to_string(reason));
    }
    void onActiveInstance(const kyDistInstanceID& instance) override { say("active " + text(instance)); }
};

} // namespace

int main()
{
    kyRefPointer<kyDistManager> manager;
    PeerServer* server = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "start") {
            std::string interface;
            int reliable = 0;
            int priority = 1;
            in >> interface >> reliable >> priority;
            const kyHostAddress address{kyString(interface.c_str())};
            kyRefPointer<kyDistRemoteChannel> sessionChannel = kyDistCreateDefaultSessionChannel(
                static_cast<unsigned char>(reliable), KY_DIST_TRANSPORT_UDP_MULTICAST, address, nullptr);
            kyRefPointer<kyDistRemoteChannel> serverChannel = kyDistCreateDefaultServerChannel(
                static_cast<unsigned char>(reliable), KY_DIST_TRANSPORT_UDP_MULTICAST, address, nullptr);
            manager = kyDistManager::getManager(true, kyString("peer"));
            if (!sessionChannel.valid() || !serverChannel.valid() ||
                !manager->start(sessionChannel.get(), serverChannel.get())) {
                say("error " + std::string(kyDistGetLastError(true).getErrorString().getString()));
                continue;
            }
            server = new PeerServer(priority);
            if (!server->install(manager->getServerEngine())) {
                say("error " + std::string(kyDistGetLastError(true).getErrorString().getString()));
                continue;
            }
            say("ok " + std::to_string(kyDistGetCurrentProcessID()) + " " + std::to_string(kyDistGetCurrentMachineID()));
        } else if (command == "leave") {
            if (server)
                server->beginShutdown();
            say("ok");
        } else if (command == "quit") {
            break;
        } else {
            say("error unknown command");
        }
    }
    if (manager.valid())
        manager->shutDown();
    delete server;
    return 0;
}
