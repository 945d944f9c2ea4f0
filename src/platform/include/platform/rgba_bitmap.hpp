#pragma once

// The pixel records live in base so that the renderer can share them
// without linking the platform helpers.
#include "base/rgba.hpp"
