/*
 * Exercises the receiver that reads object frames from a URL on its own thread, rebuilds the
 * object trees and hands those addressed to its name to onObject. Frames come from a real sender,
 * from byte-level edits of its output, or from a separate Python tool, and travel through a file
 * or an in-memory channel behind the "objq:" scheme. Recording receivers store what arrives under
 * a mutex, and the test thread waits on a condition variable until enough is there. Factories and
 * the URL scheme are global registrations, so each test sets them up before its receiver and they
 * go away after it.
 */
#include "kyObjectReceiver.h"

#include "kyByteTestSupport.h"
#include "kyCompress.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyObject.h"
#include "kyObjectSender.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kySerializeURLFactory.h"
#include "kyUserDataDictionary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using kyTestSupport::ByteStream;
using kyTestSupport::Bytes;

namespace {

// An upper bound for waits that should end much sooner, not a delay. When it runs out, the waiting
// helpers return what they have and the test's own expectations fail.
constexpr std::chrono::seconds PATIENCE(20);

// --- An in-memory byte channel reached through the scheme "objq:" -------------------

/// Bytes written by one side and read by the other. A reader waits for
/// bytes while the channel is open; a closed and empty channel has ended.
class Channel
{
public:
    void write(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        m_changed.notify_all();
    }
    // Bytes still queued stay readable; the channel counts as ended only once they have been
    // taken.
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    /// Waits until the reader has taken every byte and waits for more.
    bool waitUntilReaderWaits()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Both conditions are needed. Just after a write the reader still counts as waiting until
        // it wakes, and an empty queue alone may mean it is still working on the bytes it took.
        return m_changed.wait_for(lock, PATIENCE, [&] { return m_bytes.empty() && m_waiting > 0; });
    }

    std::size_t available()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes.size();
    }
    /// Blocks until a byte is there (true) or the channel has ended (false).
    bool waitForByte()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        // Wakes waitUntilReaderWaits, whose condition can become true here. The count goes up
        // first, under the same lock, so the woken thread sees it.
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_bytes.empty() || m_closed; });
        --m_waiting;
        // Asks for bytes, not for the closed flag: a closed channel with 3 bytes left still gives
        // true.
        return !m_bytes.empty();
    }
    /// Takes up to len bytes that are there now.
    unsigned int take(unsigned char* data, unsigned int len)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unsigned int n = 0;
        while (n < len && !m_bytes.empty()) {
            // With null data the bytes are taken and thrown away.
            if (data)
                data[n] = m_bytes.front();
            m_bytes.pop_front();
            ++n;
        }
        return n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<unsigned char> m_bytes;
    bool m_closed = false;
    // Number of threads now inside waitForByte; guarded by m_mutex like the rest.
    int m_waiting = 0;
};

// The receiver's end of a channel. Sharing ownership keeps the channel usable even if the manager
// replaces the entry of that name.
class ChannelReader : public kySerializeAdapter
{
public:
    explicit ChannelReader(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}

protected:
    void write_imp(unsigned char) override {}
    // Counts only what is queued now; more may arrive while the channel is open, so this is not
    // the length of the stream.
    unsigned int length_imp() override { return static_cast<unsigned int>(m_channel->available()); }
    // Blocks the calling thread while the channel is open and empty, so an idle receiver rests
    // here until a write or a close.
    bool hasData_imp() override { return m_channel->waitForByte(); }
    unsigned char read_imp() override
    {
        unsigned char value = 0;
        // Waiting and taking lock separately, so the count from take is checked as well. At the
        // end of the channel the caller gets 0 together with the error.
        if (!m_channel->waitForByte() || m_channel->take(&value, 1) != 1)
            setError("channel ended");
        return value;
    }
    unsigned int read_imp(unsigned char* data, unsigned int len) override
    {
        // A request for zero bytes must return at once and not wait for data it does not need.
        if (len == 0 || !m_channel->waitForByte())
            return 0;
        // May return less than asked for: with 3 bytes queued and len 8 it gives 3 and leaves the
        // rest to the next call.
        return m_channel->take(data, len);
    }

private:
    std::shared_ptr<Channel> m_channel;
};

