/*
 * Exercises the way from a URL to an adapter: registered managers, the built-in schemes, GUID
 * lookup, and the error text, type and message that a failure leaves behind. The tests call the
 * factory through open(), which collects the results in an Outcome, and wrap a returned adapter in
 * Opened to hold and release it. Managers and GUID dictionaries are registered in shared static
 * state, so a test that adds one has to take it out again. The later tests cover kyURLExist,
 * copyAdapters and opens from several threads at once.
 */
#include "kySerializeURLFactory.h"

#include "kyFileTestSupport.h"
#include "kyGUID.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterFile.h"
#include "kySerializeAdapterMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

namespace {

/// Holds a factory result the way callers do (null allowed).
struct Opened
{
    // Takes a reference of its own and drops it in the destructor. Do not copy an Opened: the copy
    // would take no reference but still drop one.
    explicit Opened(kySerializeAdapter* a) : adapter(a)
    {
        if (adapter)
            adapter->ref();
    }
    ~Opened()
    {
        if (adapter)
            adapter->unref();
    }
    kySerializeAdapter* operator->() const { return adapter; }
    kySerializeAdapter* adapter;
};

// The adapter is a plain pointer without a reference, so a test that gets one has to hold it. The
// type starts as GENERAL, so a successful open must really set it to NONE.
struct Outcome
{
    kySerializeAdapter* adapter = nullptr;
    std::string text;
    kySerializeAdapterError type = KY_SERIALIZE_ADAPTER_ERROR_GENERAL;
};

// Makes the call with the fixed password "pw", which the file test looks for on the adapter. The
// error text is copied out before the local kyString goes away.
Outcome open(const std::string& url, kySerializeAction action = KY_SERIALIZE_INPUT, unsigned long long flags = 0)
{
    Outcome o;
    kyString text;
    o.adapter = kySerializeAdapter::getURLAdapter(kyString(url.c_str()), action, flags, kyString("pw"), &text, &o.type);
    o.text = text.getString();
    return o;
}

/// A manager that records the URLs it is asked for and answers with a
/// given adapter factory (null by default).
class RecordingManager : public kySerializeURLManagerInterface
{
public:
    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction, unsigned long long, const kyString&,
                                      kyString*, kySerializeAdapterError*) override
    {
        // The URL is stored exactly as it arrives, so tests can see what the factory passes on.
        // The error arguments stay untouched, which means that texts seen after a null answer come
        // from the factory.
        urls.push_back(url.getString());
        return answer ? new kySerializeAdapterMemory(nullptr, 0) : nullptr;
    }
    std::vector<std::string> urls;
    bool answer = false;
};

/// Registers a manager for the life of a test.
struct Registration
{
    // The reference is taken before the manager is registered and dropped after it is
    // unregistered, so the registry does not hold a manager that this object has let go. The
    // scheme is kept as a pointer and must outlive the object; the tests pass literals. The
    // manager has to come from new, since unref() may destroy it.
    Registration(const char* scheme, kySerializeURLManagerInterface* m) : scheme(scheme), manager(m)
    {
        manager->ref();
        kySerializeAdapter::registerURLManager(kyString(scheme), manager);
    }
    ~Registration()
    {
        kySerializeAdapter::unregisterURLManager(kyString(scheme), manager);
        manager->unref();
    }
    const char* scheme;
    kySerializeURLManagerInterface* manager;
};

TEST(kySerializeURLFactory, EmptyURLReportsUnlessQuiet)
{
    kyMessageCapture capture;
    Outcome o = open("");
    EXPECT_EQ(o.adapter, nullptr);
    EXPECT_EQ(o.type, KY_SERIALIZE_ADAPTER_ERROR_SYNTAX);
    EXPECT_EQ(o.text, "Empty URL name in getAdapter");
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Empty URL name in getAdapter");
    EXPECT_EQ(capture.lines()[0].level, 0x4000);

    capture.clear();
    // The quiet flag silences the message and nothing else: the caller still gets the text.
    o = open("", KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET);
    EXPECT_EQ(o.text, "Empty URL name in getAdapter");
    EXPECT_EQ(capture.size(), 0u);
}

