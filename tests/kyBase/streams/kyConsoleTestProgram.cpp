// The program the console tests run, in a terminal under tmux or without a
// terminal. It records what it saw, one line per step, in the file named by
// its second argument (flushed at once), so that the test can follow it.
//
//   kyConsoleTestProgram keys <record file>
//     writes A, B, backspace through the console adapter; records the key
//     state with nothing typed ("empty"); then reads one key ("key"), waits
//     for keys typed ahead and takes them with one block read ("ahead"),
//     reads Enter ("enter"); then clears the screen, writes Z at column 5,
//     row 3 ("moved") and ends after one more key.
//   kyConsoleTestProgram noterm <record file>
//     without a terminal: writes "hello" through the adapter and records
//     what the keyboard side answers.
#include "kySerializeAdapterStdIO.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

FILE* s_record = nullptr;

void record(const std::string& line)
{
    std::fprintf(s_record, "%s\n", line.c_str());
    std::fflush(s_record);
}

std::string number(unsigned int value)
{
    return std::to_string(value);
}

int runKeys()
{
    kySerializeAdapterStdIO console;
    console.ref();
    console.write('A');
    console.write('B');
    console.write(8);

    unsigned char block[10] = {};
    const unsigned int length = console.length();
    const bool hasData = console.hasData(1);
    const unsigned int none = console.read(block, 10);
    record("empty " + number(length) + " " + number(hasData ? 1 : 0) + " " + number(none));

    const unsigned char key = console.read();
    record("key " + number(key));

    // The test types three keys now; once the first is there, give the
    // others time to arrive, then take what waits in one block read.
    while (!ky_kbhit())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const unsigned int waiting = console.length();
    const unsigned int count = console.read(block, 10);
    record("ahead " + number(waiting) + " " + number(count) + " " +
           std::string(reinterpret_cast<char*>(block), count));

    record("enter " + number(console.read()));

    ky_clrscr();
    ky_gotoxy(5, 3);
    ky_putch('Z');
    record("moved");
    ky_getch();
    console.unrefNoDelete();
    return 0;
}

int runNoTerminal()
{
    kySerializeAdapterStdIO console;
    console.ref();
    console.write(reinterpret_cast<const unsigned char*>("hel"), 3);
    std::printf("%s", "l"); // standard output and the adapter keep their order
    console.write('o');
    ky_putch('\n');
    record("keys " + number(console.length()) + " " + number(console.hasData(1) ? 1 : 0) + " " +
           number(console.read()) + " " + std::to_string(ky_getch()) + " " + std::to_string(ky_kbhit()));
    console.unrefNoDelete();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    s_record = std::fopen(argv[2], "w");
    if (!s_record)
        return 2;
    const std::string mode = argv[1];
    int result = 2;
    if (mode == "keys")
        result = runKeys();
    else if (mode == "noterm")
        result = runNoTerminal();
    std::fclose(s_record);
    return result;
}
