// The work module of the distributor tests (loaded as kyDistributorTestWork64):
//   args      a0 + 10 a1 + 100 a2 + 1000 a3, + 10000 with a service (a7),
//             + 100000 with a service directory (a8), + 1000000 a6 (host flag)
//   argtypes  the dynamic types of the ten arguments joined by ","
//   fail      an "error" value that reports an error ("bad input")
//   okerror   an "error" value that is no error (the OK value)
//   throwbase throws a kyFatalError ("thrown")
//   throwother throws an int
//   hold      counts itself running and waits until "release" (or 20 s)
//   release   lets every "hold" go on; returns the most that ran at once
//   running   the number of "hold" calls running now
#include "kyError.h"
#include "kyModule.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

class kyDistributorTestWork : public kyModule
{
public:
    enum : unsigned long long { ARGS = 1, ARGTYPES, FAIL, OKERROR, THROWBASE, THROWOTHER, HOLD, RELEASE, RUNNING };

    unsigned long long getMethodIID(const kyString& name) override
    {
        static const char* const names[] = {"args", "argtypes", "fail", "okerror", "throwbase",
                                            "throwother", "hold", "release", "running"};
        for (unsigned long long i = 0; i < sizeof(names) / sizeof(names[0]); ++i)
            if (name == kyString(names[i]))
                return i + 1;
        return KY_NO_METHOD_IID;
    }

    kyDynamicType invokeMethod(unsigned long long id, const kyDynamicType& a0, const kyDynamicType& a1,
                               const kyDynamicType& a2, const kyDynamicType& a3, const kyDynamicType& a4,
                               const kyDynamicType& a5, const kyDynamicType& a6, const kyDynamicType& a7,
                               const kyDynamicType& a8, const kyDynamicType& a9) override
    {
        switch (id) {
        case ARGS:
            // a0..a3 as digits, the host flag in the millions, whether the
            // service and its directory came along in the tens of thousands.
            return kyDynamicType(a0.getNumber() + 10 * a1.getNumber() + 100 * a2.getNumber() +
                                 1000 * a3.getNumber() + (a7.getReference() ? 10000.0 : 0.0) +
                                 (a8.getString().length() ? 100000.0 : 0.0) + 1000000 * a6.getNumber());
        case ARGTYPES:
            return kyDynamicType(a0.getDynamicType() + kyString(",") + a1.getDynamicType() + kyString(",") +
                                 a2.getDynamicType() + kyString(",") + a3.getDynamicType() + kyString(",") +
                                 a4.getDynamicType() + kyString(",") + a5.getDynamicType() + kyString(",") +
                                 a6.getDynamicType() + kyString(",") + a7.getDynamicType() + kyString(",") +
                                 a8.getDynamicType() + kyString(",") + a9.getDynamicType());
        case FAIL:
            return kyDynamicTypeError("bad input");
        case OKERROR:
            return kyDynamicTypeOK();
        case THROWBASE:
            throw kyFatalError("thrown");
        case THROWOTHER:
            throw 42;
        case HOLD: {
            std::unique_lock<std::mutex> lock(s_mutex);
            ++s_running;
            s_most = std::max(s_most, s_running);
            s_changed.notify_all();
            s_changed.wait_for(lock, std::chrono::seconds(20), [] { return s_open; });
            --s_running;
            return kyDynamicType(a4.getNumber());
        }
        case RELEASE: {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_open = true;
            s_changed.notify_all();
            const int most = s_most;
            s_most = 0;
            return kyDynamicType(static_cast<double>(most));
        }
        case RUNNING: {
            std::lock_guard<std::mutex> lock(s_mutex);
            if (s_running == 0)
                s_open = false;
            return kyDynamicType(static_cast<double>(s_running));
        }
        default:
            return kyDynamicTypeError("Not implemented");
        }
    }
    using kyModule::invokeMethod;

private:
    static std::mutex s_mutex;
    static std::condition_variable s_changed;
    static int s_running;
    static int s_most;
    static bool s_open;
};

std::mutex kyDistributorTestWork::s_mutex;
std::condition_variable kyDistributorTestWork::s_changed;
int kyDistributorTestWork::s_running = 0;
int kyDistributorTestWork::s_most = 0;
bool kyDistributorTestWork::s_open = false;

KY_MODULE(kyDistributorTestWork);
