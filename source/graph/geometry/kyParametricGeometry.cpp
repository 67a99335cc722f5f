/*
 * Samples a function of two parameters on a regular grid into per-vertex arrays. Ranges and steps
 * give the interval counts, or given counts give the steps; createPatch sizes the arrays from the
 * counts and fills them through the virtual evaluators, and updateNode takes the bounding sphere
 * from the stored coordinates. The parameter and attribute setters do not resample, so createPatch
 * has to run again after them.
 */
#include "kyParametricGeometry.h"

#include "kyError.h"
#include "kyLODContainer.h"
#include "kyMath.h"

#include <cmath>
#include <cstdint>

KY_DEFINE_TYPE(kyParametricGeometry, kyBaseGeometry);

namespace {

// The eye positions that no real eye matches: the first level-of-detail
// pass always runs.
const kyVec3 kParametricMarkEye(0.9123569f, 2938.0f, 123.0f);
const kyVec3 kParametricOutputEye(-0.9123569f, -2938.0f, -123.0f);

/// The interval count of a range divided by a step: the whole part, one
/// more for a remainder; false when the whole part does not fit (65535 or
/// more as an unsigned 32-bit number).
bool parametricCount(double range, double step, unsigned short& count)
{
    const double quotient = range / step;
    const double whole = std::trunc(quotient);
    // Written as a negated range test so that NaN fails it too; what passes can be converted to a
    // 64-bit integer.
    if (!(whole > -4294967296.0 && whole < 4294967296.0))
        return false;
    // The conversion wraps negative numbers: -1 becomes 4294967295, which the next test refuses.
    const auto value = static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
    if (value >= 65535u)
        return false;
    // A range of 1 with step 0.3 gives the quotient 3.33 and so 4 intervals. The largest result,
    // 65534 + 1, still fits 16 bits.
    count = static_cast<unsigned short>(value + (quotient != whole ? 1u : 0u));
    return true;
}

} // namespace

kyParametricGeometry::kyParametricGeometry(const kyString& name)
    : kyBaseGeometry(name), m_startU(0), m_startV(0), m_stopU(1), m_stopV(1), m_stepU(0), m_stepV(0), m_countU(0),
      m_countV(0), m_markEye(kParametricMarkEye), m_outputEye(kParametricOutputEye), m_textureUnits(1),
      m_attributes(USE_COLOR), m_pointSize(1.0f), m_lineWidth(1.0f), m_texCoordinates(1), m_lodFactor(1.0f),
      m_markThreshold(0.001f), m_outputThreshold(0.0001f), m_indexCount(0), m_markCounter(1),
      m_previousMarkCounter(0)
{
    m_textureUnits[0] = 0;
    // The steps are still 0, so this takes the early exit and cannot raise the size error.
    calculateMaxIndex();
}

// The bisection tree is shared through its reference pointer, while the error records are copied.
// The cell boxes start empty, as createPatch leaves them.
kyParametricGeometry::kyParametricGeometry(const kyParametricGeometry& other)
    : kyBaseGeometry(other), m_startU(other.m_startU), m_startV(other.m_startV), m_stopU(other.m_stopU),
      m_stopV(other.m_stopV), m_stepU(other.m_stepU), m_stepV(other.m_stepV), m_countU(other.m_countU),
      m_countV(other.m_countV), m_markEye(other.m_markEye), m_outputEye(other.m_outputEye),
      m_textureUnits(other.m_textureUnits), m_attributes(other.m_attributes), m_pointSize(other.m_pointSize),
      m_lineWidth(other.m_lineWidth), m_coordinates(other.m_coordinates), m_normals(other.m_normals),
      m_colors(other.m_colors), m_texCoordinates(other.m_texCoordinates), m_lodFactor(other.m_lodFactor),
      m_markThreshold(other.m_markThreshold), m_outputThreshold(other.m_outputThreshold), m_indices(other.m_indices),
      m_indexCount(other.m_indexCount), m_items(other.m_items), m_container(other.m_container),
      m_markCounter(other.m_markCounter), m_previousMarkCounter(other.m_previousMarkCounter)
{
}

kyParametricGeometry::~kyParametricGeometry() = default;

bool kyParametricGeometry::gridFits(unsigned int countU, unsigned int countV)
{
    // The 64-bit ones widen the product: counts of 65535 each make 2^32 vertices, which would wrap
    // to 0 in 32 bits. On a square grid 26753 intervals a side still fit, 26754 do not.
    const unsigned long long vertices = (countU + 1ull) * (countV + 1ull);
    return vertices * 6ull <= 0xFFFFFFFFull;
}

