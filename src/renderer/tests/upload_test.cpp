#include "gpu_fixture.hpp"
