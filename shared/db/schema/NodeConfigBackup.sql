-- Restore points of node configurations as they ship: one row per node state file kept in the backups folder.
CREATE TABLE restore_points (
  id INTEGER PRIMARY KEY,
  serial_number TEXT NOT NULL,
  date_created TEXT NOT NULL, -- ISO 8601, UTC: sorts as it reads
  location TEXT NOT NULL,
  comment TEXT
);
CREATE INDEX restore_points_by_serial ON restore_points (serial_number, date_created);
