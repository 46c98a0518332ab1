-- What each older program version did to its file, one section per target version. A fixture of
-- version N is v1.sql followed by the sections up to "-- v N".
-- v 2
ALTER TABLE settings ADD COLUMN context_length INTEGER NOT NULL DEFAULT 4096;
ALTER TABLE settings ADD COLUMN survey BOOLEAN NOT NULL DEFAULT TRUE;
UPDATE settings SET schema_version = 2;
-- v 3
CREATE TABLE IF NOT EXISTS attachments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL,
  filename TEXT NOT NULL,
  data BLOB NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
);
UPDATE settings SET schema_version = 3;
-- v 4
ALTER TABLE messages ADD COLUMN tool_result TEXT;
UPDATE settings SET schema_version = 4;
-- v 5
ALTER TABLE settings ADD COLUMN airplane_mode BOOLEAN NOT NULL DEFAULT 0;
UPDATE settings SET schema_version = 5;
-- v 6
ALTER TABLE settings ADD COLUMN turbo_enabled BOOLEAN NOT NULL DEFAULT 0;
ALTER TABLE settings ADD COLUMN websearch_enabled BOOLEAN NOT NULL DEFAULT 0;
ALTER TABLE settings ADD COLUMN selected_model TEXT NOT NULL DEFAULT '';
ALTER TABLE settings ADD COLUMN sidebar_open BOOLEAN NOT NULL DEFAULT 0;
UPDATE settings SET schema_version = 6;
-- v 7
CREATE INDEX IF NOT EXISTS idx_attachments_message_id ON attachments(message_id);
UPDATE settings SET schema_version = 7;
-- v 8
ALTER TABLE settings ADD COLUMN think_enabled BOOLEAN NOT NULL DEFAULT 0;
ALTER TABLE settings ADD COLUMN think_level TEXT NOT NULL DEFAULT '';
UPDATE settings SET schema_version = 8;
-- v 9
ALTER TABLE chats ADD COLUMN browser_state TEXT;
UPDATE settings SET schema_version = 9;
-- v 10
CREATE TABLE IF NOT EXISTS users (
  name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  cached_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
UPDATE settings SET schema_version = 10;
-- v 11
ALTER TABLE settings DROP COLUMN remote;
UPDATE settings SET schema_version = 11;
-- v 12
ALTER TABLE settings ADD COLUMN remote TEXT NOT NULL DEFAULT '';
UPDATE settings SET schema_version = 12;
-- v 13
ALTER TABLE settings ADD COLUMN cloud_setting_migrated BOOLEAN NOT NULL DEFAULT 0;
UPDATE settings SET schema_version = 13;
-- v 14
UPDATE settings SET context_length = 0 WHERE context_length = 4096;
UPDATE settings SET schema_version = 14;
-- v 15
ALTER TABLE settings ADD COLUMN auto_update_enabled BOOLEAN NOT NULL DEFAULT 1;
UPDATE settings SET schema_version = 15;
-- v 16
ALTER TABLE settings ADD COLUMN last_home_view TEXT NOT NULL DEFAULT 'chat';
UPDATE settings SET schema_version = 16;
-- v 17
ALTER TABLE settings ADD COLUMN mempalace_enabled BOOLEAN NOT NULL DEFAULT 0;
ALTER TABLE settings ADD COLUMN mempalace_palace_path TEXT NOT NULL DEFAULT '';
ALTER TABLE settings ADD COLUMN mempalace_wing TEXT NOT NULL DEFAULT '';
UPDATE settings SET schema_version = 17;
-- v 18
ALTER TABLE settings ADD COLUMN local_work_mode TEXT NOT NULL DEFAULT 'off';
ALTER TABLE settings ADD COLUMN local_access_mode TEXT NOT NULL DEFAULT 'restricted';
UPDATE settings SET schema_version = 18;
-- v 19
ALTER TABLE settings ADD COLUMN mcp_enabled BOOLEAN NOT NULL DEFAULT 1;
UPDATE settings SET schema_version = 19;
-- v 20
UPDATE settings SET mempalace_enabled = 1;
UPDATE settings SET schema_version = 20;
