/*
 * Hands each event to the attached interfaces in list order while letting callbacks change that
 * list. The triggers all go through walk, which copies the list into a Walk in its own stack frame
 * and links it at the head of m_walks. removeInputInterface and the destructor follow that chain
 * to correct the walks still running. An attachment is recorded on both sides, so attaching and
 * detaching update the provider's list and the interface's list together.
 */
#include "kyInputProvider.h"

#include "kyInputInterface.h"

#include <cstddef>
#include <vector>

/// One running trigger: the interfaces it has still to call, taken when it
/// began (in the frame itself for the usual few, else on the heap). A
/// detached interface is cleared from every running walk, and the
/// provider's destruction marks them all, so a walk never reaches an object
/// that has gone.
struct kyInputProvider::Walk
{
    // A list of 8 interfaces still fits in the frame; a ninth moves the whole copy to spill.
    static constexpr std::size_t kLocal = 8;
    kyInputInterface* local[kLocal];
    std::vector<kyInputInterface*> spill;
    kyInputInterface** targets;
    std::size_t count;
    // The walk that was already running on this provider when this one began, as when a callback
    // triggers another event; null for the outermost.
    Walk* outer;
    bool providerGone;
};

kyInputProvider::kyInputProvider() : m_interfaces(), m_walks(nullptr) {}

kyInputProvider::~kyInputProvider()
{
    // The walks live in the stack frames of their triggers, so they outlast the provider and can
    // still read this mark afterwards.
    for (Walk* running = m_walks; running; running = running->outer)
        running->providerGone = true;
    // The head is read afresh each round because removeInputInterface has just unlinked the
    // previous one.
    while (kyInputInterface* attached = m_interfaces.getFirst())
        removeInputInterface(attached);
}

void kyInputProvider::addInputInterface(kyInputInterface* inputInterface, bool atFront)
{
    if (!inputInterface || m_interfaces.contains(inputInterface))
        return;
    if (atFront)
        m_interfaces.insert(inputInterface);
    else
        m_interfaces.append(inputInterface);
    // Removing before appending keeps this provider from being listed twice.
    inputInterface->m_providers.remove(this);
    inputInterface->m_providers.append(this);
}

void kyInputProvider::removeInputInterface(kyInputInterface* inputInterface)
{
    if (!inputInterface || !m_interfaces.contains(inputInterface))
        return;
    m_interfaces.remove(inputInterface);
    inputInterface->m_providers.remove(this);
    // Entries are set to null rather than closed up, so the index and count of a running walk stay
    // valid.
    for (Walk* running = m_walks; running; running = running->outer)
        for (std::size_t i = 0; i < running->count; ++i)
            if (running->targets[i] == inputInterface)
                running->targets[i] = nullptr;
}

template <class Call>
bool kyInputProvider::walk(const Call& call)
{
    if (m_interfaces.isEmpty())
        return false;
    Walk frame;
    frame.count = m_interfaces.getSize();
    if (frame.count > Walk::kLocal) {
        frame.spill.resize(frame.count);
        frame.targets = frame.spill.data();
    } else {
        frame.targets = frame.local;
    }
    std::size_t filled = 0;
    for (kyList<kyInputInterface>::Node* node = m_interfaces.getFirstNode(); node; node = node->m_next)
        frame.targets[filled++] = node->m_item;
    // Walks nest like the calls that make them, so an inner one restores m_walks to the outer one
    // before that resumes.
    frame.outer = m_walks;
    frame.providerGone = false;
    m_walks = &frame;
    bool consumed = false;
    try {
        for (std::size_t i = 0; i < frame.count && !frame.providerGone; ++i) {
            kyInputInterface* target = frame.targets[i];
            if (target && call(target)) {
                consumed = true;
                break;
            }
        }
    } catch (...) {
        // An exception must unlink the frame too, or m_walks would point into a stack frame that
        // no longer exists.
        if (!frame.providerGone)
            m_walks = frame.outer;
        throw;
    }
    // A provider deleted by a callback is not touched again.
    if (!frame.providerGone)
        m_walks = frame.outer;
    return consumed;
}

bool kyInputProvider::triggerOnKey(kyKeyValue key, kyKeyState state, const kyXY<int>& position,
                                   const kyXY<int>& centred, kyTypeInterface* source)
{
    return walk([&](kyInputInterface* target) { return target->onKey(key, state, position, centred, source); });
}

void kyInputProvider::triggerOnMouseMove(const kyXY<int>& position, const kyXY<int>& centred,
                                         kyTypeInterface* source)
{
    // Answering false keeps the walk going to the end of the list.
    walk([&](kyInputInterface* target) {
        target->onMouseMove(position, centred, source);
        return false;
    });
}

void kyInputProvider::triggerOnMouseWheel(const int& delta, const kyXY<int>& position, const kyXY<int>& centred,
                                          kyTypeInterface* source)
{
    walk([&](kyInputInterface* target) {
        target->onMouseWheel(delta, position, centred, source);
        return false;
    });
}

void kyInputProvider::triggerKeyEvaluation()
{
    walk([](kyInputInterface* target) {
        target->onKeyEvaluation();
        return false;
    });
}

void kyInputProvider::triggerKeyFocus(bool focus, kyTypeInterface* source)
{
    walk([&](kyInputInterface* target) {
        target->onKeyFocus(focus, source);
        return false;
    });
}

void kyInputProvider::triggerOnPlatformEvent(const unsigned int& message, const unsigned int& wparam,
                                             const unsigned int& lparam, kyTypeInterface* source)
{
    walk([&](kyInputInterface* target) {
        target->onPlatformEvent(message, wparam, lparam, source);
        return false;
    });
}
