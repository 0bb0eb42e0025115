/*
 * tarvik_version.h: the version of tarvik.dll, written only here: the DLL's
 * version resource and the build (CMake's project version) take it from this
 * file, and a host may compare it with the resource of the DLL it loaded.
 * Pure #defines, since a resource script reads it too.
 */
#ifndef TARVIK_VERSION_H
#define TARVIK_VERSION_H

#define TARVIK_VERSION_MAJOR 2
#define TARVIK_VERSION_MINOR 0
#define TARVIK_VERSION_PATCH 0
#define TARVIK_VERSION_BUILD 3

#define TARVIK_VERSION_TEXT_(n) #n
#define TARVIK_VERSION_TEXT(n) TARVIK_VERSION_TEXT_(n)
/* "2.0.0.3", as the version resource's FileVersion and ProductVersion give it. */
#define TARVIK_VERSION_STRING                                  \
  TARVIK_VERSION_TEXT(TARVIK_VERSION_MAJOR)                    \
  "." TARVIK_VERSION_TEXT(TARVIK_VERSION_MINOR)                \
  "." TARVIK_VERSION_TEXT(TARVIK_VERSION_PATCH)                \
  "." TARVIK_VERSION_TEXT(TARVIK_VERSION_BUILD)

#endif /* TARVIK_VERSION_H */
