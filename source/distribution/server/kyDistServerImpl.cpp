/*
 * Elects one active copy among the instances that run a server of the same name, using pings that
 * carry status and priority. The engine thread drives it: receive() updates the records of the
 * other copies in m_known, and step() sends the own ping, evaluates the election and works off
 * requests. Status changes go through setStatus() and changes of the known active copy through
 * recordActive(), and both leave notifications to be collected. Other threads only post requests,
 * take notifications or read the active instance, each under its own lock; the rest of the
 * election state has none.
 */
#include "kyDistServerImpl.h"

#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistInternals.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistServerEngine.h"
#include "kyError.h"
#include "kyMessage.h"
#include "implementation/kyDistServerSupport.h"

#include <algorithm>

using namespace kyDistServerSupport;

namespace {


// Server message types on the wire (class 1).
constexpr unsigned int WIRE_PING = 1;
constexpr unsigned int WIRE_REQUEST_SYNCHRONIZE = 2;
constexpr unsigned int WIRE_END_SYNCHRONIZE = 3;
constexpr unsigned int WIRE_REQUEST_UPDATE = 4;
constexpr unsigned int WIRE_END_UPDATE = 5;

// Periods in seconds.
constexpr double PING_PERIOD = 2.0;
// Six ping periods without a successful ping, the same time after which another copy gives this
// one up.
constexpr double PING_LATE = 12.0;
constexpr double EVALUATION_PERIOD = 0.5;
constexpr double EVALUATION_GAP = 4.0;
// Two ping periods, so that copies already running can be heard before this one may become active.
constexpr double STARTUP = 4.0;
// A record survives several lost pings: with one due each 2 seconds, about six in a row must be
// missing.
constexpr double SILENCE_LIMIT = 12.0;
// Longer than SILENCE_LIMIT, so an active copy that crashed is first timed out and replaced before
// the lack of one is reported.
constexpr double NO_ACTIVE_LIMIT = 15.0;

} // namespace

kyDistServerImpl::kyDistServerImpl(const kyString& name, kyDistServerPriority priority)
    : m_engine(nullptr), m_name(name), m_installTime(0), m_lastEvaluation(0), m_lastPingAttempt(0), m_activeSeen(0),
      m_pendingEndSynchronize(0), m_pendingEndUpdate(0), m_shutdownPending(false), m_noActiveWarned(false),
      m_installed(false),
      m_own(new kyDistServerData(kyDistGetCurrentInstanceID(), KY_DIST_SERVER_STATUS_NOT_INSTALLED, priority, 0)),
      m_candidates(0)
{
}

kyDistServerImpl::~kyDistServerImpl()
{
    // The engine keeps a plain pointer to an installed copy, so the copy has to leave the engine
    // before its memory goes.
    uninstall();
}

