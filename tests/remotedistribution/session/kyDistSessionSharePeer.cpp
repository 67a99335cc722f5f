// The global-session tests' peer program: a manager whose session and server
// channels are TCP connections on 127.0.0.1, and one client joined to the
// global session "shared", driven by lines on standard input:
//   serve [<loss> <duplicate> <reorder>]
//                         listens for both channels on ephemeral ports and
//                         starts; "ok <process id> <session port> <server port>"
//   connect <session port> <server port> [<loss> <duplicate> <reorder>]
//                         connects both channels to a serving peer and starts; "ok <process id>"
//                         With fault shares (0 to 1) the session channel is
//                         reliable and its sends lose, duplicate and reorder
//                         frames at those rates (seeded by the process id).
//   multicast <interface> <reliable>
//                         the default session and server channels (UDP
//                         multicast on interface, reliable unless 0); "ok <process id>"
//   whoami                "ok <process id> <machine id>"
//   join <priority>       joins "shared" (created global with that server
//                         priority), subscribed to every object and event; "ok"
//   server                "server <instance>" ("none" while none is known, "self" here)
//   add <object> <name>=<value>...     "ok" or "error <text>"
//   update <object> <name>=<value>...  "ok" or "error <text>"
//   remove <object>                    "ok" or "error <text>"
//   own <object> <attribute>           asks for ownership; "ok" or "error <text>"
//   event <tag> all|machine|<process id>|<process id>:<machine id>
//                         sends an event to every instance, to every process
//                         of this machine, to one process of it, or to an
//                         instance (process id 0: every process of that machine); "ok"
//   faults                "faults <lost> <duplicated> <reordered>" frames so far
//   state                 "state <object>{<name>=<value>[@owner[+waiting...]],...};..." sorted
//   quit                  shuts the manager down and ends
// The client's callbacks print, as they come: "new <object>",
// "removed <object>", "event <tag>", "gained <object>.<attribute>",
// "lost <object>.<attribute>", "asked <object>.<attribute> <client>".
// Values are text; a client is named after its process id.
#include "kyDistChannelFactory.h"
#include "kyDistClientInterface.h"
#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistEvent.h"
#include "kyDistManager.h"
#include "kyDistObject.h"
#include "kyDistObjectAttribute.h"
#include "kyDistRemoteChannel.h"
#include "kyDistSession.h"
#include "kyDistSessionObjectIterator.h"
#include "kyDistSessionServer.h"
#include "kyDistTestTransport.h"
#include "kyDistTransaction.h"
#include "kyDistTransportTCP.h"
#include "kyHostAddress.h"
#include "kyMessage.h"
#include "kySocketAddress.h"
#include "kyThread.h"

#include <cstdlib>

#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::mutex outputLock;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(outputLock);
    std::cout << line << std::endl;
}

std::string errorText()
{
    return "error " + std::string(kyDistGetLastError(true).getErrorString().getString());
}

class PeerClient : public kyDistClientInterface
{
public:
    PeerClient() : kyDistClientInterface(kyString(("c" + std::to_string(kyDistGetCurrentProcessID())).c_str())) {}
    ~PeerClient() override { uninitialize(false); }

protected:
    void onEvent(kyDistEvent* event) override
    {
        say("event " + std::string(event->getAttributeString(kyString("tag")).getString()));
    }
    void onNewObject(kyDistObject* object, kyDistSession*) override
    {
        say("new " + std::string(object->getName().getString()));
    }
    void onRemoveObject(kyDistObject* object, kyDistSession*) override
    {
        say("removed " + std::string(object->getName().getString()));
    }
    void onOwnershipGained(const kyString& attribute, kyDistObject* object, kyDistSession*) override
    {
        say("gained " + std::string(object->getName().getString()) + "." + attribute.getString());
    }
    void onOwnershipLost(const kyString& attribute, kyDistObject* object, kyDistSession*) override
    {
        say("lost " + std::string(object->getName().getString()) + "." + attribute.getString());
    }
    void onOwnershipRequest(const kyString& attribute, kyDistObject* object, const kyDistClientID& by,
                            kyDistSession*) override
    {
        say("asked " + std::string(object->getName().getString()) + "." + attribute.getString() + " " +
            by.getName().getString());
    }
};

using kyDistTestTransportSupport::FaultPlan;
using kyDistTestTransportSupport::FaultyTransport;

/// Loss, duplicate and reorder shares from the rest of a command; none
/// when absent.
FaultPlan faultPlan(std::istringstream& in)
{
    FaultPlan plan;
    in >> plan.loss >> plan.duplicate >> plan.reorder;
    if (!in)
        plan = FaultPlan();
    plan.seed = kyDistGetCurrentProcessID();
    return plan;
}

bool faulty(const FaultPlan& plan)
{
    return plan.loss > 0 || plan.duplicate > 0 || plan.reorder > 0;
}

/// A faulty medium needs a reliable channel: the session channel's ring.
unsigned int resendSize(const FaultPlan& plan)
{
    return faulty(plan) ? KY_DIST_DEFAULT_SESSION_RESEND_SIZE : 0;
}

