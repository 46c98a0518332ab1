-- A database file of schema version 1, as the first program version left it.
CREATE TABLE settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  device_id TEXT NOT NULL DEFAULT '',
  has_completed_first_run BOOLEAN NOT NULL DEFAULT 0,
  expose BOOLEAN NOT NULL DEFAULT 0,
  browser BOOLEAN NOT NULL DEFAULT 0,
  models TEXT NOT NULL DEFAULT '',
  agent BOOLEAN NOT NULL DEFAULT 0,
  tools BOOLEAN NOT NULL DEFAULT 0,
  working_dir TEXT NOT NULL DEFAULT '',
  window_width INTEGER NOT NULL DEFAULT 0,
  window_height INTEGER NOT NULL DEFAULT 0,
  config_migrated BOOLEAN NOT NULL DEFAULT 0,
  remote TEXT NOT NULL DEFAULT '',
  schema_version INTEGER NOT NULL DEFAULT 1
);
INSERT INTO settings (id, device_id, has_completed_first_run, expose, models, window_width, window_height, remote)
VALUES (1, 'old-device', 1, 1, '/data/models', 1024, 768, 'https://remote.example');

CREATE TABLE chats (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  chat_id TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  thinking TEXT NOT NULL DEFAULT '',
  stream BOOLEAN NOT NULL DEFAULT 0,
  model_name TEXT,
  model_cloud BOOLEAN,
  model_tarnik_host BOOLEAN,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  thinking_time_start TIMESTAMP,
  thinking_time_end TIMESTAMP,
  FOREIGN KEY (chat_id) REFERENCES chats(id) ON DELETE CASCADE
);
CREATE INDEX idx_messages_chat_id ON messages(chat_id);
CREATE TABLE tool_calls (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL,
  type TEXT NOT NULL,
  function_name TEXT NOT NULL,
  function_arguments TEXT NOT NULL,
  function_result TEXT,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
);
CREATE INDEX idx_tool_calls_message_id ON tool_calls(message_id);

-- One chat in the time forms old files hold: SQLite's own default and the program's written form.
INSERT INTO chats (id, title, created_at) VALUES ('c1', 'Old chat', '2024-03-01 09:00:00');
INSERT INTO messages (id, chat_id, role, content, model_name, created_at, updated_at)
VALUES (1, 'c1', 'user', 'hello', NULL, '2024-03-01 09:00:00', '2024-03-01 09:00:00'),
       (2, 'c1', 'assistant', 'hi there', 'llama3',
        '2024-03-01 10:00:05.25 +0100 CET m=+12.000000001', '2024-03-01 10:00:06 +0100 CET');
INSERT INTO tool_calls (message_id, type, function_name, function_arguments, function_result)
VALUES (2, 'function', 'get_time', '{"zone":"CET"}', '"10:00"');