// The sender's end of a channel. Its destruction does not close the channel, so a reader goes on
// waiting after the sender is gone.
class ChannelWriter : public kySerializeAdapter
{
public:
    explicit ChannelWriter(std::shared_ptr<Channel> channel) : m_channel(std::move(channel)) {}

protected:
    void write_imp(unsigned char value) override { m_channel->write(Bytes{value}); }
    // The block is appended in a single write, so bytes of another writer cannot land inside it.
    void write_imp(const unsigned char* data, unsigned int len) override { m_channel->write(Bytes(data, data + len)); }
    unsigned char read_imp() override { return 0; }

private:
    std::shared_ptr<Channel> m_channel;
};

/// "objq:<name>" opens the channel of that name; unknown names fail and are counted.
class ChannelManager : public kySerializeURLManagerInterface
{
public:
    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action, unsigned long long flags,
                                      const kyString&, kyString*, kySerializeAdapterError*) override
    {
        // The test thread and the receiver's thread both open URLs, so the maps and the failure
        // list are used under the lock.
        std::unique_lock<std::mutex> lock(m_mutex);
        // Drops the five characters of "objq:", so "objq:q" gives "q".
        const std::string name = std::string(url.getString()).substr(5);
        auto found = m_channels.find(name);
        if (found == m_channels.end()) {
            // The flags are kept because they tell a first, reported attempt from the later quiet
            // ones.
            m_failed.push_back(flags);
            m_changed.notify_all();
            return nullptr;
        }
        if (action == KY_SERIALIZE_OUTPUT)
            return new ChannelWriter(found->second);
        return new ChannelReader(found->second);
    }
    std::shared_ptr<Channel> add(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Adding a name again replaces its channel for later openings; adapters already open keep
        // the old one.
        return m_channels[name] = std::make_shared<Channel>();
    }
    /// The flags of the failed openings so far, after waiting for at least n.
    std::vector<unsigned long long> waitForFailures(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // On a timeout the list is shorter than n, so callers check its size before indexing.
        m_changed.wait_for(lock, PATIENCE, [&] { return m_failed.size() >= n; });
        return m_failed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::shared_ptr<Channel>> m_channels;
    std::vector<unsigned long long> m_failed;
};

/// Registers the channel manager for one test.
class ChannelScheme
{
public:
    // The scheme has to be declared before a receiver that uses it. Locals are destroyed in
    // reverse order, so the receiver's thread is stopped before the scheme is removed.
    ChannelScheme() : m_manager(new ChannelManager) { kySerializeAdapter::registerURLManager("objq:", m_manager.get()); }
    ~ChannelScheme() { kySerializeAdapter::unregisterURLManager("objq:", m_manager.get()); }
    ChannelManager* operator->() { return m_manager.get(); }

private:
    kyRefPointer<ChannelManager> m_manager;
};

// --- Objects and the receiver under test -----------------------------------------------

/// An object with a number of its own.
class FrameNode : public kyObject
{
    KY_DECLARE_TYPE()

public:
    // The default value lets a bare FrameNode serve as the factory's sample object.
    explicit FrameNode(unsigned int value = 0) : m_value(value) {}
    kyReference* clone() const override { return new FrameNode(*this); }
    void write(kySerializeAdapter* adapter) override
    {
        // The base part goes first and the number follows it; read must keep the same order or it
        // would take base bytes for the number.
        kyObject::write(adapter);
        kySerializeBinary<unsigned int>(m_value, true).write(adapter);
    }
    void read(kySerializeAdapter* adapter) override
    {
        kyObject::read(adapter);
        kySerializeBinary<unsigned int> value;
        value.read(adapter);
        m_value = value;
    }
    // The 4 stands for the unsigned int that write adds after the base part; the two have to
    // change together.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override { return kyObject::getDataSize(adapter) + 4; }
    unsigned int m_value;
};
KY_DEFINE_TYPE(FrameNode, kyObject);

