#ifndef KYWINDBOARD_H
#define KYWINDBOARD_H

#include "kyCrossboard.h"

/// The part the cross volume and the faceboard share on top of the
/// crossboard: wind (on, speed, strength) handed to the board programs as
/// "useWind", "windSpeed" and "windStrength", no plane-offset fields in the
/// record, the wind as the record's trailing fields, and colours dropped
/// from records older than version 14. Not made on its own.
class KYGRAPH_EXPORT kyWindBoard : public kyCrossboard
{
public:
    kyWindBoard(const kyWindBoard& other);
    kyWindBoard& operator=(const kyWindBoard&) = delete;
    ~kyWindBoard() override;

    // --- Plain members (the setters only store) -----------------------------------------------
    const unsigned char& getUseWind() const { return m_useWind; }
    void setUseWind(const unsigned char& value) { m_useWind = value; }
    const float& getWindSpeed() const { return m_windSpeed; }
    void setWindSpeed(const float& value) { m_windSpeed = value; }
    const float& getWindStrength() const { return m_windStrength; }
    void setWindStrength(const float& value) { m_windStrength = value; }

protected:
    kyWindBoard(const kyString& name, unsigned char useWind, float windSpeed, float windStrength);

    /// Sets "useWind", "windSpeed" and "windStrength" on the node program.
    void setWindParameters();
    void writeLeadingFields(kySerializeAdapter* adapter) override;
    bool readLeadingFields(kySerializeAdapter* adapter) override;
    unsigned int leadingFieldBytes() const override;
    /// Wind on (1 byte), speed and strength (4 bytes each).
    void writeTrailingFields(kySerializeAdapter* adapter) override;
    bool readTrailingFields(kySerializeAdapter* adapter) override;
    unsigned int trailingFieldBytes(kySerializeAdapter* adapter) const override;
    void readVersionedFields(kySerializeAdapter* adapter) override;

    unsigned char m_useWind;
    float m_windSpeed;
    float m_windStrength;
};

#endif
