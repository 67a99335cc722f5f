#ifndef KYNATIVEMUTEX_H
#define KYNATIVEMUTEX_H

/// Room for the platform's plain (non-recursive) mutex, kept inside the
/// objects that own one (kyMutex, kyEvent) so that taking it needs neither an
/// allocation nor a pointer hop, while public headers stay free of platform
/// headers. Only the platform layer reads or writes it; it checks at build
/// time that its native mutex fits this size and alignment.
struct kyNativeMutex
{
    static constexpr unsigned int SIZE = 40;
    static constexpr unsigned int ALIGNMENT = 8;

    alignas(ALIGNMENT) unsigned char storage[SIZE];
};

#endif
