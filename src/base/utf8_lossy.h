// Moved to base/utf8.h; this name stays only while a few files still include it.
#pragma once

#include "base/utf8.h"