/// An object that no registry knows.
class UnknownNode : public kyObject
{
    // Registered leaves this class out on purpose, so a frame can be sent whose class the receiver
    // cannot create.
    KY_DECLARE_TYPE()

public:
    kyReference* clone() const override { return new UnknownNode; }
};
KY_DEFINE_TYPE(UnknownNode, kyObject);

// Holds the factories for one test. Declare it before the receiver, so that they are still
// registered while the receiver's thread may be building objects. The destructor removes them
// again, since they are shared by the whole program.
class Registered
{
public:
    Registered()
    {
        kyObject::registerFactoryObject(new kyObject);
        kyObject::registerFactoryObject(new FrameNode);
    }
    ~Registered()
    {
        kyObject::unregisterFactory(kyObject::getClassType());
        kyObject::unregisterFactory(FrameNode::getClassType());
    }
};

/// Text of an object tree: the class, its number, its entries by name; an
/// object met before is "@".
std::string describe(kyObject* object, std::vector<kyObject*>& seen)
{
    // Compares addresses, not contents, so two equal but separate objects are both written out. A
    // root whose a and b entries share one object gives "kyObject[a=kyObject[] b=@]".
    for (kyObject* s : seen)
        if (s == object)
            return "@";
    // Entered before its entries are visited, so an object that leads back to itself ends in "@"
    // and not in endless recursion.
    seen.push_back(object);
    std::string text = object->getType()->getName();
    // The exact type check is what makes the cast to FrameNode valid.
    if (object->isExactType(FrameNode::getClassType()))
        text += "(" + std::to_string(static_cast<FrameNode*>(object)->m_value) + ")";
    text += "[";
    if (kyUserDataDictionary* dictionary = object->getUserDataDictionary()) {
        kyDictIterator<kyString, kyUserData> it(*dictionary);
        bool first = true;
        while (kyDictEntry<kyString, kyUserData>* entry = it.next()) {
            // User data of other kinds is left out of the text, and the check makes the cast to
            // kyObject below valid.
            if (!entry->m_item->isOfType(kyObject::getClassType()))
                continue;
            text += (first ? "" : " ") + std::string(entry->m_key.getString()) + "=" +
                    describe(static_cast<kyObject*>(entry->m_item), seen);
            first = false;
        }
    }
    return text + "]";
}

std::string describe(kyObject* object)
{
    // A fresh list for each call, so "@" refers only to objects met within the same tree.
    std::vector<kyObject*> seen;
    return describe(object, seen);
}

/// Records what it receives, as text.
class RecordingReceiver : public kyObjectReceiver
{
public:
    using kyObjectReceiver::kyObjectReceiver;
    // Stops the thread while this class's members and its onObject still exist. Left to the base
    // destructor, a late frame could arrive after the mutex and the list are gone.
    ~RecordingReceiver() override { stop(true); }

    void onObject(kyObject* object) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Turned into text at once, so nothing here needs the object after the call returns.
        m_received.push_back(describe(object));
        m_changed.notify_all();
    }
    /// What was received, once there are at least n.
    std::vector<std::string> waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, PATIENCE, [&] { return m_received.size() >= n; });
        return m_received;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_received;
};

/// The frame a sender named name makes of object.
Bytes frameOf(const char* name, kyObject* object)
{
    kyRefPointer<ByteStream> output(new ByteStream);
    kyObjectSender sender(name, output.get());
    // An EXPECT and not an ASSERT, because GoogleTest's fatal assertions return without a value
    // and do not compile in a function that has a result.
    EXPECT_TRUE(sender.sendObject(object));
    return output->rest();
}

Bytes frameOf(const char* name, unsigned int value)
{
    kyRefPointer<FrameNode> node(new FrameNode(value));
    return frameOf(name, node.get());
}

/// Offsets in a frame of the given name length.
std::size_t checksumAt(std::size_t nameLength) { return 8 + nameLength + 1; }
// The eight checksum bytes and the four length bytes come before the end mark. For a five-letter
// name the checksum is at 14, the length at 22, the end mark at 26 and the payload at 34.
std::size_t endMarkAt(std::size_t nameLength) { return checksumAt(nameLength) + 12; }
std::size_t payloadAt(std::size_t nameLength) { return endMarkAt(nameLength) + 8; }

