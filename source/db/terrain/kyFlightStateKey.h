#ifndef KYFLIGHTSTATEKEY_H
#define KYFLIGHTSTATEKEY_H

#include <vector>

/// One extra texture layer of an OpenFlight face or mesh: the texture
/// pattern index, the effect, the mapping index and the layer's data word.
struct FlightMultitexture {
    unsigned short texture = 0;
    unsigned short effect = 0;
    unsigned short mapping = 0;
    unsigned short data = 0;

    bool operator==(const FlightMultitexture& other) const = default;
};

/// What decides the render state of an OpenFlight face or mesh: two records
/// with equal keys share one state. Filled by the face and mesh records.
struct FlightStateKey {
    short texture = -1;
    short detailTexture = -1;
    short material = -1;
    unsigned char drawType = 0;
    unsigned char lightMode = 0;
    unsigned char templateMode = 0;
    bool faceColor = false;
    bool lit = false;
    int subfaceLevel = 0;
    unsigned short textureWhite = 0;
    unsigned short transparency = 0;
    short mapping = -1;
    std::vector<FlightMultitexture> layers;

    bool operator==(const FlightStateKey& other) const = default;
};

#endif
