// A base file that reaches into the backend.
#include "app/core/error.h"
#include "backend/api_client.h"