TEST(kySerializeURLFactory, FileSchemeOpensAndCarriesTheURLParts)
{
    kyTempDirectory dir;
    kyWriteWholeFile(dir / "a.kyd", kyPatternBytes(42));
    // The URL is split into base "file:", default path with its final slash, name "a.kyd" and
    // attributes "x=1" without the question mark. getURL() has to join them into the same string
    // again.
    const std::string url = "file:" + dir.path() + "/a.kyd?x=1";
    Outcome o = open(url, KY_SERIALIZE_INPUT, 0x100);
    // Held before the first assertion, so the adapter is released even if the test stops there.
    Opened adapter(o.adapter);
    ASSERT_NE(adapter.adapter, nullptr) << o.text;
    EXPECT_EQ(o.type, KY_SERIALIZE_ADAPTER_ERROR_NONE);
    EXPECT_TRUE(adapter->isExactType(kySerializeAdapterFile::getClassType()));
    EXPECT_EQ(adapter->length(), 42u);
    EXPECT_STREQ(adapter->getURLBase().getString(), "file:");
    EXPECT_EQ(std::string(adapter->getDefaultPath().getString()), dir.path() + "/");
    EXPECT_STREQ(adapter->getName().getString(), "a.kyd");
    EXPECT_STREQ(adapter->getAttributes().getString(), "x=1");
    EXPECT_STREQ(adapter->getPassword().getString(), "pw");
    EXPECT_EQ(adapter->getAdapterFlags(), 0x100u);
    EXPECT_EQ(std::string(adapter->getURL().getString()), url);

    // Without a scheme a URL is a file too.
    Outcome plain = open(dir / "a.kyd");
    Opened second(plain.adapter);
    ASSERT_NE(second.adapter, nullptr);
    EXPECT_EQ(second->length(), 42u);
}

TEST(kySerializeURLFactory, AppendOptionAndOutput)
{
    kyTempDirectory dir;
    const std::string path = dir / "log.txt";
    kyWriteWholeFile(path, {'a', 'b'});
    {
        // The inner block ends the adapter's life before the file is read back, so that everything
        // written has reached it.
        Opened out(open("file:" + path + "?append=yes", KY_SERIALIZE_OUTPUT).adapter);
        ASSERT_NE(out.adapter, nullptr);
        out->write('c');
    }
    EXPECT_EQ(kyReadWholeFile(path), (std::vector<unsigned char>{'a', 'b', 'c'}));
    {
        // Without the append option an output adapter starts the file anew, and the three earlier
        // bytes are gone.
        Opened out(open("file:" + path, KY_SERIALIZE_OUTPUT).adapter);
        ASSERT_NE(out.adapter, nullptr);
        out->write('d');
    }
    EXPECT_EQ(kyReadWholeFile(path), (std::vector<unsigned char>{'d'}));
}

TEST(kySerializeURLFactory, MissingFileIsReportedWithTheAdaptersError)
{
    kyMessageCapture capture;
    Outcome o = open("file:missing-file-of-the-factory-test.kyd");
    EXPECT_EQ(o.adapter, nullptr);
    EXPECT_EQ(o.type, KY_SERIALIZE_ADAPTER_ERROR_NOT_CREATED);
    // rfind with position 0 is a prefix test: what follows the opening quote is left unchecked.
    EXPECT_EQ(o.text.rfind("URL Adapter (file:missing-file-of-the-factory-test.kyd) Error:Could not open '", 0), 0u)
        << o.text;
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, o.text);
}

