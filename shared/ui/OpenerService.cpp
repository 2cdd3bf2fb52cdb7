#include "services/OpenerService.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace halvane
{

namespace
{

std::atomic<IOpenerService*> g_service{nullptr};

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
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))) ? OpenResult::Ok
                                                                                            : OpenResult::NoApplication;
    }

    OpenResult openUrl(const std::string& url) override
    {
        const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
        const QString scheme = u.scheme().toLower();
        if (!u.isValid() || (scheme != "https" && scheme != "http"))
            return OpenResult::Refused;
        return QDesktopServices::openUrl(u) ? OpenResult::Ok : OpenResult::NoApplication;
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
