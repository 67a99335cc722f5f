#ifndef KYEXAMPLESCENE_H
#define KYEXAMPLESCENE_H

// The lit scene of the examples: under a directional light, a smooth blue
// sphere (indexed triangles with averaged normals, drawn from buffer
// objects) and a turned orange box with flat faces, above a grey floor
// strip; all three are geometry nodes generated here.
#include "kyEnvironment.h"
#include "kyGeometry.h"
#include "kyLight.h"
#include "kyMaterial.h"
#include "kyRefPointer.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyTransform.h"

#include <cmath>

namespace kyExampleScene {

/// A sphere of radius r: a grid of slices x stacks vertices (the seam and
/// the poles repeated), indexed triangles, smooth normals from the triangles
/// joined across the repeated vertices, drawn from buffer objects.
inline kyGeometry* exampleSphere(float r, unsigned int slices, unsigned int stacks)
{
    const double pi = 3.14159265358979;
    kyArray<kyVec3> coordinates((slices + 1) * (stacks + 1));
    for (unsigned int j = 0; j <= stacks; ++j)
        for (unsigned int i = 0; i <= slices; ++i) {
            const double theta = pi * j / stacks;
            const double phi = 2.0 * pi * (i % slices) / slices;
            coordinates[j * (slices + 1) + i] =
                kyVec3(static_cast<float>(r * std::sin(theta) * std::cos(phi)), static_cast<float>(r * std::cos(theta)),
                       static_cast<float>(-r * std::sin(theta) * std::sin(phi)));
        }
    kyArray<unsigned int> indices(slices * stacks * 6);
    unsigned int k = 0;
    for (unsigned int j = 0; j < stacks; ++j)
        for (unsigned int i = 0; i < slices; ++i) {
            const unsigned int a = j * (slices + 1) + i;
            const unsigned int b = a + slices + 1;
            for (const unsigned int index : {a, b, a + 1, a + 1, b, b + 1})
                indices[k++] = index;
        }
    kyGeometry* sphere = new kyGeometry(kyString("sphere"));
    sphere->setGeoPrimType(KY_PRIM_TRIS);
    sphere->setCoordinateArray(coordinates);
    sphere->setIndexArray(indices);
    sphere->generateNormals();
    sphere->averageNormals(nullptr, 1);
    sphere->setBind(true, KY_VBO_STATIC);
    return sphere;
}

/// A box of half size h: twelve triangles without indices, so each face gets
/// its own flat normal.
inline kyGeometry* exampleBox(float h)
{
    static const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    kyArray<kyVec3> coordinates(36);
    unsigned int k = 0;
    for (const auto& n : faces) {
        // Two axes spanning the face, so that u x v = n.
        const float u[3] = {n[1] + n[2] != 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, 0.0f};
        const float v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
        const auto corner = [&](float a, float b) {
            return kyVec3(h * (n[0] + a * u[0] + b * v[0]), h * (n[1] + a * u[1] + b * v[1]),
                          h * (n[2] + a * u[2] + b * v[2]));
        };
        for (const auto& c : {corner(-1, -1), corner(1, -1), corner(1, 1), corner(-1, -1), corner(1, 1),
                              corner(-1, 1)})
            coordinates[k++] = c;
    }
    kyGeometry* box = new kyGeometry(kyString("box"));
    box->setGeoPrimType(KY_PRIM_TRIS);
    box->setCoordinateArray(coordinates);
    box->generateNormals();
    return box;
}

/// A floor strip of half size h in the plane y = 0, facing up.
inline kyGeometry* exampleFloor(float h)
{
    kyArray<kyVec3> coordinates(4);
    coordinates[0] = kyVec3(-h, 0, h);
    coordinates[1] = kyVec3(h, 0, h);
    coordinates[2] = kyVec3(-h, 0, -h);
    coordinates[3] = kyVec3(h, 0, -h);
    kyArray<kyVec3> normals(1);
    normals[0] = kyVec3(0, 1, 0);
    kyArray<unsigned int> lengths(1);
    lengths[0] = 4;
    kyGeometry* floor = new kyGeometry(kyString("floor"));
    floor->setGeoPrimType(KY_PRIM_TRI_STRIPS);
    floor->setCoordinateArray(coordinates);
    floor->setPrimLengthArray(lengths);
    floor->setNormalArray(normals);
    floor->setNormalBind(KY_BIND_OVERALL);
    return floor;
}

inline kyState* exampleLitState(float r, float g, float b)
{
    kyMaterial* material = new kyMaterial;
    material->setAmbient(r * 0.3f, g * 0.3f, b * 0.3f, 1.0f);
    material->setDiffuse(r, g, b, 1.0f);
    material->setSpecular(0.3f, 0.3f, 0.3f, 1.0f);
    material->setShininess(20.0f);
    kyState* state = new kyState;
    state->setMaterial(material);
    state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    return state;
}

/// The scene; turnedOut, when given, receives the box's transform (turned
/// by 30 degrees heading and 20 degrees pitch).
inline kyScene* exampleLitScene(kyTransform** turnedOut = nullptr)
{
    kyScene* scene = new kyScene("offscreen");
    // The scene: an environment with one light over a turned box and a floor.
    kyEnvironment* environment = new kyEnvironment;
    kyRefPointer<kyLight> light(new kyLight);
    light->setDirectionalLight(-0.4f, -0.8f, -0.6f);
    environment->addLight(light.get());
    scene->addNode(environment);

    kyTransform* left = new kyTransform;
    left->setTranslation(-1.3f, 0.0f, 0.0f);
    kyGeometry* sphere = exampleSphere(1.0f, 32, 16);
    sphere->setState(exampleLitState(0.2f, 0.45f, 0.95f));
    left->addNode(sphere);
    environment->addNode(left);

    kyTransform* turned = new kyTransform;
    turned->setTranslation(1.4f, -0.2f, 0.0f);
    turned->setHPR(30.0f, 20.0f, 0.0f);
    kyGeometry* box = exampleBox(0.8f);
    box->setState(exampleLitState(0.9f, 0.35f, 0.1f));
    turned->addNode(box);
    environment->addNode(turned);

    kyTransform* below = new kyTransform;
    below->setTranslation(0.0f, -1.2f, 0.0f);
    kyGeometry* floor = exampleFloor(4.0f);
    floor->setState(exampleLitState(0.6f, 0.6f, 0.65f));
    below->addNode(floor);
    environment->addNode(below);

    if (turnedOut)
        *turnedOut = turned;
    return scene;
}

} // namespace kyExampleScene

#endif
