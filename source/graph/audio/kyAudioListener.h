#ifndef KYAUDIOLISTENER_H
#define KYAUDIOLISTENER_H

#include "kyGraphExport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kyVec.h"

class kyCamera;

/// The audio listener in the scene. Each render traversal that reaches it
/// while an audio engine is active sends the listener's position, orientation
/// (an at vector and an up vector) and gain to the audio library: from the
/// followed camera when there is one, else from its own position and
/// heading/pitch/roll, carried through the transforms above it.
///
/// The node has no bounds: it is always traversed and never culled. Only the
/// node part is saved; its own settings are not.
class KYGRAPH_EXPORT kyAudioListener : public kyNode
{
    KY_DECLARE_TYPE()
public:
    explicit kyAudioListener(const kyString& name = kyString());
    /// The node part, the camera (cloned when it asks for deep copies, else
    /// shared), position, orientation and gain.
    kyAudioListener(const kyAudioListener& other);
    kyReference* clone() const override;

    /// Render traversals with an active engine: sends position, orientation
    /// and gain (no error query).
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// No bounds to update.
    void updateNode() override {}

    /// Follows camera (null: none). With attach, a camera makes the listener
    /// the last child of the camera's scene unless it is already below it,
    /// and a null camera removes the listener from all its parents.
    void followCamera(kyCamera* camera, unsigned char attach);
    kyCamera* getCamera() const { return m_camera.get(); }

    /// Each setter stores its value; with apply false it answers true, with
    /// apply true it also sends the value and answers false without an
    /// active engine or when the library reports an error.
    bool setPosition(const kyVec3_<float>& position, unsigned char apply);
    bool setOrientation(float heading, float pitch, float roll, unsigned char apply);
    /// Heading, pitch and roll (degrees) from a direction, a roll about it
    /// and an up vector; false, changing nothing, for a zero direction.
    bool setDirection(const kyVec3_<float>& direction, float roll, const kyVec3_<float>& up, unsigned char apply);
    bool setGain(float gain, unsigned char apply);

    const kyVec3_<float>& getPosition() const { return m_position; }
    float getHeading() const { return m_heading; }
    float getPitch() const { return m_pitch; }
    float getRoll() const { return m_roll; }
    float getGain() const { return m_gain; }

    /// The library's orientation pair (at, up; six floats) for heading,
    /// pitch and roll in degrees: (0, 0, 1) and (0, 1, 0) rotated.
    static void getAudioOrientation(float heading, float pitch, float roll, float atUp[6]);
    /// The angles setDirection stores; false for a zero direction.
    static bool getDirectionAngles(const kyVec3_<float>& direction, float roll, const kyVec3_<float>& up,
                                   float& heading, float& pitch, float& rollOut);

private:
    kyAudioListener& operator=(const kyAudioListener&) = delete;
    bool sendOrientation();

    kyRefPointer<kyCamera> m_camera;
    kyVec3_<float> m_position;
    float m_heading = 0.0f;
    float m_pitch = 0.0f;
    float m_roll = 0.0f;
    float m_gain = 1.0f;
};

#endif
