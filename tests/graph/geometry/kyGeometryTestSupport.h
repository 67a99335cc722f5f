#ifndef KYGEOMETRYTESTSUPPORT_H
#define KYGEOMETRYTESTSUPPORT_H

// Helpers shared by the geometry tests: arrays from lists, a geometry whose
// flag byte a test may set, and a guard over the engine's capability flags.
#include "kyArray.h"
#include "kyGeometry.h"
#include "kyGraphicsEngine.h"

#include <initializer_list>

namespace kyGeometryTestSupport {

template <class T>
kyArray<T> array(std::initializer_list<T> values)
{
    kyArray<T> result(static_cast<unsigned int>(values.size()));
    unsigned int i = 0;
    for (const T& value : values)
        result[i++] = value;
    return result;
}

/// A geometry whose flag byte the test sets.
class FlagGeometry : public kyGeometry
{
public:
    explicit FlagGeometry(const kyString& name = kyString()) : kyGeometry(name) {}
    void setFlags(unsigned char flags) { setGeometryFlags(flags); }
};

/// Sets the two capability flags validation reads and puts them back.
class EngineFlags
{
public:
    EngineFlags(bool quadAndPoly, bool indexed)
        : m_quadAndPoly(kyGraphicsEngine::s_has_quad_and_poly), m_indexed(kyGraphicsEngine::s_has_indexed_geometry)
    {
        kyGraphicsEngine::s_has_quad_and_poly = quadAndPoly ? 1 : 0;
        kyGraphicsEngine::s_has_indexed_geometry = indexed ? 1 : 0;
    }
    ~EngineFlags()
    {
        kyGraphicsEngine::s_has_quad_and_poly = m_quadAndPoly;
        kyGraphicsEngine::s_has_indexed_geometry = m_indexed;
    }
    EngineFlags(const EngineFlags&) = delete;
    EngineFlags& operator=(const EngineFlags&) = delete;

private:
    unsigned char m_quadAndPoly;
    unsigned char m_indexed;
};

} // namespace kyGeometryTestSupport

#endif
