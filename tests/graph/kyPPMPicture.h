#ifndef KYPPMPICTURE_H
#define KYPPMPICTURE_H

// A picture decoded by ImageMagick into a binary PPM (P6, 8-bit), as the
// tests of the offscreen examples read them: RGB rows top down.

#include <fstream>
#include <string>
#include <vector>

namespace kyTestSupport {

struct PPMPicture
{
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(y * width + x) * 3]; }
};

/// False when the file is no whole 8-bit binary PPM.
inline bool readPPM(const std::string& path, PPMPicture& picture)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    in >> magic >> picture.width >> picture.height >> maximum;
    in.get();
    if (magic != "P6" || maximum != 255 || picture.width <= 0 || picture.height <= 0)
        return false;
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
    return static_cast<std::size_t>(in.gcount()) == picture.rgb.size();
}

} // namespace kyTestSupport

#endif
