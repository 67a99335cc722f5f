#ifndef KYFLIGHTSTATEKEY_H
#define KYFLIGHTSTATEKEY_H

#include "kyDbExport.h"

#include <vector>

/// One extra texture layer of an OpenFlight face or mesh, as a multitexture
/// record names it: the texture pattern index and the texture mapping index
/// (-1 none).
struct FlightMultitexture {
    short texture = -1;
    short mapping = -1;
};

/// What decides the render state of an OpenFlight face or mesh. The reader's
/// state cache maps keys to states: keys that fltStateKeysMatch says are
/// equal share one state.
struct FlightStateKey {
    /// Texture pattern index of the base texture, -1 none.
    short texture = -1;
    /// Material index, -1 none.
    short material = -1;
    /// The face or mesh colour; alpha = 1 - transparency / 65535.
    float color[4] = {1, 1, 1, 1};
    unsigned char drawType = 0;
    /// The record's own colour covers the whole primitive (light modes 0, 2).
    bool faceColor = false;
    /// The record is lit (light modes 2 and above).
    bool lit = false;
    /// The push-subface depth when the record was read.
    int subfaceLevel = 0;
    /// Carried, never compared.
    unsigned short textureWhite = 0;
    /// 0 opaque to 65535 clear.
    unsigned short transparency = 0;
    /// Texture mapping index of the base texture, -1 none.
    short mapping = -1;
    /// Extra texture layers in order, on units 1 and up.
    std::vector<FlightMultitexture> layers;
};

/// The additive hash of a key: 100 texture + material + the colour's bit
/// patterns weighted 1, 2, 4, 8 + the layer count + 101, in 32-bit unsigned
/// arithmetic with wrap-around.
KYDB_EXPORT unsigned int fltStateKeyHash(const FlightStateKey& key);

/// Equal texture, material, face-colour flag, draw type, subface level, lit
/// flag, transparency, mapping and layers; the colours, only when the
/// face-colour flag is set, within 5 * 2^-21 per component. The texture
/// white is not compared.
KYDB_EXPORT bool fltStateKeysMatch(const FlightStateKey& a, const FlightStateKey& b);

#endif
