#ifndef KYGENERICCAMERA_H
#define KYGENERICCAMERA_H

#include "kyCamera.h"

/// A camera with an explicit projection matrix (identity at first); it culls
/// nothing.
class KYGRAPH_EXPORT kyGenericCamera : public kyCamera
{
    KY_DECLARE_TYPE()
public:
    explicit kyGenericCamera(const kyString& name = kyString());
    kyGenericCamera(const kyGenericCamera& other) = default;
    kyReference* clone() const override;

    kyMatrix4_<float> getProjectionTransform() override { return m_projection; }
    void setProjectionTransform(const kyMatrix4_<float>& projection) { m_projection = projection; }
    /// Loads the matrix, then the base frame (the context's infinite-far-plane
    /// flag stays as it is).
    void render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                kyTraverseAction* action) override;
    bool isVisible(kyContext*, kyNode*) override { return true; }
    bool isBeyondFarPlane(kyContext*, kyNode*) override { return false; }

private:
    kyMatrix4_<float> m_projection;
};

#endif
