#include "services/OpenerService.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <unistd.h>

#include "plugin/PluginHost.h"
#include "plugin/PluginInterface.h"

namespace halvane
{

namespace
{

std::atomic<IOpenerService*> g_service{nullptr};

// Where nothing on the desktop opens a kind of file, xdg-open tries each browser it knows and says on the terminal
// that each one is missing (16 of them), then gives up; it may also run the opening program to its end. So it runs
// here without a terminal, and its outcome comes when it ends: a failure is said in the log.
OpenResult openWithDesktop(const QUrl& target, const std::string& shown)
{
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    if (opener.isEmpty())
        return QDesktopServices::openUrl(target) ? OpenResult::Ok : OpenResult::NoApplication;
    auto* process = new QProcess; // outlives the window when the program it runs does: it is no child of it
    process->setProgram(opener);
    process->setArguments({target.isLocalFile() ? target.toLocalFile() : target.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, shown](int code, QProcess::ExitStatus status)
                     {
                         if (status == QProcess::NormalExit && code != 0)
                             HostLog(0, LOG_KIND_ERROR, "No program on this desktop opens " + shown + ".");
                         process->deleteLater();
                     });
    process->start();
    if (!process->waitForStarted())
    {
        delete process;
        return OpenResult::NoApplication;
    }
    return OpenResult::Ok;
}

class DesktopOpener : public IOpenerService
{
  public:
    OpenResult openDocument(const std::string& path) override
    {
        std::error_code ec;
        const std::filesystem::path p(path);
        if (p.has_parent_path() && !std::filesystem::is_directory(p.parent_path(), ec))
            return OpenResult::PathNotFound;
        if (!std::filesystem::exists(p, ec))
            return OpenResult::FileNotFound;
        return openWithDesktop(QUrl::fromLocalFile(QString::fromStdString(path)), path);
    }

    OpenResult openUrl(const std::string& url) override
    {
        const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
        const QString scheme = u.scheme().toLower();
        if (!u.isValid() || (scheme != "https" && scheme != "http"))
            return OpenResult::Refused;
        return openWithDesktop(u, url);
    }

    bool startProgram(const std::string& program, const std::vector<std::string>& arguments,
                      std::string* error) override
    {
        // A path is checked first, for a clearer reason than the start's own.
        if (program.find('/') != std::string::npos)
        {
            std::error_code ec;
            const std::filesystem::path p(program);
            std::string why;
            if (!std::filesystem::exists(p, ec))
                why = "The program file does not exist.";
            else if (!std::filesystem::is_regular_file(p, ec))
                why = "The program path is not a file.";
            else if (::access(program.c_str(), X_OK) != 0)
                why = "The program file is not executable.";
            if (!why.empty())
            {
                if (error)
                    *error = why;
                return false;
            }
        }
        QStringList args;
        for (const std::string& a : arguments)
            args << QString::fromStdString(a);
        QProcess process;
        process.setProgram(QString::fromStdString(program));
        process.setArguments(args);
        if (process.startDetached())
            return true;
        if (error)
            *error = process.errorString().toStdString();
        return false;
    }
};

IOpenerService& service()
{
    static DesktopOpener desktop;
    IOpenerService* s = g_service.load();
    return s ? *s : desktop;
}

} // namespace

OpenResult OpenDocument(const std::string& path)
{
    return service().openDocument(path);
}
OpenResult OpenUrl(const std::string& url)
{
    return service().openUrl(url);
}
bool StartProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* error)
{
    return service().startProgram(program, arguments, error);
}

IOpenerService* SetOpenerService(IOpenerService* s)
{
    return g_service.exchange(s);
}

} // namespace halvane
