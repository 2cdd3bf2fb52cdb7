#pragma once
// Opening documents, web pages and programs. Programs start with an
// argument list, never through a shell. Scripted in tests.
#include <string>
#include <vector>

namespace halvane
{

enum class OpenResult
{
    Ok,
    FileNotFound,
    PathNotFound,
    NoApplication, // nothing on this desktop opens that kind of file
    Refused,       // a web address with a scheme we do not open
    Failed,
};

class IOpenerService
{
  public:
    virtual ~IOpenerService() = default;
    virtual OpenResult openDocument(const std::string& path) = 0;
    virtual OpenResult openUrl(const std::string& url) = 0;
    // On failure *error (when given) holds the system's reason.
    virtual bool startProgram(const std::string& program, const std::vector<std::string>& arguments,
                              std::string* error) = 0;
};

OpenResult OpenDocument(const std::string& path);
OpenResult OpenUrl(const std::string& url);
bool StartProgram(const std::string& program, const std::vector<std::string>& arguments = {},
                  std::string* error = nullptr);

IOpenerService* SetOpenerService(IOpenerService* service);

} // namespace halvane
