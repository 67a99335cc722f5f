#ifndef KYCOMPAREINTERFACE_H
#define KYCOMPAREINTERFACE_H

#include "kyBaseExport.h"

#include <cstdint>
#include <type_traits>

/// Dictionary key wrapper holding one integer value (a 32-bit thread, client
/// or object identifier, or a 64-bit identifier). A value of at most 32 bits
/// hashes to itself; a 64-bit value to the sum of its two 32-bit halves,
/// modulo 2^32. Keys are equal when their values are.
template <class V>
class kyCompareInterface
{
public:
    kyCompareInterface() : m_value() {}
    kyCompareInterface(const V& value) : m_value(value) {}

    const V& getValue() const { return m_value; }

    unsigned int hash() const
    {
        if constexpr (sizeof(V) > 4) {
            std::uint64_t v = static_cast<std::uint64_t>(m_value);
            return static_cast<unsigned int>(v >> 32) + static_cast<unsigned int>(v);
        } else {
            return static_cast<unsigned int>(m_value);
        }
    }
    bool operator==(const kyCompareInterface& other) const { return m_value == other.m_value; }
    bool operator!=(const kyCompareInterface& other) const { return !(m_value == other.m_value); }

protected:
    V m_value;
};

/// Dictionary key wrapper holding one instance pointer. It hashes to the low
/// 32 bits of the pointer; keys are equal when the pointers are. A
/// default-constructed key holds its own address (a key that matches no
/// other instance).
class kyInstanceCompareInterface
{
public:
    kyInstanceCompareInterface() : m_instance(this) {}
    kyInstanceCompareInterface(const void* instance) : m_instance(instance) {}
    kyInstanceCompareInterface(const kyInstanceCompareInterface& other) = default;
    kyInstanceCompareInterface& operator=(const kyInstanceCompareInterface& other) = default;

    const void* getInstance() const { return m_instance; }
    unsigned int hash() const { return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(m_instance)); }
    bool operator==(const kyInstanceCompareInterface& other) const { return m_instance == other.m_instance; }
    bool operator!=(const kyInstanceCompareInterface& other) const { return m_instance != other.m_instance; }

protected:
    const void* m_instance;
};

/// How a dictionary hashes and compares its keys: the hook through which
/// every key type enters kyDict. The primary template asks the
/// key itself: `unsigned int hash() const` and `operator==`. That covers
/// kyString (its cached hash), kyType (low 32 bits of the record's address,
/// equal when the records share their name), kyCompareInterface,
/// kyInstanceCompareInterface, and kyGUID (kyGUID::hash). A key type without a hash() member specialises this template.
template <class K, class Enable = void>
struct kyDictKeyTraits
{
    static unsigned int hash(const K& key) { return key.hash(); }
    static bool equal(const K& a, const K& b) { return a == b; }
};

/// Plain integer and enumeration keys hash like kyCompareInterface: by value,
/// 64-bit ones by the sum of their halves.
template <class K>
struct kyDictKeyTraits<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K>>>
{
    static unsigned int hash(const K& key)
    {
        if constexpr (sizeof(K) > 4) {
            std::uint64_t v = static_cast<std::uint64_t>(key);
            return static_cast<unsigned int>(v >> 32) + static_cast<unsigned int>(v);
        } else {
            return static_cast<unsigned int>(key);
        }
    }
    static bool equal(const K& a, const K& b) { return a == b; }
};

/// Plain pointer keys hash like kyInstanceCompareInterface: the low 32 bits of the address.
template <class P>
struct kyDictKeyTraits<P*, void>
{
    static unsigned int hash(P* const& key)
    {
        return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(key));
    }
    static bool equal(P* const& a, P* const& b) { return a == b; }
};

/// Mixes a 32-bit key hash into a well-spread 64-bit value (a bijection, so
/// keys with different hashes never meet in a dictionary's lookup index).
inline std::uint64_t kyDictMixHash(std::uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ull;
    value ^= value >> 33;
    return value;
}

/// The second hash of a key, used only by a dictionary's lookup index, never
/// stored or ordered by: buckets and their order still follow the key's own
/// hash. Two keys that a dictionary matches (equal hashes and equal keys)
/// must get equal lookup hashes. The primary template mixes the key's own
/// hash; key types whose own hash collides often (kyString) specialise it
/// with a hash of their content and set spreadsBetter, which lets growing
/// dictionaries index them too (with well-spread hashes, a growing
/// dictionary's buckets stay short and the index would not pay). same()
/// compares two stored keys without side effects.
template <class K, class Enable = void>
struct kyDictLookupTraits
{
    static constexpr bool spreadsBetter = false;
    static std::uint64_t hash(const K& /*key*/, unsigned int keyHash) { return kyDictMixHash(keyHash); }
    static bool same(const K& a, const K& b) { return kyDictKeyTraits<K>::equal(a, b); }
};

#endif
