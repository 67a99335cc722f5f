#ifndef KYKYLTESTSUPPORT_H
#define KYKYLTESTSUPPORT_H

// The kyl manager registered for a test, and documents saved and loaded
// through the database registry in a temporary folder.

#include "kyDbManager_kyl.h"

#include "kyDbFlags.h"
#include "kyFileTestSupport.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <cstdlib>

#include <string>
#include <vector>

namespace kyKYLTestSupport {

/// Loads and saves without progress and database info.
constexpr unsigned long long kPlain = KY_DB_FLAG_NO_PROGRESS | KY_DB_FLAG_NO_DB_INFO;

/// A kyl manager registered under "kyl" and "xml" while it lives.
class KylManager
{
public:
    KylManager() : m_manager(new kyDbManager_kyl()) { kyDbManager::registerManager(m_manager.get()); }
    ~KylManager() { kyDbManager::unregisterManager(m_manager.get()); }
    KylManager(const KylManager&) = delete;
    KylManager& operator=(const KylManager&) = delete;
    kyDbManager_kyl* get() const { return m_manager.get(); }

private:
    kyRefPointer<kyDbManager_kyl> m_manager;
};

inline std::string readText(const std::string& path)
{
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

inline void writeText(const std::string& path, const std::string& text)
{
    kyWriteWholeFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

inline bool save(kyNode* node, const std::string& path, unsigned long long flags = kPlain)
{
    return kyDbManager::saveDB(node, kyString(path.c_str()), kyString(), flags, 0, kyString());
}

/// The scene at path (the caller holds the only reference).
inline kyRefPointer<kyNode> load(const std::string& path, unsigned long long flags = kPlain)
{
    return kyRefPointer<kyNode>(kyDbManager::loadDB(kyString(path.c_str()), kyString(), flags, 0, kyString()));
}

/// The document text saved for node.
inline std::string saveText(kyNode* node, const kyTempDirectory& folder, const std::string& name = "saved.kyl")
{
    const std::string path = folder / name;
    if (!save(node, path))
        return "<not saved>";
    return readText(path);
}

/// The scene of a document text.
inline kyRefPointer<kyNode> loadText(const std::string& text, const kyTempDirectory& folder,
                                     const std::string& name = "doc.kyl", unsigned long long flags = kPlain)
{
    const std::string path = folder / name;
    writeText(path, text);
    return load(path, flags);
}

/// The elements of a document, one line each, as Python's ElementTree reads
/// them: the tag, its attributes and, in brackets, the element's text when
/// it has one.
inline std::string documentElements(const std::string& path)
{
    return kyTestSupport::commandOutput(
        "python3 -c \"import sys, xml.etree.ElementTree as E\n"
        "for e in E.parse(sys.argv[1]).getroot().iter():\n"
        "    t = (e.text or '').strip()\n"
        "    print(' '.join([e.tag] + [k + '=' + v for k, v in e.attrib.items()] + (['[' + t + ']'] if t else [])))\" "
        "'" + path + "'");
}

/// Whether xmllint accepts the document.
inline bool xmllintAccepts(const std::string& path)
{
    return std::system(("xmllint --noout '" + path + "'").c_str()) == 0;
}

} // namespace kyKYLTestSupport

#endif
