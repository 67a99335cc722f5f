// Animated vertices. Skinning: 10^5 vertices of four weights each over four
// bones, skinned again after every bone move (positions and per-vertex
// normals): a render traversal of a kyTransformBase with its bones and the
// geometry on the recording layer, against osgAnimation's RigGeometry with
// RigTransformSoftware on the same mesh, weights and bone matrices. Morphing:
// two frames of 10^5 coordinates blended on every traversal by a
// kyCoordinateInterpolator, against osgAnimation's MorphGeometry with two
// targets (MorphTransformSoftware) and weights that move each time.
#include "kyContext.h"
#include "kyCoordinateInterpolator.h"
#include "kyGeometry.h"
#include "kyGraphicsEngine.h"
#include "kyRefPointer.h"
#include "kyTransform.h"
#include "kyTransformBase.h"
#include "kyTraverseAction.h"
#include "kyWeightGeomInfo.h"

#include "kyGraphicsRecorder.h"

#include <benchmark/benchmark.h>
#include <osg/Geometry>
#include <osgAnimation/Bone>
#include <osgAnimation/MorphGeometry>
#include <osgAnimation/MorphTransformSoftware>
#include <osgAnimation/RigGeometry>
#include <osgAnimation/RigTransformSoftware>
#include <osgAnimation/Skeleton>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Runs the same animated vertex work through the ky classes and through osgAnimation, with one
// generated sheet as the input of all four benchmarks. The skinning pair takes its bone matrices
// from one function of bone and step, so both sides see the same poses. The morphing pair blends
// the sheet with a copy lifted by one unit in z. Each loop leaves its last step behind, and the
// code after it recomputes the last vertex from that step and reports an error if the result
// differs beyond a small tolerance.
constexpr unsigned int kSkinBenchBones = 4;

/// The mesh both sides skin: points on a wavy sheet, normals up, and four
/// weights a vertex (bone b gets a share that varies smoothly with the
/// position, so nearly every vertex has weights of its own, as painted skins
/// do; the peer groups vertices of equal weights).
struct SkinBenchMesh
{
    explicit SkinBenchMesh(unsigned int n)
    {
        for (unsigned int i = 0; i < n; ++i) {
            // Rows are 317 points long with a spacing of 0.01: vertex 1000 falls in column 49 of
            // row 3, so x is 0.49 and y is 0.03.
            const float x = static_cast<float>(i % 317) * 0.01f;
            const float y = static_cast<float>(i / 317) * 0.01f;
            points.emplace_back(x, y, 0.1f * std::sin(3.0f * x + y));
            normals.emplace_back(0.0f, 0.0f, 1.0f);
            float shares[kSkinBenchBones];
            float sum = 0.0f;
            // Each share lies between 0.5 and 2.5, so the sum is at least 2 and the division below
            // is well defined. The assignment stores the share and adds it in one expression.
            for (unsigned int b = 0; b < kSkinBenchBones; ++b)
                sum += shares[b] = 1.5f + std::sin(0.37f * x * static_cast<float>(b + 1) + 0.11f * y);
            // Dividing by the sum makes the four weights of a vertex add up to 1, apart from
            // rounding; the checks after the loops rely on this.
            for (unsigned int b = 0; b < kSkinBenchBones; ++b)
                weights.push_back(shares[b] / sum);
        }
    }
    std::vector<kyVec3> points;
    std::vector<kyVec3> normals;
    std::vector<float> weights; // kSkinBenchBones a vertex
};

/// The matrix of bone b at step s of the animation (a turn and a shift).
kyMatrix4 skinBenchBone(unsigned int b, unsigned int s)
{
    // The angle is in radians: bone 2 at step 10 is turned by 0.1 + 1.0 = 1.1. Neighbouring bones
    // stay half a radian apart at every step.
    const float a = 0.01f * static_cast<float>(s) + 0.5f * static_cast<float>(b);
    // Only the rotation about z and the x and y translation are written; the other elements keep
    // what the default constructor gives them.
    kyMatrix4 m;
    m[0] = std::cos(a);
    m[1] = std::sin(a);
    m[4] = -std::sin(a);
    m[5] = std::cos(a);
    m[12] = 0.1f * static_cast<float>(b);
    // The shift wraps after 50 steps and stays below 0.5, so a long run does not carry the
    // vertices away and cost the check its precision.
    m[13] = 0.01f * static_cast<float>(s % 50);
    return m;
}

