#pragma once
// The user's number punctuation without digit grouping: streams then write
// the user's decimal point but never a thousands separator.
#include <locale>
#include <string>

class NoGroupingNumPunct : public std::numpunct<char>
{
  public:
    explicit NoGroupingNumPunct(const std::locale& user) : m_user(user) {}

  protected:
    char do_decimal_point() const override { return std::use_facet<std::numpunct<char>>(m_user).decimal_point(); }
    char do_thousands_sep() const override { return std::use_facet<std::numpunct<char>>(m_user).thousands_sep(); }
    std::string do_grouping() const override { return ""; }
    std::string do_falsename() const override { return std::use_facet<std::numpunct<char>>(m_user).falsename(); }
    std::string do_truename() const override { return std::use_facet<std::numpunct<char>>(m_user).truename(); }

  private:
    std::locale m_user;
};

namespace halvane
{
// Makes the user's locale, with NoGroupingNumPunct, the global one (the classic
// locale stands in when the environment names one that does not exist).
void InstallUserNumberLocale();
} // namespace halvane