/// The session channel's faulty transport, when there is one (the channel owns it).
FaultyTransport* faultyTransport = nullptr;

kyDistTransportInterface* withFaults(kyDistTransportInterface* transport, const FaultPlan& plan)
{
    if (!faulty(plan))
        return transport;
    faultyTransport = new FaultyTransport(transport, plan);
    return faultyTransport;
}

/// The (name, value) pairs of words "name=value".
std::vector<std::pair<std::string, std::string>> pairs(std::istringstream& in)
{
    std::vector<std::pair<std::string, std::string>> found;
    std::string word;
    while (in >> word) {
        const std::size_t equals = word.find('=');
        if (equals != std::string::npos)
            found.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    }
    return found;
}

std::string state(const kyRefPointer<kyDistSession>& session)
{
    std::map<std::string, std::string> objects;
    {
        kyDistSessionObjectIterator walk(session);
        while (kyDistObject* object = walk()) {
            std::map<std::string, std::string> attributes;
            object->lock();
            kyDictIterator<kyString, kyDistObjectAttribute> each(object->getAttributes());
            while (kyDictEntry<kyString, kyDistObjectAttribute>* entry = each.next()) {
                const kyDistObjectAttribute* attribute = entry->getItem();
                std::string value = attribute->getValue().getString().getString();
                if (attribute->hasOwner())
                    value += "@" + std::string(attribute->getOwner().getName().getString());
                if (const kyList<kyDistClientID>* waiting = attribute->getOwnershipRequests())
                    for (const auto* node = waiting->getFirstNode(); node; node = node->m_next)
                        value += "+" + std::string(node->m_item->getName().getString());
                attributes[attribute->getName().getString()] = value;
            }
            object->unLock();
            std::string text;
            for (const auto& attribute : attributes)
                text += (text.empty() ? "" : ",") + attribute.first + "=" + attribute.second;
            objects[object->getName().getString()] = text;
        }
    }
    std::string text;
    for (const auto& object : objects)
        text += object.first + "{" + object.second + "};";
    return text;
}

} // namespace

