#pragma once
// What a download takes from a node's page 0 before it reads the memory: the firmware, model and feature set of
// the node object brought up to date, and the node's row for the datalog database (its memory size left to the
// caller, which words it its own way); then the session row the download adds below it.
#include <cstdint>
#include <string>

#include "db/DatalogDatabase.h"

class CNode;

namespace halvane
{
// `variants`: the model name with its radio variant.
SDatalogNode DatalogNodeFromPage0(CNode* node, const std::uint16_t* page0, bool variants);

// Adds the session of a download of `triggers` triggers from `node`, whose row `row` is in the database already.
SDatalogSession AddDownloadSession(const std::string& database, const SDatalogNode& row, const CNode* node,
                                   int triggers);
} // namespace halvane
