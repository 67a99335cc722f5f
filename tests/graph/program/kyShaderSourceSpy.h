#ifndef KYSHADERSOURCESPY_H
#define KYSHADERSOURCESPY_H

// Records what the program managers hand the driver: each shader object's
// stage and its sources concatenated, by wrapping the graphics layer's
// CreateShaderObject and ShaderSource entries while installed. One spy at a
// time per process (the tests run one after another).
#include "kyGraphicsAbstractionLayer.h"

#include <string>
#include <utility>
#include <vector>

namespace kyTestSupport {

struct ShaderSourceSpy
{
    /// Shader object and its concatenated sources, in the order handed over.
    static inline std::vector<std::pair<unsigned int, std::string>> sources;
    /// Shader object and its stage, in creation order.
    static inline std::vector<std::pair<unsigned int, kyEnum>> shaders;

    /// Clears the records and wraps the two entries.
    static void install()
    {
        sources.clear();
        shaders.clear();
        s_create = kyGraphicsAbstractionLayer::imp_kyCreateShaderObject;
        s_source = kyGraphicsAbstractionLayer::imp_kyShaderSource;
        kyGraphicsAbstractionLayer::imp_kyCreateShaderObject = &create;
        kyGraphicsAbstractionLayer::imp_kyShaderSource = &source;
    }
    /// Puts the wrapped entries back.
    static void remove()
    {
        kyGraphicsAbstractionLayer::imp_kyCreateShaderObject = s_create;
        kyGraphicsAbstractionLayer::imp_kyShaderSource = s_source;
    }

private:
    static unsigned int create(kyEnum target)
    {
        const unsigned int shader = s_create(target);
        shaders.emplace_back(shader, target);
        return shader;
    }
    static void source(unsigned int shader, int count, const char** strings, const int* lengths)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += strings[i];
        sources.emplace_back(shader, text);
        s_source(shader, count, strings, lengths);
    }

    static inline unsigned int (*s_create)(kyEnum) = nullptr;
    static inline void (*s_source)(unsigned int, int, const char**, const int*) = nullptr;
};

} // namespace kyTestSupport

#endif
