// Concave polygons with holes cut into renderable primitives: our polygon
// pass (holes stitched into their outline, then the outline cut into fans)
// against OpenSceneGraph's osgUtil::Tessellator on the same outlines (one
// geometry a polygon, its outline and holes as polygon primitives, odd
// winding), with GLU's tessellator called directly as a reference. The
// counter gives polygons per second.

#include "kyGeometry.h"
#include "kyGeometryOptimizer.h"

#include <GL/glu.h>
#include <benchmark/benchmark.h>
#include <osg/Geometry>
#include <osgUtil/Tessellator>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

// Measures how fast sets of 100 polygons are cut up by three tessellators that all start from the
// same cached outlines. polyBenchShapes makes the contours, two converters turn them into each
// library's geometry, and the GLU run takes them as arrays of doubles. The two geometry benchmarks
// consume their input, so they rebuild it in every iteration with the timer stopped, while the GLU
// run reuses its points. In every form the outline comes first and its holes follow.
typedef std::vector<std::array<float, 2>> PolyBenchLoop;

/// One polygon: a concave star-shaped outline (counter-clockwise) and small
/// holes inside it (clockwise), each contour a loop.
struct PolyBenchShape
{
    std::vector<PolyBenchLoop> contours;
};

/// count shapes of `vertices` outline vertices and `holes` holes of 8
/// vertices each, the same for every run.
const std::vector<PolyBenchShape>& polyBenchShapes(unsigned int vertices, unsigned int holes)
{
    // Cache shared by the three benchmarks, keyed by vertex and hole count. It holds pointers to
    // heap vectors, so a reference handed out earlier stays valid when the cache itself grows.
    static std::vector<std::pair<std::pair<unsigned int, unsigned int>, std::vector<PolyBenchShape>*>> made;
    for (auto& [key, shapes] : made) {
        if (key.first == vertices && key.second == holes)
            return *shapes;
    }
    auto* shapes = new std::vector<PolyBenchShape>(100);
    // The seed depends only on the arguments (64 and 2 give 1986), so a given pair yields the same
    // shapes in each run. The generator runs on through the 100 shapes, which therefore differ
    // from one another.
    std::mt19937 random(vertices * 31 + holes);
    std::uniform_real_distribution<double> radius(6.0, 10.0);
    const double pi = 3.14159265358979323846;
    for (PolyBenchShape& shape : *shapes) {
        PolyBenchLoop outline;
        for (unsigned int i = 0; i < vertices; ++i) {
            // Every other vertex pulled in: a concave star.
            const double a = 2 * pi * i / vertices;
            // Even vertices lie 6 to 10 from the centre and odd ones 4.2 to 7. The angle only
            // grows, so the outline winds counter-clockwise around the origin and does not cross
            // itself.
            const double r = i % 2 ? radius(random) * 0.7 : radius(random);
            outline.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))});
        }
        shape.contours.push_back(outline);
        for (unsigned int h = 0; h < holes; ++h) {
            const double a = 2 * pi * h / (holes ? holes : 1);
            // A single hole sits at the origin; several are spread on a circle of radius 2.2. With
            // a hole radius of 0.8 they reach out to 3.0 at most, inside the nearest outline
            // vertex at 4.2. Neighbouring centres are 4.4 * sin(pi / holes) apart: 1.68 for 8
            // holes, just above the 1.6 of two radii, but 1.50 for 9, where the circles would
            // overlap.
            const double cx = holes > 1 ? 2.2 * std::cos(a) : 0.0, cy = holes > 1 ? 2.2 * std::sin(a) : 0.0;
            PolyBenchLoop hole;
            // Counts from 7 down to 0, which makes the hole clockwise. The test comes before the
            // decrement, so the unsigned index ends the loop correctly at zero.
            for (unsigned int i = 8; i-- > 0;) {
                const double b = 2 * pi * i / 8;
                hole.push_back({static_cast<float>(cx + 0.8 * std::cos(b)), static_cast<float>(cy + 0.8 * std::sin(b))});
            }
            shape.contours.push_back(hole);
        }
    }
    made.push_back({{vertices, holes}, shapes});
    return *shapes;
}

