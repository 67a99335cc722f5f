#ifndef KYPLATFORMENVIRONMENT_H
#define KYPLATFORMENVIRONMENT_H

/// The process environment variable's value, or null when it is not set
/// (also for an empty name or one holding "="). The pointer stays valid
/// until the environment changes.
const char* kyPlatformGetEnvironment(const char* name);

/// Removes the variable from the process environment; nothing when it is
/// not set or the name is not a valid variable name.
void kyPlatformRemoveEnvironment(const char* name);

#endif
