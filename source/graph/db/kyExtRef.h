#ifndef KYEXTREF_H
#define KYEXTREF_H

#include "kyGraphExport.h"
#include "kyNode.h"

/// A leaf that names something outside the scene: a resource URL and an
/// object ID inside that resource. It draws and loads nothing itself; it
/// carries the two names through scene files for the application to
/// resolve.
class KYGRAPH_EXPORT kyExtRef : public kyNode
{
    KY_DECLARE_TYPE()
public:
    explicit kyExtRef(const kyString& name = kyString());
    /// The node part and both names.
    kyExtRef(const kyExtRef& other);
    kyExtRef& operator=(const kyExtRef&) = delete;
    ~kyExtRef() override;

    kyReference* clone() const override;

    void setResourceURL(const kyString& url) { m_resourceURL = url; }
    const kyString& getResourceURL() const { return m_resourceURL; }
    void setObjectID(const kyString& id) { m_objectID = id; }
    const kyString& getObjectID() const { return m_objectID; }

    /// The node record, then the resource URL and the object ID, each as
    /// its bytes and a 0 byte.
    void write(kySerializeAdapter* adapter) override;
    /// The node record; unless adapter flag bit 31 is set, each name when at
    /// least one byte remains (a missing name keeps its value).
    void read(kySerializeAdapter* adapter) override;
    /// The node record + both names' lengths + 2.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    kyString m_resourceURL;
    kyString m_objectID;
};

#endif
