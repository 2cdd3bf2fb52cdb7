#pragma once
// Each host test gets its own settings, data and port folders.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

namespace halvane::test
{

class IsolatedFolders
{
  public:
    IsolatedFolders()
    {
        qputenv("HALVANE_CONFIG_DIR", (m_root.path() + "/config").toUtf8());
        qputenv("HALVANE_DATA_DIR", (m_root.path() + "/data").toUtf8());
        qputenv("HALVANE_PORT_DIR", (m_root.path() + "/ports").toUtf8());
    }
    std::string path(const char* sub) const { return (m_root.path() + "/" + sub).toStdString(); }

  private:
    QTemporaryDir m_root;
};

// Pumps events until `done` holds or the deadline passes.
template <typename F> bool waitFor(F done, int milliseconds = 5000);

} // namespace halvane::test

#include <QCoreApplication>
#include <chrono>

template <typename F> bool halvane::test::waitFor(F done, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
