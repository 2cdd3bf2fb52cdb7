/*
 * Builds a chooser request limited to *.brellin files and returns its answer unchanged.
 */
#include "ui/BrellinSelect.h"

#include "services/ChooserService.h"

std::optional<std::string> BrellinSelect(QWidget* parent)
{
    halvane::ChooseRequest r;
    r.parent = parent;
    r.filter = "Brellin (*.brellin)|*.brellin||";
    return halvane::ChooseOpenFile(r);
}
