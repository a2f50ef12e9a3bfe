// The bound methods of the textures: browsing, drafts, preview, publish and export.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterTextureMethods(MethodRegistry& r);

}  // namespace morvi
