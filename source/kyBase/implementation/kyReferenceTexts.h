#ifndef KYREFERENCETEXTS_H
#define KYREFERENCETEXTS_H

// The fatal-error texts of reference counting, shared by kyReference and the
// events, which count their own references.

namespace kyReferenceTexts {

inline const char* const DELETED_REFERENCED =
    "REFERENCE MISMATCH ! Deleted referenced object with nonzero reference count";
inline const char* const UNREF_ZERO = "REFERENCE MISMATCH ! Unref an object with zero reference count.";
// The misspelt form is the text of the no-delete and thread-safe paths (and
// of the events).
inline const char* const UNREF_ZERO_NO_DELETE = "REFRENCE MISMATCH ! Unref an object with zero reference count.";

} // namespace kyReferenceTexts

#endif
