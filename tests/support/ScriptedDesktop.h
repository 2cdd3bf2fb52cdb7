#pragma once
// Scripted file choosers and a recording opener for tests.
#include "services/ChooserService.h"
#include "services/OpenerService.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace halvane::test
{

// Each chooser call takes the next scripted answer (nullopt = the user cancelled);
// with nothing scripted it fails the test and cancels.
class ScriptedChooser : public IChooserService
{
  public:
    ScriptedChooser();
    ~ScriptedChooser() override;
    ScriptedChooser(const ScriptedChooser&) = delete;
    ScriptedChooser& operator=(const ScriptedChooser&) = delete;

    ScriptedChooser& answer(std::optional<std::string> path);

    std::optional<std::string> openFile(const ChooseRequest& request) override;
    std::optional<std::string> saveFile(const ChooseRequest& request) override;
    std::optional<std::string> chooseFolder(const ChooseRequest& request) override;

    const std::vector<ChooseRequest>& requests() const { return m_requests; }

  private:
    std::optional<std::string> next(const ChooseRequest& request);
    std::deque<std::optional<std::string>> m_answers;
    std::vector<ChooseRequest> m_requests;
    IChooserService* m_previous = nullptr;
};

// Records what would have been opened or started and answers with set results.
class RecordingOpener : public IOpenerService
{
  public:
    RecordingOpener();
    ~RecordingOpener() override;
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    struct Started
    {
        std::string program;
        std::vector<std::string> arguments;
    };

    OpenResult documentResult = OpenResult::Ok;
    OpenResult urlResult = OpenResult::Ok;
    bool startResult = true;
    std::string startError = "No such file or directory";

    OpenResult openDocument(const std::string& path) override;
    OpenResult openUrl(const std::string& url) override;
    bool startProgram(const std::string& program, const std::vector<std::string>& arguments,
                      std::string* error) override;

    std::vector<std::string> documents;
    std::vector<std::string> urls;
    std::vector<Started> started;

  private:
    IOpenerService* m_previous = nullptr;
};

} // namespace halvane::test
