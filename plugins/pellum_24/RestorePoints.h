#pragma once
// Restore points of a node's configuration page (EEPROM 0..262): node state files in the backups folder, a row
// each in the restore-point database with what changed as its comment, and once per node a factory file whose
// path the settings remember. The six requests of the node's dispatcher; all run on the user-interface thread
// and open the database for each request.
#include <cstdint>
#include <string>

class CNode;

namespace pellum
{

// The page read from the node against the node's image: 0 with the comment set when a restore point is due, -1
// when no tracked location changed.
int PrepareRestorePointComment(CNode* node, const std::uint16_t* page);
int SetNodePageImage(CNode* node, const std::uint16_t* page);
// 0; -1 without an image or when the database or the file cannot be written; the engine's code when the row
// cannot be inserted.
int SaveRestorePoint(CNode* node);
// The newest restore point of `key` whose file holds a whole page becomes the image: 0, else -1. Tried once per
// node object.
int LoadLatestRestorePoint(CNode* node, const std::string& key);
// A word just written to the node: the image follows it; 0 when it changed a tracked location (named in the
// comment), -1 otherwise.
int TrackEepromChange(CNode* node, std::uint16_t address, std::uint16_t value);
// Reads page 0 from the node and (re)writes its factory file; no database row. 0 or -1.
int CreateFactoryRestorePoint(CNode* node);

} // namespace pellum
