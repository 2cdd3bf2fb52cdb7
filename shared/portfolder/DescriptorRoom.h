#pragma once
#include <string>

namespace halvane::portfolder
{
// Descriptors a program keeps for itself below its open-file limit: its toolkit's threads (each wakes through a
// descriptor of its own), its windows and the files it saves. A bridge or a port that would eat into them is
// refused, where the toolkit would abort the whole program the moment it found none.
constexpr int kDescriptorsKeptBack = 24;

// Why `needed` more descriptors cannot be taken without eating into those kept back; empty when they can.
std::string descriptorShortage(int needed);
} // namespace halvane::portfolder
