/*
 * Turns a context's counters into one multi-line text. kyGraphicsStats appends to a single string
 * from top to bottom: the total, the timing table, the primitive counts, then the texture figures.
 * The helpers each append one formatted number to that string, so the order of the calls is the
 * layout. The context must not be null.
 */
#include "kyGraphicsStats.h"

#include "kyContext.h"
#include "kyMath.h"

#include <cstdio>
#include <string>

namespace {

void kyGraphicsStatsNumber(std::string& out, unsigned long long value)
{
    out += std::to_string(value);
}

/// The integer part of value * 100 / sum, at least two digits.
void kyGraphicsStatsShare(std::string& out, double value, double sum)
{
    unsigned long long share = 0;
    // Both tests guard the division and the cast: an idle group, a negative timing or a NaN timing
    // stays 0. The cast truncates, so timings 1, 1, 1, 0, 0 print as 33, 33, 33, 00, 00 and a
    // group's shares need not add up to 100.
    if (sum > 0.0 && value > 0.0) {
        const double percent = value * 100.0 / sum;
        share = static_cast<unsigned long long>(percent);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02llu", share);
    out += text;
}

void kyGraphicsStatsSize(std::string& out, unsigned long long bytes)
{
    char text[64];
    // Both limits are exclusive: 1000 prints plain, and 1000000 still prints as 1000(k).
    if (bytes > 1000000ull)
        std::snprintf(text, sizeof text, "%g(M)", kyPrecision(static_cast<double>(bytes) / 1e6, 3, true));
    else if (bytes > 1000ull)
        std::snprintf(text, sizeof text, "%g(k)", kyPrecision(static_cast<double>(bytes) / 1e3, 3, true));
    else
        std::snprintf(text, sizeof text, "%llu", bytes);
    out += text;
}

} // namespace

kyString kyGraphicsStats(kyContext* context)
{
    const kyContextStatistics& s = context->getStatistics();
    std::string out = "----- Statistics -----";
    out += "\n\nTOTAL Tri:";
    kyGraphicsStatsNumber(out, s.m_totalTriangles);

    double sums[2] = {0.0, 0.0};
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < 5; ++i)
            sums[g] += s.m_timings[g][i];
    static const char* const kLeads[5] = {"\n\nExec APP  :", "%)\n     LOCK :", "%)\n     DATA :",
                                          "%)\n     CULL :", "%)\n     DRAW :"};
    // Each lead also closes the bracket of the row before it, so the last row is closed by the
    // text that opens the primitive counts.
    for (int i = 0; i < 5; ++i) {
        out += kLeads[i];
        kyGraphicsStatsShare(out, s.m_timings[0][i], sums[0]);
        out += "% (";
        kyGraphicsStatsShare(out, s.m_timings[1][i], sums[1]);
    }

    out += "%)\n\nTRI:";
    kyGraphicsStatsNumber(out, s.m_triangles);
    out += " QUAD:";
    kyGraphicsStatsNumber(out, s.m_quads);
    out += " QUADSTRIP:";
    kyGraphicsStatsNumber(out, s.m_quadStrips);
    out += "\nTRIFAN:";
    kyGraphicsStatsNumber(out, s.m_triangleFans);
    out += " TRISTRIP:";
    kyGraphicsStatsNumber(out, s.m_triangleStrips);
    out += " POLY:";
    kyGraphicsStatsNumber(out, s.m_polygons);
    out += "\n\nPOINT:";
    kyGraphicsStatsNumber(out, s.m_points);
    out += " LINE:";
    kyGraphicsStatsNumber(out, s.m_lines);
    out += "\nLINESTRIP:";
    kyGraphicsStatsNumber(out, s.m_lineStrips);
    out += " LINELOOP:";
    kyGraphicsStatsNumber(out, s.m_lineLoops);
    out += "\n\nTEX ACT:";
    kyGraphicsStatsNumber(out, context->getTextureActivations());
    out += " SIZE:";
    kyGraphicsStatsSize(out, context->getTextureBytes());
    out += " TRANS:";
    kyGraphicsStatsNumber(out, context->getTextureUploads());
    return kyString(out.c_str());
}
