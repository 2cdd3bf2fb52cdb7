#pragma once
// What the wizard keeps of the host that loaded it: the host record, its log, its error texts and main window.
#include <string>

#include "plugin/PluginInterface.h"

class QWidget;

namespace tensora
{
void SetHost(SPluginHost* host);
SPluginHost* Host();
void Log(int level, int kind, const std::string& text);
// The host's text for a failure code ("Error %x : ..."), through the preferences' string table.
std::string ErrorText(int code);
QWidget* MainWindow();
} // namespace tensora
