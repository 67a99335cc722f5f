#ifndef KYIMAGEBENCHINPUTS_H
#define KYIMAGEBENCHINPUTS_H

// The pictures the image benchmarks encode and decode: 2048 x 2048, smooth
// ramps with a little noise, so that files compress as photographs do.

#include <benchmark/benchmark.h>

#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <sstream>
#include <string>
#include <vector>

namespace kyImageBench {

const unsigned int kSide = 2048;

/// Sample c of pixel (x, y) in 0..top.
inline unsigned int sample(unsigned int x, unsigned int y, unsigned int c, unsigned int top)
{
    const unsigned int noise = ((x * 2654435761u) ^ (y * 40503u) ^ (c * 977u)) >> 27;
    const unsigned int ramp = (x * (3 + c) + y * (5 - c)) % 2048;
    return static_cast<unsigned int>((static_cast<unsigned long long>(ramp * 16 + noise) * top) / (2048 * 16 + 31));
}

/// OpenSceneGraph's plugin for extension reading the bytes from a stream.
inline unsigned int osgDecode(const std::string& extension, const std::string& bytes)
{
    static osgDB::ReaderWriter* s_png = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    static osgDB::ReaderWriter* s_bmp = osgDB::Registry::instance()->getReaderWriterForExtension("bmp");
    osgDB::ReaderWriter* reader = extension == "png" ? s_png : s_bmp;
    std::istringstream in(bytes);
    osgDB::ReaderWriter::ReadResult result = reader->readImage(in);
    const osg::Image* image = result.getImage();
    return image ? static_cast<unsigned int>(image->s()) : 0;
}

} // namespace kyImageBench

#endif
