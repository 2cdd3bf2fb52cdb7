/*
 * Checks that a question asked from a worker thread is answered on the application's own thread
 * and that the whole reply travels back. The test's thread installs a recording service, starts a
 * worker that asks, and runs events until the answer is in.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include "services/PromptService.h"

namespace
{
// Answers on whatever thread asks it, and notes which one that was.
class RecordingService : public halvane::IPromptService
{
  public:
    halvane::PromptReply ask(const halvane::PromptRequest& request) override
    {
        onWindowThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        text = request.text;
        halvane::PromptReply reply;
        reply.answer = halvane::PromptAnswer::No;
        reply.customIndex = 2;
        reply.checked = true;
        return reply;
    }
    std::atomic<bool> onWindowThread = false;
    std::string text;
};

// A worker's box is asked on the window's thread, and the worker waits there for its whole answer.
TEST(PromptService, AWorkersQuestionIsAnsweredOnTheWindowThread)
{
    RecordingService service;
    halvane::IPromptService* previous = halvane::SetPromptService(&service);
    halvane::PromptReply reply;
    std::atomic<bool> answered = false;
    std::thread worker(
        [&]
        {
            halvane::PromptRequest request;
            request.text = "Disk full";
            reply = halvane::Prompt(request);
            // Set last, so once the loop sees it the reply is fully written.
            answered = true;
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The question reaches the service only while this thread runs its events; the deadline ends
    // the wait.
    while (!answered && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    // Put back before the assertions, since a failed ASSERT_TRUE returns at once and service dies
    // with this function.
    halvane::SetPromptService(previous);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(service.onWindowThread);
    EXPECT_EQ("Disk full", service.text);
    EXPECT_EQ(halvane::PromptAnswer::No, reply.answer);
    EXPECT_EQ(2, reply.customIndex);
    EXPECT_TRUE(reply.checked);
}
} // namespace
