// A backend file that reaches up into App.
#include "app/app.h"
#include "backend/transport.h"
