#ifndef KYVIEWPLANE_H
#define KYVIEWPLANE_H

#include "kyBaseGeometry.h"
#include "kyGraphExport.h"
#include "kyVec.h"
#include "kyViewPlaneAlign.h"

/// One textured, coloured rectangle drawn straight in normalised device
/// coordinates whatever the camera (a backdrop, an overlay, a picture in
/// the view), at a fixed device depth (the distance). The corners are
/// device coordinates (-1..1) or, with usePixelPosition, pixels placed by
/// the alignment against a side or the centre line of the viewport, the
/// lower-left corner shifting the rectangle from there. Texture, blending
/// and render stage come from the node's state. A zero viewport width or
/// height draws nothing in pixel placement.
///
/// With use intersection set, an intersector that holds a projection gets
/// the point of the plane under its ray start (projected onto the device
/// rectangle; edges count), back-projected at depth -distance.
///
/// Record, after the node's (little-endian, 58 bytes): distance, colour,
/// lower-left and upper-right corners, lower-left and upper-right texture
/// coordinates (floats), alignment (u32), use pixel position and use
/// intersection (u8). A cut record keeps the members it does not reach.
class KYGRAPH_EXPORT kyViewPlane : public kyBaseGeometry
{
    KY_DECLARE_TYPE()
public:
    kyViewPlane(const float& distance = -1.0f, const kyVec4& colour = kyVec4(1.0f, 1.0f, 1.0f, 1.0f),
                const kyString& name = kyString());
    kyViewPlane(const kyViewPlane& other) = default;

    kyReference* clone() const override;
    /// Render traversals draw the rectangle; intersector traversals answer
    /// the query (see the class comment).
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The plane has no extent of its own: the sphere stays as it is.
    void updateNode() override {}

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    /// Stores the corners; with adjustTexture the texture corners become
    /// (corner + (1, 1)) / 2, mapping device -1..1 onto texture 0..1.
    void setCoordinates(const kyVec2_<float>& lowerLeft, const kyVec2_<float>& upperRight,
                        unsigned char adjustTexture);
    void setTexCoordinates(const kyVec2_<float>& lowerLeft, const kyVec2_<float>& upperRight);
    void setAlignment(kyViewPlaneAlign alignment) { m_alignment = alignment; }
    void usePixelPosition(unsigned char on) { m_usePixelPosition = on; }

    const kyVec2_<float>& getLowerLeft() const { return m_lowerLeft; }
    const kyVec2_<float>& getUpperRight() const { return m_upperRight; }
    const kyVec2_<float>& getLowerLeftTexCoord() const { return m_lowerLeftTexCoord; }
    const kyVec2_<float>& getUpperRightTexCoord() const { return m_upperRightTexCoord; }
    kyViewPlaneAlign getAlignment() const { return m_alignment; }
    unsigned char getUsePixelPosition() const { return m_usePixelPosition; }
    const kyVec4_<float>& getColor() const { return m_colour; }
    void setColor(const kyVec4_<float>& colour) { m_colour = colour; }
    const float& getDistance() const { return m_distance; }
    void setDistance(const float& distance) { m_distance = distance; }
    const unsigned char& getUseIntersection() const { return m_useIntersection; }
    void setUseIntersection(const unsigned char& on) { m_useIntersection = on; }

    /// The rectangle in device coordinates for a viewport of width x
    /// height pixels, as drawing and intersection use it: (X0, Y0, X1, Y1).
    /// False (nothing to draw) in pixel placement when a dimension is 0.
    bool getDeviceRectangle(unsigned int width, unsigned int height, kyVec4_<float>& rectangle) const;

private:
    void draw(kyContext* context);
    void intersect(kyTraverseAction* action, kyContext* context);

    unsigned char m_useIntersection;
    kyVec4_<float> m_colour;
    float m_distance;
    kyVec2_<float> m_lowerLeft;
    kyVec2_<float> m_upperRight;
    kyVec2_<float> m_lowerLeftTexCoord;
    kyVec2_<float> m_upperRightTexCoord;
    kyViewPlaneAlign m_alignment;
    unsigned char m_usePixelPosition;
};

#endif
