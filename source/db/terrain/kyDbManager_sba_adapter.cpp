/*
 * Fills the adapter's two byte hooks with stubs, since a tile carries fields, not bytes.
 */
#include "kyDbManager_sba_adapter.h"

KY_DEFINE_TYPE(kyDbManager_sba_adapter, kySerializeAdapter);

kyDbManager_sba_adapter::~kyDbManager_sba_adapter() = default;

void kyDbManager_sba_adapter::write_imp(unsigned char /*value*/) {}

unsigned char kyDbManager_sba_adapter::read_imp()
{
    return 0;
}