// --- Parameters -----------------------------------------------------------------------

void kyParametricGeometry::calculateMaxIndex()
{
    // A zero step in either direction clears both counts, and keeps the division below from
    // meeting a zero divisor.
    if (m_stepU == 0.0 || m_stepV == 0.0) {
        m_countU = 0;
        m_countV = 0;
        return;
    }
    // Worked out in locals, so a refused grid leaves the old counts, although the calling setter
    // has already stored its new parameters.
    unsigned short countU = 0, countV = 0;
    // Counts whose index list (6 per vertex) would not fit in 32 bits are
    // refused like the counts that do not fit in 16.
    if (!parametricCount(m_stopU - m_startU, m_stepU, countU) || !parametricCount(m_stopV - m_startV, m_stepV, countV) ||
        !gridFits(countU, countV))
        kyExceptionThrows::kyThrowFatal("Too large index in kyParametricGeometry (>65534)");
    m_countU = countU;
    m_countV = countV;
    // An eye no real one matches, so the selection is made again for the new grid.
    m_markEye = kParametricMarkEye;
}

// Each setter checks its new pair against the other current values. With step 1 and stop 1, a
// start of 100 gives the quotient -99 and raises the error even if the stop is to follow, so set
// the steps after the range.
void kyParametricGeometry::setStartParams(double u, double v)
{
    m_startU = u;
    m_startV = v;
    calculateMaxIndex();
}

void kyParametricGeometry::setStopParams(double u, double v)
{
    m_stopU = u;
    m_stopV = v;
    calculateMaxIndex();
}

void kyParametricGeometry::setStepParams(double u, double v)
{
    m_stepU = u;
    m_stepV = v;
    calculateMaxIndex();
}

void kyParametricGeometry::setStepIndex(unsigned short countU, unsigned short countV)
{
    if (countU == 0 || countV == 0)
        return;
    if (!gridFits(countU, countV))
        kyExceptionThrows::kyThrowFatal("Too large index in kyParametricGeometry (>65534)");
    // The counts are stored directly, not derived from the steps, so rounding in the division
    // cannot add an interval. A later range change keeps the steps instead: 4 intervals over 0 to
    // 1 give step 0.25, and moving the stop to 2 makes 8.
    m_countU = countU;
    m_countV = countV;
    m_stepU = (m_stopU - m_startU) / countU;
    m_stepV = (m_stopV - m_startV) / countV;
}

void kyParametricGeometry::useColor(unsigned char on)
{
    m_attributes = static_cast<unsigned char>((m_attributes & ~USE_COLOR) | (on & 1u));
}

void kyParametricGeometry::useNormal(unsigned char on)
{
    // Only the lowest bit of on counts, moved up one place to the normal flag; a value of 2
    // switches normals off.
    m_attributes = static_cast<unsigned char>((m_attributes & ~USE_NORMAL) | ((on & 1u) << 1));
}

void kyParametricGeometry::useTexture(unsigned char on, unsigned int unit)
{
    m_textureUnits[unit] = on;
}

void kyParametricGeometry::setTextureUnits(unsigned int n)
{
    const unsigned int before = m_textureUnits.getSize();
    if (n > before) {
        kyArray<unsigned char> units(n);
        for (unsigned int i = 0; i < n; ++i)
            units[i] = i < before ? m_textureUnits.get(i) : 0;
        m_textureUnits.swap(units);
        // The samples of the old units go as well, though their switches are kept; createPatch
        // fills them again.
        m_texCoordinates = kyArray<kyArray<kyVec2>>(n);
    } else {
        m_textureUnits.setSize(n);
        m_texCoordinates.setSize(n);
    }
}

// --- The surface ----------------------------------------------------------------------

kyVec3 kyParametricGeometry::getCoordinate(double u, double v)
{
    const auto bump = [](double exponent) { return std::exp(exponent); };
    const double h = 7 * bump(-((u - 55) * (u - 55) + (v - 50) * (v - 50)) / 50) +
                     15 * bump(-((v - 50) * (v - 50) + (u - 50) * (u - 50)) / 40) +
                     15 * bump(-((v - 30) * (v - 30) + (u - 30) * (u - 30)) / 40) +
                     15 * bump(-((v + 50) * (v + 50) + (u - 50) * (u - 50)) / 40) +
                     15 * bump(-((u - 35) * (u - 30) + (v + 50) * (v + 50)) / 40) +
                     15 * bump(-((v + 55) * (v + 50) + (u + 20) * (u + 20)) / 40) + 2 * std::sin(u / 8) * std::cos(v / 8);
    return kyVec3(static_cast<float>(u), static_cast<float>(h), static_cast<float>(-v));
}

