// The bound methods of the music service.
#pragma once

namespace morvi {

class MethodRegistry;

void RegisterMusicMethods(MethodRegistry& r);

}  // namespace morvi
