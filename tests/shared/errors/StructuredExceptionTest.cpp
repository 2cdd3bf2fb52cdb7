/*
 * Checks that ThrowStructuredException turns a fault code into the matching exception class, and
 * that the exception keeps the code and can describe itself. A code without a class of its own, 0
 * included, gives the base class.
 */
#include "errors/StructuredException.h"

#include <gtest/gtest.h>
#include <typeinfo>

TEST(StructuredException, FaultCodesThrowTheirClass)
{
    struct Case
    {
        std::uint32_t code;
        const std::type_info& type;
        const char* description;
    };
    const Case cases[] = {
        {0xC0000005u, typeid(access_violation), "A memory access violation occurred\nFile: .\\ServerPage\nLine: 42"},
        {0xC000008Eu, typeid(divide_by_zero), "divide by zero"},
        {0xC0000094u, typeid(divide_by_zero), "divide by zero"},
        {0xC00000FDu, typeid(structured_exception), "unspecified Structured Exception"},
        {0u, typeid(structured_exception), "unspecified Structured Exception"},
    };
    for (const Case& c : cases)
    {
        try
        {
            ThrowStructuredException(c.code);
            ADD_FAILURE() << "nothing thrown for " << std::hex << c.code;
        }
        catch (const structured_exception& e)
        {
            // Caught by reference, the exception keeps the class it was thrown as, and typeid
            // reports that class. Caught by value it would be cut down to the base and the derived
            // cases would fail.
            EXPECT_EQ(c.type, typeid(e)) << std::hex << c.code;
            EXPECT_EQ(c.code, e.Code());
            EXPECT_EQ(c.description, e.Describe(".\\ServerPage", 42));
            EXPECT_NE(std::string(), e.what());
        }
    }
}

TEST(StructuredException, AccessViolationNamesThePlaceOnlyWhenBothAreGiven)
{
    const access_violation fault;
    struct Case
    {
        const char* file;
        int line;
        const char* text;
    };
    const Case cases[] = {
        {"ServerPage", 7, "A memory access violation occurred\nFile: ServerPage\nLine: 7"},
        {"ServerPage", -3, "A memory access violation occurred\nFile: ServerPage\nLine: -3"},
        {"", 7, "A memory access violation occurred"},
        {nullptr, 7, "A memory access violation occurred"},
        {"ServerPage", 0, "A memory access violation occurred"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, fault.Describe(c.file, c.line));
    // Caught as the standard exception, the caller still has a text to show.
    try
    {
        throw divide_by_zero();
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ("divide by zero", e.what());
    }
}
