// Two paths of a distributed object that a session takes for every update
// and ownership request.
//
// Number read by name: getAttributeNumber with its out value on an object
// of 16 attributes, under the object's lock. Peer: a std::unordered_map of
// std::variant behind a std::recursive_mutex.
//
// Ownership: clients A, B and C request an attribute (A owns, B and C
// wait), then three releases hand it to B, to C and back to nobody, under
// the object's lock and with its owned-attribute count. Peer: a
// std::optional owner and a std::deque of waiting client ids behind a
// std::recursive_mutex.
#include "kyBenchPair.h"
#include "kyDistClientID.h"
#include "kyDistObject.h"
#include "kyDistObjectAttribute.h"
#include "kyRefPointer.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

namespace {

// Times two operations, each on the library's object and on a hand-written peer, with objects,
// names and client ids built before the timer starts. The read benchmarks look up one of sixteen
// numbers and add it to a sum that is checked afterwards. The ownership benchmarks run a full
// cycle from no owner through three owners and back, so each round starts from the state the last
// one left. Both sides of a pair pass the same label to the timer and differ only in the side they
// name.
constexpr int kObjectBenchAttributes = 16;

std::string objectBenchName(int i)
{
    return "attribute." + std::to_string(i);
}

void BM_kyDistObject_NumberByName(benchmark::State& state)
{
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("vehicle")));
    for (int i = 0; i < kObjectBenchAttributes; ++i)
        object->setAttributeValue(kyString(objectBenchName(i).c_str()), kyDynamicType(double(i)));
    const kyString name(objectBenchName(11).c_str());
    double sum = 0;
    kyBenchPairTimer timer(state, "Object: number read by name (16 attributes)", kyBenchSide::Ours);
    for (auto _ : state) {
        // Starting from 0 in each round makes a failed read visible: it would add nothing, and the
        // sum would fall short of 11 a round. Attribute i holds the value i, so "attribute.11"
        // must give 11.
        double number = 0;
        object->getAttributeNumber(name, number);
        sum += number;
    }
    timer.stop();
    if (sum != 11.0 * static_cast<double>(state.iterations()))
        state.SkipWithError("wrong number");
}
BENCHMARK(BM_kyDistObject_NumberByName);

struct PeerObject
{
    std::unordered_map<std::string, std::variant<double, std::string>> attributes;
    mutable std::recursive_mutex lock;

    // Returns false for an unknown name and also for an attribute that holds text, leaving the out
    // value untouched in both cases. The guard lives until the return, so the value is copied out
    // while the lock is still held.
    bool getNumber(const std::string& name, double& number) const
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        auto found = attributes.find(name);
        if (found == attributes.end())
            return false;
        const double* value = std::get_if<double>(&found->second);
        if (!value)
            return false;
        number = *value;
        return true;
    }
};

void BM_lockedMap_NumberByName(benchmark::State& state)
{
    PeerObject object;
    for (int i = 0; i < kObjectBenchAttributes; ++i)
        object.attributes.emplace(objectBenchName(i), double(i));
    const std::string name = objectBenchName(11);
    double sum = 0;
    kyBenchPairTimer timer(state, "Object: number read by name (16 attributes)", kyBenchSide::Peer);
    for (auto _ : state) {
        double number = 0;
        object.getNumber(name, number);
        sum += number;
    }
    timer.stop();
    if (sum != 11.0 * static_cast<double>(state.iterations()))
        state.SkipWithError("wrong number");
}
BENCHMARK(BM_lockedMap_NumberByName);

