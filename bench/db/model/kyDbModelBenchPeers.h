#ifndef KYDBMODELBENCHPEERS_H
#define KYDBMODELBENCHPEERS_H

// The peers' loads of the model-format rows: Assimp's importer without
// post-processing and OpenSceneGraph's plugin for the file's extension,
// each answering how much it read, so that a row can check it.

#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osgDB/ReadFile>

#include <string>

/// The faces of every mesh Assimp's importer reads from path (0 on failure).
inline unsigned long long kyDbBenchAssimpFaces(const std::string& path)
{
    const aiScene* scene = aiImportFile(path.c_str(), 0);
    unsigned long long faces = 0;
    for (unsigned int m = 0; scene && m < scene->mNumMeshes; ++m)
        faces += scene->mMeshes[m]->mNumFaces;
    aiReleaseImport(scene);
    return faces;
}

/// The primitive sets of every geometry OpenSceneGraph reads from path.
inline unsigned long long kyDbBenchOsgPrimitiveSets(const std::string& path)
{
    class Counter : public osg::NodeVisitor
    {
    public:
        Counter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Drawable& drawable) override
        {
            if (osg::Geometry* geometry = drawable.asGeometry())
                primitives += geometry->getNumPrimitiveSets();
        }
        unsigned long long primitives = 0;
    };
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
    Counter counter;
    if (node)
        node->accept(counter);
    return counter.primitives;
}

#endif
