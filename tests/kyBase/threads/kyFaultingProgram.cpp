// A program for the crash-report tests, built with debug information. The
// tests copy it, strip or damage its debug sections and run the copies.
//
//   kyFaultingProgram fault   prints "<fault line> <call line>", then writes
//                             to address 0 inside the execution guard: the
//                             report names the first line for the faulting
//                             frame and the second for its caller.
//   kyFaultingProgram stack   prints "<call line>" and then one line
//                             "index|function|file|line|module" per frame of
//                             kyGetStackInfo; the second frame is the caller.

#include "kyProgramExecution.h"

#include <cstdio>
#include <cstring>

namespace {

volatile int* volatile s_nowhere = nullptr;

// A real fault, not the undefined-behaviour sanitizer's report of it.
__attribute__((noinline, no_sanitize("undefined"))) void faultHere(int callLine)
{
    std::printf("%d %d\n", __LINE__ + 2, callLine);
    std::fflush(stdout);
    *s_nowhere = 1;
}

class FaultingBody : public kyProgramExecution
{
public:
    void onProgramExecution() override
    {
        faultHere(__LINE__);
    }
};

__attribute__((noinline)) int printStack()
{
    kyStackInfo info(0, 100, true);
    const int callLine = __LINE__ + 1;
    const bool walked = kyGetStackInfo(&info);
    std::printf("%d\n", callLine);
    int n = 0;
    for (kyList<kyStackItem>::Node* node = info.getFirstNode(); node; node = node->m_next, ++n) {
        const kyStackItem* item = node->m_item;
        std::printf("%d|%s|%s|%u|%s\n", n, item->m_function.getString(), item->m_file.getString(), item->m_line,
                    item->m_module.getString());
    }
    return walked ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "fault") == 0) {
        FaultingBody body;
        kyExecuteProgram(&body);
        return 4; // the fault ends the process first
    }
    if (argc == 2 && std::strcmp(argv[1], "stack") == 0)
        return printStack();
    std::fprintf(stderr, "usage: %s fault|stack\n", argv[0]);
    return 2;
}
