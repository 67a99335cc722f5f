// libFuzzer target: session messages as a session server receives them.
//
// The first byte chooses the message type (6 to 19), the second the
// situation: bit 0 this instance is the session's server (else another
// instance is), bit 1 the message is addressed to this instance (else to
// all), bit 2 the priority bit. The rest is the message's payload, prefix
// and body, cut into 1,024-byte fragments behind the channel's 29-byte
// header gap. A prefix that does not parse is dropped as the channel drops
// it; otherwise the session server handles the message and works off its
// step. Whatever it hands the session must come from a body that parses on
// its own (nothing is applied from a body that does not), and it never
// hands over more than one message for one received.
#include "kyDistCurrentInstance.h"
#include "kyDistEvent.h"
#include "kyDistManager.h"
#include "kyDistRemoteChannelInterface.h"
#include "kyDistObject.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyDistServerMessage.h"
#include "kyDistSession.h"
#include "kyDistSessionMessage.h"
#include "kyDistSessionServer.h"
#include "kyDistSessionServerEngine.h"
#include "kyDistTransaction.h"
#include "kyFuzzSupport.h"
#include "kySerializeString.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

using kyFuzzSupport::check;

constexpr unsigned int kGap = 29;

/// An object class and an event class this process has factories for.
class FuzzShape : public kyDistObject
{
    KY_DECLARE_TYPE()
public:
    explicit FuzzShape(const kyString& name = kyString()) : kyDistObject(name) {}
    kyReference* clone() const override { return new FuzzShape(*this); }
};
KY_DEFINE_TYPE(FuzzShape, kyDistObject);

class FuzzEvent : public kyDistEvent
{
    KY_DECLARE_TYPE()
public:
    kyReference* clone() const override { return new FuzzEvent(*this); }
};
KY_DEFINE_TYPE(FuzzEvent, kyDistEvent);

/// The channel of an engine that never runs: the session server takes its
/// header gap from it.
class GapChannel : public kyDistRemoteChannelInterface
{
public:
    bool setTransport(kyDistTransportInterface*, kyDistEncoderInterface*) override { return true; }
    bool open() override { return true; }
    void close() override {}
    bool isOpen() override { return true; }
    int send(kyDistRemoteMessage*) override { return 0; }
    bool receive(kyRefPointer<kyDistRemoteMessage>& message) override
    {
        message = nullptr;
        return false;
    }
    unsigned int getProtocolHeaderSize() override { return kGap; }
};

kyDistSessionServer* g_server = nullptr;

void setUp()
{
    // Never destroyed: the objects outlive every input and the process ends
    // without a shut-down.
    kyRefPointer<kyDistManager> manager = kyDistManager::getManager(true, kyString("FuzzSessionServer"));
    manager->registerFactory(kyRefPointer<kyDistObject>(new FuzzShape()), true);
    manager->registerFactory(kyRefPointer<kyDistEvent>(new FuzzEvent()), true);
    kyDistSession* session = new kyDistSession(manager.get(), kyString("fuzz"), false, KY_DIST_SERVER_PRIORITY_HIGH);
    session->ref();
    // The engine is not run: the server stays uninstalled and its steps are
    // driven here.
    kyDistSessionServerEngine* engine = new kyDistSessionServerEngine(new GapChannel);
    g_server = new kyDistSessionServer(session, KY_DIST_SERVER_PRIORITY_HIGH, engine, nullptr);
}

/// Whether the body of message (type at its reading) parses on its own.
bool bodyParses(kyDistRemoteMessageSession& message, unsigned int kind)
{
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kGap);
    adapter.setStore(&message.getFragments());
    if (!adapter.setPosition(message.getBodyPosition()))
        return false;
    switch (kind) {
    case KY_DIST_SESSION_EVENT: {
        kyRefPointer<kyDistEvent> event(new FuzzEvent());
        return event->restore(&adapter) && !adapter.hasError();
    }
    case KY_DIST_SESSION_OBJECT_ADDED:
    case KY_DIST_SESSION_ADD_OBJECT:
    case KY_DIST_SESSION_OBJECT_TRANSFERRED: {
        kyRefPointer<kyDistObject> object(new FuzzShape());
        return object->restore(&adapter) && !adapter.hasError() && !object->getName().isEmpty();
    }
    case KY_DIST_SESSION_OBJECT_UPDATED:
    case KY_DIST_SESSION_UPDATE_OBJECT:
    case KY_DIST_SESSION_ATTRIBUTES_REMOVED:
    case KY_DIST_SESSION_REMOVE_ATTRIBUTES: {
        kyRefPointer<kyDistTransaction> transaction(new kyDistTransaction());
        return transaction->restore(&adapter) && !adapter.hasError();
    }
    case KY_DIST_SESSION_OWNERSHIP_CHANGED:
    case KY_DIST_SESSION_REQUEST_OWNERSHIP:
    case KY_DIST_SESSION_DROP_OWNERSHIP:
    case KY_DIST_SESSION_PULL_OWNERSHIP: {
        kySerializeString text;
        text.read(&adapter);
        return !adapter.hasError() && !static_cast<const kyString&>(text).isEmpty();
    }
    default:
        return true;
    }
}

