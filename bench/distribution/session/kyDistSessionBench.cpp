// Two session operations applications call from their own threads:
// - an object looked up by name among 1,000 objects (findObject: the
//   session's recursive lock, a dictionary lookup and a reference). Peer: a
//   std::unordered_map of std::shared_ptr behind a std::recursive_mutex.
// - a new object evaluated by three evaluators of priorities 7, 5 and 3
//   (the list kept by priority under its lock, each asked onNewObject and
//   told onResult, the object stamped). Peer: a vector of three objects with
//   virtual accept and result calls behind a std::mutex.
#include "kyBenchPair.h"
#include "kyDistClientID.h"
#include "kyDistEvaluatorInterface.h"
#include "kyDistObject.h"
#include "kyDistSession.h"
#include "kyRefPointer.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Both lookup benchmarks fill their tables with this many entries. The step of 7 used to walk the
// names relies on the two numbers sharing no factor.
constexpr int kSessionBenchObjects = 1000;

std::string sessionBenchName(int i)
{
    return "object-" + std::to_string(i);
}

void BM_kyDistSession_FindObject(benchmark::State& state)
{
    kyRefPointer<kyDistSession> session(new kyDistSession(kyString("bench")));
    const kyDistClientID client(kyString("bench"));
    std::vector<kyString> names;
    for (int i = 0; i < kSessionBenchObjects; ++i) {
        names.emplace_back(sessionBenchName(i).c_str());
        kyRefPointer<kyDistObject> object(new kyDistObject(names.back()));
        // Filling the session is setup and stays outside the timer. Nothing is checked here: an
        // object that did not get in shows up after the loop, as a found count below the iteration
        // count.
        session->evaluate(object.get(), KY_DIST_EVALUATE_NEW_OBJECT, nullptr);
        session->addObject(object.get(), client);
    }
    unsigned long long found = 0;
    std::size_t next = 0;
    kyBenchPairTimer timer(state, "Session: object found by name (1,000 objects)", kyBenchSide::Ours);
    for (auto _ : state) {
        // The returned reference is a temporary that dies at the end of this statement, so each
        // pass pays for taking and dropping it as well as for the lookup.
        found += session->findObject(names[next]).valid() ? 1 : 0;
        // Steps through the names out of order: 0, 7, 14 up to 994, then 1001 % 1000 = 1. As 7 and
        // 1000 share no factor, all 1,000 names come up before one repeats.
        next = (next + 7) % names.size();
    }
    timer.stop();
    if (found != static_cast<unsigned long long>(state.iterations()))
        state.SkipWithError("object missing");
    session->close();
}
BENCHMARK(BM_kyDistSession_FindObject);

struct PeerSessionObject
{
    std::string name;
};

void BM_kyDistSession_FindObjectPeer(benchmark::State& state)
{
    std::recursive_mutex lock;
    std::unordered_map<std::string, std::shared_ptr<PeerSessionObject>> objects;
    std::vector<std::string> names;
    for (int i = 0; i < kSessionBenchObjects; ++i) {
        names.push_back(sessionBenchName(i));
        objects[names.back()] = std::make_shared<PeerSessionObject>(PeerSessionObject{names.back()});
    }
    unsigned long long found = 0;
    std::size_t next = 0;
    kyBenchPairTimer timer(state, "Session: object found by name (1,000 objects)", kyBenchSide::Peer);
    for (auto _ : state) {
        // Declared outside the locked block: the pointer is copied under the lock, but the
        // reference is dropped at the end of the pass, after the lock is released.
        std::shared_ptr<PeerSessionObject> object;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            const auto entry = objects.find(names[next]);
            if (entry != objects.end())
                object = entry->second;
        }
        found += object ? 1 : 0;
        next = (next + 7) % names.size();
    }
    timer.stop();
    if (found != static_cast<unsigned long long>(state.iterations()))
        state.SkipWithError("object missing");
}
BENCHMARK(BM_kyDistSession_FindObjectPeer);