// Packs all contours into one coordinate array, with one length per contour to separate them. A
// shape with 64 outline vertices and 2 holes gives 80 coordinates and the lengths 64, 8, 8.
kyRefPointer<kyGeometry> polyBenchGeometry(const PolyBenchShape& shape)
{
    unsigned int total = 0;
    for (const PolyBenchLoop& loop : shape.contours)
        total += static_cast<unsigned int>(loop.size());
    kyArray<kyVec3> coordinates(total);
    kyArray<unsigned int> lengths(static_cast<unsigned int>(shape.contours.size()));
    unsigned int k = 0;
    for (unsigned int c = 0; c < shape.contours.size(); ++c) {
        lengths[c] = static_cast<unsigned int>(shape.contours[c].size());
        for (const auto& v : shape.contours[c])
            coordinates[k++] = kyVec3(v[0], v[1], 0);
    }
    kyRefPointer<kyGeometry> g = new kyGeometry;
    g->setGeoPrimType(KY_PRIM_POLYS);
    g->setCoordinateArray(coordinates);
    g->setPrimLengthArray(lengths);
    return g;
}

osg::ref_ptr<osg::Geometry> polyBenchOsgGeometry(const PolyBenchShape& shape)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    g->setVertexArray(vertices.get());
    for (const PolyBenchLoop& loop : shape.contours) {
        // Taken before the loop's vertices are appended, so it is the offset of this contour: 0,
        // 64 and 72 for an outline of 64 with two holes.
        const int first = static_cast<int>(vertices->size());
        for (const auto& v : loop)
            vertices->push_back(osg::Vec3(v[0], v[1], 0));
        g->addPrimitiveSet(new osg::DrawArrays(GL_POLYGON, first, static_cast<int>(loop.size())));
    }
    return g;
}

