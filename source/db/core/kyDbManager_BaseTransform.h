#ifndef KYDBMANAGER_BASETRANSFORM_H
#define KYDBMANAGER_BASETRANSFORM_H

#include "kyDbExport.h"
#include "kyMatrix.h"
#include "kyReference.h"
#include "kyType.h"

/// A base transform for the model being read: a caller hands one to
/// kyDbManager::loadDB as associated data, and a reader that finds it on the
/// adapter applies its matrix to the model it builds. Neither cloned (clone is
/// kyReference's, a fatal error) nor serialized.
class KYDB_EXPORT kyDbManager_BaseTransform : public kyReference
{
    KY_DECLARE_TYPE()

public:
    explicit kyDbManager_BaseTransform(const kyMatrix4_<float>& matrix) : m_matrix(matrix) {}
    ~kyDbManager_BaseTransform() override;

    /// Read directly by the readers that use it.
    kyMatrix4_<float> m_matrix;
};

#endif
