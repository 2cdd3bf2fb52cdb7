// One main for every test binary: a QApplication exists (offscreen), as it
// does in the program, so the C library's locale follows the environment.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "services/PromptService.h"

namespace
{
// A test that forgets to isolate itself must never touch the user's own
// settings, data or ports: every folder defaults to one of this process's.
class ProcessFolders
{
  public:
    ProcessFolders()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvane-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        m_root = pattern;
        setDefault("HALVANE_CONFIG_DIR", "config");
        setDefault("HALVANE_DATA_DIR", "data");
        setDefault("HALVANE_PORT_DIR", "ports");
        setenv("HALVANE_PORT_FOLDER_ONLY", "1", 0);
        setProgramFolder();
    }
    ~ProcessFolders()
    {
        std::error_code ec;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }

  private:
    // The programs and plug-ins the tests start and load: ctest names their folder, and a binary started by hand
    // (build/tests/bin/<name>) finds it beside its own, build/bin.
    static void setProgramFolder()
    {
        if (const char* v = std::getenv("HALVANE_BIN_DIR"); v && *v)
            return;
        std::error_code ec;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec)
            return;
        const std::filesystem::path bin = self.parent_path().parent_path().parent_path() / "bin";
        if (std::filesystem::is_directory(bin / "plugins", ec))
            setenv("HALVANE_BIN_DIR", bin.c_str(), 1);
    }
    void setDefault(const char* name, const char* sub)
    {
        if (const char* v = std::getenv(name); v && *v)
            return;
        std::filesystem::path dir = m_root / sub;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        setenv(name, dir.c_str(), 1);
    }
    std::filesystem::path m_root;
};

// What a test queued and did not see delivered (a box for later, a deleteLater, a posted message) is delivered
// while that test is still the current one, so it fails there and does not pop up in, or crash, a later test of
// the same process.
class LeftoversOfEachTest : public ::testing::EmptyTestEventListener, public halvane::IPromptService
{
  public:
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        halvane::IPromptService* previous = halvane::SetPromptService(this);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        halvane::SetPromptService(previous);
    }

    halvane::PromptReply ask(const halvane::PromptRequest& request) override
    {
        ADD_FAILURE() << "a message box was left queued when the test ended: \"" << request.text << '"';
        halvane::PromptReply reply;
        reply.answer = halvane::EscapeAnswer(request.buttons);
        return reply;
    }
};
} // namespace

int main(int argc, char** argv)
{
    ProcessFolders folders;
    if (const char* v = std::getenv("HALVANE_BIN_DIR"); !v || !*v)
    {
        std::fprintf(stderr, "%s: HALVANE_BIN_DIR is not set and no build/bin with its plugins is beside this binary\n",
                     argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoversOfEachTest);
    return RUN_ALL_TESTS();
}
