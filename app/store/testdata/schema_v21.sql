CREATE TABLE settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  device_id TEXT NOT NULL DEFAULT '',
  has_completed_first_run BOOLEAN NOT NULL DEFAULT 0,
  expose BOOLEAN NOT NULL DEFAULT 0,
  survey BOOLEAN NOT NULL DEFAULT TRUE,
  browser BOOLEAN NOT NULL DEFAULT 0,
  models TEXT NOT NULL DEFAULT '',
  agent BOOLEAN NOT NULL DEFAULT 0,
  tools BOOLEAN NOT NULL DEFAULT 0,
  working_dir TEXT NOT NULL DEFAULT '',
  local_work_mode TEXT NOT NULL DEFAULT 'off',
  local_access_mode TEXT NOT NULL DEFAULT 'restricted',
  context_length INTEGER NOT NULL DEFAULT 0,
  window_width INTEGER NOT NULL DEFAULT 0,
  window_height INTEGER NOT NULL DEFAULT 0,
  config_migrated BOOLEAN NOT NULL DEFAULT 0,
  airplane_mode BOOLEAN NOT NULL DEFAULT 0,
  turbo_enabled BOOLEAN NOT NULL DEFAULT 0,
  websearch_enabled BOOLEAN NOT NULL DEFAULT 0,
  selected_model TEXT NOT NULL DEFAULT '',
  sidebar_open BOOLEAN NOT NULL DEFAULT 0,
  last_home_view TEXT NOT NULL DEFAULT 'chat',
  think_enabled BOOLEAN NOT NULL DEFAULT 0,
  think_level TEXT NOT NULL DEFAULT '',
  cloud_setting_migrated BOOLEAN NOT NULL DEFAULT 0,
  remote TEXT NOT NULL DEFAULT '',
  auto_update_enabled BOOLEAN NOT NULL DEFAULT 1,
  mempalace_enabled BOOLEAN NOT NULL DEFAULT 0,
  mempalace_palace_path TEXT NOT NULL DEFAULT '',
  mempalace_wing TEXT NOT NULL DEFAULT '',
  mcp_enabled BOOLEAN NOT NULL DEFAULT 1,
  schema_version INTEGER NOT NULL DEFAULT 21
);
CREATE TABLE chats (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  browser_state TEXT,
  activity_key TEXT NOT NULL DEFAULT '',
  activity_at TEXT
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
  tool_result TEXT,
  FOREIGN KEY (chat_id) REFERENCES chats(id) ON DELETE CASCADE
);
CREATE TABLE sqlite_sequence(name,seq);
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
CREATE TABLE attachments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL,
  filename TEXT NOT NULL,
  data BLOB NOT NULL,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
);
CREATE INDEX idx_attachments_message_id ON attachments(message_id);
CREATE TABLE users (
  name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  cached_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_chats_activity ON chats(activity_key, id);
CREATE INDEX idx_tool_calls_name ON tool_calls(function_name, message_id);
CREATE INDEX idx_messages_use_lines ON messages(chat_id, id) WHERE role NOT IN ('assistant', 'tool', 'system') AND instr(lower(content), '/use ') > 0;
CREATE INDEX idx_messages_browser_states ON messages(chat_id, id) WHERE tool_result IS NOT NULL AND (instr(tool_result, 'page_stack') > 0 OR instr(tool_result, 'url_to_page') > 0 OR instr(tool_result, '\u005') > 0 OR instr(tool_result, '\u006') > 0 OR instr(tool_result, '\u007') > 0);
