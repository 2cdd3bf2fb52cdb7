#pragma once
// Node families as the node initialisation and information texts show them.
#include "tables/NodeModelTables.h"

#include <string>
#include <vector>

constexpr int kLastModelFamilyIndex = 22;

std::string GetModelFamilyName(int family);
// 0 for a type that belongs to no family.
int GetModelFamilyIndex(NodeModelType type);
std::vector<NodeModelType> GetCurrentFamilyModels(int family);
std::vector<NodeModelType> GetLegacyFamilyModels(int family);
bool IsLegacyModelType(NodeModelType type);
// `channel` counts from 1.
bool ModelHasChannel(NodeModelType type, int channel);
std::string GetModelDescription(NodeModelType type);
std::string GetNodeRadioText(NodeModelType type, bool lossless);
std::string GetNodeCapabilityText(NodeModelType type, bool lossless);
// Models that synchronize over the extended radio range.
bool IsExtendedRangeModel(NodeModelType type);
