#include "tests/walker/WalkerFixture.h"
