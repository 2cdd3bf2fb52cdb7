/*
 * Joins the magic line, version numbers and product strings into one literal at compile time and
 * defines it as a constant array in the section that findVersionSection reads, where the array's
 * closing NUL ends the text.
 */
#pragma once
// Places this build's version block in the binary. One source file of each
// binary writes HALVANE_EMBED_VERSION_RESOURCE(); at namespace scope.
#include "ProductVersion.h"
#include "version/VersionBlock.h"

// Two steps, because # does not expand its operand: with HALVANE_VERSION_MAJOR defined as 3,
// HALVANE_STRINGIFY gives "3", while HALVANE_STRINGIFY_ alone would give the macro's name.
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
