#pragma once
// Exceptions for faults inside guarded routines. No signal is turned into one
// of these: code that could fault checks its bounds and divisors and throws
// the matching class itself, and the callers catch and report them as before.
#include <cstdint>
#include <exception>
#include <string>

inline constexpr std::uint32_t kAccessViolationCode = 0xC0000005u;
inline constexpr std::uint32_t kFloatDivideByZeroCode = 0xC000008Eu;
inline constexpr std::uint32_t kIntDivideByZeroCode = 0xC0000094u;

class structured_exception : public std::exception
{
  public:
    explicit structured_exception(std::uint32_t code) : m_code(code) {}
    ~structured_exception() override;
    const char* what() const noexcept override;
    // The text a report shows for the fault, given where it was caught.
    virtual std::string Describe(const char* file, int line) const;
    std::uint32_t Code() const { return m_code; }

  private:
    std::uint32_t m_code;
};

class access_violation : public structured_exception
{
  public:
    explicit access_violation(std::uint32_t code = kAccessViolationCode) : structured_exception(code) {}
    const char* what() const noexcept override;
    // "A memory access violation occurred", with "\nFile: %s\nLine: %i"
    // when a file name and a line other than 0 are given.
    std::string Describe(const char* file, int line) const override;
};

class divide_by_zero : public structured_exception
{
  public:
    explicit divide_by_zero(std::uint32_t code = kIntDivideByZeroCode) : structured_exception(code) {}
    const char* what() const noexcept override;
    std::string Describe(const char* file, int line) const override;
};

// Throws, by value, the class that matches a fault code: access_violation,
// divide_by_zero for both division codes, structured_exception otherwise.
[[noreturn]] void ThrowStructuredException(std::uint32_t code);