/// Checks one message handed to the session against the received one.
void checkHanded(kyDistSessionMessage* local, kyDistRemoteMessageSession& message)
{
    check(local->getKind() < KY_DIST_SESSION_KIND_COUNT);
    check(bodyParses(message, local->getKind()));
    switch (local->getKind()) {
    case KY_DIST_SESSION_EVENT:
        check(local->getEvent() != nullptr);
        break;
    case KY_DIST_SESSION_OBJECT_ADDED:
    case KY_DIST_SESSION_ADD_OBJECT:
    case KY_DIST_SESSION_OBJECT_TRANSFERRED:
        check(local->getObject() != nullptr && !local->getObject()->getName().isEmpty());
        break;
    case KY_DIST_SESSION_OBJECT_UPDATED:
    case KY_DIST_SESSION_UPDATE_OBJECT:
    case KY_DIST_SESSION_ATTRIBUTES_REMOVED:
    case KY_DIST_SESSION_REMOVE_ATTRIBUTES:
        check(local->getTransaction() != nullptr && local->getObjectName() && !local->getObjectName()->isEmpty());
        break;
    case KY_DIST_SESSION_OBJECT_REMOVED:
    case KY_DIST_SESSION_REMOVE_OBJECT:
        check(local->getObjectName() && !local->getObjectName()->isEmpty());
        break;
    default:
        check(local->getExtraName() && !local->getExtraName()->isEmpty());
        check(local->getObjectName() && !local->getObjectName()->isEmpty());
        break;
    }
    check(local->getClient() == message.getClient());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce(setUp);
    if (size < 2)
        return 0;
    const unsigned char type = static_cast<unsigned char>(6 + data[0] % 14);
    const bool atServer = (data[1] & 1) != 0;
    const bool toMe = (data[1] & 2) != 0;
    const bool priority = (data[1] & 4) != 0;
    data += 2;
    size -= 2;

    const kyDistInstanceID me = kyDistGetCurrentInstanceID();
    const kyDistInstanceID other(me.getProcessID() + 1, me.getMachineID() + 1);
    g_server->handleNotification(kyDistServerMessage(KY_DIST_SERVER_ACTIVE_INSTANCE, atServer ? me : other, 4));

    kyRefPointer<kyDistRemoteMessageSession> message(new kyDistRemoteMessageSession(type));
    const unsigned int room = kyDistSerializeMemoryData::SIZE - kGap;
    size_t pos = 0;
    do {
        const unsigned int take = static_cast<unsigned int>(std::min<size_t>(room, size - pos));
        kyDistSerializeMemoryData* fragment = new kyDistSerializeMemoryData;
        if (take)
            std::memcpy(fragment->getData() + kGap, data + pos, take);
        fragment->setUsedLength(kGap + take);
        message->getFragments().append(fragment);
        pos += take;
    } while (pos < size && message->getFragments().getSize() < 8);
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kGap);
    adapter.setStore(&message->getFragments());
    const bool prefix = message->readPrefix(adapter);
    adapter.setStore(nullptr);
    if (!prefix)
        return 0;
    message->setSessionName(kyString("fuzz"));
    message->setSender(other);
    message->setDestination(toMe ? me : kyDistInstanceID());
    message->setPriority(priority ? 1 : 0);

    if (!g_server->handleReceived(message.get()))
        g_server->appendReceived(message.get());
    g_server->step();
    g_server->step();

    unsigned int handed = 0;
    while (kyDistSessionMessage* local = g_server->getPriorityMessage()) {
        checkHanded(local, *message);
        delete local;
        ++handed;
    }
    kyList<kyDistSessionMessage>* list = new kyList<kyDistSessionMessage>;
    if (g_server->takeSessionMessages(list)) {
        while (kyDistSessionMessage* local = list->removeFirst()) {
            checkHanded(local, *message);
            delete local;
            ++handed;
        }
    }
    delete list;
    check(handed <= 1);
    return 0;
}