void BM_kyDistObjectAttribute_RequestRelease(benchmark::State& state)
{
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("vehicle")));
    object->setAttributeValue(kyString("speed"), kyDynamicType(1.0));
    kyDistObjectAttribute* attribute = object->findAttribute(kyString("speed"));
    const kyDistClientID clients[3] = {kyDistClientID(kyString("client A"), 101, 7),
                                       kyDistClientID(kyString("client B"), 102, 7),
                                       kyDistClientID(kyString("client C"), 103, 8)};
    unsigned long long owned = 0;
    kyBenchPairTimer timer(state, "Ownership: 3 requests, 3 releases", kyBenchSide::Ours);
    for (auto _ : state) {
        for (const kyDistClientID& client : clients)
            attribute->requestOwnership(client);
        // The count is of owned attributes, not of clients: after three requests for one attribute
        // it is 1, so the total must equal the number of rounds.
        owned += object->getOwnedAttributeCount();
        for (int i = 0; i < 3; ++i)
            attribute->releaseOwnership();
    }
    timer.stop();
    if (owned != static_cast<unsigned long long>(state.iterations()) || object->getOwnedAttributeCount() != 0)
        state.SkipWithError("wrong owners");
}
BENCHMARK(BM_kyDistObjectAttribute_RequestRelease);

struct PeerClientKey
{
    std::string name;
    unsigned int processID;
    unsigned int machineID;
    // The two numbers are compared first, so the names are looked at only when both ids match. The
    // three clients here differ in processID, which settles every comparison between different
    // clients without touching a string.
    bool operator==(const PeerClientKey& other) const
    {
        return processID == other.processID && machineID == other.machineID && name == other.name;
    }
};

// One attribute's owner and its queue, in order of request. The counter and the mutex belong to
// the caller, and both pointers must be set before the first request. The counter changes only
// between no owner and some owner; a handover leaves it alone.
struct PeerOwnedAttribute
{
    std::optional<PeerClientKey> owner;
    std::deque<PeerClientKey> waiting;
    unsigned int* ownedCount = nullptr;
    std::recursive_mutex* lock = nullptr;

    void request(const PeerClientKey& client)
    {
        if (!owner) {
            std::lock_guard<std::recursive_mutex> guard(*lock);
            owner = client;
            ++*ownedCount;
            return;
        }
        // A client that already owns the attribute or already waits is ignored, so it stands in
        // the queue at most once.
        if (*owner == client || std::find(waiting.begin(), waiting.end(), client) != waiting.end())
            return;
        std::lock_guard<std::recursive_mutex> guard(*lock);
        waiting.push_back(client);
    }

    void release()
    {
        if (!owner)
            return;
        std::lock_guard<std::recursive_mutex> guard(*lock);
        if (!waiting.empty()) {
            // The front entry must be moved out before pop_front destroys it. With A owning and B,
            // C waiting, the first release gives owner B with C waiting, the second owner C with
            // an empty queue, and the third reaches the reset below and takes the count from 1 to
            // 0.
            owner = std::move(waiting.front());
            waiting.pop_front();
            return;
        }
        owner.reset();
        --*ownedCount;
    }
};

void BM_optionalDeque_RequestRelease(benchmark::State& state)
{
    std::recursive_mutex lock;
    unsigned int ownedCount = 0;
    PeerOwnedAttribute attribute;
    attribute.ownedCount = &ownedCount;
    attribute.lock = &lock;
    const PeerClientKey clients[3] = {{"client A", 101, 7}, {"client B", 102, 7}, {"client C", 103, 8}};
    unsigned long long owned = 0;
    kyBenchPairTimer timer(state, "Ownership: 3 requests, 3 releases", kyBenchSide::Peer);
    for (auto _ : state) {
        for (const PeerClientKey& client : clients)
            attribute.request(client);
        owned += ownedCount;
        for (int i = 0; i < 3; ++i)
            attribute.release();
    }
    timer.stop();
    // The second condition catches a cycle that ends with the attribute still owned, which the
    // running total alone could miss in the last round.
    if (owned != static_cast<unsigned long long>(state.iterations()) || ownedCount != 0)
        state.SkipWithError("wrong owners");
}
BENCHMARK(BM_optionalDeque_RequestRelease);

} // namespace
