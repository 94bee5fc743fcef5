#pragma once
// Errors as values live beside the patch packages, which share them.
#include "tools/update/base/error.h"