void polyBenchRate(benchmark::State& state, std::size_t shapes)
{
    // The library divides the total by the measured time: 50 iterations over 100 shapes in half a
    // second give 10000 polygons per second.
    state.counters["polys/s"] =
        benchmark::Counter(static_cast<double>(shapes) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_kyPolygonOptimizer_Tessellate(benchmark::State& state)
{
    const auto& shapes = polyBenchShapes(static_cast<unsigned int>(state.range(0)),
                                         static_cast<unsigned int>(state.range(1)));
    std::vector<kyRefPointer<kyGeometry>> geometries;
    unsigned int fans = 0;
    for (auto _ : state) {
        state.PauseTiming();
        geometries.clear();
        for (const PolyBenchShape& shape : shapes)
            geometries.push_back(polyBenchGeometry(shape));
        state.ResumeTiming();
        for (kyRefPointer<kyGeometry>& g : geometries) {
            // Shapes without holes skip the stitching. With holes it has to come before optimize,
            // so that the cut works on a single outline.
            if (state.range(1))
                g->stitchGeometry(kyVec3(0, 0, 1), KY_STITCH_MERGE_HOLES, 0.01f);
            g->optimize(KY_GEO_OPTIMIZE_KEEP_EDGES);
        }
        state.PauseTiming();
        // Reset in each iteration, so the counter shows the fans of one pass over the 100 shapes
        // and not a sum that grows with the iteration count.
        fans = 0;
        for (kyRefPointer<kyGeometry>& g : geometries) {
            if (g->getGeoPrimType() != KY_PRIM_TRI_FANS)
                state.SkipWithError("not tessellated");
            fans += g->getPrimLengthArray().getSize();
        }
        geometries.clear();
        state.ResumeTiming();
    }
    state.counters["fans"] = fans;
    polyBenchRate(state, shapes.size());
}

void BM_osgTessellator_Tessellate(benchmark::State& state)
{
    const auto& shapes = polyBenchShapes(static_cast<unsigned int>(state.range(0)),
                                         static_cast<unsigned int>(state.range(1)));
    std::vector<osg::ref_ptr<osg::Geometry>> geometries;
    unsigned int primitives = 0;
    for (auto _ : state) {
        state.PauseTiming();
        geometries.clear();
        for (const PolyBenchShape& shape : shapes)
            geometries.push_back(polyBenchOsgGeometry(shape));
        state.ResumeTiming();
        for (osg::ref_ptr<osg::Geometry>& g : geometries) {
            osg::ref_ptr<osgUtil::Tessellator> tessellator = new osgUtil::Tessellator;
            // Takes all primitives of the geometry as contours of one polygon. Under the odd
            // winding rule a point in a hole is enclosed twice, by outline and hole, and so falls
            // outside.
            tessellator->setTessellationType(osgUtil::Tessellator::TESS_TYPE_GEOMETRY);
            tessellator->setWindingType(osgUtil::Tessellator::TESS_WINDING_ODD);
            tessellator->setBoundaryOnly(false);
            tessellator->retessellatePolygons(*g);
        }
        state.PauseTiming();
        primitives = 0;
        for (osg::ref_ptr<osg::Geometry>& g : geometries)
            primitives += g->getNumPrimitiveSets();
        geometries.clear();
        state.ResumeTiming();
    }
    state.counters["primitive sets"] = primitives;
    polyBenchRate(state, shapes.size());
}

// Feeds bare coordinates and only counts the corners that come back, so no geometry is built or
// rewritten. Its name ends in "TessellateReference", which keeps it from replacing the
// OpenSceneGraph run in the ratio table.
void BM_glu_TessellateReference(benchmark::State& state)
{
    const auto& shapes = polyBenchShapes(static_cast<unsigned int>(state.range(0)),
                                         static_cast<unsigned int>(state.range(1)));
    std::vector<std::vector<std::array<double, 3>>> points;
    for (const PolyBenchShape& shape : shapes) {
        for (const PolyBenchLoop& loop : shape.contours) {
            // One entry per contour over all shapes. GLU reads three doubles per vertex and keeps
            // the pointers until the polygon ends, so the points must stay in place during the
            // loop.
            points.emplace_back();
            for (const auto& v : loop)
                points.back().push_back({v[0], v[1], 0});
        }
    }
    unsigned long long corners = 0;
    typedef void (*Callback)();
    GLUtesselator* tess = gluNewTess();
    gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<Callback>(+[](GLenum) {}));
    gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<Callback>(+[]() {}));
    // Does nothing, but must stay registered: with an edge flag callback GLU emits separate
    // triangles instead of fans and strips, and only then does corners / 3 give the triangle
    // count. No combine callback is set, so contours must not cross.
    gluTessCallback(tess, GLU_TESS_EDGE_FLAG, reinterpret_cast<Callback>(+[](GLboolean) {}));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(+[](void*, void* data) {
                        // data is the pointer given to gluTessBeginPolygon, here the corner
                        // counter.
                        ++*static_cast<unsigned long long*>(data);
                    }));
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessNormal(tess, 0, 0, 1);
    for (auto _ : state) {
        corners = 0;
        // Runs over the contours of all shapes in the order in which points was filled; with two
        // holes, the second shape starts at 3.
        std::size_t c = 0;
        for (const PolyBenchShape& shape : shapes) {
            gluTessBeginPolygon(tess, &corners);
            for (std::size_t n = 0; n < shape.contours.size(); ++n, ++c) {
                gluTessBeginContour(tess);
                for (auto& p : points[c])
                    gluTessVertex(tess, p.data(), p.data());
                gluTessEndContour(tess);
            }
            gluTessEndPolygon(tess);
        }
    }
    gluDeleteTess(tess);
    // For 64 outline vertices and 2 holes, a shape has 80 vertices and 80 + 2 * 2 - 2 = 82
    // triangles.
    state.counters["triangles"] = static_cast<double>(corners / 3);
    polyBenchRate(state, shapes.size());
}

} // namespace

// Arguments: outline vertices, holes.
BENCHMARK(BM_kyPolygonOptimizer_Tessellate)->Args({16, 0})->Args({64, 2})->Args({256, 4})->Unit(benchmark::kMillisecond);
// The arguments are part of the run names, so a set added to our benchmark needs the same set here
// to get a ratio.
BENCHMARK(BM_osgTessellator_Tessellate)->Args({16, 0})->Args({64, 2})->Args({256, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glu_TessellateReference)->Args({16, 0})->Args({64, 2})->Args({256, 4})->Unit(benchmark::kMillisecond);
