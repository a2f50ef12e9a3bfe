// Definitions reaching up into media, which builds on them.
#include "content/media/model.h"
#include "net/download.h"
