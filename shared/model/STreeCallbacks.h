#pragma once
// The device tree's callback record. Base stations and nodes carry its address, and plug-ins change the tree only
// through it, often from a port's reader thread and before the tree's view exists. Contract of every
// implementation:
// - Any thread may call any entry; no entry ever waits for the user-interface thread (a reader thread waiting for
//   it while the user-interface thread waits for the reader would deadlock).
// - AddNode returns the node's item at once: a stable id assigned under a lock, kNoTreeItem for a node that is
//   already in the tree (the same object, or the same address under the same base station) and when there is no
//   tree. The view's own update is queued for the user-interface thread.
// - RefreshItem, SetItemImage, ExpandItem and RemoveItem only queue their work.
// - IdentifyNode answers -3 when there is no tree.
// - SetInfoLines replaces the lines under a node's item (lines carry no record) and expands the item when it has
//   lines; it only queues its work, too.
#include <string>
#include <vector>

#include "model/TreeItem.h"

class CNode;

// One information line under a node item: its text and its image number.
struct STreeInfoLine
{
    std::string text;
    int image = 0;
};

struct STreeCallbacks
{
    std::string profileFolder; // empty until the tree knows its profile folder
    void (*SetItemImage)(TreeItemId item, int kind, bool grey);
    void (*ExpandItem)(TreeItemId item, bool expand);
    void (*RemoveItem)(TreeItemId item);
    TreeItemId (*AddNode)(CNode* node);
    int (*IdentifyNode)(CNode* node);
    void (*RefreshItem)(TreeItemId item);
    void (*SetInfoLines)(TreeItemId item, const std::vector<STreeInfoLine>& lines);
};