/// The object stream a frame for a five-letter name carries.
Bytes streamOf(const Bytes& frame)
{
    kyDynamicArray<unsigned char> in, out;
    // The payload is the last part of a frame, so everything from its offset on belongs to it.
    for (std::size_t i = payloadAt(5); i < frame.size(); ++i)
        in[static_cast<unsigned int>(i - payloadAt(5))] = frame[i];
    EXPECT_TRUE(kyUnCompress(in, out));
    return Bytes(out.getData(), out.getData() + out.getSize());
}

/// A well-formed frame for a five-letter name carrying the object stream given.
Bytes frameWithStream(const char* name, const Bytes& stream)
{
    kyDynamicArray<unsigned char> in, packed;
    for (std::size_t i = 0; i < stream.size(); ++i)
        in[static_cast<unsigned int>(i)] = stream[i];
    EXPECT_TRUE(kyCompress(in, packed));
    // Made only for its first 34 bytes, the marks and the name; its own payload is discarded and
    // its checksum and length are overwritten below.
    const Bytes frame = frameOf(name, 0u);
    Bytes head(frame.begin(), frame.begin() + static_cast<long>(payloadAt(5)));
    Bytes block(packed.getData(), packed.getData() + packed.getSize());
    // Computed over the compressed block, not the stream in it. A damaged stream therefore passes
    // the checksum and its error is met only when the objects are read.
    const unsigned long long sum = kyObjectSender::frameChecksum(block.data(), static_cast<unsigned int>(block.size()));
    // Highest byte first: i = 0 takes bits 56 to 63 and i = 7 the lowest eight.
    for (int i = 0; i < 8; ++i)
        head[checksumAt(5) + i] = static_cast<unsigned char>(sum >> (56 - 8 * i));
    // Also highest byte first: a block of 300 bytes is stored as 0, 0, 1, 44.
    for (int i = 0; i < 4; ++i)
        head[checksumAt(5) + 8 + i] = static_cast<unsigned char>(block.size() >> (24 - 8 * i));
    head.insert(head.end(), block.begin(), block.end());
    return head;
}

} // namespace

TEST(kyObjectReceiver, FramesThroughAFile)
{
    Registered registered;
    kyTempDirectory directory;
    const std::string path = directory / "frames.bin";
    {
        // The inner scope ends the sender before the file is opened again for appending and for
        // reading.
        kyObjectSender sender("scene");
        ASSERT_TRUE(sender.openURL(path.c_str()));
        // One object hangs in all three nodes, yet each frame has to carry it in full, since
        // frames are read independently.
        kyRefPointer<FrameNode> shared(new FrameNode(9));
        for (unsigned int i = 1; i <= 3; ++i) {
            kyRefPointer<FrameNode> node(new FrameNode(i));
            node->addUserData("shared", shared.get());
            ASSERT_TRUE(sender.sendObject(node.get()));
        }
    }
    {
        // A frame for another receiver name follows in the file.
        kyObjectSender other("elsewhere");
        // The append option keeps the three frames already in the file.
        ASSERT_TRUE(other.openURL((path + "?append=yes").c_str()));
        kyRefPointer<FrameNode> node(new FrameNode(4));
        ASSERT_TRUE(other.sendObject(node.get()));
    }
    RecordingReceiver receiver("scene");
    ASSERT_TRUE(receiver.openURL(path.c_str()));
    ASSERT_TRUE(receiver.run(false));
    // At the end of the file the receiver opens it again and reads it anew.
    const std::vector<std::string> received = receiver.waitFor(4);
    receiver.stop(true);
    // The receiver keeps going round until it is stopped, so more than four may have been
    // recorded.
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ(received[0], "FrameNode(1)[shared=FrameNode(9)[]]");
    EXPECT_EQ(received[1], "FrameNode(2)[shared=FrameNode(9)[]]");
    EXPECT_EQ(received[2], "FrameNode(3)[shared=FrameNode(9)[]]");
    EXPECT_EQ(received[3], received[0]);
}

