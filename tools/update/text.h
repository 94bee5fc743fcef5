#pragma once
// The launcher's text helpers live beside the patch packages, which share them.
#include "tools/update/base/text.h"
