#pragma once
// The managed Python runtime: host directories and preparation, background preparation ("prewarm"),
// execution contexts and shell environments.

#include "tools/python_runtime/context.hpp"
#include "tools/python_runtime/host.hpp"
#include "tools/python_runtime/prewarm.hpp"
#include "tools/python_runtime/types.hpp"
