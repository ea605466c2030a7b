#pragma once
// The passage log: the list of LogEntry in Shared and its file of JSON lines,
// event_log.jsonl in the log folder (log_folder.hpp), which is only ever appended to
// and never read back.
#include "main/command_call.hpp"
#include "main/log_entry.hpp"
#include "main/shared.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace valdrin {

class ArgReader;
class StateRegistry;

/// {"type":"PulseRow"|"Activation","payload":{...}}, compact, keys in declared order,
/// absent optional fields written as null.
std::string log_entry_json(const LogEntry& entry);

/// Caller holds the Shared lock. False when the entry repeats the last one (same
/// variant, same timeTicks and node or kind): nothing is stored or written. Otherwise
/// the entry is stored and appended to the file as one line, whole or not at all; a
/// file error loses only the line, never the stored entry, and is logged as an ERROR.
bool append_log_entry(Shared& shared, const LogEntry& entry);

/// Caller holds the Shared lock. Empties the list and truncates the file (creating it
/// when missing). The operating system's error text when the file cannot be opened;
/// the list is emptied either way.
std::optional<std::string> clear_log(Shared& shared);

/// The whole list, oldest first, as one JSON array text.
std::string event_log_json(SharedState& shared);

/// The log's JSON text as it stands, unparsed: answered twice a second while the
/// passage-log dialog is open, and long.
JsonText get_event_log_command(const ArgReader& args, StateRegistry& states);
nlohmann::json clear_event_log_command(const ArgReader& args, StateRegistry& states);

}  // namespace valdrin
