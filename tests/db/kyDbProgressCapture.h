/*
 * Keeps each report's percentage and text in order of arrival, from construction, which activates
 * the interface, until destruction deactivates it.
 */
#ifndef KYDBPROGRESSCAPTURE_H
#define KYDBPROGRESSCAPTURE_H

// Collects the progress reports of the calling thread while it lives.

#include "kyProgress.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class kyDbProgressCapture : public kyProgressInterface
{
public:
    kyDbProgressCapture() { activateProgressInterface(); }
    ~kyDbProgressCapture() override { deactivateProgressInterface(); }
    void onProgress(unsigned char percentage, const char* text) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A null text is stored as an empty string, since std::string cannot be built from null.
        reports.emplace_back(percentage, text ? text : "");
    }
    std::vector<std::pair<int, std::string>> reports;

private:
    std::mutex m_mutex;
};

#endif
