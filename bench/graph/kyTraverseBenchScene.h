#ifndef KYTRAVERSEBENCHSCENE_H
#define KYTRAVERSEBENCHSCENE_H

// The scene of the cull benchmarks, in our graph and in OpenSceneGraph: 10^5
// transforms under 1000 groups, each with a small leaf (one triangle),
// spread over a 2000-unit cube around a camera at the origin looking down
// -z (60 degrees high, 4:3, planes 1 and 5000). Shared by the traversal
// benchmarks of the scene graph and the graph bridge's cull traversal.
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyPerspCamera.h"
#include "kyScene.h"
#include "kyTransform.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/ref_ptr>

#include <cmath>

inline constexpr int kTraverseBenchGroups = 1000;
inline constexpr int kTraverseBenchTransforms = 100;

inline float traverseBenchCoordinate(int g, int t, int axis)
{
    return static_cast<float>(((g * 7919 + t * 104729 + axis * 1299709) % 2000) - 1000);
}

/// The camera both graphs are culled for: at the origin, looking down -z.
inline osg::Matrixd traverseBenchProjection()
{
    return osg::Matrixd::perspective(60.0, 4.0 / 3.0, 1.0, 5000.0);
}

inline osg::Matrixd traverseBenchView()
{
    return osg::Matrixd::lookAt(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, -1), osg::Vec3d(0, 1, 0));
}

inline osg::Group* traverseBenchBuildPeer()
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(-0.5f, -0.5f, 0.0f));
    vertices->push_back(osg::Vec3(0.5f, -0.5f, 0.0f));
    vertices->push_back(osg::Vec3(0.0f, 0.5f, 0.0f));
    osg::Group* root = new osg::Group;
    for (int g = 0; g < kTraverseBenchGroups; ++g) {
        osg::Group* group = new osg::Group;
        root->addChild(group);
        for (int t = 0; t < kTraverseBenchTransforms; ++t) {
            osg::MatrixTransform* transform = new osg::MatrixTransform(
                osg::Matrix::translate(traverseBenchCoordinate(g, t, 0), traverseBenchCoordinate(g, t, 1),
                                       traverseBenchCoordinate(g, t, 2)));
            // A small leaf: one triangle.
            osg::Geometry* geometry = new osg::Geometry;
            geometry->setVertexArray(vertices.get());
            geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
            osg::Geode* geode = new osg::Geode;
            geode->addDrawable(geometry);
            transform->addChild(geode);
            group->addChild(transform);
        }
    }
    root->getBound();
    return root;
}

/// The leaf of the render pair: a geometry holding the triangle the peer's
/// leaves hold, recorded into the default stage (no state).
inline kyGeometry* traverseBenchTriangle()
{
    kyArray<kyVec3> coordinates(3);
    coordinates[0] = kyVec3(-0.5f, -0.5f, 0.0f);
    coordinates[1] = kyVec3(0.5f, -0.5f, 0.0f);
    coordinates[2] = kyVec3(0.0f, 0.5f, 0.0f);
    kyGeometry* geometry = new kyGeometry;
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setCoordinateArray(coordinates);
    return geometry;
}

inline kyScene* traverseBenchBuildScene()
{
    kyScene* root = new kyScene;
    for (int g = 0; g < kTraverseBenchGroups; ++g) {
        kyGroup* group = new kyGroup;
        root->addNode(group);
        for (int t = 0; t < kTraverseBenchTransforms; ++t) {
            kyTransform* transform = new kyTransform;
            transform->setTranslation(traverseBenchCoordinate(g, t, 0), traverseBenchCoordinate(g, t, 1),
                                      traverseBenchCoordinate(g, t, 2));
            transform->addNode(traverseBenchTriangle());
            group->addNode(transform);
        }
    }
    root->updateNodeData(false);
    return root;
}

/// The peer's camera in our graph.
inline kyPerspCamera* traverseBenchCamera()
{
    kyPerspCamera* camera = new kyPerspCamera;
    camera->setPosition(0, 0, 0);
    camera->setNearClipPlane(1.0f);
    camera->setFarClipPlane(5000.0f);
    camera->setVerticalFOV(60.0f);
    camera->setHorizontalFOV(static_cast<float>(2.0 * std::atan(std::tan(M_PI / 6.0) * 4.0 / 3.0) * 180.0 / M_PI));
    return camera;
}

#endif
