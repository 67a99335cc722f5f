#ifndef KYPLATFORMDISTPROCESS_H
#define KYPLATFORMDISTPROCESS_H

/// The operating system's identifier of the calling process.
unsigned int kyPlatformDistProcessID();

/// A number that changes in a child process each time the process forks: a
/// value cached for the process is computed again when it differs.
unsigned int kyPlatformDistForkGeneration();

#endif