kyVec3 kyParametricGeometry::getNormal(double, double)
{
    return kyVec3(0, 1, 0);
}

kyVec4 kyParametricGeometry::getColor(double u, double v)
{
    // Evaluates the surface a second time, through the virtual call, so the colour follows the
    // height of a subclass's surface.
    const float y = getCoordinate(u, v).y;
    return kyVec4(y / 10, y / 10, 0.7f, 1.0f);
}

kyVec2 kyParametricGeometry::getTexCoordinate(double u, double v, unsigned int)
{
    // Needs a stop different from the start in both directions. From 2 to 6, u = 3 gives 0.25.
    return kyVec2(static_cast<float>((u - m_startU) / (m_stopU - m_startU)),
                  static_cast<float>((v - m_startV) / (m_stopV - m_startV)));
}

// --- The samples ------------------------------------------------------------------------

double kyParametricGeometry::gridParameter(unsigned int i, unsigned int count, double start, double step, double stop)
{
    // The count is rounded up, so the last step may be shorter: 0 to 1 by 0.3 gives 0, 0.3, 0.6,
    // 0.9 and then 1, not 1.2.
    return i == count ? stop : start + i * step;
}

void kyParametricGeometry::createPatch()
{
    const unsigned int rowLength = m_countV + 1u;
    // Counts 4 and 2 give rows of 3, 15 vertices and room for 90 indices. gridFits has bounded the
    // counts, so neither n nor 6 x n overflows.
    const unsigned int n = (m_countU + 1u) * rowLength;
    m_coordinates.setSize(n);
    // The boxes describe the old coordinates and must not outlive them.
    m_cellBoxes.setSize(0);
    setDirtyNodeData(true);
    m_indices.setSize(6 * n);
    m_indexCount = 0;
    m_colors.setSize(usesColor() ? n : 0);
    m_normals.setSize(usesNormal() ? n : 0);
    for (unsigned int k = 0; k < m_textureUnits.getSize(); ++k)
        m_texCoordinates[k].setSize(m_textureUnits.get(k) ? n : 0);

    // Both ends are included, so counts of 0 still give one vertex, taken at the stop values.
    for (unsigned int i = 0; i <= m_countU; ++i) {
        const double u = gridParameter(i, m_countU, m_startU, m_stepU, m_stopU);
        for (unsigned int j = 0; j <= m_countV; ++j) {
            const double v = gridParameter(j, m_countV, m_startV, m_stepV, m_stopV);
            const unsigned int index = i * rowLength + j;
            m_coordinates[index] = getCoordinate(u, v);
            if (usesNormal())
                m_normals[index] = getNormal(u, v);
            if (usesColor())
                m_colors[index] = getColor(u, v);
            for (unsigned int k = 0; k < m_textureUnits.getSize(); ++k)
                if (m_textureUnits.get(k))
                    m_texCoordinates[k][index] = getTexCoordinate(u, v, k);
        }
    }
    // Marked again now that the samples are complete, since the first mark came before they were
    // written.
    setDirtyNodeData(true);
}

void kyParametricGeometry::updateNode()
{
    resetBoundary();
    kyVec3 low, high;
    if (m_coordinates.getSize()) {
        // Starts from a real sample; starting from zero would stretch the box to the origin.
        low = high = m_coordinates.get(0);
        for (unsigned int i = 1; i < m_coordinates.getSize(); ++i) {
            const kyVec3& p = m_coordinates.get(i);
            for (unsigned int a = 0; a < 3; ++a) {
                low[a] = p[a] < low[a] ? p[a] : low[a];
                high[a] = p[a] > high[a] ? p[a] : high[a];
            }
        }
    }
    const kyVec3 center = (low + high) / 2.0f;
    // Half the box's diagonal: corners (0, 0, 0) and (2, 4, 4) give the centre (1, 2, 2) and
    // radius 3.
    includeBoundary(center, (high - center).length());
    adjustBoundary();
}
