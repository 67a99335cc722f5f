#ifndef KYDBMANAGERRESOURCEADAPTER_H
#define KYDBMANAGERRESOURCEADAPTER_H

#include "kyDbExport.h"
#include "kySerializeAdapter.h"

/// The adapter of a "res:" URL: it carries the URL's parts and the real
/// extension, but no data. useExtension keeps the extension the registry
/// resolved and answers "res", which sends the load to kyDbManager_res.
class KYDB_EXPORT kyDbManagerResourceAdapter : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    kyDbManagerResourceAdapter() = default;
    ~kyDbManagerResourceAdapter() override;

    /// Stores extension as the real extension; answers "res".
    kyString useExtension(const kyString& extension) override;
    const kyString& getRealExtension() const { return m_realExtension; }

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;
    /// Nothing is written.
    void write_imp(unsigned char value) override;
    /// There is nothing to read: 0.
    unsigned char read_imp() override;

private:
    kyString m_realExtension;
};

#endif
