#include "test_engine.h"
