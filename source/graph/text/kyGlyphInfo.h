#ifndef KYGLYPHINFO_H
#define KYGLYPHINFO_H

/// The metrics of one character of a font, in pixels: the glyph box
/// (width, height) at (x, y) in the font texture, the pen advance after it
/// (stepX, stepY), the box's offset from the pen (offsetX) and the distance
/// from the pen line down to the top of the box (offsetY).
struct kyGlyphInfo
{
    kyGlyphInfo(float width = 0, float height = 0, float x = 0, float y = 0, float stepX = 0, float stepY = 0,
                float offsetX = 0, float offsetY = 0)
        : width(width), height(height), x(x), y(y), stepX(stepX), stepY(stepY), offsetX(offsetX), offsetY(offsetY)
    {
    }
    bool operator==(const kyGlyphInfo& o) const
    {
        return width == o.width && height == o.height && x == o.x && y == o.y && stepX == o.stepX &&
               stepY == o.stepY && offsetX == o.offsetX && offsetY == o.offsetY;
    }

    float width;
    float height;
    float x;
    float y;
    float stepX;
    float stepY;
    float offsetX;
    float offsetY;
};

#endif
