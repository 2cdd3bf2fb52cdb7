-- The datalog database as it ships: empty tables, one row per node, per download session and per trigger file.
-- The program never changes this layout; ids are the rows' own.
CREATE TABLE nodes (
  id INTEGER PRIMARY KEY,
  address INTEGER,
  serial_number TEXT,
  model TEXT,
  microcontroller TEXT,
  radio TEXT,
  memory_size TEXT
);
CREATE INDEX nodes_by_serial ON nodes (serial_number);
CREATE TABLE session (
  id INTEGER PRIMARY KEY,
  "key" INTEGER REFERENCES nodes (id),
  download_date TEXT, -- ISO 8601, UTC
  tx_base_port INTEGER,
  rx_base_port INTEGER,
  host TEXT,
  num_triggers INTEGER
);
CREATE TABLE "trigger" (
  id INTEGER PRIMARY KEY,
  "key" INTEGER REFERENCES session (id),
  trigger_id INTEGER,
  trigger_dl_sequence INTEGER,
  file_path TEXT,
  file_name TEXT,
  clock_frequency INTEGER,
  number_of_sweeps INTEGER,
  channel_mask INTEGER,
  node_address INTEGER
);