// Answers the type queries of a traversal as one that both handles transforms and renders, but
// does not intersect.
class SkinBenchAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

void BM_kyGeometry_Skinning(benchmark::State& state)
{
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    const SkinBenchMesh mesh(n);
    kyRefPointer<kyTransformBase> root(new kyTransformBase);
    root->setNumberOfBases(kSkinBenchBones);
    std::vector<kyTransform*> bones;
    for (unsigned int b = 0; b < kSkinBenchBones; ++b) {
        bones.push_back(new kyTransform);
        // Base ids start at 1 here, and the weight values below use the same b + 1. The two must
        // stay in step, or a weight would name another bone.
        bones.back()->setBaseID(b + 1);
        root->addNode(bones.back());
    }
    kyGeometry* skin = new kyGeometry;
    skin->setGeoPrimType(KY_PRIM_POINTS);
    kyArray<kyVec3> points(n);
    kyArray<kyVec3> normals(n);
    kyArray<kyWeight> weights(n);
    for (unsigned int v = 0; v < n; ++v) {
        points[v] = mesh.points[v];
        normals[v] = mesh.normals[v];
        // The values are taken by reference, so resizing and filling them changes the entry inside
        // the weight array.
        kyArray<kyWeightValue>& values = weights[v].getValues();
        values.setSize(kSkinBenchBones);
        for (unsigned int b = 0; b < kSkinBenchBones; ++b)
            values[b] = kyWeightValue(mesh.weights[v * kSkinBenchBones + b], b + 1);
    }
    skin->setCoordinateArray(points);
    skin->setNormalArray(normals);
    skin->setNormalBind(KY_BIND_PER_VERTEX);
    skin->setWeightArray(weights);
    root->addNode(skin);
    // Client arrays: one draw call over the recording layer, not a call a vertex.
    const unsigned char vertexArray = kyGraphicsEngine::s_vertex_array;
    // This is a static setting shared by everything in the process, so the old value is saved
    // above and put back after the loop.
    kyGraphicsEngine::s_vertex_array = 1;
    kyTestSupport::GraphicsRecorder recorder;
    recorder.setLogging(false);
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<SkinBenchAction> action(new SkinBenchAction);
    unsigned int step = 0;
    for (auto _ : state) {
        // Counting up before the pose is set means that after the loop step still names the last
        // pose applied, which the check needs.
        ++step;
        for (unsigned int b = 0; b < kSkinBenchBones; ++b)
            bones[b]->setTransform(skinBenchBone(b, step));
        context->resetTraversalIndex(action.get());
        action->traverse(root.get(), context.get());
    }
    // Recomputes the last vertex by linear blending: the point is moved by each bone matrix,
    // scaled by that bone's weight and summed. The sum relies on a default kyVec3 being zero.
    kyVec3 expected;
    for (unsigned int b = 0; b < kSkinBenchBones; ++b)
        expected += (skinBenchBone(b, step) * mesh.points[n - 1]) * mesh.weights[(n - 1) * kSkinBenchBones + b];
    kyGraphicsEngine::s_vertex_array = vertexArray;
    // The skinned positions are read from the weight info, not from the coordinate array that was
    // set as the source.
    const kyArray<kyVec3>& skinned = skin->findWeightInfo()->m_skinnedCoordinates;
    // The size is tested first, so the last element is read only when the array has the expected
    // length.
    if (skinned.getSize() != n || (skinned.get(n - 1) - expected).length() > 1e-4f)
        state.SkipWithError("not skinned");
    else
        benchmark::DoNotOptimize(skinned.get(n - 1));
}
BENCHMARK(BM_kyGeometry_Skinning)->Arg(100000)->Unit(benchmark::kMillisecond);