TEST(kyObjectReceiver, BadFramesCostOnlyThemselves)
{
    Registered registered;
    ChannelScheme scheme;
    std::shared_ptr<Channel> channel = scheme->add("q");
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    RecordingReceiver receiver("scene");
    ASSERT_TRUE(receiver.openURL("objq:q"));
    ASSERT_TRUE(receiver.run(false));

    const Bytes good = frameOf("scene", 1);
    Bytes junk{0x00, 0xFE, 0xF0, 0xF0, 0xFA, 0xFE, 0x13, 0x37};
    // The receiver has to search past these bytes to find where the first frame starts.
    channel->write(junk);
    channel->write(frameOf("scene", 1));
    channel->write(frameOf("other", 2)); // decoded, not handed on

    Bytes badChecksum = frameOf("scene", 3);
    // Flips the lowest bit of the last checksum byte, the smallest change that makes it disagree
    // with the payload.
    badChecksum[checksumAt(5) + 7] ^= 1;
    channel->write(badChecksum);
    Bytes badEnd = frameOf("scene", 4);
    // Here the checksum and the payload stay intact, so only the end mark can give the frame away.
    badEnd[endMarkAt(5)] ^= 1;
    channel->write(badEnd);
    Bytes zeroLength = frameOf("scene", 5);
    // Clears the four length bytes but leaves the payload in place, so those bytes follow a frame
    // that claims to have none and must be skipped as junk.
    for (std::size_t i = 0; i < 4; ++i)
        zeroLength[checksumAt(5) + 8 + i] = 0;
    channel->write(zeroLength);
    kyRefPointer<UnknownNode> unknown(new UnknownNode);
    // The frame itself is sound; it fails because no factory can build the class inside.
    channel->write(frameOf("scene", unknown.get()));
    channel->write(frameOf("scene", 6)); // the unknown class did not silence the receiver

    // A payload whose chunk size is 11: the error stays with its frame.
    {
        Bytes stream = streamOf(frameOf("scene", 7));
        stream[7] = 11; // the chunk size's low byte
        // Packed anew with a matching checksum and length, so the frame is accepted and the bad
        // size is met while reading objects.
        channel->write(frameWithStream("scene", stream));
    }
    // An object holding an object of its own identifier: a damaged frame.
    channel->write(frameWithStream("scene", Bytes{0xbb, 0xd1, 0x93, 0xa4, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00,
                                                  0x01, 0x00, 0x00, 0x00, 0x63, 0x00, 0xbb, 0xd1, 0x93, 0xa4, 0x00, 0x00,
                                                  0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // An object listing itself: received without the entry (and freed after).
    channel->write(frameWithStream("scene", Bytes{0xbb, 0xd1, 0x93, 0xa4, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x00,
                                                  0x01, 0x00, 0x00, 0x00, 0x63, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00,
                                                  0x00, 0x0c, 0x00, 0x00, 0x00, 0x00}));
    // This good frame comes last: once it is received, everything written before it has been dealt
    // with.
    channel->write(frameOf("scene", 8));

    // Eleven frames went in and four come out, in the order sent: 1, 6, the object that listed
    // itself, and 8.
    const std::vector<std::string> received = receiver.waitFor(4);
    EXPECT_EQ(received,
              (std::vector<std::string>{"FrameNode(1)[]", "FrameNode(6)[]", "kyObject[]", "FrameNode(8)[]"}));
    // Closing comes before stopping because a thread blocked in waitForByte wakes only for a byte
    // or for the close.
    channel->close();
    receiver.stop(true);
    EXPECT_EQ(capture.linesWith("dropped a frame: Corrupt Stream in scene!!").size(), 2u);
    // Adding the two counts accepts either wording but demands a single matching line, so a
    // repeated complaint about the class would fail.
    EXPECT_EQ(capture.linesWith("Unknown").size() + capture.linesWith("not registered").size(), 1u);
}

TEST(kyObjectReceiver, FrameArrivingInPiecesIsRead)
{
    Registered registered;
    ChannelScheme scheme;
    std::shared_ptr<Channel> channel = scheme->add("q");
    RecordingReceiver receiver("scene");
    ASSERT_TRUE(receiver.openURL("objq:q"));
    ASSERT_TRUE(receiver.run(false));

    kyRefPointer<FrameNode> node(new FrameNode(1));
    node->addUserData("child", new FrameNode(2));
    const Bytes frame = frameOf("scene", node.get());
    // Cuts inside the start mark, the name, the length and the payload; the
    // receiver has taken everything before each next piece arrives.
    const std::size_t cuts[] = {3, 10, checksumAt(5) + 10, payloadAt(5) + 2, frame.size()};
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        channel->write(Bytes(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(cut)));
        at = cut;
        if (cut != frame.size()) {
            // Without this wait the pieces could pile up in the queue and be read as one, and the
            // test would no longer split anything. After the last piece waitFor does the waiting.
            ASSERT_TRUE(channel->waitUntilReaderWaits());
        }
    }
    const std::vector<std::string> received = receiver.waitFor(1);
    EXPECT_EQ(received, (std::vector<std::string>{"FrameNode(1)[child=FrameNode(2)[]]"}));
    channel->close();
    receiver.stop(true);
}

TEST(kyObjectReceiver, SharedSubObjectBuildsOneCopyPerFrame)
{
    Registered registered;
    ChannelScheme scheme;
    std::shared_ptr<Channel> channel = scheme->add("q");

    // Keeps what it receives, to compare the objects of two frames.
    class Keeper : public kyObjectReceiver
    {
    public:
        using kyObjectReceiver::kyObjectReceiver;
        // Stops the thread before the members below are destroyed, as in RecordingReceiver.
        ~Keeper() override { stop(true); }
        void onObject(kyObject* object) override
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Takes a reference, so the object lives on after onObject returns.
            m_kept.emplace_back(object);
            m_changed.notify_all();
        }
        std::vector<kyRefPointer<kyObject>> waitFor(std::size_t n)
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, PATIENCE, [&] { return m_kept.size() >= n; });
            return m_kept;
        }
        std::mutex m_mutex;
        std::condition_variable m_changed;
        std::vector<kyRefPointer<kyObject>> m_kept;
    };

    Keeper receiver("scene");
    ASSERT_TRUE(receiver.openURL("objq:q"));
    ASSERT_TRUE(receiver.run(false));
    kyObjectSender sender("scene");
    // Opens the channel the receiver is already reading, so frames pass straight from sender to
    // receiver.
    ASSERT_TRUE(sender.openURL("objq:q"));
    kyRefPointer<FrameNode> shared(new FrameNode(5));
    kyRefPointer<FrameNode> first(new FrameNode(1)), second(new FrameNode(2));
    first->addUserData("s", shared.get());
    second->addUserData("s", shared.get());
    ASSERT_TRUE(sender.sendObject(first.get()));
    ASSERT_TRUE(sender.sendObject(second.get()));
    // A copy with references of its own, so the objects stay valid whatever the receiver does
    // next.
    const std::vector<kyRefPointer<kyObject>> kept = receiver.waitFor(2);
    channel->close();
    receiver.stop(true);
    ASSERT_EQ(kept.size(), 2u);
    kyUserData* a = kept[0]->getUserData("s");
    kyUserData* b = kept[1]->getUserData("s");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Comparing addresses proves something only because both trees are still alive; a freed
    // object's address could be used again.
    EXPECT_NE(a, b);
    EXPECT_EQ(static_cast<FrameNode*>(a)->m_value, 5u);
    EXPECT_EQ(static_cast<FrameNode*>(b)->m_value, 5u);
}

