#include "kyDistCurrentInstance.h"

#include "kyGUID.h"
#include "kyMutex.h"
#include "kyTime.h"
#include "implementation/kyDistProcessNumber.h"
#include "platform/kyPlatformDistProcess.h"

#include <atomic>

namespace {

/// One value of the process computed on first use: readers that find it
/// computed for the current fork generation take it without a lock; the
/// first caller computes it under the lock (another thread may have done so
/// meanwhile).
template <class T>
class DistProcessValue
{
public:
    template <class Compute>
    const T& get(Compute compute)
    {
        const unsigned int generation = kyPlatformDistForkGeneration() + 1u;
        if (m_generation.load(std::memory_order_acquire) == generation) [[likely]]
            return m_value;
        kyBodyGuard guard(m_lock);
        if (m_generation.load(std::memory_order_relaxed) != generation) {
            m_value = compute();
            m_generation.store(generation, std::memory_order_release);
        }
        return m_value;
    }

private:
    kyMutex m_lock{false};
    /// The fork generation plus one the value was computed for; 0 before.
    std::atomic<unsigned int> m_generation{0};
    T m_value{};
};

// Built on first use, so a call during another library's start-up finds
// them ready.
DistProcessValue<unsigned int>& processIDValue()
{
    static DistProcessValue<unsigned int> value;
    return value;
}

DistProcessValue<unsigned int>& machineIDValue()
{
    static DistProcessValue<unsigned int> value;
    return value;
}

DistProcessValue<kyDistInstanceID>& instanceIDValue()
{
    static DistProcessValue<kyDistInstanceID> value;
    return value;
}

} // namespace

unsigned int kyDistGetCurrentProcessID()
{
    return processIDValue().get([] {
        const double now = kyTime::systemSeconds();
        const unsigned long long seconds = now > 0 ? static_cast<unsigned long long>(now) : 0;
        return kyDistProcessNumber::make(seconds, kyPlatformDistProcessID());
    });
}

unsigned int kyDistGetCurrentMachineID()
{
    return machineIDValue().get([] { return kyDistProcessNumber::foldMachine(kyGUID::getMachineNumber()); });
}

const kyDistInstanceID& kyDistGetCurrentInstanceID()
{
    return instanceIDValue().get([] {
        const unsigned int machine = kyDistGetCurrentMachineID();
        return kyDistInstanceID(kyDistGetCurrentProcessID(), machine);
    });
}
