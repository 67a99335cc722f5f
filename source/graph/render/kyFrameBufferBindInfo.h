#ifndef KYFRAMEBUFFERBINDINFO_H
#define KYFRAMEBUFFERBINDINFO_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyRefIdStorage.h"
#include "kyRefPointer.h"

/// One frame-buffer object of a renderer in one state owner context: its
/// name, the render buffers attached to it, the serial number of the context
/// it was made in and that context's deletion queues.
///
/// The render buffers are kept with the frame buffer and go to the
/// render-buffer queue whenever the frame buffer goes to its queue, so that
/// nothing made for the frame buffer outlives it.
class KYGRAPH_EXPORT kyFrameBufferBindInfo
{
public:
    kyFrameBufferBindInfo();
    kyFrameBufferBindInfo(const kyFrameBufferBindInfo& other) = default;
    kyFrameBufferBindInfo& operator=(const kyFrameBufferBindInfo& other) = default;
    /// Releases the queues only; the names are not pushed (see release).
    virtual ~kyFrameBufferBindInfo();

    /// When owner's serial number differs from the recorded one: queues the
    /// names held (release), then takes owner's queues and serial number.
    void renew(kyContext* owner);
    /// Pushes the frame buffer and its render buffers onto the queues (when
    /// there are queues and names) and clears the names.
    void release();

    unsigned int getName() const { return m_name; }
    void setName(unsigned int name) { m_name = name; }
    unsigned int getSerialNumber() const { return m_serialNumber; }
    kyRefIdStorage* getDeletionQueue() const { return m_deletionQueue.get(); }
    /// Records a render buffer made for this frame buffer (two at most:
    /// colour and depth; further ones are ignored).
    void addRenderBuffer(unsigned int name);
    unsigned int getRenderBuffer(unsigned int index) const { return index < 2 ? m_renderBuffers[index] : 0; }

private:
    unsigned int m_name;
    unsigned int m_serialNumber;
    kyRefPointer<kyRefIdStorage> m_deletionQueue;
    kyRefPointer<kyRefIdStorage> m_renderBufferQueue;
    unsigned int m_renderBuffers[2];
};

#endif
