#ifndef KYLINEOFSIGHT_H
#define KYLINEOFSIGHT_H

#include "kyBaseGeometry.h"
#include "kyGraphExport.h"
#include "kyRefPointer.h"
#include "kyVec.h"

class kyIntersector;
class kyText;

/// Units of the line of sight's bearing label (6,400 mils a turn).
enum kyAngleUnits : unsigned int {
    KY_ANGLE_UNITS_DEGREES = 0,
    KY_ANGLE_UNITS_RADIANS = 1,
    KY_ANGLE_UNITS_MILS = 2,
};

/// A measuring overlay: a line from a start to a stop position tested
/// against a scene (the node tree) for where the sight is first blocked.
/// Drawn in the overlay stage (20), without depth test, in the frame current
/// at the node: the free part solid (black 5 wide under the node colour 1
/// wide), the blocked part as a marching yellow stipple (the pattern moves a
/// bit every 40 ms of frame time), the start, stop and hit points as pulsing
/// grey points, and labels beside the projected points (15 pixels right):
/// the total distance at the stop, the bearing at the start, the free
/// distance at the hit point (kept 15 pixels from the other labels). Without
/// a node tree the whole line is drawn and no labels appear.
///
/// The scene is intersected when an end moves and at most about three times
/// a second (every 0.3 s of frame time); a hit beyond the stop counts as
/// none. Label formats are translated in the domain "TolvaneSDK"; a
/// translation whose conversion specifiers differ from the original's is
/// not used. Only the node's own record is stored.
class KYGRAPH_EXPORT kyLineOfSight : public kyBaseGeometry
{
    KY_DECLARE_TYPE()
public:
    kyLineOfSight(const kyVec3& start = kyVec3(0.0f, 0.0f, 0.0f), const kyVec3& stop = kyVec3(0.0f, 0.0f, 0.0f),
                  const kyVec4& colour = kyVec4(1.0f, 1.0f, 1.0f, 1.0f), const kyString& name = kyString());
    /// Every member; the node tree and the intersector deep-copied when they
    /// ask for it, else shared; the label copied.
    kyLineOfSight(const kyLineOfSight& other);
    ~kyLineOfSight() override;
    kyLineOfSight& operator=(const kyLineOfSight&) = delete;

    kyReference* clone() const override;
    /// Intersects (when due) and draws, on render traversals only; start
    /// equal to stop draws nothing.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The overlay stage, 20.
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    /// The sphere through start and stop (centre at their midpoint).
    void updateNode() override;

    /// Moving an end advances the update identifier, marks the node data
    /// dirty and asks for an intersection at the next draw; a new stop also
    /// becomes the hit position until then.
    void setStartPosition(const kyVec3_<float>& start);
    void setStopPosition(const kyVec3_<float>& stop);
    const kyVec3_<float>& getStartPosition() const { return m_start; }
    const kyVec3_<float>& getStopPosition() const { return m_stop; }
    /// The end of the free part of the line from the last intersection.
    const kyVec3_<float>& getHitPosition() const { return m_hitPosition; }
    /// The scene tested (a reference is held); null switches testing off.
    void setNodeTree(kyNode* tree);
    kyNode* getNodeTree() const { return m_nodeTree.get(); }
    /// The stipple pattern as it stands (it rotates as frames pass).
    unsigned short getStipplePattern() const { return m_stipplePattern; }

    const kyVec3_<float>& getNorthVector() const { return m_north; }
    void setNorthVector(const kyVec3_<float>& north) { m_north = north; }
    const kyVec3_<float>& getEastVector() const { return m_east; }
    void setEastVector(const kyVec3_<float>& east) { m_east = east; }
    const unsigned char& getShowBearing() const { return m_showBearing; }
    void setShowBearing(const unsigned char& on) { m_showBearing = on; }
    const kyAngleUnits& getBearingUnits() const { return m_bearingUnits; }
    void setBearingUnits(const kyAngleUnits& units) { m_bearingUnits = units; }
    const unsigned char& getShowTotalDistance() const { return m_showTotalDistance; }
    void setShowTotalDistance(const unsigned char& on) { m_showTotalDistance = on; }
    const unsigned char& getShowLineOfSightDistance() const { return m_showLineOfSightDistance; }
    void setShowLineOfSightDistance(const unsigned char& on) { m_showLineOfSightDistance = on; }
    const kyVec4_<float>& getColor() const { return m_colour; }
    void setColor(const kyVec4_<float>& colour) { m_colour = colour; }

    /// The bearing of stop - start from the north vector toward the east
    /// vector, in radians from 0 to 2 pi.
    float getBearing() const;
    /// The format of a label: the translation of original in the domain
    /// "TolvaneSDK" when its conversion specifiers are the original's, else
    /// original.
    static kyString labelFormat(const char* original);

private:
    void intersectScene(kyContext* context);
    void drawLine(const kyVec3_<float>& from, const kyVec3_<float>& to) const;
    /// From the start to end: black 5 wide, then the node colour 1 wide.
    void drawSolid(kyContext* context, const kyVec3_<float>& end) const;
    void drawLabels(kyContext* context);
    /// Draws text at ndc (normalised device coordinates) with the label.
    void drawLabel(kyContext* context, const kyString& text, const kyVec3_<float>& ndc);

    kyVec3_<float> m_north;
    kyVec3_<float> m_east;
    unsigned char m_showBearing;
    kyAngleUnits m_bearingUnits;
    unsigned char m_showTotalDistance;
    unsigned char m_showLineOfSightDistance;
    kyVec4_<float> m_colour;
    kyVec3_<float> m_start;
    kyVec3_<float> m_stop;
    double m_lastStippleTime;
    double m_lastIntersectTime;
    unsigned short m_stipplePattern;
    kyRefPointer<kyNode> m_nodeTree;
    kyRefPointer<kyIntersector> m_intersector;
    unsigned char m_intersectNow;
    kyVec3_<float> m_hitPosition;
    /// One text node for all labels, made at the first label (it looks up
    /// the default font).
    kyRefPointer<kyText> m_label;
};

#endif
