#ifndef KYDISTCAST_H
#define KYDISTCAST_H

#include <typeinfo>

/// dynamic_cast<T*>(object) with the usual case first: an object whose
/// run-time type is exactly T (its type record is T's) converts without
/// the run-time library's walk of the class tree; any other object, a
/// subclass's or one whose record another library holds, takes the walk.
template <class T, class From>
T* kyDistCast(From* object)
{
    if (object && &typeid(*object) == &typeid(T))
        return static_cast<T*>(object);
    return dynamic_cast<T*>(object);
}

#endif
