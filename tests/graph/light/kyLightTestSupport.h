#ifndef KYLIGHTTESTSUPPORT_H
#define KYLIGHTTESTSUPPORT_H

// Shared helpers of the light, clip-plane and environment tests: a recording
// layer that also logs the values behind the pointers lights, planes, fog and
// matrices are sent with; a render traversal; the published light uniforms.
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyState.h"
#include "kyTraverseAction.h"

#include "kyGraphicsRecorder.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kyTestSupport {

/// The values of count floats or doubles, "%g" each, comma-separated.
template <class T>
std::string lightValues(const T* values, unsigned int count)
{
    std::string text;
    char number[32];
    for (unsigned int i = 0; i < count; ++i) {
        std::snprintf(number, sizeof(number), "%s%g", i ? "," : "", static_cast<double>(values[i]));
        text += number;
    }
    return text;
}

inline std::string lightEnum(unsigned int value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

/// The recording layer, with Lightfv, ClipPlane, Fogfv and LightModelfv
/// logging their values ("Lightfv(0x4000,0x1203,0,0,1,0)") and LoadMatrixf
/// logging the translation of the matrix loaded ("LoadMatrixf(1,2,3)").
class LightCallRecorder : public GraphicsRecorder
{
public:
    LightCallRecorder()
    {
        kyGraphicsAbstractionLayer::imp_kyLightfv = &lightfv;
        kyGraphicsAbstractionLayer::imp_kyClipPlane = &clipPlane;
        kyGraphicsAbstractionLayer::imp_kyFogfv = &fogfv;
        kyGraphicsAbstractionLayer::imp_kyLightModelfv = &lightModelfv;
        kyGraphicsAbstractionLayer::imp_kyLoadMatrixf = &loadMatrixf;
    }

private:
    static void lightfv(kyEnum light, kyEnum pname, const float* params)
    {
        const unsigned int count = pname == 0x1204u ? 3u : 4u;
        record("Lightfv", lightEnum(light) + "," + lightEnum(pname) + "," + lightValues(params, count));
    }
    static void clipPlane(kyEnum plane, const double* equation)
    {
        record("ClipPlane", lightEnum(plane) + "," + lightValues(equation, 4));
    }
    static void fogfv(kyEnum pname, const float* params)
    {
        record("Fogfv", lightEnum(pname) + "," + lightValues(params, 4));
    }
    static void lightModelfv(kyEnum pname, const float* params)
    {
        record("LightModelfv", lightEnum(pname) + "," + lightValues(params, 4));
    }
    static void loadMatrixf(const float* m) { record("LoadMatrixf", lightValues(m + 12, 3)); }
};

/// A render traversal (also a transform traversal).
class LightRenderAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// "ky_EnabledLights" as published for every program type (empty when never
/// published).
inline std::vector<int> publishedEnabledLights()
{
    std::vector<int> bytes;
    const kyGFXProgramParameter* parameter =
        kyGFXProgram::getGlobalParameter("ky_EnabledLights", KY_GFX_PARAMETER_INT, KY_GFX_COMMON_PROGRAM);
    if (parameter)
        for (unsigned int i = 0; i < parameter->m_values.getSize(); ++i)
            bytes.push_back(parameter->m_values.get(i).i);
    return bytes;
}

/// "ky_EnabledLight" as published, -1 when never published.
inline int publishedLighting()
{
    const kyGFXProgramParameter* parameter =
        kyGFXProgram::getGlobalParameter("ky_EnabledLight", KY_GFX_PARAMETER_INT, KY_GFX_COMMON_PROGRAM);
    return parameter && parameter->m_values.getSize() == 1 ? parameter->m_values.get(0).i : -1;
}

/// A lit scene: the context's global state switches materials on, so that a
/// pass start leaves lighting to the light states (a state without materials
/// turns lighting off).
inline void useLitGlobalState(kyContext* context)
{
    kyRefPointer<kyState> lit = new kyState();
    lit->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    kyState::setGlobalState(context, lit.get());
}

} // namespace kyTestSupport

#endif
