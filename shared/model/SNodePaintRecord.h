#pragma once
// The record of the node paint hook: where a node plug-in may draw beside a node's label, an icon-sized square,
// and the tree's background colour to clear it with (0x00BBGGRR, as the item colours).
#include <cstdint>

class QPainter;

struct SNodePaintRecord
{
    QPainter* painter = nullptr;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    std::uint32_t background = 0;
};
