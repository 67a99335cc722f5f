#ifndef KYPLATFORMPATHRESOLVE_H
#define KYPLATFORMPATHRESOLVE_H

#include <string>

/// The absolute path of path (UTF-8) with every symbolic link, "." and ".."
/// resolved. A path that does not exist yet is resolved through its deepest
/// existing directory, the missing rest appended as written (a rest holding
/// ".." fails). False when nothing of it resolves, or when an entry on the
/// way exists but does not resolve (a dangling symbolic link).
bool kyPlatformResolvePath(const char* path, std::string& resolved);

#endif
