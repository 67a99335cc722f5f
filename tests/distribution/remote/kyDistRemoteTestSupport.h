#ifndef KYDISTREMOTETESTSUPPORT_H
#define KYDISTREMOTETESTSUPPORT_H

// Helpers of the remote-message tests: fragment lists as bytes and back,
// and the independent Python decoder of the fragments.

#include "kyDistSerializeMemoryData.h"
#include "kyDistTestSupport.h"
#include "kyRefList.h"

#include <string>
#include <vector>

namespace kyDistRemoteTestSupport {

typedef kyTestSupport::Bytes Bytes;

/// The used bytes of every fragment, header gaps included.
inline std::vector<Bytes> fragmentBytes(const kyRefList<kyDistSerializeMemoryData>& list)
{
    std::vector<Bytes> out;
    for (auto* node = list.getFirstNode(); node; node = node->m_next) {
        const unsigned char* data = node->m_item->getData();
        out.emplace_back(data, data + node->m_item->getUsedLength());
    }
    return out;
}

/// Appends a fragment holding bytes (at most 1,024) with that used length.
inline void appendFragment(kyRefList<kyDistSerializeMemoryData>& list, const Bytes& bytes)
{
    kyDistSerializeMemoryData* fragment = new kyDistSerializeMemoryData;
    if (!bytes.empty())
        std::copy(bytes.begin(), bytes.end(), fragment->getData());
    fragment->setUsedLength(static_cast<unsigned int>(bytes.size()));
    list.append(fragment);
}

/// The payloads of the fragments (each one's bytes behind the gap) joined.
inline Bytes payloadOf(const kyRefList<kyDistSerializeMemoryData>& list, unsigned int gap)
{
    Bytes out;
    for (const Bytes& fragment : fragmentBytes(list))
        if (fragment.size() > gap)
            out.insert(out.end(), fragment.begin() + gap, fragment.end());
    return out;
}

/// What the Python decoder reads from the fragments as kind ("server",
/// "session", "header"): its "field=value" lines.
inline std::vector<std::string> pythonDecode(const std::string& kind, const std::vector<Bytes>& fragments)
{
    std::string input = kind + "\n";
    for (const Bytes& fragment : fragments)
        input += kyDistTestSupport::hex(fragment) + "\n";
    return kyDistTestSupport::runLines(std::string("python3 ") + KY_DIST_REMOTE_CODEC, input);
}

} // namespace kyDistRemoteTestSupport

#endif
