// Converts a scene file from one format to another with the database
// library's managers (kyd, zzd, kyl and the others its start-up registers),
// printing the progress of the load and of the save.
//
//   kyDbConvert <input> <output>
//
// Each file's format follows its extension (or a "format=" option of its
// URL). Prints "loading <input>", the readers' progress reports as
// "progress <percent>% <text>", "loaded <class> '<name>'", then the same for
// the save, ending with "saved <output>". Exit status: 0 converted, 1 nothing
// loaded, 2 not saved, 64 wrong arguments.
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyImageLibrary.h"
#include "kyNode.h"
#include "kyProgress.h"
#include "kyRefPointer.h"

#include <cstdio>

namespace {

/// Prints every progress report on a line of its own.
class ConvertProgress : public kyProgressInterface
{
public:
    void onProgress(unsigned char percentage, const char* text) override
    {
        std::printf("progress %u%% %s\n", static_cast<unsigned int>(percentage), text ? text : "");
    }
};

int convertScene(const char* input, const char* output)
{
    std::printf("loading %s\n", input);
    kyRefPointer<kyNode> scene(kyDbManager::loadDB(kyString(input), kyString(), 0, 0, kyString()));
    if (!scene.valid()) {
        std::printf("nothing loaded from %s\n", input);
        return 1;
    }
    std::printf("loaded %s '%s'\n", scene->getType()->getName(), scene->getName().getString());
    std::printf("saving %s\n", output);
    if (!kyDbManager::saveDB(scene.get(), kyString(output), kyString(), 0, 0, kyString())) {
        std::printf("not saved to %s\n", output);
        return 2;
    }
    std::printf("saved %s\n", output);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kyDbConvert <input> <output>\n");
        return 64;
    }
    // One line at a time, so that the lines keep their order with messages
    // on standard error when both go to one pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    kyInitializeDbManagers();
    int status = 0;
    {
        ConvertProgress progress;
        progress.activateProgressInterface();
        status = convertScene(argv[1], argv[2]);
        progress.deactivateProgressInterface();
    }
    kyUninitializeDbManagers();
    kyUninitializeImageManagers();
    return status;
}
