/*
 * Introduces class and template names as incomplete types, enough for pointers, references and
 * function signatures; creating an object, reading a member or deriving from a class still needs
 * its defining header.
 */
#ifndef KYBASEFWD_H
#define KYBASEFWD_H

/// Forward declarations of the base library's classes, so that headers can
/// name them without pulling in their definitions.
class kyType;
class kyTypeInterface;
class kyReference;
class kyThreadSafeReference;
// The parameter list must match the template's definition in number and kind, and a default
// argument may stand in only one of the two.
template <class T> class kyRefPointer;
template <class T, class B> class kyRefData;
// This is all kyArgument.h needs, since a string argument stores just the kyString's address.
class kyString;
class kyUniqueString;
class kyArgument;
class kyBaseError;
class kyFatalError;
class kyWarningError;
class kyExceptionThrows;
class kyMutex;
class kyBodyGuard;
class kyMemoryCheck;
class kyMemoryControl;
class kyMemoryManagerInterface;
class kyMessage;
template <class T> class kyArray;
// Its derivation from kyArray is unknown here, so converting a kyArray2D pointer to a kyArray
// pointer needs kyArray.h.
template <class T> class kyArray2D;
template <class T> class kyDynamicArray;
template <class T> class kyQueue;
template <class T> class kyList;
template <class T> class kyRefList;
template <class T> class kyListIterator;
template <class K, class T> class kyDict;
template <class K, class T> class kyRefDict;
template <class K, class T> class kyDictList;
template <class K, class T> class kyDictEntry;
template <class K, class T> class kyDictIterator;
template <class V> class kyCompareInterface;
class kyInstanceCompareInterface;
class kyEvent;
class kySemaphore;
class kyReadWriteMutex;
class kyTime;
class kyTimer;
class kyNameInterface;
class kyUserData;
class kySerializeData;
class kySerializeAdapter;
class kySerializeAdapterMemory;
class kySerializeAdapterQueue;
class kySerializeAdapterString;
class kySerializeAdapterFile;
class kySerializeAdapterCompress;
class kySerializeURLManagerInterface;
template <class T> class kySerializeBinary;
class kySerializeString;
class kySerializeStringWide;
class kyVarUInt64;
class kyGUID;
class kySerializeGUID;
class kyGuidStringDict;
class kyDynamicType;
class kyDynamicTypeArray;
class kyDynamicTypeContainer;
class kyDynamicTypeContainerIterator;
class kyObject;
class kyUserDataDictionary;
class kyUserDataAttributeContainer;
class kyAdapterSharedData;
class kyBasicParser;
class kySerializeLex;
class kyStringParser;
class kyKeyDatabase;
class kyRegKeyExpandParser;
class kyArgumentParser;
class kyDynamicTypeArgumentParser;
class kyHostAddress;
class kyThread;
class kyProgramExecution;
class kyThreadDeallocator;
class kyStackInfo;
class kyStackItem;
class kyDirectory;
class kyDirectoryIterator;

// An alias, not a distinct type: kyMessageLevel and kyMessageEncoding are both int, so overloads
// cannot differ by them and the compiler accepts swapped arguments.
typedef int kyMessageLevel;
typedef int kyMessageEncoding;
typedef unsigned int kyCopyMode;

#endif
