#ifndef KYPLATFORMSERVICE_H
#define KYPLATFORMSERVICE_H

#include <spawn.h>

#include <string>
#include <vector>

/// The service manager under kyService: systemd. A service is a unit file
/// "<escaped name>.service" in a unit directory; the manager is driven with
/// its control program (systemctl), run with an argument vector, never
/// through a shell. A program started by the manager hears its controls as
/// signals: SIGTERM stops, SIGUSR1 pauses, SIGUSR2 continues.

/// Controls delivered to a running service.
enum kyPlatformServiceControl : int
{
    KY_PLATFORM_SERVICE_STOP = 1,
    KY_PLATFORM_SERVICE_PAUSE = 2,
    KY_PLATFORM_SERVICE_CONTINUE = 3
};

/// Whether units are system units (the process runs as root) rather than
/// units of the calling user's own manager.
bool kyPlatformServiceSystemScope();
/// The unit directory of the scope: /etc/systemd/system for system units,
/// $XDG_CONFIG_HOME/systemd/user (or ~/.config/systemd/user) otherwise.
std::string kyPlatformServiceDefaultUnitDirectory(bool system);
/// The unit file name of a service name: letters, digits, ':', '_', '.'
/// and '-' stay, every other byte (and a leading '.') becomes "\xNN", so
/// that the name can neither leave the unit directory nor break a line.
std::string kyPlatformServiceUnitName(const std::string& name);
/// The text of the unit: description and program are escaped so that they
/// stay one value each (no line breaks, no specifiers, no variables); the
/// program path is quoted. user: the account of a system unit ("" lets the
/// manager make a transient unprivileged one); ignored for user units.
std::string kyPlatformServiceUnitText(const std::string& description, const std::string& program,
                                      const std::string& user, bool system);

/// Runs arguments[0] (looked up in PATH when it holds no '/') with the
/// arguments and waits for it. The exit status, or -1 (with a text in
/// error) when it could not be started or did not end normally.
int kyPlatformRunProgram(const std::vector<std::string>& arguments, std::string* error);

/// Writes text to path through a temporary file in the same directory and
/// a rename, mode 0644, creating missing directories. False with a text in
/// error on failure.
bool kyPlatformServiceWriteUnit(const std::string& path, const std::string& text, std::string* error);
bool kyPlatformServiceRemoveUnit(const std::string& path, std::string* error);
bool kyPlatformServiceUnitExists(const std::string& path);

/// Whether the manager started this process as the main process of a unit.
bool kyPlatformServiceStartedByManager();

/// Calls handler(control, context) on a thread of its own for every control
/// signal until kyPlatformServiceControlStop, one call at a time and in the
/// order the signals arrived (two signals of one kind that arrive before the
/// first is taken merge, as the kernel keeps one of each). The calling
/// thread, and every thread it starts until the stop, blocks the control
/// signals: the control thread takes them, so they never interrupt the
/// application's waits. False when the signals could not be taken over.
typedef void (*kyPlatformServiceControlHandler)(int control, void* context);
bool kyPlatformServiceControlStart(kyPlatformServiceControlHandler handler, void* context);
/// Ends the control thread and gives the signals back: the previous actions,
/// and the calling thread's mask as it was at the start (control signals
/// still pending are dropped first). Called on the thread that started them.
void kyPlatformServiceControlStop();
/// While the controls are taken, sets on attributes (initialised by the
/// caller) the calling thread's signal mask without the control signals, so
/// that a program started from a service thread does not inherit their
/// block; otherwise leaves attributes as they are.
void kyPlatformServiceChildSpawnAttributes(posix_spawnattr_t* attributes);
/// The signal name a manager sends for a control ("SIGUSR1" for pause).
const char* kyPlatformServiceControlSignal(int control);

#endif
