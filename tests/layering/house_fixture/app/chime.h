/*
 * Declares a chime built from an engine factory, optionally with a volume.
 */
#pragma once

#include "core/engine.h"

class Chime {
public:
    explicit Chime(EngineFactory makeEngine = systemEngineFactory());
    Chime(EngineFactory makeEngine, int volume);
};
