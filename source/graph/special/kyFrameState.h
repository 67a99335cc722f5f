#ifndef KYFRAMESTATE_H
#define KYFRAMESTATE_H

#include "kyGraphExport.h"
#include "kyReference.h"

/// A named range of frames that a frame group (kyFrame) can hold: a number
/// of frames and the offset of its first frame.
class KYGRAPH_EXPORT kyFrameState : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyFrameState() = default;
    kyFrameState(const kyFrameState& other) = default;
    kyFrameState& operator=(const kyFrameState& other) = default;
    kyReference* clone() const override;

    void setNumberOfFrames(const unsigned int& n) { m_numberOfFrames = n; }
    const unsigned int& getNumberOfFrames() const { return m_numberOfFrames; }
    void setStartFrameOffset(const unsigned int& offset) { m_startFrameOffset = offset; }
    const unsigned int& getStartFrameOffset() const { return m_startFrameOffset; }

private:
    unsigned int m_numberOfFrames = 0;
    unsigned int m_startFrameOffset = 0;
};

#endif
