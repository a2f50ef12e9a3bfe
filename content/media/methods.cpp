#include "content/media/methods.h"

#include "content/media/models.h"
#include "content/media/repack.h"
#include "content/media/sprites.h"
#include "content/media/textures.h"

namespace morvi {

// Each kind of media registers its own methods.
void RegisterMediaMethods(MethodRegistry& r) {
  RegisterModelMethods(r);
  RegisterSpriteMethods(r);
  RegisterRepackMethods(r);
  RegisterTextureMethods(r);
}

}  // namespace morvi
