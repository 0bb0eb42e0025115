// The module's version, shared by the version resource and the code.
#pragma once

#define TARVIK_VERSION_MAJOR 2
#define TARVIK_VERSION_MINOR 0
#define TARVIK_VERSION_PATCH 0
#define TARVIK_VERSION_BUILD 3
#define TARVIK_VERSION_STRING "2.0.0.3"
