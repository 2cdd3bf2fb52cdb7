/*
 * Sends requests for a file or folder to a replaceable chooser, which is a set of Qt dialogs
 * unless SetChooserService has installed another. The request travels from the free functions
 * through service() to the chooser, and the path comes back, or nullopt if the user picked
 * nothing. For the Qt file dialogs, QtFilterText first rewrites the bar-separated filter text into
 * Qt's form.
 */
#include "services/ChooserService.h"
#include "util/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>
#include <QFileDialog>
#include <atomic>
#include <sstream>
#include <vector>

namespace halvane
{

namespace
{

// Not owned: an installed chooser must outlive its use here. Null selects the built-in dialogs.
std::atomic<IChooserService*> g_service{nullptr};

std::vector<std::string> splitOn(const std::string& text, char c)
{
    // getline yields no empty part after a final separator, so "Text File (*.txt)|*.txt||" gives
    // three parts, the last one empty.
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, c))
        parts.push_back(part);
    return parts;
}

std::string trim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    while (!s.empty() && s.front() == ' ')
        s.erase(s.begin());
    return s;
}

// Passes folders, and files with the execute permission while the first name filter is selected.
class ExecutableFilter : public QSortFilterProxyModel
{
  public:
    void setFirst(QString first) { m_first = std::move(first); }
    void select(const QString& filter)
    {
        m_on = filter == m_first;
        // Makes the proxy test its rows again; without it the list would keep showing the previous
        // filter's result.
        invalidateFilter();
    }

  protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        // Under any other filter each row passes, and the dialog's own name patterns alone decide.
        if (!m_on || !files)
            return true;
        const QFileInfo info = files->fileInfo(files->index(row, 0, parent));
        return info.isDir() || info.isExecutable();
    }

  private:
    QString m_first;
    // Starts on because the dialog opens with its first filter selected, and filterSelected
    // reports only later choices.
    bool m_on = true;
};

class DialogChooser : public IChooserService
{
  public:
    std::optional<std::string> openFile(const ChooseRequest& r) override
    {
        QFileDialog dialog(r.parent, QString::fromStdString(r.title), QString::fromStdString(r.directory),
                           QString::fromStdString(QtFilterText(r.filter)));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // A name typed without its extension finds the file that has it.
        if (!r.defaultExtension.empty())
            dialog.setDefaultSuffix(QString::fromStdString(r.defaultExtension));
        if (r.executablesOnly)
        {
            // Programs carry no name pattern here: the first filter lists the files one may execute.
            auto* executables = new ExecutableFilter; // the dialog takes it
            executables->setFirst(dialog.nameFilters().value(0));
            // Only Qt's own dialog can use a proxy model, so the platform's native one is turned
            // off first.
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            dialog.setProxyModel(executables);
            QObject::connect(&dialog, &QFileDialog::filterSelected, executables,
                             [executables](const QString& f) { executables->select(f); });
        }
        if (!r.fileName.empty())
            dialog.selectFile(QString::fromStdString(r.fileName));
        return run(dialog);
    }
    std::optional<std::string> saveFile(const ChooseRequest& r) override
    {
        QFileDialog dialog(r.parent, QString::fromStdString(r.title), QString::fromStdString(r.directory),
                           QString::fromStdString(QtFilterText(r.filter)));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!r.defaultExtension.empty())
            dialog.setDefaultSuffix(QString::fromStdString(r.defaultExtension));
        if (!r.fileName.empty())
            dialog.selectFile(QString::fromStdString(r.fileName));
        return run(dialog);
    }
    std::optional<std::string> chooseFolder(const ChooseRequest& r) override
    {
        QString folder = QFileDialog::getExistingDirectory(r.parent, QString::fromStdString(r.title),
                                                           QString::fromStdString(r.directory));
        if (folder.isEmpty())
            return std::nullopt;
        return folder.toStdString();
    }

  private:
    static std::optional<std::string> run(QFileDialog& dialog)
    {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().front().toStdString();
    }
};

IChooserService& service()
{
    static DialogChooser dialogs;
    // Loaded once, so that the null test and the use see the same pointer even if another thread
    // swaps the chooser.
    IChooserService* s = g_service.load();
    return s ? *s : dialogs;
}

} // namespace

std::string FirmwareChooserFolder()
{
    const QDir demo(QString::fromStdString((halvane::shippedDataDir() / "demo-firmware").string()));
    return (demo.exists() ? demo.absolutePath() : QDir::homePath()).toStdString();
}

std::optional<std::string> ChooseOpenFile(const ChooseRequest& request)
{
    return service().openFile(request);
}
std::optional<std::string> ChooseSaveFile(const ChooseRequest& request)
{
    return service().saveFile(request);
}
std::optional<std::string> ChooseFolder(const ChooseRequest& request)
{
    return service().chooseFolder(request);
}

IChooserService* SetChooserService(IChooserService* s)
{
    // Returns the chooser that was installed before, so that a caller can put it back later.
    return g_service.exchange(s);
}

// Turns "Images|*.png;*.jpg|All|*.*||" into "Images (*.png *.jpg);;All (*)". Text without a bar is
// taken to be in Qt's form already and comes back unchanged.
std::string QtFilterText(const std::string& filter)
{
    if (filter.find('|') == std::string::npos)
        return filter;
    std::vector<std::string> parts = splitOn(filter, '|');
    std::string out;
    // Descriptions and patterns come in pairs; a last part without a partner is left out.
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
    {
        std::string description = trim(parts[i]);
        if (description.empty())
            break; // the closing "||"
        // Qt reads the patterns from the parentheses, so they must be ours.
        if (size_t open = description.rfind('('); open != std::string::npos && description.back() == ')')
            description = trim(description.substr(0, open));
        std::string patterns;
        for (std::string p : splitOn(parts[i + 1], ';'))
        {
            p = trim(p);
            if (p.empty())
                continue;
            // As a wildcard, "*.*" demands a dot in the name, while "*" also lists files without
            // an extension.
            if (p == "*.*")
                p = "*";
            if (!patterns.empty())
                patterns += ' ';
            patterns += p;
        }
        // An entry without a usable pattern lists everything.
        if (patterns.empty())
            patterns = "*";
        if (!out.empty())
            out += ";;";
        out += description + " (" + patterns + ")";
    }
    return out;
}

} // namespace halvane
