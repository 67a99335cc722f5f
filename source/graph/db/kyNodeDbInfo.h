#ifndef KYNODEDBINFO_H
#define KYNODEDBINFO_H

#include "kyDynamicType.h"
#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyString.h"

/// Database info: named dynamic values on a node that tell where it came
/// from and what state it is in (facts a reader recorded, a loader's
/// "_dirty" mark). They are kept as the node's user data "UserDataDbInfo", a
/// kyUserDataAttributeContainer owned by the node. No lock of their own: the
/// caller owns the node while it changes the info.
///
/// The getters never throw: a null node, a node without the user data and
/// one whose user data is no attribute container give the error values
/// "No Node", "No User Data" and "Wrong type of user data".

/// Stores value under name, replacing an earlier value of that name. A
/// missing container is added; user data of another type under the name is
/// replaced by one. A null node is ignored.
KYGRAPH_EXPORT void kySetNodeDbInfo(kyNode* node, const kyString& name, const kyDynamicType& value);
/// All info of the node as one value: the container's "cont" value (its
/// stream form), readable with kyDynamicTypeCustom<kyDynamicTypeContainer>.
KYGRAPH_EXPORT kyDynamicType kyGetNodeDbInfo(const kyNode* node);
/// The value under name; a void value when the node has info but not that name.
KYGRAPH_EXPORT kyDynamicType kyGetNodeDbInfo(const kyNode* node, const kyString& name);
/// True when the node has user data "UserDataDbInfo", of whatever type.
KYGRAPH_EXPORT bool kyHasNodeDbInfo(const kyNode* node);
/// True when the node's info is an attribute container holding name.
KYGRAPH_EXPORT bool kyHasNodeDbInfo(const kyNode* node, const kyString& name);
/// Removes the value under name; the user data goes with its last value.
/// Nothing for a null node, missing info or user data of another type.
KYGRAPH_EXPORT void kyRemoveNodeDbInfo(kyNode* node, const kyString& name);

#endif
