#ifndef KYTXPOSGTILES_H
#define KYTXPOSGTILES_H

// The tiles of a TerraPage archive as OpenSceneGraph's txp plugin reads them,
// for the tile tests and the tile benchmark. The plugin finds an archive's
// tiles only by the id its archive reader got in this process: the archive
// is read first, one cull at its centre and one update make the paging nodes
// of its level-0 tiles, and the file names those nodes carry (and the names
// of the child-tile lists each tile carries) are read through the same osgDB
// registry.
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Node>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osg/Viewport>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>
#include <osgUtil/UpdateVisitor>

#include <cstdio>
#include <string>
#include <vector>

/// What a tile holds: its geometries, vertices and primitives, and the box of
/// its vertices in the archive's Z-up frame.
struct kyTxpTileCounts {
    unsigned int geometries = 0;
    unsigned int vertices = 0;
    unsigned int primitives = 0;
    double low[3] = {1e300, 1e300, 1e300};
    double high[3] = {-1e300, -1e300, -1e300};

    void addVertex(double x, double y, double z)
    {
        const double v[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            low[i] = v[i] < low[i] ? v[i] : low[i];
            high[i] = v[i] > high[i] ? v[i] : high[i];
        }
    }
};

/// One tile read by the plugin: level and grid position, where its parent's
/// child list says it lies (levels above 0), and its "TileContent" group.
struct kyTxpOsgTile {
    int level = 0;
    int x = 0;
    int y = 0;
    long long file = -1;
    long long offset = -1;
    osg::ref_ptr<osg::Group> content;
};

class kyTxpOsgArchive
{
public:
    /// Reads the archive and makes the paging nodes of its level-0 tiles
    /// around the archive's centre.
    explicit kyTxpOsgArchive(const std::string& path)
    {
        m_root = osgDB::readRefNodeFile(path);
        if (!m_root)
            return;
        const osg::BoundingSphere& sphere = m_root->getBound();
        osg::ref_ptr<osgUtil::CullVisitor> cull = new osgUtil::CullVisitor;
        osg::ref_ptr<osgUtil::StateGraph> states = new osgUtil::StateGraph;
        osg::ref_ptr<osgUtil::RenderStage> stage = new osgUtil::RenderStage;
        cull->setStateGraph(states.get());
        cull->setRenderStage(stage.get());
        osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 800, 600);
        osg::ref_ptr<osg::RefMatrix> projection =
            new osg::RefMatrix(osg::Matrix::perspective(45.0, 4.0 / 3.0, 1.0, 1e6));
        const osg::Vec3 eye = sphere.center() + osg::Vec3(0.0f, 0.0f, 100.0f);
        osg::ref_ptr<osg::RefMatrix> view =
            new osg::RefMatrix(osg::Matrix::lookAt(eye, eye + osg::Vec3(0.0f, 1.0f, -1.0f), osg::Vec3(0.0f, 0.0f, 1.0f)));
        cull->pushViewport(viewport.get());
        cull->pushProjectionMatrix(projection.get());
        cull->pushModelViewMatrix(view.get(), osg::Transform::ABSOLUTE_RF);
        m_root->accept(*cull);
        osgUtil::UpdateVisitor update;
        m_root->accept(update);
        collectFiles(m_root.get(), m_levelZeroFiles);
    }

    bool valid() const { return m_root.valid(); }
    /// The files of the level-0 paging nodes ("tile<L>_<x>x<y>_<id>.txp").
    const std::vector<std::string>& levelZeroFiles() const { return m_levelZeroFiles; }

    /// Reads the file of a paging node; each file it names in turn is added
    /// to more. Null when the plugin fails.
    static osg::ref_ptr<osg::Node> readFile(const std::string& file, std::vector<std::string>* more = nullptr)
    {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file);
        if (node && more)
            collectFiles(node.get(), *more);
        return node;
    }

    /// Every file the paging nodes name, breadth first from level 0.
    std::vector<std::string> allFiles() const
    {
        std::vector<std::string> files = m_levelZeroFiles;
        for (size_t i = 0; i < files.size(); ++i)
            if (!readFile(files[i], &files))
                return {};
        return files;
    }

    /// Every tile of every file, breadth first; empty when a file fails.
    std::vector<kyTxpOsgTile> readAllTiles() const
    {
        std::vector<kyTxpOsgTile> tiles;
        std::vector<std::string> files = m_levelZeroFiles;
        for (size_t i = 0; i < files.size(); ++i) {
            osg::ref_ptr<osg::Node> node = readFile(files[i], &files);
            if (!node || !tilesOfFile(files[i], node.get(), tiles))
                return {};
        }
        return tiles;
    }

    /// Counts of a tile's content, with the transforms inside it applied.
    static kyTxpTileCounts count(osg::Node* content)
    {
        struct Counter : osg::NodeVisitor {
            kyTxpTileCounts counts;
            Counter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::Geometry& geometry) override
            {
                const osg::Matrix toWorld = osg::computeLocalToWorld(getNodePath());
                ++counts.geometries;
                const osg::Array* array = geometry.getVertexArray();
                const auto* vertices = dynamic_cast<const osg::Vec3Array*>(array);
                counts.vertices += array ? array->getNumElements() : 0;
                if (vertices)
                    for (const osg::Vec3& v : *vertices) {
                        const osg::Vec3d w = osg::Vec3d(v) * toWorld;
                        counts.addVertex(w.x(), w.y(), w.z());
                    }
                for (unsigned int i = 0; i < geometry.getNumPrimitiveSets(); ++i)
                    counts.primitives += geometry.getPrimitiveSet(i)->getNumPrimitives();
            }
        } counter;
        content->accept(counter);
        return counter.counts;
    }

