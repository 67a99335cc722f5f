#ifndef KYDBMANAGER_DAE_H
#define KYDBMANAGER_DAE_H

// COLLADA 1.4 documents (extension "dae"), read only: images, materials with
// a diffuse texture, triangle and polygon-list meshes, visual scenes of
// nodes placed by their translations, the document's up axis and unit.

#include "kyDbExport.h"
#include "kyDbManager.h"
#include "kyRefList.h"
#include "kyXmlCustomDataInterface.h"

/// The format manager of COLLADA documents: extension "dae", version 141.
///
/// The constructor registers process-wide element handlers with the XML
/// reader for "float_array" and "p" (float_array_dae, p_array_dae) and for
/// "vcount" (vcount_array_dae), which read the number lists of a document
/// straight from the input; to every reader other than a kyDaeReader they
/// answer "not handled", so those readers see ordinary elements. A name that
/// has a handler already keeps it; the destructor unregisters the handlers
/// this manager registered.
///
/// loadDB reads the document with a kyDaeReader ("Reading COLLADA scene from
/// %s" unless a progress message was set; none with load flag bit 3) and
/// answers its root kyTransform, named after the adapter (or the visual
/// scene), with a reference count of 0 and the database information
/// "Dbi-Status" (2 when a texture image could not be loaded, else 0) and,
/// unless bit 40 is set, "DbI-Type" = "dae". A document the XML reader
/// cannot read answers null after a warning (0x4200) with the reader's
/// error text. A document that names no visual scene answers a childless
/// root.
class KYDB_EXPORT kyDbManager_dae : public kyDbManager
{
public:
    kyDbManager_dae();
    ~kyDbManager_dae() override;

    /// Registers handler under element without replacing a registration,
    /// and keeps a reference to it until the manager is destroyed.
    void registerInterface(const kyString& element, kyXmlCustomDataInterface* handler);

    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "dae".
    kyString getExtensions() const override;
    /// 141 for any extension.
    unsigned int getVersion(const kyString& extension) const override;

private:
    kyRefList<kyXmlCustomDataInterface> m_handlers;
};

/// Reads the numbers of a <float_array> into the open <source>.
class KYDB_EXPORT float_array_dae : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& reader, kyRefPointer<kyReference>& data) override;
    void write(kyXmlSax& writer, const kyReference* data) override;
};

/// Reads the indices of a <p> into the open <triangles> or <polylist>.
class KYDB_EXPORT p_array_dae : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& reader, kyRefPointer<kyReference>& data) override;
    void write(kyXmlSax& writer, const kyReference* data) override;
};

/// Reads the polygon corner counts of a <vcount> into the open <polylist>
/// (a list of one count per polygon is longer than one text of character
/// data may be).
class KYDB_EXPORT vcount_array_dae : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& reader, kyRefPointer<kyReference>& data) override;
    void write(kyXmlSax& writer, const kyReference* data) override;
};

#endif
