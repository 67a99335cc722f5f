/*
 * Offers the host performance sections, copies of their figures, and tracers. Entering and leaving
 * work on the calling thread, so the host must pair them on the same thread. Figures are fetched
 * once into a result holder, and the PerformanceResult getters read that holder through
 * resultField. The tracer exports resolve their handle with bridgeTracer; those that return an
 * answer do so through tracerFlag, which reduces it to 0 or 1.
 */
#include "kyBridgePerformance.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "implementation/kyBridgeText.h"
#include "kyPerformanceTracer.h"

namespace {

/// field of the result behind handle, or 0 for a handle of another kind.
template <class Field>
auto resultField(kyBridgeHandle handle, const char* exportName, Field field)
    -> decltype(field(kyPerformanceResult()))
{
    using Result = decltype(field(kyPerformanceResult()));
    // Result comes from the field lambda, so one template serves the unsigned, float and double
    // figures, and each return has the same type. A 0 may be a real figure as well as the sign of
    // a wrong handle.
    return kyBridgeCall(exportName, Result(0), [&] {
        const kyBridgePerformanceResultHolder* holder = kyBridgePerformanceResult(handle, exportName);
        return holder ? field(*holder) : Result(0);
    });
}

// Gives null when the handle yields no tracer, so callers test the result before they use it.
kyPerformanceTracer* bridgeTracer(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyPerformanceTracer>(handle, exportName, "tracer");
}

/// operation(tracer) as a 0/1 result; 0 for a handle of another kind.
template <class Operation>
int tracerFlag(kyBridgeHandle handle, const char* exportName, Operation operation)
{
    return kyBridgeCall(exportName, 0, [&] {
        kyPerformanceTracer* tracer = bridgeTracer(handle, exportName);
        // The && stops at a null tracer, so operation can take a reference without a test of its
        // own. A 0 therefore means either that the operation answered false or that there was no
        // tracer.
        return tracer && operation(*tracer) ? 1 : 0;
    });
}

} // namespace

void Performance_enterPerformanceSection(kyBridgeText name)
{
    kyBridgeCallVoid("Performance_enterPerformanceSection",
                     [&] { kyEnterPerformanceSection(kyBridgeFromHost(name)); });
}

void Performance_leavePerformanceSection()
{
    // No name is passed, since the innermost section is the one that closes. After entering A and
    // then B, the first call closes B and the second closes A, so sections must be left in reverse
    // order.
    kyBridgeCallVoid("Performance_leavePerformanceSection", [] { kyLeavePerformanceSection(); });
}

void Performance_clearPerformanceSection(kyBridgeText name, unsigned int threadID)
{
    kyBridgeCallVoid("Performance_clearPerformanceSection",
                     [&] { kyClearPerformanceSection(kyBridgeFromHost(name), threadID); });
}

kyBridgeHandle Performance_getPerformanceResult(kyBridgeText name, unsigned int threadID)
{
    return kyBridgeCall("Performance_getPerformanceResult", kyBridgeHandle(nullptr), [&] {
        // The figures are copied at this point, and later passes through the section do not reach
        // this handle. Measuring a stretch of work takes two handles, one from before it and one
        // from after.
        return kyBridgeHandleOf(
            new kyBridgePerformanceResultHolder(kyGetPerformanceResult(kyBridgeFromHost(name), threadID)));
    });
}

void Performance_dumpPerformanceInfo(unsigned int flags)
{
    // The flags are bits that add up: 1 + 8 = 9 asks for running threads in hierarchical form.
    kyBridgeCallVoid("Performance_dumpPerformanceInfo", [&] { kyDumpPerformanceInfo(flags); });
}

unsigned int PerformanceResult_getIterations(kyBridgeHandle result)
{
    // Here __func__ is the export's own name, which is what the handle check receives. This ties
    // the reported name to the function name, so renaming the export changes both.
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.iterations; });
}

unsigned int PerformanceResult_getRecursive(kyBridgeHandle result)
{
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.recursive; });
}

double PerformanceResult_getExecTotTime(kyBridgeHandle result)
{
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.execTotTime; });
}

double PerformanceResult_getExecSelfTime(kyBridgeHandle result)
{
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.execSelfTime; });
}

double PerformanceResult_getExecParentTime(kyBridgeHandle result)
{
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.execParentTime; });
}

float PerformanceResult_getExecTotPercentage(kyBridgeHandle result)
{
    // The percentages are float where the times are double; the lambda's type carries through
    // resultField, so the value is returned without a conversion.
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.execTotPercentage; });
}

float PerformanceResult_getExecSelfPercentage(kyBridgeHandle result)
{
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.execSelfPercentage; });
}

float PerformanceResult_getExecParentPercentage(kyBridgeHandle result)
{
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.execParentPercentage; });
}

unsigned int PerformanceResult_getCallers(kyBridgeHandle result)
{
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.callers; });
}

unsigned int PerformanceResult_getThreadID(kyBridgeHandle result)
{
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.threadID; });
}

double PerformanceResult_getSystemTime(kyBridgeHandle result)
{
    return resultField(result, __func__, [](const kyPerformanceResult& r) { return r.systemTime; });
}

kyBridgeHandle PerformanceTracer_create()
{
    return kyBridgeCall("PerformanceTracer_create", kyBridgeHandle(nullptr),
                        [] { return kyBridgeHandleOf(new kyPerformanceTracer); });
}

int PerformanceTracer_run(kyBridgeHandle tracer, int wait)
{
    // Any non-zero wait counts as true.
    return tracerFlag(tracer, __func__, [&](kyPerformanceTracer& t) { return t.run(wait != 0); });
}

void PerformanceTracer_stop(kyBridgeHandle tracer, int wait)
{
    // The name is captured as a copy of the pointer because __func__ inside the lambda would name
    // the lambda's call operator instead of the export. tracerFlag is not used, as this export has
    // no result to return.
    kyBridgeCallVoid(__func__, [&, name = __func__] {
        if (kyPerformanceTracer* t = bridgeTracer(tracer, name))
            t->stop(wait != 0);
    });
}

int PerformanceTracer_isRunning(kyBridgeHandle tracer, int tick)
{
    // As with wait, any non-zero tick is passed on as true.
    return tracerFlag(tracer, __func__, [&](kyPerformanceTracer& t) { return t.isRunning(tick != 0); });
}

int PerformanceTracer_isStopping(kyBridgeHandle tracer, int tick)
{
    return tracerFlag(tracer, __func__, [&](kyPerformanceTracer& t) { return t.isStopping(tick != 0); });
}

int PerformanceTracer_addSection(kyBridgeHandle tracer, kyBridgeText name, unsigned int threadID)
{
    // The name is converted inside the lambda, so this happens only after the handle has yielded a
    // tracer.
    return tracerFlag(tracer, __func__,
                      [&](kyPerformanceTracer& t) { return t.addSection(kyBridgeFromHost(name), threadID); });
}

int PerformanceTracer_removeSection(kyBridgeHandle tracer, kyBridgeText name, unsigned int threadID)
{
    // The section is given by name and thread id together, as in PerformanceTracer_addSection, so
    // pass the same pair that was added.
    return tracerFlag(tracer, __func__,
                      [&](kyPerformanceTracer& t) { return t.removeSection(kyBridgeFromHost(name), threadID); });
}

int PerformanceTracer_addAll(kyBridgeHandle tracer, unsigned int threadID)
{
    // Only the thread is chosen here. The answer follows tracerFlag, so a 0 alone does not tell a
    // refused request from a handle without a tracer.
    return tracerFlag(tracer, __func__, [&](kyPerformanceTracer& t) { return t.addAll(threadID); });
}
