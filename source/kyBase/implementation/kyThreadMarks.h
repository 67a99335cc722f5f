#ifndef KYTHREADMARKS_H
#define KYTHREADMARKS_H

// Per-thread marks that a rare writer checks: the fences that let the
// frequent side run without atomic instructions, and the list of slots the
// marks live in.

#include "platform/kyPlatformThread.h"

#include <atomic>

/// The fences of a frequent side and a rare side that each store, then load
/// what the other stored: with the system's process-wide barrier the rare
/// side pays for both and the frequent side needs only a compiler barrier;
/// where the system has none, both sides use full fences.
class kyThreadMarkFences
{
public:
    kyThreadMarkFences() : m_processBarrier(kyPlatformProcessBarrierInit()) {}

    void frequent() const
    {
        if (m_processBarrier)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        else
            std::atomic_thread_fence(std::memory_order_seq_cst);
    }

    void rare() const
    {
        if (m_processBarrier)
            kyPlatformProcessBarrier();
        else
            std::atomic_thread_fence(std::memory_order_seq_cst);
    }

private:
    const bool m_processBarrier;
};

/// A slot for the calling thread from a list whose slots are never freed:
/// one whose thread gave it back (its `taken` flag cleared), else a new one
/// put at the head. Slot has `std::atomic<bool> taken` (true when made) and
/// `Slot* next`.
template <class Slot>
Slot* kyTakeThreadSlot(std::atomic<Slot*>& slots)
{
    Slot* slot = slots.load(std::memory_order_acquire);
    for (; slot; slot = slot->next) {
        bool taken = false;
        if (!slot->taken.load(std::memory_order_relaxed) &&
            slot->taken.compare_exchange_strong(taken, true, std::memory_order_acquire))
            return slot;
    }
    slot = new Slot;
    Slot* head = slots.load(std::memory_order_relaxed);
    do
        slot->next = head;
    while (!slots.compare_exchange_weak(head, slot, std::memory_order_seq_cst, std::memory_order_relaxed));
    return slot;
}

#endif
