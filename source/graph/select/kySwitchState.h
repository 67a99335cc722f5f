#ifndef KYSWITCHSTATE_H
#define KYSWITCHSTATE_H

#include "kyGraphExport.h"
#include "kyReference.h"

/// The on/off state of one child name of a switch that chooses by name.
class KYGRAPH_EXPORT kySwitchState : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kySwitchState() = default;
    kySwitchState(const kySwitchState& other) = default;
    kyReference* clone() const override;

    unsigned char m_active = 0;
};

#endif