TEST(kySerializeURLFactory, ManagersComeFirstInRegistrationOrder)
{
    kyMessageCapture capture;
    RecordingManager* first = new RecordingManager;
    RecordingManager* second = new RecordingManager;
    {
        // Registration brings the scheme into one form, lower case with a colon, so both spellings
        // land under "testscheme:". The queries below take their argument literally, so
        // "TESTSCHEME" is not found.
        Registration r1("TESTSCHEME", first);
        Registration r2("testscheme:", second);
        EXPECT_FALSE(kySerializeAdapter::hasRegisteredURLManager(kyString("TESTSCHEME")));
        EXPECT_TRUE(kySerializeAdapter::hasRegisteredURLManager(kyString("testscheme:")));
        EXPECT_EQ(kySerializeAdapter::getURLManager(kyString("testscheme:")), first);
        // A manager passed as second argument means continue after this one, which is how the list
        // is walked. After the last one comes null.
        EXPECT_EQ(kySerializeAdapter::getURLManager(kyString("testscheme:"), first), second);
        EXPECT_EQ(kySerializeAdapter::getURLManager(kyString("testscheme:"), second), nullptr);

        // Both answer null: the factory's own failure, no built-in fallback.
        Outcome o = open("TestScheme:x/y");
        EXPECT_EQ(o.adapter, nullptr);
        // The scheme is matched without regard to case, but the manager receives the URL as it was
        // typed.
        EXPECT_EQ(first->urls, std::vector<std::string>{"TestScheme:x/y"});
        EXPECT_EQ(second->urls, std::vector<std::string>{"TestScheme:x/y"});
        EXPECT_EQ(o.text, "Could not create URL Adapter 'TestScheme:x/y'");
        EXPECT_EQ(o.type, KY_SERIALIZE_ADAPTER_ERROR_NOT_CREATED);

        // The first one that answers ends the search.
        first->answer = true;
        Opened adapter(open("testscheme:z").adapter);
        EXPECT_NE(adapter.adapter, nullptr);
        // The first manager has now seen two URLs. The second still has one, as it was not asked
        // again.
        EXPECT_EQ(first->urls.size(), 2u);
        EXPECT_EQ(second->urls.size(), 1u);
    }
    // Both registrations are undone here. The managers may be gone as well, so their pointers must
    // not be used any more.
    EXPECT_FALSE(kySerializeAdapter::hasRegisteredURLManager(kyString("testscheme:")));
}

TEST(kySerializeURLFactory, ManagerOverridesABuiltInScheme)
{
    kyMessageCapture capture;
    kyTempDirectory dir;
    // The file exists and the built-in scheme could open it, so a null result shows that the
    // manager alone decided.
    kyWriteWholeFile(dir / "a.kyd", {1});
    RecordingManager* manager = new RecordingManager;
    Registration r("file", manager);
    Outcome o = open("file:" + dir.path() + "/a.kyd");
    EXPECT_EQ(o.adapter, nullptr);
    EXPECT_EQ(manager->urls.size(), 1u);
    EXPECT_EQ(o.type, KY_SERIALIZE_ADAPTER_ERROR_NOT_CREATED);
}

TEST(kySerializeURLFactory, DummyAndNullSchemes)
{
    kyMessageCapture capture;
    {
        Outcome o = open("dummy:16");
        Opened dummy(o.adapter);
        ASSERT_NE(dummy.adapter, nullptr) << o.text;
        EXPECT_EQ(dummy->length(), 16u);
        unsigned char bytes[32];
        // Asking for more than is left gives a short count, 16 of 32, and not an error.
        EXPECT_EQ(dummy->read(bytes, 32), 16u);
        EXPECT_FALSE(dummy->hasData(1));
    }
    // The dummy scheme can only be read from, and asking for output has an error type of its own.
    Outcome out = open("dummy:16", KY_SERIALIZE_OUTPUT);
    EXPECT_EQ(out.adapter, nullptr);
    EXPECT_EQ(out.type, KY_SERIALIZE_ADAPTER_ERROR_ACTION_NOT_SUPPORTED);

    capture.clear();
    Outcome bad = open("dummy:x");
    EXPECT_EQ(bad.adapter, nullptr);
    EXPECT_EQ(bad.type, KY_SERIALIZE_ADAPTER_ERROR_NOT_CREATED);
    EXPECT_EQ(bad.text, "Could not create URL Adapter 'dummy:x'");
    // Two messages for one failure: first the scheme names the wrong argument, then the factory
    // reports that there is no adapter. The caller's text is the factory's.
    ASSERT_EQ(capture.size(), 2u);
    EXPECT_EQ(capture.lines()[0].text, "Wrong syntax in (dummy:{size}) adapter arguments (dummy:x)");

    // Whatever follows the scheme becomes the name and has no other effect on the empty adapter.
    Opened nothing(open("null:anything").adapter);
    ASSERT_NE(nothing.adapter, nullptr);
    EXPECT_EQ(nothing->length(), 0u);
    EXPECT_FALSE(nothing->hasData(1));
    EXPECT_STREQ(nothing->getName().getString(), "anything");
}