int main()
{
    // KY_SESSION_PEER_DEBUG set: the library's debug messages go to standard error.
    if (std::getenv("KY_SESSION_PEER_DEBUG"))
        kyMessage::setMessageLevel(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("peer"));
    PeerClient client;
    kyRefPointer<kyDistSession> session;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "serve") {
            const FaultPlan faults = faultPlan(in);
            const kyHostAddress loopback(127, 0, 0, 1);
            kyDistTransportTCP* sessionTransport = new kyDistTransportTCP;
            kyDistTransportTCP* serverTransport = new kyDistTransportTCP;
            kyRefPointer<kyDistRemoteChannel> sessionChannel(new kyDistRemoteChannel(resendSize(faults)));
            kyRefPointer<kyDistRemoteChannel> serverChannel(new kyDistRemoteChannel);
            const bool made = sessionTransport->createServer(0, loopback) && serverTransport->createServer(0, loopback);
            if (!made || !sessionChannel->setTransport(withFaults(sessionTransport, faults), nullptr) ||
                !serverChannel->setTransport(serverTransport, nullptr) ||
                !manager->start(sessionChannel.get(), serverChannel.get()) ||
                !client.initialize(0.0, 3, false, manager.get())) {
                say(errorText());
                continue;
            }
            // The engines' threads open the channels: the ports are known once
            // both listen.
            unsigned short sessionPort = 0;
            unsigned short serverPort = 0;
            for (int tries = 0; tries < 1000 && (sessionPort == 0 || serverPort == 0); ++tries) {
                kyThread::kyDelayFunction(10);
                sessionPort = sessionTransport->getServerListenAddress().getPort();
                serverPort = serverTransport->getServerListenAddress().getPort();
            }
            say("ok " + std::to_string(kyDistGetCurrentProcessID()) + " " + std::to_string(sessionPort) + " " +
                std::to_string(serverPort));
        } else if (command == "connect") {
            unsigned int sessionPort = 0;
            unsigned int serverPort = 0;
            in >> sessionPort >> serverPort;
            const FaultPlan faults = faultPlan(in);
            const kyString loopback("127.0.0.1");
            kyDistTransportTCP* sessionTransport = new kyDistTransportTCP;
            sessionTransport->createClient(kySocketAddress(loopback, static_cast<unsigned short>(sessionPort)));
            kyRefPointer<kyDistRemoteChannel> sessionChannel(new kyDistRemoteChannel(resendSize(faults)));
            sessionChannel->setTransport(withFaults(sessionTransport, faults), nullptr);
            kyRefPointer<kyDistRemoteChannel> serverChannel(kyDistCreateChannel(
                0, KY_DIST_TRANSPORT_TCP_CLIENT, nullptr, loopback, static_cast<unsigned short>(serverPort), kyString()));
            if (!sessionChannel.valid() || !serverChannel.valid() ||
                !manager->start(sessionChannel.get(), serverChannel.get()) || !client.initialize(0.0, 3, false, manager.get())) {
                say(errorText());
                continue;
            }
            say("ok " + std::to_string(kyDistGetCurrentProcessID()));
        } else if (command == "multicast") {
            std::string interface;
            int reliable = 0;
            in >> interface >> reliable;
            const kyHostAddress address{kyString(interface.c_str())};
            kyRefPointer<kyDistRemoteChannel> sessionChannel = kyDistCreateDefaultSessionChannel(
                static_cast<unsigned char>(reliable), KY_DIST_TRANSPORT_UDP_MULTICAST, address, nullptr);
            kyRefPointer<kyDistRemoteChannel> serverChannel = kyDistCreateDefaultServerChannel(
                static_cast<unsigned char>(reliable), KY_DIST_TRANSPORT_UDP_MULTICAST, address, nullptr);
            if (!sessionChannel.valid() || !serverChannel.valid() ||
                !manager->start(sessionChannel.get(), serverChannel.get()) ||
                !client.initialize(0.0, 3, false, manager.get())) {
                say(errorText());
                continue;
            }
            say("ok " + std::to_string(kyDistGetCurrentProcessID()));
        } else if (command == "whoami") {
            say("ok " + std::to_string(kyDistGetCurrentProcessID()) + " " + std::to_string(kyDistGetCurrentMachineID()));
        } else if (command == "join") {
            int priority = 0;
            in >> priority;
            session = manager->getSession(kyString("shared"), true, true, static_cast<kyDistServerPriority>(priority));
            if (!session.valid() || !session->isGlobal() || !client.joinSession(session) ||
                !client.subscribeObjects(&kyDistObject::s_type, session, true) ||
                !client.subscribeEvents(&kyDistEvent::s_type, session)) {
                say(errorText());
                continue;
            }
            say("ok");
        } else if (command == "server") {
            kyDistSessionServer* server = session.valid() ? session->getSessionServer() : nullptr;
            const kyDistInstanceID instance = server ? server->getServerInstance() : kyDistInstanceID();
            say("server " + std::string(instance.isNull()          ? "none"
                                        : server && server->isServer() ? "self"
                                                                       : instance.asString(true).getString()));
        } else if (command == "add" || command == "update") {
            std::string name;
            in >> name;
            const auto values = pairs(in);
            bool done = false;
            if (command == "add") {
                kyRefPointer<kyDistObject> object(new kyDistObject(kyString(name.c_str())));
                for (const auto& value : values)
                    object->setAttributeValue(kyString(value.first.c_str()),
                                              kyDynamicType(kyString(value.second.c_str())));
                done = session.valid() && client.addObject(object, session);
            } else {
                kyRefPointer<kyDistObject> object =
                    session.valid() ? session->findObject(kyString(name.c_str())) : kyRefPointer<kyDistObject>();
                kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
                for (const auto& value : values)
                    transaction->setAttributeValue(kyString(value.first.c_str()),
                                                   kyDynamicType(kyString(value.second.c_str())));
                done = object.valid() && client.updateObject(transaction, object);
            }
            say(done ? "ok" : errorText());
        } else if (command == "remove" || command == "own") {
            std::string name;
            std::string attribute;
            in >> name >> attribute;
            kyRefPointer<kyDistObject> object =
                session.valid() ? session->findObject(kyString(name.c_str())) : kyRefPointer<kyDistObject>();
            bool done = object.valid();
            if (done)
                done = command == "remove" ? client.removeObject(object)
                                           : client.requestOwnership(kyString(attribute.c_str()), object);
            say(done ? "ok" : errorText());
        } else if (command == "event") {
            std::string tag;
            std::string to;
            in >> tag >> to;
            kyRefPointer<kyDistEvent> event(new kyDistEvent());
            event->setAttributeValue(kyString("tag"), kyDynamicType(kyString(tag.c_str())));
            const unsigned int machine = kyDistGetCurrentMachineID();
            const std::size_t colon = to.find(':');
            if (to == "machine")
                event->setDestination(kyDistInstanceID(0, machine));
            else if (colon != std::string::npos)
                event->setDestination(kyDistInstanceID(static_cast<unsigned int>(std::stoul(to.substr(0, colon))),
                                                       static_cast<unsigned int>(std::stoul(to.substr(colon + 1)))));
            else if (to != "all")
                event->setDestination(kyDistInstanceID(static_cast<unsigned int>(std::stoul(to)), machine));
            say(session.valid() && client.sendEvent(event.get(), session) ? "ok" : errorText());
        } else if (command == "faults") {
            // Read while the engine thread may send: a glance, not a tally.
            const kyDistTestTransportSupport::FaultCounts counts =
                faultyTransport ? faultyTransport->getCounts() : kyDistTestTransportSupport::FaultCounts();
            say("faults " + std::to_string(counts.lost) + " " + std::to_string(counts.duplicated) + " " +
                std::to_string(counts.reordered));
        } else if (command == "state") {
            say("state " + (session.valid() ? state(session) : std::string()));
        } else if (command == "quit") {
            break;
        } else {
            say("error unknown command");
        }
    }
    client.uninitialize(false);
    session = nullptr;
    manager->shutDown();
    return 0;
}
