#ifndef KYFACTORYSHARING_H
#define KYFACTORYSHARING_H

// Between the factory registry and the object stream: whether a factory key
// has several prototypes (classes whose type names hash alike), so that the
// reader must look at a chunk's data before it creates the object. Until a
// key is first shared the answer costs one atomic load.

/// True when more than one prototype is registered under key.
bool kyFactoryKeyIsShared(unsigned int key);

#endif
