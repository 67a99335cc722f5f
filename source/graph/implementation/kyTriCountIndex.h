#ifndef KYTRICOUNTINDEX_H
#define KYTRICOUNTINDEX_H

#include <bit>
#include <cstdint>
#include <vector>

/// A set of triangle indices 0..n-1 that answers its smallest member fast:
/// one bit per index, and one summary bit per 64-bit word that is non-zero.
/// Inserting, erasing and finding the first member cost no allocation; the
/// strip builder keeps one per neighbour count, where a tree set spent most
/// of its time allocating and freeing nodes.
class kyTriCountIndex
{
public:
    static constexpr unsigned int NONE = ~0u;

    /// Empties the set and sizes it for indices below n.
    void reset(unsigned int n)
    {
        m_bits.assign((n + 63) / 64, 0);
        m_summary.assign((m_bits.size() + 63) / 64, 0);
        m_count = 0;
        m_firstSummary = 0;
    }
    bool empty() const { return m_count == 0; }
    void insert(unsigned int i)
    {
        const std::uint64_t bit = std::uint64_t(1) << (i % 64);
        std::uint64_t& word = m_bits[i / 64];
        if (word & bit)
            return;
        word |= bit;
        m_summary[i / 4096] |= std::uint64_t(1) << ((i / 64) % 64);
        if (i / 4096 < m_firstSummary)
            m_firstSummary = i / 4096;
        ++m_count;
    }
    void erase(unsigned int i)
    {
        const std::uint64_t bit = std::uint64_t(1) << (i % 64);
        std::uint64_t& word = m_bits[i / 64];
        if (!(word & bit))
            return;
        word &= ~bit;
        if (!word)
            m_summary[i / 4096] &= ~(std::uint64_t(1) << ((i / 64) % 64));
        --m_count;
    }
    /// The smallest member, or NONE.
    unsigned int first()
    {
        if (m_count == 0)
            return NONE;
        // Summary words before m_firstSummary are all zero.
        while (m_firstSummary < m_summary.size() && !m_summary[m_firstSummary])
            ++m_firstSummary;
        if (m_firstSummary >= m_summary.size())
            return NONE;
        const unsigned int w = m_firstSummary * 64 + static_cast<unsigned int>(std::countr_zero(m_summary[m_firstSummary]));
        return w * 64 + static_cast<unsigned int>(std::countr_zero(m_bits[w]));
    }

private:
    std::vector<std::uint64_t> m_bits;
    std::vector<std::uint64_t> m_summary;
    unsigned int m_count = 0;
    /// No summary word before this one has a bit set.
    std::size_t m_firstSummary = 0;
};

#endif