TEST(kyObjectReceiver, UnopenableURLIsRetriedUntilStopped)
{
    ChannelScheme scheme;
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    RecordingReceiver receiver("scene");
    // The failed opening does not discard the URL: the thread started next goes on trying it.
    EXPECT_FALSE(receiver.openURL("objq:nowhere"));
    ASSERT_TRUE(receiver.run(false));
    // One failure comes from openURL above, so four mean that the thread has tried at least three
    // times.
    const std::vector<unsigned long long> failures = scheme->waitForFailures(4);
    receiver.stop(true);
    ASSERT_GE(failures.size(), 4u);
    EXPECT_FALSE(receiver.isRunning());
    // The first failure is reported, the retries are quiet.
    EXPECT_EQ(failures[0] & KY_ADAPTER_FLAG_QUIET, 0u);
    for (std::size_t i = 1; i < failures.size(); ++i)
        EXPECT_NE(failures[i] & KY_ADAPTER_FLAG_QUIET, 0u);
    // The URL is named in a single captured line, however many retries there were.
    EXPECT_EQ(capture.linesWith("objq:nowhere").size(), 1u);
}

TEST(kyObjectReceiver, NameAndURLTravelAndStartTheThread)
{
    Registered registered;
    ChannelScheme scheme;
    std::shared_ptr<Channel> channel = scheme->add("q");
    // The stored form is the name and then the URL, each ended by a zero byte.
    ByteStream stored(Bytes{'s', 0, 'o', 'b', 'j', 'q', ':', 'q', 0});
    RecordingReceiver receiver("x");
    // Two bytes for "x" with its end and one for the empty URL.
    EXPECT_EQ(receiver.getDataSize(nullptr), 3u);
    // Reading alone opens the URL and starts the thread; the test calls neither openURL nor run.
    // The channel must therefore exist by now.
    receiver.read(&stored);
    EXPECT_EQ(std::string(receiver.getName().getString()), "s");
    EXPECT_EQ(std::string(receiver.getURL().getString()), "objq:q");
    // Two bytes for "s" with its end and seven for "objq:q" with its end.
    EXPECT_EQ(receiver.getDataSize(nullptr), 9u);
    // Addressed to "s", so it is received only if the stored name has replaced "x".
    channel->write(frameOf("s", 3));
    EXPECT_EQ(receiver.waitFor(1), (std::vector<std::string>{"FrameNode(3)[]"}));
    channel->close();
    receiver.stop(true);

    ByteStream written;
    receiver.write(&written);
    EXPECT_EQ(written.rest(), (Bytes{'s', 0, 'o', 'b', 'j', 'q', ':', 'q', 0}));
}

