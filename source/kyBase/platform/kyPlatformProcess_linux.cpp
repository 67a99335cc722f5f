/*
 * Starts child programs with posix_spawnp and prepares the per-user folder for module packages. A
 * start either blocks until the child ends and turns its raw status into one number, or hands the
 * pid to a detached thread that does the same wait and drops the result. The cache path comes from
 * the environment or the password database; its parents are merely created, while the last two
 * levels must also pass an owner and mode check.
 */
#include "kyPlatformProcess.h"
#include "kyPlatformService.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace {

// A child that calls exit(3) gives 3, one killed by SIGKILL (9) gives 128 + 9 = 137, the way
// shells report it.
unsigned int processExitCode(int status)
{
    if (WIFEXITED(status))
        return static_cast<unsigned int>(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return 128u + static_cast<unsigned int>(WTERMSIG(status));
    return 0;
}

// A signal handled during the wait makes waitpid fail with EINTR while the child still runs, so
// the call is repeated. Returns pid on success and -1 on other errors.
int processWait(pid_t pid, int* status)
{
    int result;
    do {
        result = ::waitpid(pid, status, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

/// Creates path as a folder of its own user with mode 0700; an existing one
/// is narrowed to 0700 when it belongs to the user. False otherwise.
bool processPrivateFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    // EEXIST does not tell what is there. Since lstat does not follow links, a symbolic link in
    // place of the folder fails the directory test.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

/// Creates the missing folders of path (mode 0700 each).
bool processMakeFolders(const std::string& path)
{
    // Only parts that end before a slash are created: "/home/u/.cache/" makes /home, /home/u and
    // /home/u/.cache, but without the last slash .cache would be left out.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

bool kyPlatformStartProcess(const std::vector<std::string>& arguments, bool wait, unsigned int* exitCode)
{
    if (arguments.empty() || arguments[0].empty())
        return false;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // The argument list handed to a program must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    kyPlatformServiceChildSpawnAttributes(&attributes);
    const int spawned = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return false;
    if (wait) {
        int status = 0;
        // The result stays true even if this wait fails, because the program did start.
        if (processWait(pid, &status) == pid && exitCode)
            *exitCode = processExitCode(status);
        return true;
    }
    // The process runs on; a detached thread collects it when it ends.
    try {
        std::thread([pid] {
            int status = 0;
            processWait(pid, &status);
        }).detach();
    } catch (...) {
        // No thread: the child stays unreaped until this process ends.
    }
    return true;
}

std::string kyPlatformUserModuleCache()
{
    std::string base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/') {
        base = cache;
    } else {
        std::string home;
        if (const char* value = std::getenv("HOME"); value && value[0] == '/') {
            home = value;
        } else {
            struct passwd entry;
            struct passwd* found = nullptr;
            char buffer[4096];
            if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir &&
                found->pw_dir[0] == '/')
                home = found->pw_dir;
        }
        if (home.empty())
            return std::string();
        base = home + "/.cache";
    }
    // The added slash makes the loop create base itself too.
    if (!processMakeFolders(base + "/"))
        return std::string();
    const std::string sdk = base + "/TolvaneSDK";
    const std::string modules = sdk + "/modules";
    if (!processPrivateFolder(sdk) || !processPrivateFolder(modules))
        return std::string();
    return modules;
}
