/*
 * Constructors and destructors are defined here, where the types their kyRefPointer members hold
 * are complete.
 */
#include "kyMaterial3ds.h"

#include "kyImage.h"
#include "kyMaterial.h"
#include "kyState.h"
#include "kyTexEnv.h"
#include "kyTexture.h"

kyMap3ds::kyMap3ds() = default;
kyMap3ds::~kyMap3ds() = default;

kyMaterial3ds::kyMaterial3ds() = default;
kyMaterial3ds::~kyMaterial3ds() = default;
