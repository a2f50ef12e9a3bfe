// The bound methods of the NPC placements: list, fetch, validate, stage, preview, publish and the
// map underlay.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterPlacementMethods(MethodRegistry& r);

}  // namespace morvi
