// The UTF conversions live with the wide string type.
#pragma once

#include "support/UString.h"
