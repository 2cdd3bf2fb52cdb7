#pragma once
// Who makes the program, as the splash and the About window show it.
namespace halvane::maker
{
inline constexpr char kName[] = "Tessivo";
inline constexpr char kRightsNotice[] = "Copyright (C) 2026 Tessivo. All rights reserved.";
inline constexpr char kOwnership[] = "Halvane is a product of Tessivo. © 2026";
inline constexpr char kReservation[] = "All rights reserved.";
inline constexpr char kMoreInfo[] = "For more information, updates, and development tools,";
inline constexpr char kVisit[] = "please visit the Tessivo web site.";
// A build setting: the maker's web page.
inline constexpr char kWebAddress[] = "https://www.tessivo.example/";
inline constexpr char kWebAddressText[] = "www.tessivo.example";
} // namespace halvane::maker
