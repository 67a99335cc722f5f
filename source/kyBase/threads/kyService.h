#ifndef KYSERVICE_H
#define KYSERVICE_H

#include "kyArgumentParser.h"
#include "kyBaseExport.h"
#include "kyString.h"

#include <atomic>

/// The status of a kyService.
enum kyServiceStatus : int
{
    KY_SERVICE_STOPPED = 0,
    KY_SERVICE_PAUSED = 1,
    KY_SERVICE_RUNNING = 2
};

/// Lets a program run either as a service of the system's service manager
/// or as an ordinary foreground process, with the same code. The program
/// derives from kyService, implements process() (and optionally onStop,
/// onPause, onContinue), makes one instance and calls exec with its command
/// line. At most one kyService exists in a process.
///
/// The service manager is systemd. "-reg" writes a unit file (a system unit
/// when run as root, a unit of the user's own manager otherwise) that runs
/// this program by its absolute path, enables and starts it; "-unreg"
/// stops, disables and removes it. Started by the manager, the program runs
/// as a service: SIGTERM is the stop control (onStop), SIGUSR1 pauses
/// (onPause) and SIGUSR2 continues (onContinue). A system unit runs as the
/// user given to setServiceUser, or as a transient unprivileged account.
///
/// The controls are handled one at a time, in the order they arrive, on a
/// thread of their own; two of one kind that arrive before the first is
/// handled count once. While the service runs, the thread that runs
/// process() and every thread it starts block the three signals, so that no
/// control interrupts their waits. Programs started with kyModule::exec do
/// not inherit that block; a program started by other means (posix_spawn,
/// fork) should be given an empty signal mask, or the three stay blocked in
/// it too (a stop from the manager would not end it).
class KYBASE_EXPORT kyService
{
public:
    /// Throws kyFatalError "Only one kyService instance is allowed in a
    /// process" while another instance exists.
    kyService(const kyString& name, const kyString& comment);
    kyService(const kyService&) = delete;
    kyService& operator=(const kyService&) = delete;
    virtual ~kyService();

    /// The program's body. As a service it runs until onStop makes it return.
    virtual void process(const kyArgumentParser& arguments, bool asService) = 0;
    /// The stop control; expected to make process() return. Runs on a thread
    /// of its own, while process() runs.
    virtual void onStop() {}
    virtual void onPause() {}
    virtual void onContinue() {}

    /// "reg" (any letter case): registerService(true), then startService().
    /// "unreg": stopService(), then unregisterService(). Otherwise runs as a
    /// service when registered and started by the service manager, else
    /// runs process(arguments, false) once and logs "Service '%s'
    /// stopped...". Always true.
    bool exec(const kyArgumentParser& arguments);
    bool exec(int argc, char** argv);

    /// Writes the unit file and reloads the manager; with autostart the unit
    /// is also enabled. Logs and returns false on failure.
    bool registerService(bool autostart);
    /// stopService(), then disables the unit and removes its file.
    bool unregisterService();
    bool startService();
    /// True also when the manager refused (the service was not running);
    /// false (and status stopped) when the manager could not be asked.
    bool stopService();
    bool pauseService();
    bool continueService();
    /// Whether the unit file exists.
    bool isRegistered();
    /// Running or paused.
    bool isRunning() const;
    bool isPaused() const;
    void setStatus(kyServiceStatus status);
    kyServiceStatus getStatus() const;
    /// The directory of the running program ("." when it cannot be read).
    kyString getPath() const;

    const kyArgumentParser& getArguments() const { return m_arguments; }
    const kyString& getName() const { return m_name; }
    const kyString& getComment() const { return m_comment; }

    /// Where the unit file goes; "" (the default) is the manager's directory
    /// for the scope (/etc/systemd/system, or ~/.config/systemd/user).
    void setUnitDirectory(const kyString& directory);
    kyString getUnitDirectory() const;
    /// The full name of the unit file.
    kyString getUnitPath() const;
    /// The manager's control program, "systemctl" by default.
    void setControlProgram(const kyString& program);
    const kyString& getControlProgram() const { return m_controlProgram; }
    /// The account a system unit runs as ("root" only when asked for).
    void setServiceUser(const kyString& user);
    const kyString& getServiceUser() const { return m_user; }

private:
    void serviceMain();
    /// Runs process() and logs an escaping exception before it travels on.
    void runProcess(const kyArgumentParser& arguments, bool asService);
    /// Runs the control program with the scope option and the arguments;
    /// the exit status, or -1 with error set.
    int control(const char* command, const char* option, kyString* error);
    static void onControl(int control, void* context);

    kyArgumentParser m_arguments;
    kyString m_name;
    kyString m_comment;
    std::atomic<kyServiceStatus> m_status;
    kyString m_unitDirectory;
    kyString m_controlProgram;
    kyString m_user;
};

#endif
