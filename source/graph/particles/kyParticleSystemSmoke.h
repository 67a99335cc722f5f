#ifndef KYPARTICLESYSTEMSMOKE_H
#define KYPARTICLESYSTEMSMOKE_H

#include "kyDynamicArray.h"
#include "kyGFXProgram.h"
#include "kyGraphExport.h"
#include "kyParticleSystem.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyVec.h"

#include <vector>

class kyImage;

/// Smoke: particles drift with their own velocity, rise with the local
/// gravity, are carried by the local wind, shrink and fade as their energy
/// runs down, and are drawn as soft camera-facing quads of a generated
/// white disc texture in the emitter's colour, with depth writes off.
///
/// Drawing follows the graphics engine at the time the render set-up ran
/// (construction, clone, read): immediate-mode quads without client arrays;
/// client-array quads without shaders; with shaders, quads whose corners
/// the vertex program places; with geometry shaders one point a particle
/// that the geometry program expands. The shader paths disturb each
/// fragment's depth by animated simplex noise (fuzzy depth x the context's
/// global scale) so the smoke shows no hard lines where it meets the scene.
///
/// Record: the system record, from version 6 the fuzzy depth, from version
/// 11 the wind and gravity vectors.
class KYGRAPH_EXPORT kyParticleSystemSmoke : public kyParticleSystem
{
    KY_DECLARE_TYPE()
public:
    kyParticleSystemSmoke();
    /// Gravity, wind and fuzzy depth; its own texture, state and programs.
    kyParticleSystemSmoke(const kyParticleSystemSmoke& other);
    ~kyParticleSystemSmoke() override;

    kyReference* clone() const override;
    /// One step at render time (seconds): nothing without particles or space.
    void updateSimulation(double& time) override;
    /// Draws the initialised particles.
    void renderParticles(kyContext* context) override;

    const kyVec3& getLocalGravity() const { return m_localGravity; }
    void setLocalGravity(const kyVec3& gravity) { m_localGravity = gravity; }
    const kyVec3& getLocalWindSpeed() const { return m_localWindSpeed; }
    void setLocalWindSpeed(const kyVec3& wind) { m_localWindSpeed = wind; }
    const float& getFuzzyDepth() const { return m_fuzzyDepth; }
    void setFuzzyDepth(const float& depth) { m_fuzzyDepth = depth; }
    /// The context's scale of every smoke system's fuzzy depth (null ignored).
    static void setGlobalFuzzyDepthScale(kyContext* context, float scale);

    kyState* getRenderState() const { return m_state.get(); }
    kyGFXProgram* getVertexProgram() const { return m_vertexProgram.get(); }
    kyGFXProgram* getGeometryProgram() const { return m_geometryProgram.get(); }
    kyGFXProgram* getFragmentProgram() const { return m_fragmentProgram.get(); }

    /// The generated 256 x 256 white disc whose alpha falls to the rim.
    static kyImage* createSmokeImage();

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    void setupRender();
    void drawImmediate(kyContext* context, const kyVec3 corners[4]);
    unsigned int fillShaderArrays(bool points);

    kyVec3 m_localGravity;
    kyVec3 m_localWindSpeed;
    float m_fuzzyDepth;
    kyRefPointer<kyState> m_state;
    kyRefPointer<kyGFXProgram> m_vertexProgram;
    kyRefPointer<kyGFXProgram> m_geometryProgram;
    kyRefPointer<kyGFXProgram> m_fragmentProgram;
    kyDynamicArray<unsigned char> m_vertexData;
    // Scratch of one simulation step: the surviving particles and their draws.
    std::vector<kyParticleData*> m_live;
    std::vector<double> m_draws;
};

#endif
