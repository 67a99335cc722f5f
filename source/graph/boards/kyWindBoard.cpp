// What the cross volume and the faceboard share: the wind, its uniforms and
// record fields, and the record's handling of older versions.

#include "kyWindBoard.h"

#include "kyBoardSerialize.h"
#include "kyGFXProgram.h"

namespace {

/// Records from this version on keep their colours.
constexpr unsigned int kWindBoardColourVersion = 14;

} // namespace

kyWindBoard::kyWindBoard(const kyString& name, unsigned char useWind, float windSpeed, float windStrength)
    : kyCrossboard(name), m_useWind(useWind), m_windSpeed(windSpeed), m_windStrength(windStrength)
{
}

kyWindBoard::kyWindBoard(const kyWindBoard& other)
    : kyCrossboard(other), m_useWind(other.m_useWind), m_windSpeed(other.m_windSpeed),
      m_windStrength(other.m_windStrength)
{
}

kyWindBoard::~kyWindBoard() = default;

void kyWindBoard::setWindParameters()
{
    kyGFXProgram* program = m_nodeProgram.get();
    // The switch reaches the program as a float, 1 for any nonzero byte.
    program->setLocalParameter("useWind", m_useWind ? 1.0f : 0.0f, true);
    program->setLocalParameter("windSpeed", m_windSpeed);
    program->setLocalParameter("windStrength", m_windStrength);
}

// Writes nothing, so readLeadingFields must consume nothing and leadingFieldBytes must return 0; a
// change to one of the three needs the other two.
void kyWindBoard::writeLeadingFields(kySerializeAdapter*)
{
}

bool kyWindBoard::readLeadingFields(kySerializeAdapter*)
{
    return true;
}

unsigned int kyWindBoard::leadingFieldBytes() const
{
    return 0;
}

void kyWindBoard::writeTrailingFields(kySerializeAdapter* adapter)
{
    // The order is part of the record and must match readTrailingFields.
    kyWriteSerialized(adapter, m_useWind, false);
    kyWriteSerialized(adapter, m_windSpeed, false);
    kyWriteSerialized(adapter, m_windStrength, false);
}

bool kyWindBoard::readTrailingFields(kySerializeAdapter* adapter)
{
    // Reading stops at the first field that fails; fields read before it keep their new values.
    return kyReadSerialized(adapter, m_useWind, false) && kyReadSerialized(adapter, m_windSpeed, false) &&
           kyReadSerialized(adapter, m_windStrength, false);
}

unsigned int kyWindBoard::trailingFieldBytes(kySerializeAdapter*) const
{
    // One byte for the switch plus two floats of four bytes. It must grow with any field added to
    // writeTrailingFields.
    return 9;
}

void kyWindBoard::readVersionedFields(kySerializeAdapter* adapter)
{
    // A version 13 record loses its colours, a version 14 one keeps them.
    if (adapter->getAdapterVersion() >= kWindBoardColourVersion)
        return;
    dropColoursOfAnOldRecord();
}
