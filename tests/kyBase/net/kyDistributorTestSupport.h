#ifndef KYDISTRIBUTORTESTSUPPORT_H
#define KYDISTRIBUTORTESTSUPPORT_H

// Helpers of the distributor tests: an adapter that captures the frames the
// writer thread writes (thread-safe, with a wait for a count of frames), a
// node whose service directory is a test's temporary directory, and frame
// building.

#include "kyDistributor.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kyTestSupport {

/// Points the three key hives into a test's directory for its lifetime, so
/// that no key a test sets or the node writes back reaches a real user's
/// hives; the old settings come back at the end.
class DistributorHives
{
public:
    explicit DistributorHives(const std::string& directory)
    {
        for (unsigned int i = 0; i < 3; ++i) {
            const char* old = std::getenv(s_names[i]);
            m_saved[i] = old ? old : "";
            m_had[i] = old != nullptr;
            ::setenv(s_names[i], (directory + "/" + s_files[i]).c_str(), 1);
        }
    }
    ~DistributorHives()
    {
        for (unsigned int i = 0; i < 3; ++i) {
            if (m_had[i])
                ::setenv(s_names[i], m_saved[i].c_str(), 1);
            else
                ::unsetenv(s_names[i]);
        }
    }
    DistributorHives(const DistributorHives&) = delete;
    DistributorHives& operator=(const DistributorHives&) = delete;

private:
    static constexpr const char* s_names[3] = {"TOLVANE_USER_HIVE", "TOLVANE_MACHINE_HIVE", "TOLVANE_CLASSES_HIVE"};
    static constexpr const char* s_files[3] = {"user.reg", "machine.reg", "classes.reg"};
    std::string m_saved[3];
    bool m_had[3] = {false, false, false};
};

struct DistributorFrame
{
    unsigned int code;
    std::vector<unsigned char> payload;
};

/// The bytes of a frame around a payload.
inline std::vector<unsigned char> distributorFrameBytes(unsigned int code, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> out;
    for (int i = 7; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(KY_DISTRIBUTOR_FRAME_MARK >> (8 * i)));
    for (unsigned int v : {code, static_cast<unsigned int>(payload.size())})
        for (int i = 3; i >= 0; --i)
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

/// The bytes a record writes.
inline std::vector<unsigned char> distributorRecordBytes(kySerializeData& record)
{
    std::vector<unsigned char> bytes(record.getDataSize(nullptr));
    kySerializeAdapterMemory memory(bytes.data(), static_cast<unsigned int>(bytes.size()));
    record.write(&memory);
    return bytes;
}

/// Reads a record from a payload.
template <class Record>
Record distributorReadRecord(const DistributorFrame& frame)
{
    Record record;
    std::vector<unsigned char> bytes = frame.payload;
    kySerializeAdapterMemory memory(bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned int>(bytes.size()));
    record.read(&memory);
    return record;
}

/// A write-only adapter that keeps every byte written to it and splits
/// them into frames; the writer thread writes, tests wait and look.
class DistributorCapture : public kySerializeAdapter
{
public:
    /// Frames captured so far (complete ones).
    std::vector<DistributorFrame> frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return framesLocked();
    }
    /// The captured frames of one code.
    std::vector<DistributorFrame> framesOf(unsigned int code) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return framesOfLocked(code);
    }
    /// Waits (at most 20 s) until count frames of the code are in.
    bool waitFor(unsigned int code, size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return framesOfLocked(code).size() >= count; });
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes.clear();
    }
    void setActive(bool active) { m_active = active; }
    bool isActive() const override { return m_active; }
    /// Bytes the node will read from this adapter.
    void feed(const std::vector<unsigned char>& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inbound.insert(m_inbound.end(), bytes.begin(), bytes.end());
    }

private:
    std::vector<DistributorFrame> framesLocked() const
    {
        std::vector<DistributorFrame> out;
        size_t at = 0;
        while (m_bytes.size() - at >= 16) {
            unsigned int code = 0;
            unsigned int length = 0;
            for (int i = 0; i < 4; ++i) {
                code = (code << 8) | m_bytes[at + 8 + i];
                length = (length << 8) | m_bytes[at + 12 + i];
            }
            if (m_bytes.size() - at - 16 < length)
                break;
            out.push_back({code, std::vector<unsigned char>(m_bytes.begin() + at + 16,
                                                            m_bytes.begin() + at + 16 + length)});
            at += 16 + length;
        }
        return out;
    }
    std::vector<DistributorFrame> framesOfLocked(unsigned int code) const
    {
        std::vector<DistributorFrame> out;
        for (DistributorFrame& f : framesLocked())
            if (f.code == code)
                out.push_back(f);
        return out;
    }

protected:
    // Notifies under the lock: a waiter that sees the bytes may destroy this
    // object at once.
    void write_imp(const unsigned char* data, unsigned int len) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes.insert(m_bytes.end(), data, data + len);
        m_changed.notify_all();
    }
    void write_imp(unsigned char value) override { write_imp(&value, 1); }
    unsigned char read_imp() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_inbound.empty())
            return 0;
        const unsigned char value = m_inbound.front();
        m_inbound.erase(m_inbound.begin());
        return value;
    }
    unsigned int length_imp() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<unsigned int>(m_inbound.size());
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<unsigned char> m_bytes;
    std::vector<unsigned char> m_inbound;
    std::atomic<bool> m_active{true};
};

/// A node for tests in this process: its service directory is given, its
/// protected parts are reachable, and onCommand can be recorded instead of
/// dispatched.
class DistributorProbe : public kyDistributor
{
public:
    explicit DistributorProbe(const std::string& directory)
        : kyDistributor("kyDistributorProbe", "test node"), m_directory(directory.c_str())
    {
    }
    kyString getServiceDirectory() const override { return m_directory; }

    using kyDistributor::expirePendingFiles;
    using kyDistributor::setChannel;
    using kyDistributor::setConnection;

    bool onCommand(unsigned int command, unsigned int length, kySerializeAdapter* adapter) override
    {
        if (!m_record)
            return kyDistributor::onCommand(command, length, adapter);
        DistributorFrame frame{command, {}};
        // The handler sees the payload alone: take everything the adapter holds.
        while (adapter->length())
            frame.payload.push_back(adapter->read());
        m_seen.push_back(frame);
        return m_answer;
    }

    /// A data record makes the node open "remote:own.bin" for reading on
    /// the service thread; the result and the seconds it took are kept.
    bool onData(kyDistributorCommandData* record) override
    {
        const auto start = std::chrono::steady_clock::now();
        kyRefPointer<kySerializeAdapter> file(
            kySerializeAdapter::getURLAdapter("remote:own.bin", KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET));
        m_ownReadOpened = file.valid();
        m_ownReadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return kyDistributor::onData(record);
    }
    bool onLostConnection() override
    {
        ++m_lost;
        return kyDistributor::onLostConnection();
    }

    bool m_record = false;
    bool m_answer = true;
    std::atomic<int> m_lost{0};
    std::atomic<bool> m_ownReadOpened{true};
    std::atomic<double> m_ownReadSeconds{-1.0};
    std::vector<DistributorFrame> m_seen;

private:
    kyString m_directory;
};

} // namespace kyTestSupport

#endif
