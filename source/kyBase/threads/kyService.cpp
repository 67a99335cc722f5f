/*
 * Runs one program body either in the foreground or under systemd, and installs, removes and
 * signals its unit by running an external control program. exec chooses from the command line: the
 * two registration options lead to the unit methods, a start by the manager leads to serviceMain,
 * and the rest runs process() directly. Requests to the manager go out through control(); its
 * signals come back through onControl on another thread, which is why the status is atomic. The
 * setters for user, unit directory and control program have to be called before exec, since
 * registration reads them during that call.
 */
#include "kyService.h"

#include "kyError.h"
#include "kyMessage.h"
#include "kyThread.h"
#include "platform/kyPlatformFile.h"
#include "platform/kyPlatformService.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

/// The one instance of the process.
std::atomic<kyService*> s_current{nullptr};

std::string text(const kyString& value)
{
    return std::string(value.getString(), value.length());
}

void notice(const char* format, const kyString& a1, const kyString& a2 = kyString())
{
    kyMessage::message(KY_MESSAGE_NOTICE, format, a1, a2);
}

/// Gives the control signals back also when process() throws.
struct ControlScope
{
    // Result of kyPlatformServiceControlStart; when it is false there is nothing to give back.
    bool active;
    ~ControlScope()
    {
        if (active)
            kyPlatformServiceControlStop();
    }
};

} // namespace

kyService::kyService(const kyString& name, const kyString& comment)
    : m_arguments("", "-"), m_name(name), m_comment(comment), m_status(KY_SERVICE_STOPPED),
      m_controlProgram("systemctl")
{
    kyService* none = nullptr;
    // Only the change from null to this succeeds, so two constructors racing cannot both win. The
    // loser throws, its destructor does not run, and the first instance keeps the slot.
    if (!s_current.compare_exchange_strong(none, this))
        kyExceptionThrows::kyThrowFatal("Only one kyService instance is allowed in a process");
}

kyService::~kyService()
{
    kyService* self = this;
    s_current.compare_exchange_strong(self, nullptr);
}

bool kyService::exec(int argc, char** argv)
{
    return exec(kyArgumentParser(argc, argv, "-"));
}

bool kyService::exec(const kyArgumentParser& arguments)
{
    // Kept as a copy, because the argc/argv overload passes a temporary that is gone once exec
    // returns, while getArguments() can still be called.
    m_arguments = arguments;
    if (m_arguments.hasOption("reg", 0)) {
        registerService(true);
        startService();
        return true;
    }
    if (m_arguments.hasOption("unreg", 0)) {
        stopService();
        unregisterService();
        return true;
    }
    // Both conditions count: a program started by the manager whose unit file is not at
    // getUnitPath() runs in the foreground way, with asService false.
    if (isRegistered() && kyPlatformServiceStartedByManager()) {
        serviceMain();
        return true;
    }
    setStatus(KY_SERVICE_RUNNING);
    runProcess(m_arguments, false);
    setStatus(KY_SERVICE_STOPPED);
    notice("Service '%s' stopped...", m_name);
    return true;
}

void kyService::serviceMain()
{
    setStatus(KY_SERVICE_STOPPED);
    // Taken before the body starts, so that the threads process() creates inherit the blocked
    // signals. As a local it is destroyed last, after the stopped status is set, and also when
    // runProcess throws.
    ControlScope controls{kyPlatformServiceControlStart(&kyService::onControl, this)};
    setStatus(KY_SERVICE_RUNNING);
    notice("Service '%s' started...", m_name);
    runProcess(m_arguments, true);
    setStatus(KY_SERVICE_STOPPED);
    notice("Service '%s' stopped...", m_name);
}

