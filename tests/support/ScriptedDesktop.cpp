/*
 * Stands in for the desktop's file choosers and opener while an object lives: the constructor
 * installs it as the service, the destructor restores the one before. Objects of one kind must
 * therefore be destroyed in reverse order. All three chooser calls draw from one queue of answers,
 * so the script follows the order of calls, not their kind.
 */
#include "ScriptedDesktop.h"

#include <gtest/gtest.h>

namespace halvane::test
{

ScriptedChooser::ScriptedChooser()
{
    m_previous = SetChooserService(this);
}
ScriptedChooser::~ScriptedChooser()
{
    SetChooserService(m_previous);
}

ScriptedChooser& ScriptedChooser::answer(std::optional<std::string> path)
{
    m_answers.push_back(std::move(path));
    return *this;
}

std::optional<std::string> ScriptedChooser::next(const ChooseRequest& request)
{
    // Stored before the queue is checked, so an unexpected request also shows up in requests().
    m_requests.push_back(request);
    if (m_answers.empty())
    {
        ADD_FAILURE() << "unexpected file chooser: \"" << request.title << "\"";
        return std::nullopt;
    }
    auto a = m_answers.front();
    m_answers.pop_front();
    return a;
}

std::optional<std::string> ScriptedChooser::openFile(const ChooseRequest& r)
{
    return next(r);
}
std::optional<std::string> ScriptedChooser::saveFile(const ChooseRequest& r)
{
    return next(r);
}
std::optional<std::string> ScriptedChooser::chooseFolder(const ChooseRequest& r)
{
    return next(r);
}

RecordingOpener::RecordingOpener()
{
    m_previous = SetOpenerService(this);
}
RecordingOpener::~RecordingOpener()
{
    SetOpenerService(m_previous);
}

OpenResult RecordingOpener::openDocument(const std::string& path)
{
    documents.push_back(path);
    return documentResult;
}

OpenResult RecordingOpener::openUrl(const std::string& url)
{
    urls.push_back(url);
    return urlResult;
}

bool RecordingOpener::startProgram(const std::string& program, const std::vector<std::string>& arguments,
                                   std::string* error)
{
    started.push_back({program, arguments});
    // The error text is written only on failure and only when the caller passed a place for it;
    // otherwise the caller's string stays as it was.
    if (!startResult && error)
        *error = startError;
    return startResult;
}

} // namespace halvane::test
