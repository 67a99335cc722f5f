#ifndef KYXMLSAXSCOPE_H
#define KYXMLSAXSCOPE_H

// Flags of the XML reader set for the length of a scope. Private to the
// library.

/// Sets the in-attribute-value flag for the length of an attribute (the
/// token-by-token and the direct path alike); it is clear afterwards.
class kyXmlInAttribute
{
public:
    explicit kyXmlInAttribute(bool& flag) : m_flag(flag) { m_flag = true; }
    ~kyXmlInAttribute() { m_flag = false; }
    kyXmlInAttribute(const kyXmlInAttribute&) = delete;
    kyXmlInAttribute& operator=(const kyXmlInAttribute&) = delete;

private:
    bool& m_flag;
};

/// Sets a flag for the length of a scope and puts back what it was: a
/// member text handed to a callback, a default value being read.
class kyXmlFlagScope
{
public:
    explicit kyXmlFlagScope(bool& flag) : m_flag(flag), m_saved(flag) { m_flag = true; }
    ~kyXmlFlagScope() { m_flag = m_saved; }
    kyXmlFlagScope(const kyXmlFlagScope&) = delete;
    kyXmlFlagScope& operator=(const kyXmlFlagScope&) = delete;

private:
    bool& m_flag;
    bool m_saved;
};

#endif