// Each handler sets the status to stopped before it logs, then uses a bare throw, which passes on
// the same exception object with its full type. The caller's own stopped status and notice are
// therefore reached only after a normal return.
void kyService::runProcess(const kyArgumentParser& arguments, bool asService)
{
    const int thread = static_cast<int>(kyThread::getThreadID());
    try {
        process(arguments, asService);
    } catch (const kyBaseError& error) {
        setStatus(KY_SERVICE_STOPPED);
        const kyString reason = error.getErrorString();
        kyMessage::message(KY_MESSAGE_FATAL, "Service Thread %d threw exception ('%s') outside process()", thread,
                           reason);
        throw;
    } catch (const std::bad_alloc&) {
        setStatus(KY_SERVICE_STOPPED);
        kyMessage::message(KY_MESSAGE_FATAL,
                           "Service Thread %d threw exception ('Out Of Memory [bad_alloc]') outside process()", thread);
        throw;
    } catch (...) {
        setStatus(KY_SERVICE_STOPPED);
        kyMessage::message(KY_MESSAGE_FATAL,
                           "Service Thread %d threw unknown exception outside process(). Exception will continue in 5 "
                           "seconds !!",
                           thread);
        kyThread::kyDelayFunction(5000);
        throw;
    }
}

// The context is the kyService that serviceMain passed in. The status changes before the hook
// runs, so the hook and a polling process() already see the new state; after a stop, isRunning()
// is false although the body may still be finishing.
void kyService::onControl(int control, void* context)
{
    kyService* service = static_cast<kyService*>(context);
    switch (control) {
    case KY_PLATFORM_SERVICE_STOP:
        notice("Stopping service... %s", service->m_name);
        service->setStatus(KY_SERVICE_STOPPED);
        service->onStop();
        break;
    case KY_PLATFORM_SERVICE_PAUSE:
        notice("Pausing service... %s", service->m_name);
        service->setStatus(KY_SERVICE_PAUSED);
        service->onPause();
        break;
    case KY_PLATFORM_SERVICE_CONTINUE:
        notice("Continue service... %s", service->m_name);
        service->setStatus(KY_SERVICE_RUNNING);
        service->onContinue();
        break;
    default:
        break;
    }
}

// Builds the argument list in the order program, scope, command, option, unit. In user scope with
// the default program, "enable" becomes systemctl, --user, enable and the unit name.
int kyService::control(const char* command, const char* option, kyString* error)
{
    std::vector<std::string> arguments;
    arguments.push_back(text(m_controlProgram));
    if (!kyPlatformServiceSystemScope())
        arguments.push_back("--user");
    arguments.push_back(command);
    if (option)
        arguments.push_back(option);
    // A reload concerns the whole manager and takes no unit name.
    if (std::strcmp(command, "daemon-reload") != 0)
        arguments.push_back(kyPlatformServiceUnitName(text(m_name)));
    std::string failure;
    const int status = kyPlatformRunProgram(arguments, &failure);
    // A negative status means the program could not be run and brings the platform's text; a
    // positive one is its exit status. On 0 the caller's string stays untouched.
    if (error) {
        if (status < 0)
            *error = failure.c_str();
        else if (status != 0)
            *error = kyString::formatString("%s %s exited with status %d", m_controlProgram, kyString(command), status);
    }
    return status;
}

bool kyService::registerService(bool autostart)
{
    notice("Register Service '%s' (autostart:%s)", m_name, kyYesNo(autostart ? 1 : 0, 0));
    kyString failure;
    char path[4096];
    if (!kyPlatformGetProcessPath(path, sizeof path)) {
        failure = kyGetSysErrorDescription(errno);
    } else {
        const bool system = kyPlatformServiceSystemScope();
        const kyString& description = m_comment.isEmpty() ? m_name : m_comment;
        const std::string unit = kyPlatformServiceUnitText(text(description), path, text(m_user), system);
        std::string written;
        // The steps run in this order and end at the first failure, whose text is logged. The
        // reload has to precede enable so that the manager knows the new file. If a step after the
        // write fails, the file stays, and isRegistered() is then true despite the false result.
        if (!kyPlatformServiceWriteUnit(text(getUnitPath()), unit, &written))
            failure = written.c_str();
        else if (control("daemon-reload", nullptr, &failure) == 0 &&
                 (!autostart || control("enable", nullptr, &failure) == 0))
            return true;
    }
    notice("Failed to Register Service '%s' : %s", m_name, failure);
    return false;
}