TEST(kySerializeURLFactory, MemoryScheme)
{
    kyMessageCapture capture;
    unsigned char block[5] = {10, 20, 30, 40, 50};
    // The address is written in decimal, followed by a comma and the length. The adapter reads the
    // caller's block, so the block has to outlive it.
    const std::string url =
        "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(block)) + "," + std::to_string(sizeof(block));
    {
        Opened memory(open(url).adapter);
        ASSERT_NE(memory.adapter, nullptr);
        EXPECT_EQ(memory->length(), 5u);
        EXPECT_EQ(memory->read(), 10);
    }
    // A missing length is found while parsing, before the address is used. The text quotes only
    // the arguments, not the whole URL.
    Outcome bad = open("mem:1000");
    EXPECT_EQ(bad.adapter, nullptr);
    EXPECT_EQ(bad.type, KY_SERIALIZE_ADAPTER_ERROR_SYNTAX);
    EXPECT_EQ(bad.text, "Wrong syntax in (mem:address,len) adapter arguments (1000)");
}

TEST(kySerializeURLFactory, AdaptSchemeHandsOutTheExistingAdapter)
{
    kyMessageCapture capture;
    kySerializeAdapterMemory* existing = new kySerializeAdapterMemory(nullptr, 0);
    // The test's own reference keeps the adapter alive throughout. The factory returns the same
    // pointer without adding a reference, so the result needs no Opened.
    existing->ref();
    existing->setName(kyString("before"));
    const std::string address = std::to_string(reinterpret_cast<std::uintptr_t>(existing));
    Outcome o = open("adapt:" + address, KY_SERIALIZE_INPUT, 0x40);
    EXPECT_EQ(o.adapter, existing);
    // Opening through the scheme changes the existing adapter: its name "before" gives way to the
    // address text, and the URL base and flags are set too.
    EXPECT_EQ(std::string(existing->getName().getString()), address);
    EXPECT_STREQ(existing->getURLBase().getString(), "adapt:");
    EXPECT_EQ(existing->getAdapterFlags(), 0x40u);

    // An adapter with an error is reported but never destroyed here.
    existing->setError(kyString("broken"));
    Outcome failed = open("adapt:" + address);
    EXPECT_EQ(failed.adapter, nullptr);
    EXPECT_EQ(failed.text, "URL Adapter (adapt:" + address + ") Error:broken");
    // The failed open must leave the count as it was, because the adapter belongs to the caller.
    EXPECT_EQ(existing->getRef(), 1u);
    existing->unref();

    Outcome bad = open("adapt:abc");
    EXPECT_EQ(bad.type, KY_SERIALIZE_ADAPTER_ERROR_SYNTAX);
    EXPECT_EQ(bad.text, "Wrong syntax in (adapt:address) adapter arguments (abc)");
    // Zero is a valid number but no adapter, so this ends in the general failure and not in a
    // syntax error.
    Outcome zero = open("adapt:0");
    EXPECT_EQ(zero.text, "Could not create URL Adapter 'adapt:0'");
}

TEST(kySerializeURLFactory, RawAddressSchemesCanBeRefused)
{
    kyMessageCapture capture;
    unsigned char block[4] = {1, 2, 3, 4};
    const std::string mem = "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(block)) + ",4";
    kySerializeAdapterMemory* existing = new kySerializeAdapterMemory(nullptr, 0);
    existing->ref();
    const std::string adapt = "adapt:" + std::to_string(reinterpret_cast<std::uintptr_t>(existing));

    // The upper-case URL shows that the refusal does not depend on how the scheme is spelled. Its
    // address must not be touched, and the refusal comes before any access.
    for (const std::string& url : {mem, adapt, std::string("MEM:1,1")}) {
        Outcome o = open(url, KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_NO_RAW_ADDRESS);
        EXPECT_EQ(o.adapter, nullptr) << url;
        EXPECT_EQ(o.type, KY_SERIALIZE_ADAPTER_ERROR_NOT_AUTHORIZED) << url;
        EXPECT_EQ(o.text, "Raw address URL refused '" + url + "'");
    }
    // The base is still empty, so the refusal came before the adapter at that address was changed.
    EXPECT_STREQ(existing->getURLBase().getString(), "");

    // A GUID that names raw memory is refused as well.
    kyGuidStringDict* dictionary = new kyGuidStringDict;
    const kyGUID guid(kyString("{12345678-1234-1234-1234-1234567890ab}"));
    dictionary->enter(guid, kyString(mem.c_str()));
    kyGuidStringDict::addDictionary(dictionary);
    // The GUID itself names no scheme. The flag has to be applied to the URL found in the
    // dictionary for this to be refused.
    Outcome viaGuid = open("{12345678-1234-1234-1234-1234567890ab}", KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_NO_RAW_ADDRESS);
    EXPECT_EQ(viaGuid.adapter, nullptr);
    EXPECT_EQ(viaGuid.type, KY_SERIALIZE_ADAPTER_ERROR_NOT_AUTHORIZED);
    // The dictionary list is static and would carry this entry into later tests.
    kyGuidStringDict::removeDictionary(dictionary);
    existing->unref();
}

