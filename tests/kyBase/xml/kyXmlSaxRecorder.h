/*
 * Turns a read into a list of short texts that a test can compare in one step. readBytes hands the
 * bytes to the inherited read, which calls the overrides below; the recording ones format their
 * arguments, with strings passed through show, and finish in record, which stores the text and
 * chooses the answer given back to the reader. The events list is never cleared here, so texts
 * from several reads pile up until the test empties it, and stopAt is counted against that same
 * list. A probe runs before its event is recorded, while a function replacement leaves no event of
 * its own.
 */
#ifndef KYXMLSAXRECORDER_H
#define KYXMLSAXRECORDER_H

// A reader for the XML tests: it records every callback as a short text
// ("start(a,1)", "attr(x,1,1)", "chars(t,1)" ...), can answer false at a
// chosen callback and can replace "function:" values.
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyXmlSax.h"

#include <functional>
#include <string>
#include <vector>

class kyXmlSaxRecorder : public kyXmlSax
{
public:
    /// Callback texts in order.
    std::vector<std::string> events;
    /// The callback with this number (1 for the first) answers false.
    int stopAt = 0;
    /// Replaces onFunction when set.
    std::function<kyString(const kyString&, unsigned int)> function;
    /// Called inside onElementStart and onAttribute (to look at the state).
    std::function<void(const char* callback)> probe;

    /// All events joined by single spaces.
    std::string joined() const
    {
        std::string all;
        for (const std::string& event : events) {
            if (!all.empty())
                all += ' ';
            all += event;
        }
        return all;
    }

    /// Control characters as \n, \r, \t or \xHH, so that event texts stay readable.
    static std::string show(const kyString& text)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string shown;
        for (unsigned int i = 0; i < text.length(); ++i) {
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // there, pass the test against 0x20 and be escaped instead of copied.
            const unsigned char c = static_cast<unsigned char>(text.getString()[i]);
            if (c == '\n')
                shown += "\\n";
            else if (c == '\r')
                shown += "\\r";
            else if (c == '\t')
                shown += "\\t";
            else if (c < 0x20) {
                shown += "\\x";
                // High half first, then low half: 0x1F gives digits[1] and digits[15], shown as
                // \x1F.
                shown += digits[c >> 4];
                shown += digits[c & 15];
            } else
                shown += static_cast<char>(c);
        }
        return shown;
    }

    bool onVersion(const kyString& version) override { return record("version(" + show(version) + ")"); }
    bool onEncoding(const kyString& encoding) override { return record("encoding(" + show(encoding) + ")"); }
    bool onStandalone(bool standalone) override { return record(standalone ? "standalone(1)" : "standalone(0)"); }
    bool onElementStart(const kyString& name, unsigned int level) override
    {
        // The test for a set probe is needed because calling an empty std::function throws.
        if (probe)
            probe("start");
        return record("start(" + show(name) + "," + std::to_string(level) + ")");
    }
    bool onElementAttributeEnd(const kyString& name, unsigned int level) override
    {
        return record("attrEnd(" + show(name) + "," + std::to_string(level) + ")");
    }
    bool onElementContents(const kyString& name, const kyString& contents, unsigned int level) override
    {
        return record("contents(" + show(name) + "," + show(contents) + "," + std::to_string(level) + ")");
    }
    bool onElementContentsStart(const kyString& name, unsigned int level) override
    {
        return record("cstart(" + show(name) + "," + std::to_string(level) + ")");
    }
    bool onElementContentsEnd(const kyString& name, unsigned int level) override
    {
        return record("cend(" + show(name) + "," + std::to_string(level) + ")");
    }
    bool onElementEnd(const kyString& name, unsigned int level) override
    {
        return record("end(" + show(name) + "," + std::to_string(level) + ")");
    }
    bool onAttribute(const kyString& name, const kyString& value, unsigned int level) override
    {
        if (probe)
            probe("attr");
        return record("attr(" + show(name) + "," + show(value) + "," + std::to_string(level) + ")");
    }
    bool onCharData(const kyString& text, unsigned int level) override
    {
        return record("chars(" + show(text) + "," + std::to_string(level) + ")");
    }
    bool onEntityReference(const kyString& name, unsigned int level, bool inAttribute) override
    {
        // The last field tells where the reference stood: "eref(lt,1,a)" in an attribute value,
        // "eref(amp,1,c)" in content.
        return record("eref(" + show(name) + "," + std::to_string(level) + (inAttribute ? ",a)" : ",c)"));
    }
    bool onProcessingInstruction(const kyString& target, const kyString& data, unsigned int level) override
    {
        return record("pi(" + show(target) + "," + show(data) + "," + std::to_string(level) + ")");
    }
    bool onCDATA(const kyString& text, unsigned int level) override
    {
        return record("cdata(" + show(text) + "," + std::to_string(level) + ")");
    }
    bool onComment(const kyString& text, unsigned int level) override
    {
        return record("comment(" + show(text) + "," + std::to_string(level) + ")");
    }
    kyString onFunction(const kyString& text, unsigned int level) override
    {
        // Not recorded and not counted by stopAt; its result shows up in the text of the callback
        // that follows.
        return function ? function(text, level) : kyXmlSax::onFunction(text, level);
    }

    /// Reads bytes as one document.
    void readBytes(const std::string& bytes)
    {
        // The member copy gives the adapter a writable buffer that outlives it. An empty document
        // is passed as a null pointer with size 0.
        m_bytes = bytes;
        kyRefPointer<kySerializeAdapterMemory> adapter(
            new kySerializeAdapterMemory(m_bytes.empty() ? nullptr : &m_bytes[0], static_cast<unsigned int>(m_bytes.size())));
        read(adapter.get());
    }

private:
    bool record(std::string event)
    {
        // Stored before the comparison, so the callback that answers false is itself in the list:
        // with stopAt 3 the list ends at three events. With 0 the answer is true throughout.
        events.push_back(std::move(event));
        return stopAt == 0 || static_cast<int>(events.size()) != stopAt;
    }

    std::string m_bytes;
};

/// The error text of a location error begins so.
inline bool isLocationError(const std::string& error)
{
    // rfind with position 0 matches at the very start only. The version text is part of the check,
    // so a change of the version in the reader's messages has to be made here too.
    return error.rfind("File: kyXmlSax", 0) == 0 && error.find("  Line: ") != std::string::npos &&
           error.find("  Ver: 2.10.6") != std::string::npos;
}

#endif