bool kyDistServerImpl::install(kyDistServerEngine* engine)
{
    if (isInstalled()) {
        // One engine at a time: only the engine thread that holds the copy
        // may touch its election state.
        if (engine == getEngine())
            return true;
        kyDistSetLastError(KY_DIST_ERROR_SERVER_ALREADY_INSTALLED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    // Set before the engine has accepted the copy and left in place when it does not; detach()
    // clears it after a failed install.
    m_engine.store(engine, std::memory_order_release);
    if (!engine) {
        kyDistSetLastError(KY_DIST_ERROR_SERVER_INSTALL_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    return engine->installServer(this);
}

bool kyDistServerImpl::uninstall()
{
    if (!isInstalled())
        return true;
    kyDistServerEngine* engine = m_engine.load(std::memory_order_acquire);
    if (!engine) {
        kyDistSetLastError(KY_DIST_ERROR_SERVER_UNINSTALL_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    const bool result = engine->uninstallServer(this);
    // Cleared only after the wait, because uninstalled() still sends its leaving ping through
    // m_engine on the engine thread.
    m_engine.store(nullptr, std::memory_order_release);
    return result;
}

void kyDistServerImpl::detach()
{
    // Does nothing while installed, since the engine thread would lose the way to its channel.
    if (!isInstalled())
        m_engine.store(nullptr, std::memory_order_release);
}

void kyDistServerImpl::takeNotifications(std::vector<kyDistServerMessage>& list)
{
    Hold hold(m_notificationLock);
    // The swap keeps the lock short. Pass an empty list: whatever it holds is put into
    // m_notifications and would come back with the next call.
    list.swap(m_notifications);
}

void kyDistServerImpl::beginShutdown()
{
    // Only queued here; the engine thread carries it out in its next step, as setStatus() may not
    // run on another thread.
    postRequest(kyDistServerMessage(KY_DIST_SERVER_BEGIN_SHUTDOWN, kyDistInstanceID(), 0));
}

void kyDistServerImpl::endSynchronize(const kyDistInstanceID& instance)
{
    postRequest(kyDistServerMessage(KY_DIST_SERVER_END_SYNCHRONIZE, instance, 0));
}

void kyDistServerImpl::endUpdate(const kyDistInstanceID& instance)
{
    postRequest(kyDistServerMessage(KY_DIST_SERVER_END_UPDATE, instance, 0));
}

void kyDistServerImpl::postRequest(const kyDistServerMessage& request)
{
    Hold hold(m_inputLock);
    m_input.push_back(request);
}

kyDistInstanceID kyDistServerImpl::getActiveInstance() const
{
    // The engine thread may replace m_active at any moment, so the pointer is read and the
    // instance copied under the lock. Without an active copy the answer is a default instance.
    Hold hold(m_activeLock);
    return m_active.valid() ? m_active->getInstance() : kyDistInstanceID();
}

void kyDistServerImpl::installed(kyDistServerEngine* engine, double now)
{
    // Resets what an earlier installation left behind. The times start at now, so neither the
    // startup wait nor the silence or late-ping limits count from an old value.
    m_engine.store(engine, std::memory_order_release);
    m_own->setInstance(engine->getInstance());
    m_own->setTime(now);
    m_installTime = now;
    m_lastEvaluation = now;
    m_lastPingAttempt = now;
    m_activeSeen = now;
    m_pendingEndSynchronize = 0;
    m_pendingEndUpdate = 0;
    m_noActiveWarned = false;
    m_shutdownPending = false;
    m_known.clear();
    m_candidates = 0;
    {
        Hold hold(m_activeLock);
        m_active = nullptr;
    }
    // Announces the copy with its first ping at once; the known copies answer it in receivePing()
    // without waiting for their own ping period.
    setStatus(KY_DIST_SERVER_STATUS_STARTING, true, now);
    // Set last, because installServer() takes this flag as the sign that the state above is
    // complete.
    m_installed.store(true, std::memory_order_release);
}

void kyDistServerImpl::uninstalled(double now)
{
    if (!isInstalled()) {
        kyMessage::message(sender(), DEBUG_LEVEL, "Server is already uninstalled");
        return;
    }
    if (m_shutdownPending)
        kyMessage::message(sender(), DEBUG_LEVEL, "Uninstalling '%s' server with pending shutdown", m_name.getString());
    // Two steps: the first tells the other copies of the departure by ping. If it only marks a
    // shut-down as pending, because candidates remain, the second completes it without waiting for
    // a successor.
    setStatus(KY_DIST_SERVER_STATUS_LEAVING, true, now);
    setStatus(KY_DIST_SERVER_STATUS_NOT_INSTALLED, false, now);
    kyMessage::message(sender(), DEBUG_LEVEL, "Uninstalling '%s' server.", m_name.getString());
    m_known.clear();
    m_candidates = 0;
    // Also the last write, as a waiting uninstall takes it as the end of the removal.
    m_installed.store(false, std::memory_order_release);
}

void kyDistServerImpl::step(double now)
{
    try {
        // Measured from the last successful ping, while m_lastPingAttempt also moves on a refused
        // one. Success at 10 s makes the next ping due at 12 s; if that is refused, the next try
        // is at 14 s, and the late warning starts with the try at 22 s.
        const double sincePing = now - m_own->getTime();
        // A refused ping is tried again a ping period later, not in every
        // pass: a channel that cannot send would otherwise report its error
        // (and, after 12 s, the warning) a hundred times a second.
        if (sincePing >= PING_PERIOD && now - m_lastPingAttempt >= PING_PERIOD) {
            if (sincePing >= PING_LATE)
                kyMessage::message(sender(), WARNING_LEVEL,
                                   "Failed to send '%s' server ping on time (%.1f seconds since the last ping)",
                                   m_name.getString(), sincePing);
            ping(now);
        }
        const double sinceEvaluation = now - m_lastEvaluation;
        if (sinceEvaluation >= EVALUATION_PERIOD) {
            // After a longer gap (the thread was held up) the state is stale:
            // skip one evaluation rather than time everyone out at once.
            if (sinceEvaluation <= EVALUATION_GAP)
                evaluate(now);
            // Moved on even when the evaluation was skipped. After a gap of 5 seconds nothing is
            // evaluated in this pass, messages that piled up get time to refresh their records,
            // and the next evaluation comes half a second later.
            m_lastEvaluation = now;
        }
        processRequests(now);
    } catch (const kyBaseError& error) {
        kyMessage::message(sender(), KY_MESSAGE_FATAL, "Exception in '%s' server. %s", m_name.getString(),
                           error.getErrorString());
        // An exception ends only this copy's step; the engine goes on with the others. The pause
        // keeps a lasting fault from filling the log.
        kyThread::kyDelayFunction(10);
    } catch (...) {
        kyMessage::message(sender(), KY_MESSAGE_FATAL, "Exception in '%s' server.", m_name.getString());
        kyThread::kyDelayFunction(10);
    }
}

void kyDistServerImpl::processRequests(double now)
{
    {
        Hold hold(m_inputLock);
        // Takes the whole batch and releases the lock before handling it, so posting threads never
        // wait for a send. A request posted meanwhile is handled in the next step.
        m_processing.swap(m_input);
    }
    for (const kyDistServerMessage& request : m_processing) {
        switch (request.getType()) {
        case KY_DIST_SERVER_BEGIN_SHUTDOWN:
            // A copy that is not installed has no role to give up.
            if (m_own->getStatus() != KY_DIST_SERVER_STATUS_NOT_INSTALLED)
                setStatus(KY_DIST_SERVER_STATUS_LEAVING, true, now);
            break;
        case KY_DIST_SERVER_END_SYNCHRONIZE:
            // Answers the WIRE_REQUEST_SYNCHRONIZE of that instance, which holds back its own
            // activation until this arrives.
            send(WIRE_END_SYNCHRONIZE, request.getInstance());
            break;
        case KY_DIST_SERVER_END_UPDATE:
            send(WIRE_END_UPDATE, request.getInstance());
            break;
        default:
            kyMessage::message(sender(), WARNING_LEVEL, "Unknown server message type: %u.", request.getType());
            break;
        }
    }
    m_processing.clear();
}

// Drops silent copies, finds the best other copy that claims to be active and settles the own role
// against it. The own record is not in m_known, so it is compared separately.
void kyDistServerImpl::evaluate(double now)
{
    if (now - m_installTime < STARTUP)
        return;
    if (m_own->getStatus() == KY_DIST_SERVER_STATUS_STARTING) {
        kyMessage::message(sender(), DEBUG_LEVEL, "'%s' server initialized", m_name.getString());
        setStatus(KY_DIST_SERVER_STATUS_STANDBY, true, now);
    }
    kyRefPointer<kyDistServerData> best;
    for (std::size_t i = 0; i < m_known.size();) {
        // The reference keeps the record alive for the notification and the log lines after it has
        // been erased from m_known.
        kyRefPointer<kyDistServerData> record = m_known[i];
        // Exactly 12 seconds of silence is still accepted; only more removes the record.
        if (now - record->getTime() > SILENCE_LIMIT) {
            kyDistInternals::kyDistAddPendingInstance(record->getInstance());
            m_known.erase(m_known.begin() + static_cast<std::ptrdiff_t>(i));
            if (record->isCandidate())
                --m_candidates;
            notify(KY_DIST_SERVER_INSTANCE_TIMEOUT, record->getInstance(), record->getStatus());
            const kyString instance = record->getInstance().asString();
            if (record->getStatus() == KY_DIST_SERVER_STATUS_ACTIVE)
                kyMessage::message(sender(), WARNING_LEVEL, "'%s' active server instance '%s' is not responding or crashed",
                                   m_name.getString(), instance.getString());
            else
                kyMessage::message(sender(), NOTICE_LEVEL, "'%s' server instance '%s' is not responding or crashed",
                                   m_name.getString(), instance.getString());
            // The index stays, because the erase moved the next record into this place.
            continue;
        }
        if (record->getStatus() == KY_DIST_SERVER_STATUS_ACTIVE &&
            (!best.valid() || record->getPriority() > best->getPriority() ||
             (record->getPriority() == best->getPriority() && record->getInstance() > best->getInstance())))
            best = record;
        ++i;
    }
    const kyDistServerStatus own = m_own->getStatus();
    if (best.valid()) {
        // A claim by another copy counts as having an active server, even if this copy is about to
        // replace it.
        m_activeSeen = now;
        if (own == KY_DIST_SERVER_STATUS_ACTIVE) {
            kyMessage::message(sender(), DEBUG_LEVEL, "Multiple active '%s' servers", m_name.getString());
            // Both sides use the same ranking, so just the lower one steps down. With priorities 5
            // and 3 the copy with 3 goes to standby, and the one with 5 keeps its role. The own
            // record is cleared by setStatus() first, then the other is recorded.
            if (m_own->ranksBelow(*best)) {
                setStatus(KY_DIST_SERVER_STATUS_STANDBY, true, now);
                recordActive(best.get(), now);
            }
        } else if (m_own->getPriority() > best->getPriority() && m_own->getPriority() >= 1 && bestOfKnown() &&
                   m_pendingEndSynchronize == 0 && ownStandbyOrActive()) {
            // Takes over from an active copy only with a strictly higher priority: 5 replaces 3,
            // but 5 leaves another 5 in place even if the instance ranks higher, which avoids
            // needless changes. It must also rank above the other known copies and have no
            // synchronization outstanding.
            setStatus(KY_DIST_SERVER_STATUS_ACTIVE, true, now);
        } else if (m_active.get() != best.get()) {
            recordActive(best.get(), now);
        }
    } else if (own == KY_DIST_SERVER_STATUS_ACTIVE) {
        m_activeSeen = now;
        // The own status and the recorded active copy can differ here, for instance after another
        // active copy was recorded and then timed out.
        if (m_active.get() != m_own.get())
            recordActive(m_own.get(), now);
    } else if (m_own->isCandidate() && m_pendingEndSynchronize == 0) {
        // Nobody is active: the best candidate takes the role, and the others forget the former
        // active copy and wait for the ping of the new one.
        if (bestOfKnown() && ownStandbyOrActive())
            setStatus(KY_DIST_SERVER_STATUS_ACTIVE, true, now);
        else if (m_active.valid())
            recordActive(nullptr, now);
    }
    if (now - m_activeSeen > NO_ACTIVE_LIMIT) {
        if (!m_noActiveWarned) {
            m_noActiveWarned = true;
            if (m_own->getStatus() != KY_DIST_SERVER_STATUS_LEAVING) {
                kyMessage::message(sender(), WARNING_LEVEL, "There is no active '%s' server instance",
                                   m_name.getString());
                // An end of synchronization that never came would block activation for good.
                // Giving up on it after 15 seconds without an active copy lets the next evaluation
                // elect this one.
                m_pendingEndSynchronize = 0;
            }
        }
    } else {
        // Re-arms the warning, which is given once for each period without an active copy.
        m_noActiveWarned = false;
    }
}

void kyDistServerImpl::receive(const kyDistRemoteMessageServer& message, double now)
{
    const kyDistInstanceID& from = message.getInstance();
    // Our own traffic looped back by the transport is no other copy.
    if (from == m_own->getInstance())
        return;
    // The sender as text, for the warnings only.
    const auto fromText = [&from] { return from.asString(); };
    switch (message.getMessageType()) {
    case WIRE_PING:
        receivePing(message, now);
        break;
    case WIRE_REQUEST_SYNCHRONIZE:
        // Only the active copy holds the role others synchronize with. The request becomes a
        // notification here; the answer goes out later, when endSynchronize() is called.
        if (m_own->getStatus() == KY_DIST_SERVER_STATUS_ACTIVE) {
            if (kyDistServerData* record = findKnown(from))
                notify(KY_DIST_SERVER_SYNCHRONIZE_REQUESTED, from, record->getStatus());
            else
                kyMessage::message(sender(), WARNING_LEVEL, "Received request synchronize from unknown instance '%s'",
                                   fromText().getString());
        } else {
            kyMessage::message(sender(), WARNING_LEVEL, "Unexpected request synchronize received from '%s'",
                               fromText().getString());
        }
        break;
    case WIRE_END_SYNCHRONIZE:
        if (m_pendingEndSynchronize > 0) {
            // The last outstanding answer may complete a takeover. A copy with priority 5 that met
            // an active 3 waits with a count of 1; the answer brings it to 0, and as 5 is above 3
            // it becomes active now instead of at the next evaluation.
            if (--m_pendingEndSynchronize == 0 && ownStandbyOrActive() && m_own->isCandidate() &&
                (!m_active.valid() || m_own->getPriority() > m_active->getPriority()) && bestOfKnown())
                setStatus(KY_DIST_SERVER_STATUS_ACTIVE, true, now);
        } else {
            kyMessage::message(sender(), WARNING_LEVEL, "Unexpected end synchronize received from '%s'",
                               fromText().getString());
        }
        break;
    case WIRE_REQUEST_UPDATE:
        // Unlike a synchronize request, this is accepted in whatever status the own copy has.
        if (kyDistServerData* record = findKnown(from))
            notify(KY_DIST_SERVER_UPDATE_REQUESTED, from, record->getStatus());
        else
            kyMessage::message(sender(), WARNING_LEVEL, "Received request update from unknown instance '%s'",
                               fromText().getString());
        break;
    case WIRE_END_UPDATE:
        // Matches the WIRE_REQUEST_UPDATE sent in receivePing(). Its arrival changes no role.
        if (m_pendingEndUpdate > 0)
            --m_pendingEndUpdate;
        else
            kyMessage::message(sender(), WARNING_LEVEL, "Unexpected end update received from '%s'",
                               fromText().getString());
        break;
    default:
        kyMessage::message(sender(), WARNING_LEVEL, "Unknown remote message type: %u.",
                           static_cast<unsigned int>(message.getMessageType()));
        break;
    }
}

// Handles the first ping of an instance as a meeting and later ones as changes of status. The
// priority is taken from the first ping only, so the order of m_known and the count in
// m_candidates stay valid while the record lives.
void kyDistServerImpl::receivePing(const kyDistRemoteMessageServer& message, double now)
{
    const kyDistInstanceID& from = message.getInstance();
    const kyDistServerStatus status = static_cast<kyDistServerStatus>(message.getStatus());
    kyRefPointer<kyDistServerData> record(findKnown(from));
    if (!record.valid()) {
        // A departing copy may be heard after its record is gone; a new record would bring it back
        // until it timed out.
        if (status == KY_DIST_SERVER_STATUS_LEAVING)
            return;
        record = new kyDistServerData(from, status, static_cast<kyDistServerPriority>(message.getServerPriority()), now);
        if (record->isCandidate())
            ++m_candidates;
        insertKnown(record.get());
        notify(KY_DIST_SERVER_NEW_INSTANCE, from, status);
        // Answer at once, so that the newcomer learns of this copy before
        // its first evaluation.
        ping(now);
        if (status == KY_DIST_SERVER_STATUS_ACTIVE) {
            // Two active copies meet. If the newcomer ranks below, this copy stays active and asks
            // it for an update; otherwise this one steps down and becomes the side that
            // synchronizes.
            if (m_own->getStatus() == KY_DIST_SERVER_STATUS_ACTIVE && record->ranksBelow(*m_own)) {
                send(WIRE_REQUEST_UPDATE, from);
                ++m_pendingEndUpdate;
                return;
            }
            if (m_own->getStatus() == KY_DIST_SERVER_STATUS_ACTIVE)
                setStatus(KY_DIST_SERVER_STATUS_STANDBY, true, now);
            recordActive(record.get(), now);
            send(WIRE_REQUEST_SYNCHRONIZE, from);
            // While this is above 0, evaluate() does not activate this copy, so it cannot take
            // over before the other side has finished.
            ++m_pendingEndSynchronize;
        }
        return;
    }
    record->setTime(now);
    const kyDistServerStatus was = record->getStatus();
    // The usual case: an unchanged ping has done its work by refreshing the time.
    if (status == was)
        return;
    // The active copy gave up its role. The record still stands in m_known with its old status, so
    // if it ranks above this copy, bestOfKnown() is false here and the takeover waits for a later
    // evaluation. Otherwise this copy can step in at once.
    if (was == KY_DIST_SERVER_STATUS_ACTIVE && status != KY_DIST_SERVER_STATUS_ACTIVE) {
        if (m_pendingEndSynchronize > 0 || m_active.get() == m_own.get() || m_own->getPriority() < 1) {
            // This copy cannot take over now, so it only forgets the former active one, and only
            // if that was the one recorded.
            if (m_active.get() == record.get())
                recordActive(nullptr, now);
        } else if (bestOfKnown() && ownStandbyOrActive()) {
            setStatus(KY_DIST_SERVER_STATUS_ACTIVE, true, now);
        }
    }
    record->setStatus(status);
    if (status == KY_DIST_SERVER_STATUS_ACTIVE) {
        // Settles a conflict of two active copies as evaluate() does, without waiting for it.
        // Stepping down also clears m_active, so the winner is recorded below.
        if (m_own->getStatus() == KY_DIST_SERVER_STATUS_ACTIVE && m_own->ranksBelow(*record))
            setStatus(KY_DIST_SERVER_STATUS_STANDBY, true, now);
        bool ignored = false;
        if (m_active.valid()) {
            const kyDistServerData& active = *m_active;
            // A claim from a copy that does not outrank the recorded active one is ignored: with 5
            // recorded, a 3 changes nothing. During a pending shut-down the own record is still
            // the active one, and then a successor of lower rank has to be accepted too.
            if (active.getPriority() > record->getPriority() ||
                (active.getPriority() == record->getPriority() && !(record->getInstance() > active.getInstance())))
                ignored = !m_shutdownPending;
        }
        if (!ignored) {
            // The successor is there, so the pending shut-down is completed. This comes before
            // recordActive() because it clears the own record from m_active first.
            if (m_shutdownPending)
                setStatus(KY_DIST_SERVER_STATUS_LEAVING, true, now);
            recordActive(record.get(), now);
        }
    } else if (status == KY_DIST_SERVER_STATUS_LEAVING) {
        // Counted down before the removal; the local reference keeps the record valid through
        // both.
        if (record->isCandidate())
            --m_candidates;
        removeKnown(record.get());
        notify(KY_DIST_SERVER_INSTANCE_LEFT, from, KY_DIST_SERVER_STATUS_LEAVING);
        // With no candidate left there is nobody to hand the role to, so waiting longer would
        // serve no purpose.
        if (m_candidates == 0 && m_shutdownPending)
            setStatus(KY_DIST_SERVER_STATUS_LEAVING, true, now);
    }
}

// Changes the own status and brings the recorded active copy, the notifications and the other
// copies in line with it. It has to run on the engine thread.
void kyDistServerImpl::setStatus(kyDistServerStatus status, bool withPing, double now)
{
    const kyDistServerStatus current = m_own->getStatus();
    // Setting the same status again does nothing, except during a pending shut-down, where a
    // second KY_DIST_SERVER_STATUS_LEAVING is what completes it.
    if (status == current && !m_shutdownPending)
        return;
    if (status == KY_DIST_SERVER_STATUS_ACTIVE) {
        kyMessage::message(sender(), DEBUG_LEVEL, "'%s' server activated.", m_name.getString());
        if (m_active.get() != m_own.get())
            recordActive(m_own.get(), now);
    } else if (current == KY_DIST_SERVER_STATUS_ACTIVE || m_shutdownPending) {
        // An active copy with candidates around leaves in two stages. The first call sets the
        // status and pings it, so the others start electing, but keeps this copy recorded as
        // active and holds back its notification. The second call, made when a successor appears
        // or the last candidate leaves, takes the other branch.
        if (status == KY_DIST_SERVER_STATUS_LEAVING && !m_shutdownPending && m_candidates > 0) {
            kyMessage::message(sender(), DEBUG_LEVEL, "Shutdown is pending on server '%s'", m_name.getString());
            m_shutdownPending = true;
        } else {
            kyMessage::message(sender(), DEBUG_LEVEL, "'%s' server deactivated.", m_name.getString());
            m_shutdownPending = false;
            // Another copy that is already recorded as active is kept; only the own entry, or
            // none, is replaced by an announcement that nobody is active.
            if (!m_active.valid() || m_active.get() == m_own.get())
                recordActive(nullptr, now);
        }
    }
    m_own->setStatus(status);
    // Whoever acts on the notifications learns of the departure only once the role has been handed
    // over or given up.
    if (!m_shutdownPending)
        notify(KY_DIST_SERVER_OWN_STATUS, m_own->getInstance(), status);
    // The ping follows the status change because send() reads the status from the own record.
    if (withPing && status > KY_DIST_SERVER_STATUS_NOT_INSTALLED)
        ping(now);
}

void kyDistServerImpl::recordActive(kyDistServerData* record, double now)
{
    // A repeated record is not announced again, but null passes this check and is announced on
    // each call.
    if (record && record == m_active.get())
        return;
    // Held until the end, so notify() takes m_notificationLock inside m_activeLock. Code that
    // needs both has to keep this order, or two threads could block each other.
    Hold hold(m_activeLock);
    m_active = record;
    if (record) {
        m_activeSeen = now;
        if (record != m_own.get()) {
            const kyString instance = record->getInstance().asString();
            kyMessage::message(sender(), DEBUG_LEVEL, "'%s' is the active '%s' server instance", instance.getString(),
                               m_name.getString());
        }
    } else {
        // The copy that owed the answer is no longer active, so waiting for it would only hold
        // back the election.
        m_pendingEndSynchronize = 0;
    }
    // Without an active copy the notification carries a default instance and status 0, which is no
    // value of kyDistServerStatus.
    notify(KY_DIST_SERVER_ACTIVE_INSTANCE, record ? record->getInstance() : kyDistInstanceID(),
           record ? record->getStatus() : 0);
}

void kyDistServerImpl::ping(double now)
{
    m_lastPingAttempt = now;
    kyDistServerEngine* engine = m_engine.load(std::memory_order_acquire);
    const bool channel = engine && engine->getChannel();
    // An error left over from an earlier call would make a ping that was merely queued look like a
    // failed one.
    if (channel)
        kyDistClearLastError();
    const int sent = send(WIRE_PING, kyDistInstanceID());
    // A reliable channel may only queue the ping (0 without an error).
    if (!channel || sent > 0 || kyDistGetLastError().getErrorCode() == KY_DIST_ERROR_NONE)
        m_own->setTime(now);
    else
        kyDistReportLastError(false);
}

// Sends the own instance, status, priority and name with the given type; ping() passes a default
// instance as destination. Without an engine it answers 1, as the engine does without a channel.
int kyDistServerImpl::send(unsigned int type, const kyDistInstanceID& instance)
{
    kyDistServerEngine* engine = m_engine.load(std::memory_order_acquire);
    if (!engine)
        return 1;
    kyRefPointer<kyDistRemoteMessageServer> message(new kyDistRemoteMessageServer(static_cast<unsigned char>(type)));
    message->setSender(m_own->getInstance());
    message->setInstance(m_own->getInstance());
    message->setStatus(m_own->getStatus());
    // The priority crosses the wire as an unsigned byte and is cast back in receivePing(), so -1
    // travels as 255 and arrives as -1 again.
    message->setServerPriority(static_cast<unsigned char>(m_own->getPriority()));
    message->setName(m_name);
    message->setDestination(instance);
    return engine->send(message.get());
}

void kyDistServerImpl::notify(unsigned int type, const kyDistInstanceID& instance, unsigned int status)
{
    Hold hold(m_notificationLock);
    m_notifications.emplace_back(type, instance, status);
}

// The pointer is borrowed from m_known; a caller that may remove the record has to take its own
// reference, as receivePing() does.
kyDistServerData* kyDistServerImpl::findKnown(const kyDistInstanceID& instance) const
{
    for (const kyRefPointer<kyDistServerData>& record : m_known)
        if (record->getInstance() == instance)
            return record.get();
    return nullptr;
}

void kyDistServerImpl::insertKnown(kyDistServerData* record)
{
    // Best first: in front of the first record that ranks below it.
    auto place = std::find_if(m_known.begin(), m_known.end(),
                              [record](const kyRefPointer<kyDistServerData>& r) { return r->ranksBelow(*record); });
    // With 7 and 3 known, a record of priority 5 goes between them. bestOfKnown() relies on this
    // order.
    m_known.insert(place, kyRefPointer<kyDistServerData>(record));
}

void kyDistServerImpl::removeKnown(kyDistServerData* record)
{
    auto found = std::find_if(m_known.begin(), m_known.end(),
                              [record](const kyRefPointer<kyDistServerData>& r) { return r.get() == record; });
    // A record that is no longer in the list is left alone.
    if (found != m_known.end())
        m_known.erase(found);
}

bool kyDistServerImpl::bestOfKnown() const
{
    // The list is sorted best first, so beating its first record means beating the rest. With no
    // other copy known, this one is the best.
    return m_known.empty() || m_known.front()->ranksBelow(*m_own);
}

bool kyDistServerImpl::ownStandbyOrActive() const
{
    const kyDistServerStatus status = m_own->getStatus();
    // Keeps a copy that is still starting, or already leaving, from being made active.
    return status == KY_DIST_SERVER_STATUS_STANDBY || status == KY_DIST_SERVER_STATUS_ACTIVE;
}
