#pragma once
// The plain base of the device objects: no virtual operations, never deleted or addressed through a pointer to it.
#include <cstdint>

class CTreeObject
{
  public:
    CTreeObject() : m_radioBand(1) {}

    std::uint8_t m_radioBand; // 1 = "CC2420 2.4 GHz Band"
};
