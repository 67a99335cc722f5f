#ifndef KYPLATFORMCRASH_H
#define KYPLATFORMCRASH_H

#include <cstddef>

/// Faults (signals of hardware faults) as the program-execution guard sees
/// them: a fault code of the guard's table (0 for faults the table does not
/// name) and whether the fault was a stack overflow.
struct kyPlatformFault
{
    unsigned int code;
    int signal;
    bool stackOverflow;
    /// The faulting instruction's address; null when unknown.
    void* address;
};

/// Receives a fault on the faulting thread, running on an alternate stack.
/// After it returns the fault continues to the handler that was installed
/// before ours (by default the process ends).
typedef void (*kyPlatformFaultReporter)(void* user, const kyPlatformFault& fault);

/// One guarded scope of a thread; scopes nest, the innermost receives the fault.
struct kyPlatformGuardFrame
{
    kyPlatformFaultReporter reporter;
    void* user;
    kyPlatformGuardFrame* outer;
};

/// Enters a guarded scope on the calling thread. The first scope of a
/// process installs the fault handlers; the outermost scope of a thread
/// gives it an alternate signal stack for the duration of the scope.
void kyPlatformPushGuard(kyPlatformGuardFrame* frame);
/// Leaves the innermost scope (which must be frame).
void kyPlatformPopGuard(kyPlatformGuardFrame* frame);

/// Return addresses of the calling thread's stack, innermost first; skip
/// frames are dropped from the front. When from is given, the frames before
/// the first one at that address are dropped as well, and startsAtFrom
/// (when not null) tells whether that frame was found. Returns the count stored.
unsigned int kyPlatformCaptureStack(void** frames, unsigned int maximum, unsigned int skip, void* from,
                                    bool* startsAtFrom = nullptr);

/// What the dynamic symbol tables say about an address: the demangled name
/// of the function that holds it, the distance from that function's start and
/// the path of the image. Texts are empty when unknown; false when the
/// address lies in no loaded image.
bool kyPlatformDescribeAddress(void* address, char* function, std::size_t functionSize, char* module,
                               std::size_t moduleSize, unsigned long long& offset);

/// Creates a new crash file in the current directory named base followed
/// by "_crash.txt", or base + "_" + n + "_crash.txt" (n = 2, 3, ...) when
/// that name is taken, so that no report overwrites another. The file is
/// made only when no file or link of the name exists and only the owner may
/// read and write it. Returns the descriptor (the name in name), or -1.
int kyPlatformCreateCrashFile(const char* base, char* name, std::size_t nameSize);
/// The folder of this user's crash reports while the working directory is
/// served to others: "kySDK-crash-<uid>" in the temporary folder ($TMPDIR,
/// else /tmp), made readable by the owner only. The path ends with "/".
/// False (path empty) when it cannot be made or is not a folder of this user
/// alone (a link, another owner, open to others).
bool kyPlatformPrivateCrashFolder(char* path, std::size_t pathSize);
/// Writes all bytes; false when the system refuses.
bool kyPlatformWriteCrashFile(int file, const void* data, std::size_t size);
void kyPlatformCloseCrashFile(int file);

/// Tells the user where the crash report is: one line "title: text" on
/// standard error. Never blocks.
void kyPlatformCrashNotice(const char* title, const char* text);

#endif
