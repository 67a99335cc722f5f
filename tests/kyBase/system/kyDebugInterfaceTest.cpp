#include "kyDebugInterface.h"

#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Plain : kyDebugInterface
{
};

/// A node that prints its name and, with flag 0x1, its children one level deeper.
class Node : public kyDebugInterface
{
public:
    explicit Node(const char* name) : m_name(name) {}
    void add(Node* child) { m_children.push_back(child); }

    void debugOutput(kyString prefix, kyString, kyDebugFlags) override
    {
        kyMessage::message(KY_MESSAGE_DEBUG, "%s%s", prefix, kyString(m_name.c_str()));
    }
    void debugOutputTraverse(kyString prefix, kyString connector, kyDebugFlags flags) override
    {
        if (!(flags & 0x1))
            return;
        const kyString inner = prefix + connector;
        for (Node* child : m_children) {
            child->debugOutput(inner, connector, flags);
            child->debugOutputTraverse(inner, connector, flags);
        }
    }

private:
    std::string m_name;
    std::vector<Node*> m_children;
};

TEST(kyDebugInterface, DefaultOutput)
{
    Plain plain;
    {
        kyMessageCapture capture(KY_MESSAGE_NOTICE);
        plain.debug(0);
        EXPECT_EQ(capture.size(), 0u);
    }
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    plain.debug(0x1);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    char expected[96];
    std::snprintf(expected, sizeof(expected), "Default debug() called for instance 0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(static_cast<kyDebugInterface*>(&plain))));
    EXPECT_EQ(lines[0].text, expected);
    EXPECT_EQ(lines[0].level, KY_MESSAGE_DEBUG);
    EXPECT_EQ(lines[0].sender, "TolvaneSDK");
}

TEST(kyDebugInterface, PrefixAndConnector)
{
    Node root("root"), child("child"), leaf("leaf");
    root.add(&child);
    child.add(&leaf);
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    root.debug(0x1);
    root.debug(0);
    std::vector<std::string> texts;
    for (const auto& line : capture.lines())
        texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"root", "  child", "    leaf", "root"}));
}

} // namespace