TEST(kySerializeURLFactory, GuidURLsAndNames)
{
    kyMessageCapture capture;
    kyTempDirectory dir;
    kyWriteWholeFile(dir / "g.kyd", kyPatternBytes(7));
    kyGuidStringDict* dictionary = new kyGuidStringDict;
    // This reference keeps the dictionary valid after removeDictionary, until the unref at the
    // end.
    dictionary->ref();
    // One GUID stands for a complete URL, the other just for the last part of one.
    const kyGUID whole(kyString("{aaaaaaaa-0000-0000-0000-000000000001}"));
    const kyGUID item(kyString("{aaaaaaaa-0000-0000-0000-000000000002}"));
    dictionary->enter(whole, kyString(("file:" + dir.path() + "/g.kyd").c_str()));
    dictionary->enter(item, kyString("g.kyd"));
    kyGuidStringDict::addDictionary(dictionary);

    {
        Opened byGuid(open("{aaaaaaaa-0000-0000-0000-000000000001}").adapter);
        ASSERT_NE(byGuid.adapter, nullptr);
        EXPECT_EQ(byGuid->length(), 7u);
    }
    {
        Opened byName(open("file:" + dir.path() + "/{aaaaaaaa-0000-0000-0000-000000000002}").adapter);
        ASSERT_NE(byName.adapter, nullptr);
        // The adapter gets the name from the dictionary and not the GUID that was asked for.
        EXPECT_STREQ(byName->getName().getString(), "g.kyd");
    }
    Outcome unknown = open("{aaaaaaaa-0000-0000-0000-000000000003}");
    EXPECT_EQ(unknown.type, KY_SERIALIZE_ADAPTER_ERROR_UNKNOWN_GUID);
    EXPECT_EQ(unknown.text, "Unknown GUID URL in getAdapter");
    Outcome unknownName = open("file:x/{aaaaaaaa-0000-0000-0000-000000000003}");
    // An unknown GUID in the name part gives the general type, unlike one that is the whole URL.
    // Only the text tells the two cases apart.
    EXPECT_EQ(unknownName.type, KY_SERIALIZE_ADAPTER_ERROR_NOT_CREATED);
    EXPECT_EQ(unknownName.text, "Unknown GUID URLName in getAdapter");

    kyGuidStringDict::removeDictionary(dictionary);
    dictionary->unref();
}

TEST(kySerializeURLFactory, WrongZipSyntax)
{
    // Level 0x4800 carries the internal bit: it shows only to a threshold with it.
    kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    Outcome o = open("zip:a.zip,item");
    EXPECT_EQ(o.type, KY_SERIALIZE_ADAPTER_ERROR_SYNTAX);
    // The error quotes the complete URL, scheme included.
    EXPECT_EQ(o.text, "Wrong syntax in URL or options 'zip:a.zip,item'");
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, 0x4800);
}

