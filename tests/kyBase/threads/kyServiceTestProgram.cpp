// The program that kyServiceTest starts: a kyService whose body reports
// what it sees on standard output, one line at a time. Settings come from
// the environment: KY_TEST_UNIT_DIR (unit directory), KY_TEST_CONTROL_PROGRAM
// (the manager's control program) and KY_TEST_SECOND_INSTANCE (make a
// second service, which must fail).
#include "kyError.h"
#include "kyModule.h"
#include "kyService.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

/// The "SigBlk:" line of a status file, "SigBlk: ?" when there is none.
std::string blockedSignals(const char* path)
{
    std::FILE* file = std::fopen(path, "r");
    char line[256];
    std::string found = "SigBlk: ?";
    while (file && std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "SigBlk:", 7) == 0) {
            found = line;
            found.erase(found.find_last_not_of("\n") + 1);
        }
    }
    if (file)
        std::fclose(file);
    return found;
}

class TestService : public kyService
{
public:
    TestService(const kyString& name, const kyString& comment) : kyService(name, comment) {}

    void process(const kyArgumentParser& arguments, bool asService) override
    {
        std::printf("process asService=%d arguments=%u\n", asService ? 1 : 0,
                    arguments.getArgumentCount(0) + arguments.getOptionCount());
        if (!asService)
            return;
        // The signals this thread blocks, and those a program started from
        // it blocks.
        std::printf("process %s\n", blockedSignals("/proc/thread-self/status").c_str());
        kyModule::exec("grep SigBlk /proc/self/status", true);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopped; });
        std::printf("process returns\n");
    }
    void onStop() override
    {
        std::printf("onStop status=%d\n", static_cast<int>(getStatus()));
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }
    // Numbered, so that a test sees each answer apart from the ones before.
    void onPause() override { std::printf("onPause %d paused=%d\n", ++m_pauses, isPaused() ? 1 : 0); }
    void onContinue() override
    {
        std::printf("onContinue %d running=%d paused=%d\n", ++m_continues, isRunning() ? 1 : 0, isPaused() ? 1 : 0);
    }

private:
    int m_pauses = 0;
    int m_continues = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
};

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TestService service("kyServiceTest", "Test service of the base library");
    if (const char* directory = std::getenv("KY_TEST_UNIT_DIR"))
        service.setUnitDirectory(directory);
    if (const char* program = std::getenv("KY_TEST_CONTROL_PROGRAM"))
        service.setControlProgram(program);
    if (std::getenv("KY_TEST_SECOND_INSTANCE")) {
        try {
            TestService second("second", "");
        } catch (const kyFatalError& error) {
            std::printf("second instance: %s\n", error.getErrorString().getString());
            return 3;
        }
        return 4;
    }
    service.exec(argc, argv);
    std::printf("exit %s\n", blockedSignals("/proc/thread-self/status").c_str());
    return 0;
}