bool kyService::unregisterService()
{
    // Stopping comes first because the manager finds the service through the unit that is about to
    // be removed.
    stopService();
    notice("Unregister Service '%s'", m_name);
    kyString failure;
    std::string removed;
    if (!isRegistered()) {
        failure = kyGetSysErrorDescription(ENOENT);
    } else {
        // Disabling a unit that was never enabled is refused; the file goes regardless.
        control("disable", nullptr, nullptr);
        if (!kyPlatformServiceRemoveUnit(text(getUnitPath()), &removed))
            failure = removed.c_str();
        else if (control("daemon-reload", nullptr, &failure) == 0)
            return true;
    }
    notice("Failed to Unregister Service '%s' : %s", m_name, failure);
    return false;
}

bool kyService::startService()
{
    // The control program waits until the service runs (or failed to start).
    return control("start", nullptr, nullptr) == 0;
}

bool kyService::stopService()
{
    // Only a control program that could not be run counts as failure. Otherwise this object's
    // status is left alone; the process running the service changes its own in onControl.
    if (control("stop", nullptr, nullptr) < 0) {
        setStatus(KY_SERVICE_STOPPED);
        return false;
    }
    return true;
}

bool kyService::pauseService()
{
    // The signal name comes from the platform layer for the same control code that onControl
    // switches on, so sender and receiver agree.
    const std::string option = std::string("--signal=") + kyPlatformServiceControlSignal(KY_PLATFORM_SERVICE_PAUSE);
    return control("kill", option.c_str(), nullptr) >= 0;
}

bool kyService::continueService()
{
    const std::string option = std::string("--signal=") + kyPlatformServiceControlSignal(KY_PLATFORM_SERVICE_CONTINUE);
    return control("kill", option.c_str(), nullptr) >= 0;
}

bool kyService::isRegistered()
{
    return kyPlatformServiceUnitExists(text(getUnitPath()));
}

bool kyService::isRunning() const
{
    // Read once for both comparisons. With two reads, a continue arriving in between could show
    // paused to the first test and running to the second, and the result would be false.
    const kyServiceStatus status = getStatus();
    return status == KY_SERVICE_RUNNING || status == KY_SERVICE_PAUSED;
}

bool kyService::isPaused() const
{
    return getStatus() == KY_SERVICE_PAUSED;
}

// Only records the state; it neither stops nor pauses the body.
void kyService::setStatus(kyServiceStatus status)
{
    m_status.store(status);
}

kyServiceStatus kyService::getStatus() const
{
    return m_status.load();
}

kyString kyService::getPath() const
{
    char path[4096];
    if (!kyPlatformGetProcessPath(path, sizeof path))
        return kyString(".");
    char* slash = std::strrchr(path, '/');
    if (!slash)
        return kyString(".");
    // For "/prog" the only slash is the first character, and cutting there would leave an empty
    // string. "/opt/app/prog" is cut to "/opt/app" below.
    if (slash == path)
        return kyString("/");
    *slash = 0;
    return kyString(path);
}

void kyService::setUnitDirectory(const kyString& directory)
{
    m_unitDirectory = directory;
}

kyString kyService::getUnitDirectory() const
{
    if (!m_unitDirectory.isEmpty())
        return m_unitDirectory;
    return kyString(kyPlatformServiceDefaultUnitDirectory(kyPlatformServiceSystemScope()).c_str());
}

// Writing, removing and looking for the unit all use this path, so the name and directory must be
// the same at unregistration as they were at registration.
kyString kyService::getUnitPath() const
{
    return getUnitDirectory() + "/" + kyPlatformServiceUnitName(text(m_name)).c_str();
}

void kyService::setControlProgram(const kyString& program)
{
    // Becomes a single element of the argument list, so a program name followed by options would
    // not be split.
    m_controlProgram = program;
}

void kyService::setServiceUser(const kyString& user)
{
    // Read only when registerService writes the unit text; a later change needs a new registration
    // to take effect.
    m_user = user;
}
