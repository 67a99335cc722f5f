/*
 * Loads a stored projection as it is and leaves the rest of the frame to the base camera.
 */
#include "kyGenericCamera.h"

#include "kyGraphicsAbstractionLayer.h"

KY_DEFINE_TYPE(kyGenericCamera, kyCamera);

kyGenericCamera::kyGenericCamera(const kyString& name) : kyCamera(name), m_projection() {}

kyReference* kyGenericCamera::clone() const
{
    return new kyGenericCamera(*this);
}

void kyGenericCamera::render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                             kyTraverseAction* action)
{
    // Matrix loads are for drawing traversals only; the base render runs for other actions too.
    if (isRenderTraversal(action))
        kyLoadMatrix(m_projection);
    kyCamera::render(context, width, height, screenWidth, action);
}
