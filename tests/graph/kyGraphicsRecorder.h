#ifndef KYGRAPHICSRECORDER_H
#define KYGRAPHICSRECORDER_H

// A recording graphics layer for call-sequence tests and CPU-only benchmarks:
// while a GraphicsRecorder lives, every entry of kyGraphicsAbstractionLayer
// logs its name and arguments instead of drawing, and returns a zero result.
#include <mutex>
#include <string>
#include <vector>

namespace kyTestSupport {

class GraphicsRecorder
{
public:
    /// Puts the recording functions into every entry, keeping what the
    /// entries held; only one recorder may live at a time.
    GraphicsRecorder();
    /// Gives the entries back what they held.
    ~GraphicsRecorder();
    GraphicsRecorder(const GraphicsRecorder&) = delete;
    GraphicsRecorder& operator=(const GraphicsRecorder&) = delete;

    /// The calls so far, each "Name(arg,arg)": signed integers in decimal,
    /// unsigned ones (enumerants, names, masks) in hexadecimal, floating
    /// values as %g, pointers as "ptr" or "null".
    std::vector<std::string> calls() const;
    /// The names of the calls so far.
    std::vector<std::string> names() const;
    void clear();
    /// Turns the log off (a benchmark counts calls only) or on again.
    void setLogging(bool on);
    unsigned long long count() const;

    /// Used by the recording functions.
    static void record(const char* name, std::string&& arguments);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<void*> m_saved;
    unsigned long long m_count = 0;
    bool m_logging = true;
};

} // namespace kyTestSupport

#endif