TEST(kySerializeURLFactory, URLExistAddsTheExistOption)
{
    RecordingManager* manager = new RecordingManager;
    Registration r("probe", manager);
    // The manager answers null, so each of these is false. What counts is the URL it records: the
    // option is joined with & when there are options already and with ? when there are none. A URL
    // that has an exist option is passed on unchanged.
    EXPECT_FALSE(kyURLExist(kyString("probe:dir/a.kyd?x=1")));
    EXPECT_FALSE(kyURLExist(kyString("probe:dir/a.kyd?exist=true")));
    EXPECT_FALSE(kyURLExist(kyString("probe:b")));
    // From here an adapter comes back, and that alone makes the result true.
    manager->answer = true;
    EXPECT_TRUE(kyURLExist(kyString("probe:c")));
    EXPECT_EQ(manager->urls, (std::vector<std::string>{"probe:dir/a.kyd?x=1&exist=yes", "probe:dir/a.kyd?exist=true",
                                                      "probe:b?exist=yes", "probe:c?exist=yes"}));

    kyTempDirectory dir;
    kyWriteWholeFile(dir / "here.kyd", {1});
    // The same question to the built-in file scheme, once with a file and once without.
    EXPECT_TRUE(kyURLExist(kyString(("file:" + dir.path() + "/here.kyd").c_str())));
    EXPECT_FALSE(kyURLExist(kyString(("file:" + dir.path() + "/gone.kyd").c_str())));
}

TEST(kySerializeURLFactory, CopyAdaptersBetweenFiles)
{
    kyTempDirectory dir;
    const std::string source = dir / "source.bin";
    const std::string destination = dir / "destination.bin";
    kyWriteWholeFile(source, kyPatternBytes(3500000));
    kyString error;
    // The destination comes first, then the source. Comparing the whole files would show a lost
    // end or pieces out of order.
    EXPECT_TRUE(copyAdapters(kyString(("file:" + destination).c_str()), kyString(("file:" + source).c_str()), &error))
        << error.getString();
    EXPECT_TRUE(kyCmpEqual(source, destination));
}

TEST(kySerializeURLFactory, CopyAdaptersFailures)
{
    kyMessageCapture capture;
    kyString error;
    // The destination can be opened, so the error has to be the one from the source.
    EXPECT_FALSE(copyAdapters(kyString("null:x"), kyString("file:no-such-source.kyd"), &error, 0, 0));
    EXPECT_EQ(std::string(error.getString()).rfind("URL Adapter (file:no-such-source.kyd) Error:", 0), 0u);

    error = kyString();
    // With both missing, the destination is the one reported. The source is reported only once a
    // destination is given.
    EXPECT_FALSE(copyAdapters(nullptr, nullptr, &error));
    EXPECT_STREQ(error.getString(), "No valid destination adapter");
    kySerializeAdapterMemory source(nullptr, 0);
    kySerializeAdapterMemory destination(nullptr, 0);
    EXPECT_FALSE(copyAdapters(&destination, nullptr, &error));
    EXPECT_STREQ(error.getString(), "No valid source adapter");

    // A full disk is no success, also when the bytes fit into the buffer.
    error = kyString();
    // On Linux every write to /dev/full fails for lack of space. A thousand bytes may wait in a
    // buffer, so the failure can show as late as the flush, and the copy has to catch it there
    // too.
    EXPECT_FALSE(copyAdapters(kyString("file:/dev/full"), kyString("dummy:1000"), &error));
    EXPECT_EQ(std::string(error.getString()).rfind("Could not write to file '/dev/full'", 0), 0u)
        << error.getString();
}

TEST(kySerializeURLFactory, ConcurrentOpens)
{
    kyTempDirectory dir;
    kyWriteWholeFile(dir / "shared.kyd", kyPatternBytes(300));
    const std::string file = "file:" + dir.path() + "/shared.kyd";
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The lambda captures by reference, so the file name and the counter must live until the
        // joins below. Each thread makes 100 rounds with two opens, 800 in all.
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                Opened a(kySerializeAdapter::getURLAdapter(kyString("dummy:64"), KY_SERIALIZE_INPUT));
                Opened b(kySerializeAdapter::getURLAdapter(kyString(file.c_str()), KY_SERIALIZE_INPUT));
                // Failures are counted in an atomic and checked once after the joins. The lengths
                // 64 and 300 differ, so an adapter handed to the wrong open would be noticed.
                if (!a.adapter || a->length() != 64 || !b.adapter || b->length() != 300)
                    ++failures;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
