#include "ddlgen/PostgresRenderer.h"
#include "engine/Session.h"
#include <vector>
