/*
 * Starts the running test binary again, filtered to the current test, with a changed environment
 * and after the child gave up its privilege. The result file's path travels in an environment
 * variable, which is also how the child knows that it is one. The parent combines three signs: a
 * byte on a pipe for a failed start, the exit code, and the result file, which must not exist
 * beforehand because only its existence is checked.
 */
#include "RunAgain.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <gtest/gtest.h>

#include "WaitUntil.h"

extern char** environ;

namespace halvane::test
{
namespace
{
constexpr char kResultFile[] = "HALVANE_TEST_RESULT_FILE";

bool named(std::string_view entry, const std::string& name)
{
    // The '=' must follow directly: for the name "PATH", "PATH=/bin" matches and "PATHS=/bin"
    // doesn't. The size test keeps the index in range.
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}
} // namespace

void RunThisTestAgain(const RunAgainOptions& options)
{
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    auto set = options.set;
    // Joins the set variables, so an inherited value of the same name is dropped below.
    set.emplace_back(kResultFile, options.resultFile);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string_view entry(*e);
        const auto replaced = [&](const std::string& name) { return named(entry, name); };
        if (std::none_of(options.unset.begin(), options.unset.end(), replaced) &&
            std::none_of(set.begin(), set.end(), [&](const auto& variable) { return replaced(variable.first); }))
            env.emplace_back(entry);
    }
    for (const auto& [name, value] : set)
        env.push_back(name + "=" + value);
    // Pointers are taken only once env is complete, as a growing vector would move its strings and
    // leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    char* argv[] = {self.data(), filter.data(), nullptr};

    int pipeFds[2];
    // Close-on-exec makes a successful execve close the child's write end, so the parent then
    // reads end of file instead of a byte.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(pipeFds[0]);
        // 1 means that the privilege step failed, which skips the test; 2 means that execve
        // returned, which fails it.
        char failure = 1;
        if (options.giveUpPrivilege())
        {
            ::execve(self.c_str(), argv, envp.data());
            failure = 2;
        }
        (void)!::write(pipeFds[1], &failure, 1);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    // WNOHANG keeps each check from blocking, so the deadline can end the wait.
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(120)));
    char failure = 0;
    const bool childFailed = ::read(pipeFds[0], &failure, 1) == 1;
    ::close(pipeFds[0]);
    if (childFailed && failure == 1)
        GTEST_SKIP() << options.skipReason;
    ASSERT_FALSE(childFailed) << "the test could not run itself again";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Exit code 0 isn't enough: a child that skipped the test exits with 0 as well.
    EXPECT_TRUE(std::filesystem::exists(options.resultFile)) << options.childName << " did not reach its checks";
}

bool RunningAgain()
{
    return std::getenv(kResultFile) != nullptr;
}

void ReportChecksPassed()
{
    // Without the file the parent fails too, so a failed check can't pass for a finished run.
    if (::testing::Test::HasFailure())
        return;
    if (const char* result = std::getenv(kResultFile))
        std::ofstream(result) << "checked\n";
}
} // namespace halvane::test
