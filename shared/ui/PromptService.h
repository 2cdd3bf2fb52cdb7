#pragma once
// Moved to services/; this name is kept only until the work that still includes it has landed.
#include "services/PromptService.h"