// --- Frames made and read by an independent writer ----------------------------------------

namespace {

std::string frameTool() { return std::string(KY_TEST_DATA_DIR) + "/kyObjectFrame.py"; }

/// The system's interpreter when there is one (version-manager shims on the
/// path take seconds to start), else whatever "python3" is.
std::string python()
{
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

/// The shell's status for a command it could not find.
constexpr int NOT_FOUND = 127 << 8;

/// Runs the tool and returns its standard output; status receives the exit status.
std::string runTool(const std::string& arguments, int& status)
{
    // Error output is merged in, so a failing test can print the tool's complaint. It also means
    // that a stray warning would break an exact comparison of the output.
    const std::string command = python() + " '" + frameTool() + "' " + arguments + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        // Differs from NOT_FOUND, so a pipe that cannot be opened fails the test and does not skip
        // it.
        status = -1;
        return output;
    }
    char buffer[256];
    // Reads at most 255 characters at a time; a longer line arrives in parts that are joined again
    // here.
    while (std::fgets(buffer, sizeof(buffer), pipe))
        output += buffer;
    // Waits for the tool to end, so a file it writes is finished when this function returns.
    status = ::pclose(pipe);
    return output;
}

} // namespace

TEST(kyObjectReceiver, ReadsFramesOfAnIndependentWriter)
{
    Registered registered;
    kyTempDirectory directory;
    const std::string path = directory / "python.bin";
    int status = 0;
    const std::string output = runTool("write '" + path + "'", status);
    // Only a missing interpreter skips the test; any other nonzero status is a failure.
    if (status == NOT_FOUND)
        GTEST_SKIP() << "python3 is not available";
    ASSERT_EQ(status, 0) << output;

    RecordingReceiver receiver("py");
    ASSERT_TRUE(receiver.openURL(path.c_str()));
    ASSERT_TRUE(receiver.run(false));
    const std::vector<std::string> received = receiver.waitFor(2);
    receiver.stop(true);
    ASSERT_GE(received.size(), 2u);
    // The tool writes junk, a good frame, a frame with a wrong checksum, a
    // frame for another name, and a frame whose two entries share an object.
    EXPECT_EQ(received[0], "kyObject[child=kyObject[leaf=kyObject[]]]");
    // The order of the two entries depends on the dictionary, so both are accepted. Whichever
    // comes second must be "@", which shows that the shared object was built once.
    EXPECT_TRUE(received[1] == "kyObject[a=kyObject[] b=@]" || received[1] == "kyObject[b=kyObject[] a=@]")
        << received[1];
}

