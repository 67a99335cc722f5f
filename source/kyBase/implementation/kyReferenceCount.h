#ifndef KYREFERENCECOUNT_H
#define KYREFERENCECOUNT_H

// The target-specific step of kyReference's inline release. Installed with
// the public headers, since kyReference.h includes it; users never name it.

namespace kyReferenceImplementation {

/// Decrements count when it is above one and returns true; otherwise leaves
/// it as it was and returns false.
///
/// On x86-64 the decrement is one read-modify-write of the count whose flags
/// give the answer (a count of one or zero is restored at once): a copy's
/// increment and a release's decrement then pair in the processor's
/// store-to-load forwarding as well as a plain counter's do, where a load,
/// compare and store of the count do not. Other targets and the sanitizer
/// builds (which do not see into the assembly) take the plain form.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
inline bool decrementUnlessLast(unsigned int& count)
{
    bool atMostOne;
    asm("subl $1, %0" : "+m"(count), "=@ccbe"(atMostOne));
    if (atMostOne) [[unlikely]] {
        ++count;
        return false;
    }
    return true;
}
#else
inline bool decrementUnlessLast(unsigned int& count)
{
    if (count <= 1)
        return false;
    --count;
    return true;
}
#endif

} // namespace kyReferenceImplementation

#endif
