/*
 * Switches threads between render contexts and back, and holds the process-wide factory that makes
 * platform contexts. A push saves the thread's current context on this object's stack for that
 * thread; a pop takes it back and follows its platform context link to the object to make current,
 * which can be a different one. A pop therefore belongs on the same object and thread as its push.
 * The stack used last is cached per thread.
 */
#include "kyActiveRenderContext.h"

#include "kyContext.h"

#include <atomic>

KY_DEFINE_TYPE(kyActiveRenderContext, kyReference);

namespace {
/// The installed factory (process-wide, set at start-up and shut-down, not
/// locked).
kyRefPointer<kyActiveRenderContext>& kyActiveRenderContextFactory()
{
    // Allocated and never deleted, so the pointer stays usable while other static objects are
    // destroyed at exit; the factory is held until it is replaced or uninstalled.
    static kyRefPointer<kyActiveRenderContext>* factory = new kyRefPointer<kyActiveRenderContext>();
    return *factory;
}
/// The serial numbers of the render contexts (from 1).
std::atomic<unsigned long long> s_kyActiveRenderContextSerials{0};

/// The render context a thread pushed or popped last (its serial number) and
/// that thread's stack in it; the stack lives as long as the object.
struct kyActiveRenderContextLastStack
{
    // Serials start at 1, so 0 matches no object and a new thread's first call does the lookup.
    unsigned long long serial = 0;
    kyQueue<kyRefPointer<kyContext>>* stack = nullptr;
};
thread_local kyActiveRenderContextLastStack t_kyActiveRenderContextLast;
} // namespace

kyActiveRenderContext::kyActiveRenderContext()
    : kyReference(), m_previous(1), m_serial(s_kyActiveRenderContextSerials.fetch_add(1) + 1)
{
}

kyQueue<kyRefPointer<kyContext>>& kyActiveRenderContext::previousStack()
{
    kyActiveRenderContextLastStack& last = t_kyActiveRenderContextLast;
    // Compared by serial and not by address, because a new object can get the address of a deleted
    // one, whose stack pointer would be stale.
    if (last.serial != m_serial) {
        last.stack = &m_previous.getData();
        last.serial = m_serial;
    }
    return *last.stack;
}

kyActiveRenderContext::~kyActiveRenderContext() = default;

void kyActiveRenderContext::setSwapInterval(unsigned int) {}

bool kyActiveRenderContext::pushCurrentContext(kyContext* context)
{
    kyQueue<kyRefPointer<kyContext>>& stack = previousStack();
    if (stack.isEmpty())
        stack.clear();
    // Must come before setCurrentContext, which replaces the value saved here.
    stack.push(kyContext::getCurrentContext());
    if (context)
        context->setPlatformContext(this);
    kyContext::setCurrentContext(context);
    return makeCurrent();
}

bool kyActiveRenderContext::popCurrentContext()
{
    kyQueue<kyRefPointer<kyContext>>& stack = previousStack();
    // This local reference keeps the context alive once its slot is cleared.
    kyRefPointer<kyContext> previous = stack.pop();
    // The slot would otherwise keep the context alive until it is reused.
    stack.getData()[stack.getWritePos()] = nullptr;
    kyContext::setCurrentContext(previous.get());
    if (previous.valid()) {
        // After A.push(c1) and B.push(c2), B.pop finds c1, whose platform context is A, so A is
        // made current and not B. A.pop then finds null and releases A.
        kyReference* platform = previous->getPlatformContext();
        if (platform && platform->isOfType(kyActiveRenderContext::getClassType()))
            return static_cast<kyActiveRenderContext*>(platform)->makeCurrent();
    }
    return releaseCurrent();
}

void kyActiveRenderContext::installFactory(kyActiveRenderContext* factory)
{
    kyActiveRenderContextFactory() = factory;
}

bool kyActiveRenderContext::hasFactory()
{
    return kyActiveRenderContextFactory().valid();
}

void kyActiveRenderContext::unInstallFactory()
{
    kyActiveRenderContextFactory() = nullptr;
}

kyActiveRenderContext* kyActiveRenderContext::createActiveRenderContext(kyContext* context, kyGraphicsFormat* format,
                                                                        void* handle0, void* handle1, void* handle2,
                                                                        void* handle3, void* handle4)
{
    kyActiveRenderContext* factory = kyActiveRenderContextFactory().get();
    // Null can also come from the factory's own create; hasFactory tells the two cases apart.
    return factory ? factory->create(context, format, handle0, handle1, handle2, handle3, handle4) : nullptr;
}