TEST(kyObjectReceiver, IndependentReaderUnderstandsOurFrames)
{
    kyTempDirectory directory;
    const std::string path = directory / "ours.bin";
    {
        // No factories are registered in this test, because the frames are read by the tool and
        // not by a receiver.
        kyObjectSender sender("cpp");
        ASSERT_TRUE(sender.openURL(path.c_str()));
        kyRefPointer<kyObject> root(new kyObject);
        kyObject* child = new kyObject;
        root->addUserData("child", child);
        child->addUserData("leaf", new kyObject);
        ASSERT_TRUE(sender.sendObject(root.get()));
        // Sends the same tree again to show that the sender does not shorten it to a reference:
        // the second frame is complete and its numbering starts at 0 again.
        ASSERT_TRUE(sender.sendObject(root.get()));
    }
    int status = 0;
    const std::string output = runTool("read '" + path + "'", status);
    if (status == NOT_FOUND)
        GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "cpp kyObject#0[child=kyObject#1[leaf=kyObject#2[]]]\n"
                      "cpp kyObject#0[child=kyObject#1[leaf=kyObject#2[]]]\n");
}

/// With KY_FUZZ_SEED_DIR set, leaves frames for the name "scene" (kyObject
/// graphs, the classes the receiver fuzz target registers) as its seeds.
TEST(kyObjectReceiver, FuzzSeeds)
{
    // Without the variable the test is skipped, so an ordinary run writes no files.
    const char* folder = std::getenv("KY_FUZZ_SEED_DIR");
    if (!folder)
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::filesystem::create_directories(folder);
    Registered registered;
    kyRefPointer<kyObject> root(new kyObject);
    kyRefPointer<kyObject> shared(new kyObject);
    // The attribute puts more than bare objects into the seed graph.
    shared->setAttribute("attrs", "speed", kyDynamicType(4.0));
    root->addUserData("a", shared.get());
    root->addUserData("b", shared.get());
    const Bytes graph = frameOf("scene", root.get());
    Bytes junkThenTwo{0x13, 0x37, 0x00};
    // Puts a frame for another name between two wanted ones, after three bytes that belong to no
    // frame.
    for (const Bytes& frame : {graph, frameOf("other", shared.get()), graph})
        junkThenTwo.insert(junkThenTwo.end(), frame.begin(), frame.end());
    const std::map<std::string, Bytes> seeds = {
        {"graph", graph},
        {"junk_and_frames", junkThenTwo},
        {"reused_identifier", frameWithStream("scene", Bytes{0xbb, 0xd1, 0x93, 0xa4, 0, 0, 0, 0x22, 0, 0, 0, 0, 1, 0, 0, 0,
                                                            0x63, 0, 0xbb, 0xd1, 0x93, 0xa4, 0, 0, 0, 0x10, 0, 0, 0, 0,
                                                            0, 0, 0, 0})},
    };
    // The key becomes the file name, and an existing seed of that name is overwritten.
    for (const auto& [name, bytes] : seeds) {
        std::FILE* out = std::fopen((std::string(folder) + "/" + name + ".bin").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
}
