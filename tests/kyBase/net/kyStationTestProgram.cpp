// The program the debug station's console test runs in a terminal under
// tmux: a debug station on "con:" whose commands run on this program's main
// thread. It records "running" once the station reads, runs the queued
// commands every 20 ms and records "stopped" when a quit command has ended
// the station's reader, then exits.
//
//   kyStationTestProgram <record file>
#include "kyDebugCommandStation.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    FILE* record = std::fopen(argv[1], "w");
    if (!record)
        return 2;
    {
        kyDebugCommandStation station("con:", true);
        station.run(false);
        std::fprintf(record, "running\n");
        std::fflush(record);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (station.isRunning() && std::chrono::steady_clock::now() < end) {
            station.exec();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        station.exec();
    }
    std::fprintf(record, "stopped\n");
    std::fclose(record);
    return 0;
}
