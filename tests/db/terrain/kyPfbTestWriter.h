#ifndef KYPFBTESTWRITER_H
#define KYPFBTESTWRITER_H

// Writes Performer binary files for the tests, in either byte order: the
// header, tables with their byte lengths, and the records the reader knows.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kyPfbTest {

inline uint32_t bits(float value)
{
    uint32_t word;
    std::memcpy(&word, &value, 4);
    return word;
}

class Writer
{
public:
    explicit Writer(bool bigEndian = true, uint32_t version = 26, uint32_t headerSize = 16)
        : m_big(bigEndian)
    {
        u32(0xDB0ACE00u);
        u32(version);
        u32(0);
        u32(headerSize);
        for (uint32_t k = 16; k < headerSize; ++k)
            bytes.push_back(0xEE);
    }

    void u32(uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<unsigned char>(m_big ? v >> (24 - 8 * k) : v >> (8 * k)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v) { u32(bits(v)); }
    void u16(uint16_t v)
    {
        bytes.push_back(static_cast<unsigned char>(m_big ? v >> 8 : v));
        bytes.push_back(static_cast<unsigned char>(m_big ? v : v >> 8));
    }
    void words(std::initializer_list<uint32_t> list)
    {
        for (uint32_t w : list)
            u32(w);
    }
    void floats(std::initializer_list<float> list)
    {
        for (float f : list)
            f32(f);
    }
    void text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }

    /// A table header; its byte length is set by end().
    size_t begin(uint32_t type, int32_t count)
    {
        u32(type);
        i32(count);
        const size_t at = bytes.size();
        i32(0);
        return at;
    }
    /// The table begun at `at` ends here; its byte length is what was
    /// written since, plus adjust.
    void end(size_t at, int32_t adjust = 0)
    {
        const int32_t length = static_cast<int32_t>(bytes.size() - (at + 4)) + adjust;
        Writer patch(m_big, 0, 16);
        patch.bytes.clear();
        patch.i32(length);
        std::memcpy(bytes.data() + at, patch.bytes.data(), 4);
    }

    // --- Records ---

    /// A list record of n elements of the given words (floats as bits).
    void list(int32_t n, const std::vector<uint32_t>& elements)
    {
        i32(n);
        u32(0);
        u32(0);
        for (uint32_t w : elements)
            u32(w);
    }
    void floatList(int32_t n, std::initializer_list<float> values)
    {
        i32(n);
        u32(0);
        u32(0);
        floats(values);
    }
    void indexList(std::initializer_list<uint16_t> values)
    {
        i32(static_cast<int32_t>(values.size()));
        u32(0);
        u32(0);
        for (uint16_t v : values)
            u16(v);
    }

    /// A node record: word count, type word, the fixed words after it, the
    /// name (nameLength -1 writes none) and, with bit 24, the extra list.
    void node(uint32_t typeWord, const std::vector<uint32_t>& fixed, int32_t nameLength = -1,
              const std::string& name = std::string(), const std::vector<uint32_t>* extra = nullptr)
    {
        i32(static_cast<int32_t>(fixed.size()) + 1);
        u32(typeWord);
        for (uint32_t w : fixed)
            u32(w);
        i32(nameLength);
        if (nameLength > 0)
            text(name);
        if (extra) {
            i32(static_cast<int32_t>(extra->size()));
            for (uint32_t w : *extra)
                u32(w);
        }
    }

    bool bigEndian() const { return m_big; }

    std::vector<unsigned char> bytes;

private:
    bool m_big;
};

/// The fields of a geometry-set record that the reader uses.
struct GeoSet {
    int32_t type = 2;
    int32_t lengths = -1;
    int32_t attributes[4][3] = {{0, -1, -1}, {0, -1, -1}, {0, -1, -1}, {0, -1, -1}};
    int32_t state = -1;
    int32_t globalState = -1;
    float lineWidth = 0.0f;
    float pointSize = 0.0f;

    void write(Writer& out, uint32_t version) const
    {
        out.i32(type);
        out.i32(0);
        out.i32(lengths);
        for (const auto& a : attributes)
            for (int32_t v : a)
                out.i32(v);
        out.words({0, 0, 0});
        out.i32(state);
        out.i32(globalState);
        out.f32(lineWidth);
        out.f32(pointSize);
        out.words({0, 0, 0, 0});
        out.floats({0, 0, 0, 1, 1, 1});
        out.i32(0);
        unsigned int extra = (version >= 5 ? 24 : 0) + (version >= 8 ? 4 : 0) + (version >= 19 ? 36 : 0) +
                             (version >= 26 ? 4 : 0);
        for (unsigned int k = 0; k < extra; k += 4)
            out.u32(0);
    }
};

/// The fields of a texture record that the reader uses.
struct Texture {
    int32_t nameLength = -1;
    std::string name;
    int32_t wrapS = 0, wrapT = 0;
    int32_t image = -1;
    int32_t components = 0, width = 0, height = 0, levels = 1;

    void write(Writer& out, uint32_t version) const
    {
        out.i32(nameLength);
        if (nameLength > 0)
            out.text(name);
        std::vector<uint32_t> words(224 / 4, 0);
        words[10] = static_cast<uint32_t>(wrapS);
        words[11] = static_cast<uint32_t>(wrapT);
        words[46] = static_cast<uint32_t>(image);
        words[47] = static_cast<uint32_t>(components);
        words[48] = static_cast<uint32_t>(width);
        words[49] = static_cast<uint32_t>(height);
        words[54] = static_cast<uint32_t>(levels);
        if (version >= 6)
            words.push_back(0);
        if (version >= 20)
            words.push_back(0);
        for (uint32_t w : words)
            out.u32(w);
    }
};

} // namespace kyPfbTest

#endif
