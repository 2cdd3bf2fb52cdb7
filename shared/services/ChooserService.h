#pragma once
// File and folder choosers behind one service, scripted in tests.
#include <optional>
#include <string>

class QWidget;

namespace halvane
{

struct ChooseRequest
{
    QWidget* parent = nullptr;
    std::string title;
    std::string directory;
    std::string fileName;
    // Either Qt's form ("Text (*.txt);;All (*)") or pipe pairs
    // ("Executables (*.exe)|*.exe|All Files (*.*)|*.*||").
    std::string filter;
    // Appended by the open and save choosers to a typed name that has none.
    std::string defaultExtension;
    // The open chooser's first filter shows only files the user may execute.
    bool executablesOnly = false;
};

class IChooserService
{
  public:
    virtual ~IChooserService() = default;
    virtual std::optional<std::string> openFile(const ChooseRequest& request) = 0;
    virtual std::optional<std::string> saveFile(const ChooseRequest& request) = 0;
    virtual std::optional<std::string> chooseFolder(const ChooseRequest& request) = 0;
};

std::optional<std::string> ChooseOpenFile(const ChooseRequest& request);
std::optional<std::string> ChooseSaveFile(const ChooseRequest& request);
std::optional<std::string> ChooseFolder(const ChooseRequest& request);

IChooserService* SetChooserService(IChooserService* service);

// Where a firmware chooser opens when no file was chosen before: the demonstration files beside the program
// when they are there, else the user's home (never the folder the program was started from).
std::string FirmwareChooserFolder();

// Pipe pairs to Qt's filter text; "*.*" means every file. Qt's form passes unchanged.
std::string QtFilterText(const std::string& filter);

} // namespace halvane
