// Weapon-slot resolution: the five weapon slots of a vehicle from its slot definitions, slot state
// and installed equipment.
#pragma once

#include "korvel/values.h"

constexpr int64_t SLOT_COUNT = 5;

// Writes into `result` a new Array of SLOT_COUNT ResolvedSlot Dictionaries ("slot", "open", "type",
// "installed", "weapon_id"). Reads only copies of the two arguments, which stay unchanged.
void resolve_slots(VariantStorage* result, const VariantStorage* vehicle,
                   const VariantStorage* defaults);
