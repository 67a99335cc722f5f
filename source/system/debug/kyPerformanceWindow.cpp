/*
 * Builds a window whose scene holds a performance report and a column of live graphs, and returns
 * it ready to refresh. The report and the graphs are nodes of one scene, which is handed to the
 * window's camera last, once it is complete. The graphs come from one helper that gives them a
 * common setup and registers them by name.
 */
#include "kyPerformanceWindow.h"

#include "kyCamera.h"
#include "kyGraphicsFormat.h"
#include "kyPerformanceInfo.h"
#include "kyPerformanceMonitor.h"
#include "kyRefPointer.h"
#include "kyScene.h"
#include "kyThread.h"
#include "kyWindow.h"

namespace {

/// One graph at pixel row y from the bottom left corner, registered under name.
kyPerformanceMonitor* performanceWindowGraph(const kyString& name, const kyVec4_<float>& colour, float y)
{
    kyPerformanceMonitor* monitor = new kyPerformanceMonitor(kyString());
    monitor->setLabel(name);
    monitor->setColor(colour);
    monitor->setInterval(1.0);
    monitor->setPosition(kyVec2_<float>(10, y));
    // The origin (-1, -1) is the bottom left corner, so the position above counts pixels right and
    // up from there.
    monitor->setOrigo(kyVec3_<float>(-1, -1, 0));
    monitor->setScaleAverage(1);
    monitor->setAutoScale(1);
    monitor->registerMonitor(name);
    return monitor;
}

} // namespace

kyWindow* kyCreatePerformanceWindow(const kyArray<kyString>& sections, bool showAllocMem,
                                    unsigned short frameIterations)
{
    kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat(8, 8, 8, 0, 0, 32, 0, 0, 0, 0));
    kyWindow* window = new kyWindow(kyString("Performance Window"), nullptr, format.get(), true);

    kyRefPointer<kyScene> scene(new kyScene(kyString()));
    kyPerformanceInfo* info = new kyPerformanceInfo(kyString());
    info->setFrameIterations(frameIterations);
    info->showAllocMem(showAllocMem);
    if (sections.getSize() != 0) {
        // The sections are looked up for the creating thread, so sections timed on another thread
        // need a call from that thread.
        const unsigned int thread = kyThread::getThreadID();
        for (unsigned int i = 0; i < sections.getSize(); ++i)
            info->addInfo(sections.get(i), thread);
    } else {
        info->showAllSections(true);
    }
    info->showText(true);
    scene->addNode(info, -1);

    for (int i = 0; i < 10; ++i) {
        const kyString name = kyString::formatString("Probe%f", static_cast<double>(i));
        // Rows are 20 pixels apart: i = 0 sits at y = 50 and i = 9 at y = 230, which leaves y = 30
        // free for the memory graph.
        scene->addNode(performanceWindowGraph(name, kyVec4_<float>(0, 1, 0, 1), 50.0f + 20.0f * i), -1);
    }
    kyPerformanceMonitor* memory = performanceWindowGraph(kyString("Mem"), kyVec4_<float>(1, 1, 0, 1), 30.0f);
    memory->setAverageFactor(1.0);
    memory->setVarianceFactor(0.001);
    scene->addNode(memory, -1);

    window->getCamera()->setScene(scene.get());
    window->setRefreshRate(60);
    return window;
}
