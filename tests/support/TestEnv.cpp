/*
 * Each guard changes process-wide state in its constructor (a folder on disk, an environment
 * variable, the C locale, the C++ global locale) and puts it back in its destructor. Guards of the
 * same kind must therefore end in reverse order of creation.
 */
#include "TestEnv.h"

#include <clocale>
#include <cstdlib>
#include <stdexcept>

namespace halvane::test
{

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so it needs this writable copy, which afterwards holds
    // the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : m_name(std::move(name))
{
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedLocale::ScopedLocale(const char* name)
{
    if (const char* old = std::setlocale(LC_ALL, nullptr))
        m_old = old;
    m_ok = std::setlocale(LC_ALL, name) != nullptr;
}

ScopedLocale::~ScopedLocale()
{
    if (m_ok)
        std::setlocale(LC_ALL, m_old.c_str());
}

namespace
{
struct CommaPoint : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};
} // namespace

ScopedCommaPoint::ScopedCommaPoint()
    : m_previous(std::locale::global(std::locale(std::locale::classic(), new CommaPoint)))
{
}

ScopedCommaPoint::~ScopedCommaPoint()
{
    std::locale::global(m_previous);
}

// Members are built in declaration order, so both folders exist before the variables name them,
// and the variables are restored before the folders go.
IsolatedDirs::IsolatedDirs()
    : m_configEnv("HALVANE_CONFIG_DIR", m_config.path().string()), m_dataEnv("HALVANE_DATA_DIR", m_data.path().string())
{
}

} // namespace halvane::test