private:
    static void collectFiles(osg::Node* node, std::vector<std::string>& out)
    {
        struct Collector : osg::NodeVisitor {
            std::vector<std::string>* out;
            explicit Collector(std::vector<std::string>* files) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), out(files) {}
            void apply(osg::PagedLOD& node) override
            {
                for (unsigned int i = 0; i < node.getNumFileNames(); ++i)
                    if (!node.getFileName(i).empty())
                        out->push_back(node.getFileName(i));
                traverse(node);
            }
            void apply(osg::ProxyNode& node) override
            {
                for (unsigned int i = 0; i < node.getNumFileNames(); ++i)
                    if (!node.getFileName(i).empty())
                        out->push_back(node.getFileName(i));
                traverse(node);
            }
        } collector(&out);
        node->accept(collector);
    }

    static osg::Group* findContent(osg::Node* node)
    {
        osg::Group* group = node->asGroup();
        if (!group)
            return nullptr;
        if (group->getName() == "TileContent")
            return group;
        for (unsigned int i = 0; i < group->getNumChildren(); ++i)
            if (osg::Group* found = findContent(group->getChild(i)))
                return found;
        return nullptr;
    }

    /// The tiles of one file: "tile<L>_<x>x<y>_<id>" holds one tile;
    /// "subtiles<L>_<x>x<y>_<id>_<n>_{<x>_<y>_<file>_<offset>_<zmin>_<zmax>...}"
    /// holds the n children of that tile at level L + 1, one child node each
    /// in the list's order.
    static bool tilesOfFile(const std::string& file, osg::Node* node, std::vector<kyTxpOsgTile>& tiles)
    {
        const std::string name = osgDB::getSimpleFileName(file);
        int level = 0, x = 0, y = 0, id = 0, count = 0, used = 0;
        if (std::sscanf(name.c_str(), "tile%d_%dx%d_%d", &level, &x, &y, &id) == 4) {
            kyTxpOsgTile tile;
            tile.level = level;
            tile.x = x;
            tile.y = y;
            tile.content = findContent(node);
            tiles.push_back(tile);
            return tile.content.valid();
        }
        if (std::sscanf(name.c_str(), "subtiles%d_%dx%d_%d_%d_{%n", &level, &x, &y, &id, &count, &used) != 5 || !used)
            return false;
        osg::Group* group = node->asGroup();
        if (!group || group->getNumChildren() != static_cast<unsigned int>(count))
            return false;
        const char* text = name.c_str() + used;
        for (int i = 0; i < count; ++i) {
            double values[6];
            int consumed = 0;
            if (std::sscanf(text, "%lf_%lf_%lf_%lf_%lf_%lf%n", &values[0], &values[1], &values[2], &values[3],
                            &values[4], &values[5], &consumed) != 6)
                return false;
            text += consumed;
            if (*text == '_')
                ++text;
            kyTxpOsgTile tile;
            tile.level = level + 1;
            tile.x = static_cast<int>(values[0]);
            tile.y = static_cast<int>(values[1]);
            tile.file = static_cast<long long>(values[2]);
            tile.offset = static_cast<long long>(values[3]);
            tile.content = findContent(group->getChild(i));
            if (!tile.content)
                return false;
            tiles.push_back(tile);
        }
        return true;
    }

    osg::ref_ptr<osg::Node> m_root;
    std::vector<std::string> m_levelZeroFiles;
};

#endif
