#pragma once
// A program the test started runs sanitized too, but its output goes to the test, not to the terminal, and only
// the tests that look at its exit code would see its report: every child's output is looked at when it is done.
#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace halvane::test
{
inline void ExpectNoSanitizerReport(std::string_view output, std::string_view program)
{
    // What the sanitizers print at the start of a report.
    constexpr std::array<std::string_view, 3> kMarks = {"ERROR: AddressSanitizer", ": runtime error: ",
                                                        "WARNING: ThreadSanitizer"};
    for (std::string_view mark : kMarks)
        if (const auto at = output.find(mark); at != std::string_view::npos)
        {
            const auto from = output.rfind('\n', at);
            ADD_FAILURE() << program << " reported: " << output.substr(from == std::string_view::npos ? 0 : from + 1);
            return;
        }
}
} // namespace halvane::test

namespace halvane::test
{
// Built with a sanitizer: its allocator stands in for glibc's heap and every step runs several times slower, so
// a test that measures the heap, resident memory or a time bound measures the sanitizer, not the program.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif
} // namespace halvane::test
