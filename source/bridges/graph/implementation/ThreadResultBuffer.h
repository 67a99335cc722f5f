#ifndef THREADRESULTBUFFER_H
#define THREADRESULTBUFFER_H

// The per-thread result buffers of the data exports: one buffer per element
// type (unsigned int for triangle indices, unsigned char for image bytes) and
// thread, made on the thread's first call, found by its identifier under the
// buffer family's lock, kept until the library unloads. A buffer grows in
// steps of 100 elements and never shrinks; its contents are valid until the
// same export is called again on the same thread.

#include "kyDynamicArray.h"
#include "kyThreadData.h"

/// The calling thread's buffer of T, sized to count elements whose values
/// the caller writes (nothing of the previous result is copied on growth).
template <class T>
kyDynamicArray<T>& threadResultBuffer(unsigned int count)
{
    static kyThreadData<kyDynamicArray<T>> s_buffers;
    kyDynamicArray<T>& buffer = s_buffers.getData();
    buffer.setSize(0);
    buffer.setSizeUninitialised(count);
    return buffer;
}

#endif
