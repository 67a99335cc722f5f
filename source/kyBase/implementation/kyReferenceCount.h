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
/// builds (which do not see into the assembly) take the plain form. gcc
/// names the sanitizers with __SANITIZE_*__, clang through __has_feature.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KY_REFERENCE_COUNT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KY_REFERENCE_COUNT_SANITIZED 1
#endif
#endif
#if defined(__x86_64__) && !defined(KY_REFERENCE_COUNT_SANITIZED)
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
