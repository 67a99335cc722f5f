#ifndef KYMESSAGECAPTURE_H
#define KYMESSAGECAPTURE_H

// A receiver for tests: it replaces the console receiver while it lives,
// records every message (sender, level, text) and sets the threshold; at the
// end it restores the threshold and the console receiver.

#include "kyMessage.h"

#include <mutex>
#include <string>
#include <vector>

class kyMessageCapture : public kyMessageReceiverInterface
{
public:
    struct Line
    {
        std::string sender;
        kyMessageLevel level;
        std::string text;
    };

    explicit kyMessageCapture(kyMessageLevel threshold = KY_MESSAGE_NOTICE)
        : m_previousThreshold(kyMessage::getMessageLevel())
    {
        kyMessage::setMessageLevel(threshold);
        kyMessage::addMessageReceiver(this);
    }
    ~kyMessageCapture() override
    {
        kyMessage::removeMessageReceiver(this);
        kyMessage::addMessageReceiver(kyMessage::getDefaultMessageReceiver());
        kyMessage::setMessageLevel(m_previousThreshold);
    }

    void onMessage(const kyString& sender, kyMessageLevel level, const char* text) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back({sender.getString(), level, text ? text : "(null)"});
    }

    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }
    /// Every text, in order.
    std::string text() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::string all;
        for (const Line& line : m_lines)
            all += line.text;
        return all;
    }
    /// The texts that contain part.
    std::vector<std::string> linesWith(const std::string& part) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> found;
        for (const Line& line : m_lines)
            if (line.text.find(part) != std::string::npos)
                found.push_back(line.text);
        return found;
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.clear();
    }

private:
    kyMessageLevel m_previousThreshold;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

#endif
