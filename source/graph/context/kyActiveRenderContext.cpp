#include "kyActiveRenderContext.h"

#include "kyContext.h"

KY_DEFINE_TYPE(kyActiveRenderContext, kyReference);

namespace {
/// The installed factory (process-wide, set at start-up and shut-down, not
/// locked).
kyRefPointer<kyActiveRenderContext>& kyActiveRenderContextFactory()
{
    static kyRefPointer<kyActiveRenderContext>* factory = new kyRefPointer<kyActiveRenderContext>();
    return *factory;
}
} // namespace

kyActiveRenderContext::kyActiveRenderContext() : kyReference(), m_previous(1) {}

kyActiveRenderContext::~kyActiveRenderContext() = default;

void kyActiveRenderContext::setSwapInterval(unsigned int) {}

bool kyActiveRenderContext::pushCurrentContext(kyContext* context)
{
    kyQueue<kyRefPointer<kyContext>>& stack = m_previous.getData();
    if (stack.isEmpty())
        stack.clear();
    stack.push(kyContext::getCurrentContext());
    if (context)
        context->setPlatformContext(this);
    kyContext::setCurrentContext(context);
    return makeCurrent();
}

bool kyActiveRenderContext::popCurrentContext()
{
    kyQueue<kyRefPointer<kyContext>>& stack = m_previous.getData();
    kyRefPointer<kyContext> previous = stack.pop();
    // The slot would otherwise keep the context alive until it is reused.
    stack.getData()[stack.getWritePos()] = nullptr;
    kyContext::setCurrentContext(previous.get());
    if (previous.valid()) {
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
    return factory ? factory->create(context, format, handle0, handle1, handle2, handle3, handle4) : nullptr;
}
