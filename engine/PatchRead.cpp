#include "PatchRead.h"
