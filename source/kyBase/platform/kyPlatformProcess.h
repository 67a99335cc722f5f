#ifndef KYPLATFORMPROCESS_H
#define KYPLATFORMPROCESS_H

#include <string>
#include <vector>

/// Starts the program arguments[0] (searched on PATH when it has no "/")
/// with these arguments, the caller's environment and working directory, and
/// no shell. With wait, waits for its end and stores its exit code in
/// exitCode (128 + the signal number for a process ended by a signal; left
/// alone when the status cannot be read). Without wait a detached reaper
/// collects the process when it ends, so none stays a zombie. False when the
/// process could not be started.
bool kyPlatformStartProcess(const std::vector<std::string>& arguments, bool wait, unsigned int* exitCode);

/// The per-user cache folder of module packages, created (mode 0700, also
/// when it exists with wider rights and belongs to the user) when missing:
/// $XDG_CACHE_HOME/TolvaneSDK/modules, else $HOME/.cache/TolvaneSDK/modules,
/// else the same under the user's home folder from the password database.
/// Empty when it cannot be made or belongs to another user.
std::string kyPlatformUserModuleCache();

#endif