// Accepts every object. The told count grows only on an accepted result, so it equals the number
// of evaluations only if each one reached this evaluator and ended in acceptance. The counters are
// plain integers, so calls must not overlap.
class BenchEvaluator : public kyDistEvaluatorInterface
{
public:
    BenchEvaluator() : kyDistEvaluatorInterface(&kyDistObject::s_type) {}
    bool onNewObject(kyDistObject*, kyDistSession*) override
    {
        ++asked;
        return true;
    }
    void onResult(bool accepted) override { told += accepted ? 1 : 0; }
    unsigned long long asked = 0;
    unsigned long long told = 0;
};

void BM_kyDistSession_Evaluate(benchmark::State& state)
{
    kyRefPointer<kyDistSession> session(new kyDistSession(kyString("bench")));
    std::vector<kyRefPointer<BenchEvaluator>> evaluators;
    // Registered out of priority order, so the session has to place each one: 7 goes ahead of 3,
    // and 5 between them.
    for (int priority : {3, 7, 5}) {
        evaluators.emplace_back(new BenchEvaluator());
        session->registerObjectEvaluator(evaluators.back().get(), priority);
    }
    // One object serves every pass. It is never added to the session, so the loop measures
    // evaluation alone.
    kyRefPointer<kyDistObject> object(new kyDistObject(kyString("candidate")));
    kyBenchPairTimer timer(state, "Session: new object judged by 3 evaluators", kyBenchSide::Ours);
    for (auto _ : state)
        benchmark::DoNotOptimize(session->evaluate(object.get(), KY_DIST_EVALUATE_NEW_OBJECT, nullptr));
    timer.stop();
    for (const kyRefPointer<BenchEvaluator>& evaluator : evaluators)
        if (evaluator->told != static_cast<unsigned long long>(state.iterations()))
            state.SkipWithError("evaluator skipped");
}
BENCHMARK(BM_kyDistSession_Evaluate);

struct PeerEvaluator
{
    virtual ~PeerEvaluator() = default;
    virtual bool accept(const PeerSessionObject&)
    {
        ++asked;
        return true;
    }
    virtual void result(bool accepted) { told += accepted ? 1 : 0; }
    unsigned long long asked = 0;
    unsigned long long told = 0;
};

void BM_kyDistSession_EvaluatePeer(benchmark::State& state)
{
    std::mutex lock;
    std::vector<std::unique_ptr<PeerEvaluator>> evaluators;
    for (int i = 0; i < 3; ++i)
        evaluators.push_back(std::make_unique<PeerEvaluator>());
    PeerSessionObject object{"candidate"};
    unsigned int mark = 0;
    kyBenchPairTimer timer(state, "Session: new object judged by 3 evaluators", kyBenchSide::Peer);
    for (auto _ : state) {
        // Built anew in each pass, so its heap growth is part of the measured time. It records who
        // was asked, because only those are told the result.
        std::vector<PeerEvaluator*> asked;
        bool accepted = true;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const std::unique_ptr<PeerEvaluator>& evaluator : evaluators) {
                asked.push_back(evaluator.get());
                // The assignment is intended. An evaluator is listed before it answers, so one
                // that refuses is still told: if the second of three refused, two would hear false
                // and the third nothing. Here all accept, so the loop runs to its end.
                if (!(accepted = evaluator->accept(object)))
                    break;
            }
            for (PeerEvaluator* evaluator : asked)
                evaluator->result(accepted);
        }
        // The hash stands in for the stamp our session puts on an accepted object. It is computed
        // again in each pass, and DoNotOptimize keeps the result from being discarded.
        if (accepted)
            mark = static_cast<unsigned int>(std::hash<std::string>()("bench"));
        benchmark::DoNotOptimize(mark);
    }
    timer.stop();
}
BENCHMARK(BM_kyDistSession_EvaluatePeer);

} // namespace
