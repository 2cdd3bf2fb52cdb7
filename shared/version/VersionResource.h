#pragma once
// The version block our binaries carry, in an ELF section of its own, for
// CVersionInfo to read from a file. One source file of each binary places it
// with HALVANE_EMBED_VERSION_RESOURCE() at namespace scope.
//
// The block is text, one entry a line:
//   HalvaneVersionResource 1
//   FileVersion=<major>.<minor>.<patch>.<build>      (the fixed part)
//   Translation=<language hex4> <code page hex4>     (optional, repeatable)
//   StringFileInfo\<language><code page>\<name>=<text>
#include "ProductVersion.h"

#define HALVANE_VERSION_RESOURCE_SECTION ".halvane.version"
#define HALVANE_VERSION_RESOURCE_MAGIC "HalvaneVersionResource 1"

#define HALVANE_STRINGIFY_(x) #x
#define HALVANE_STRINGIFY(x) HALVANE_STRINGIFY_(x)

// clang-format off
#define HALVANE_VERSION_RESOURCE_TEXT                                          \
    HALVANE_VERSION_RESOURCE_MAGIC "\n"                                        \
    "FileVersion=" HALVANE_STRINGIFY(HALVANE_VERSION_MAJOR)                     \
        "." HALVANE_STRINGIFY(HALVANE_VERSION_MINOR)                           \
        "." HALVANE_STRINGIFY(HALVANE_VERSION_PATCH)                           \
        "." HALVANE_STRINGIFY(HALVANE_VERSION_BUILD) "\n"                      \
    "Translation=0409 04e4\n"                                                  \
    "StringFileInfo\\040904e4\\Productname=" HALVANE_PRODUCT_NAME "\n"         \
    "StringFileInfo\\040904e4\\ProductVersion=" HALVANE_PRODUCT_VERSION "\n"
// clang-format on

#define HALVANE_EMBED_VERSION_RESOURCE()                                                                               \
    extern "C" __attribute__((used, section(HALVANE_VERSION_RESOURCE_SECTION), visibility("hidden")))                  \
    const char halvane_version_resource[] = HALVANE_VERSION_RESOURCE_TEXT