osg::Matrix skinBenchOsgMatrix(const kyMatrix4& m)
{
    // Both store the translation in elements 12 to 14 (osg's row vectors).
    return osg::Matrix(m.data());
}

// The peer of the skinning benchmark above. It calls the rig's update directly instead of running
// a traversal, so its time covers setting the bone matrices and the software skinning.
void BM_osgAnimation_Skinning(benchmark::State& state)
{
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    const SkinBenchMesh mesh(n);
    osg::ref_ptr<osgAnimation::Skeleton> skeleton = new osgAnimation::Skeleton;
    std::vector<osg::ref_ptr<osgAnimation::Bone>> bones;
    osg::ref_ptr<osgAnimation::VertexInfluenceMap> influences = new osgAnimation::VertexInfluenceMap;
    for (unsigned int b = 0; b < kSkinBenchBones; ++b) {
        const std::string name = "bone" + std::to_string(b);
        bones.push_back(new osgAnimation::Bone(name));
        skeleton->addChild(bones.back().get());
        // The influences are stored the other way round from kyWeight: one list per bone holding
        // vertex and weight pairs. The map key has to equal the bone's name, since that is how the
        // rig finds the bone.
        osgAnimation::VertexInfluence& influence = (*influences)[name];
        influence.setName(name);
        for (unsigned int v = 0; v < n; ++v)
            influence.push_back(osgAnimation::VertexIndexWeight(v, mesh.weights[v * kSkinBenchBones + b]));
    }
    osg::ref_ptr<osg::Geometry> source = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(n);
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array(n);
    for (unsigned int v = 0; v < n; ++v) {
        (*vertices)[v].set(mesh.points[v].x, mesh.points[v].y, mesh.points[v].z);
        (*normals)[v].set(mesh.normals[v].x, mesh.normals[v].y, mesh.normals[v].z);
    }
    source->setVertexArray(vertices.get());
    source->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
    source->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, static_cast<int>(n)));
    osg::ref_ptr<osgAnimation::RigGeometry> rig = new osgAnimation::RigGeometry;
    rig->setSourceGeometry(source.get());
    rig->copyFrom(*source);
    rig->setInfluenceMap(influences.get());
    rig->setSkeleton(skeleton.get());
    rig->setRigTransformImplementation(new osgAnimation::RigTransformSoftware);
    skeleton->addChild(rig.get());
    // The rig must already be a child of the skeleton, because this matrix comes from the node
    // path between them. Neither moves afterwards, so it is computed once and the request to
    // compute it again is cleared.
    rig->computeMatrixFromRootSkeleton();
    rig->setNeedToComputeMatrix(false);
    // The first update only sets the software transform up.
    rig->update();
    unsigned int step = 0;
    for (auto _ : state) {
        ++step;
        // The matrices are set straight in skeleton space and no inverse bind matrix is given, so
        // each one acts on the source vertices as it is.
        for (unsigned int b = 0; b < kSkinBenchBones; ++b)
            bones[b]->setMatrixInSkeletonSpace(skinBenchOsgMatrix(skinBenchBone(b, step)));
        rig->update();
    }
    // The last vertex as the blend says (the weights sum to 1, the bones are affine).
    const osg::Vec3Array* skinned = dynamic_cast<const osg::Vec3Array*>(rig->getVertexArray());
    kyVec3 expected;
    for (unsigned int b = 0; b < kSkinBenchBones; ++b)
        expected += (skinBenchBone(b, step) * mesh.points[n - 1]) * mesh.weights[(n - 1) * kSkinBenchBones + b];
    // A failed cast leaves a null pointer, and the tests run from left to right, so neither a null
    // nor a short array is read.
    if (!skinned || skinned->size() != n || ((*skinned)[n - 1] - osg::Vec3(expected.x, expected.y, expected.z)).length() > 1e-4f) {
        state.SkipWithError("not skinned");
    }
    else
        benchmark::DoNotOptimize((*skinned)[n - 1]);
}
BENCHMARK(BM_osgAnimation_Skinning)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_kyCoordinateInterpolator_Morphing(benchmark::State& state)
{
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    const SkinBenchMesh mesh(n);
    kyArray<kyVec3> first(n);
    kyArray<kyVec3> second(n);
    for (unsigned int v = 0; v < n; ++v) {
        first[v] = mesh.points[v];
        second[v] = mesh.points[v] + kyVec3(0, 0, 1);
    }
    kyRefPointer<kyCoordinateInterpolator> interpolator(new kyCoordinateInterpolator);
    // Frames run from 0 to 100, but only the two ends receive coordinates; every position in
    // between has to come from blending them.
    interpolator->setNumberOfFrames(101);
    interpolator->setFrameArray(0, first);
    interpolator->setFrameArray(100, second);
    kyRefPointer<kyGeometry> geometry(new kyGeometry);
    geometry->setCoordinateArray(first);
    interpolator->attach(geometry.get());
    kyRefPointer<kyContext> context(new kyContext);
    unsigned int step = 0;
    for (auto _ : state) {
        // Step cycles through 0 to 99, so step + 1 is at most 100 and stays a valid frame.
        step = (step + 1) % 100;
        // The blend sits halfway between two neighbouring frames. At step 30 that is frame 30.5 of
        // 100, so z rises by 0.305.
        context->setFrameData(step, 0.5, step + 1);
        // The interpolator's action is called directly, so no scene traversal is part of the
        // measured time.
        interpolator->onAction(KY_NODE_ACTION_PRE_TRAVERSE, context.get(), geometry.get(), nullptr, nullptr);
    }
    // The last vertex lifted by t = (step + 0.5) / 100.
    const kyArray<kyVec3>& blended = geometry->getCoordinateArray();
    const float lift = (static_cast<float>(step) + 0.5f) / 100.0f;
    if (blended.getSize() != n || std::fabs(blended.get(n - 1).z - (mesh.points[n - 1].z + lift)) > 1e-5f)
        state.SkipWithError("not blended");
    else
        benchmark::DoNotOptimize(blended.get(n - 1));
}
BENCHMARK(BM_kyCoordinateInterpolator_Morphing)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_osgAnimation_Morphing(benchmark::State& state)
{
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    const SkinBenchMesh mesh(n);
    // Builds a separate geometry with the sheet raised by lift; the base and both targets come
    // from here and share no vertex array.
    const auto sheet = [&](float lift) {
        osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(n);
        for (unsigned int v = 0; v < n; ++v)
            (*vertices)[v].set(mesh.points[v].x, mesh.points[v].y, mesh.points[v].z + lift);
        g->setVertexArray(vertices.get());
        g->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, static_cast<int>(n)));
        return g;
    };
    osg::ref_ptr<osg::Geometry> base = sheet(0.0f);
    osg::ref_ptr<osgAnimation::MorphGeometry> morph = new osgAnimation::MorphGeometry(*base);
    morph->setMorphTransformImplementation(new osgAnimation::MorphTransformSoftware);
    morph->addMorphTarget(sheet(0.0f).get(), 1.0f);
    morph->addMorphTarget(sheet(1.0f).get(), 0.0f);
    unsigned int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 100;
        const float t = (static_cast<float>(step) + 0.5f) / 100.0f;
        // The two weights add up to 1, so the blend is the sheet plus t in z. At step 30, t is
        // 0.305 and 0.695 * z + 0.305 * (z + 1) gives z + 0.305, the same lift as in the
        // interpolator benchmark.
        morph->setWeight(0, 1.0f - t);
        morph->setWeight(1, t);
        (*morph->getMorphTransformImplementation())(*morph);
    }
    const osg::Vec3Array* result = dynamic_cast<const osg::Vec3Array*>(morph->getVertexArray());
    const float lift = (static_cast<float>(step) + 0.5f) / 100.0f;
    // The lift is rebuilt from the last step with the formula used in the loop, so the expected
    // height belongs to the final blend.
    if (!result || result->size() != n || std::fabs((*result)[n - 1].z() - (mesh.points[n - 1].z + lift)) > 1e-5f)
        state.SkipWithError("not morphed");
    else
        benchmark::DoNotOptimize((*result)[n - 1]);
}
BENCHMARK(BM_osgAnimation_Morphing)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
