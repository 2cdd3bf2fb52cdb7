#include "ProductVersion.h"
