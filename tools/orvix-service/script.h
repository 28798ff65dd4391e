// A script of rules for orvix-service as a test double (--script FILE),
// and the same rules as the control channel sends them. The file is JSON
// (docs/testing.md has the whole format); a record written by --record is
// a script too, which replays the answers it holds. Rules that cannot be
// used are refused whole, before anything answers by them.
#pragma once

#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "orvix-service/rules.h"

namespace orvix::tools {

// Why a script was refused: "FILE: WHERE: WHAT", WHERE a JSON pointer
// ("/rules/2/match/kind") or a line and column.
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads `path`: a JSON script, or a record (one JSON object a line).
// Throws ScriptError.
RuleSet load_script(const std::string& path);

// The rules of a script object ({"rules": [...], "default": ..., "strict":
// ...}) that `origin` names in a refusal; a rule without a name is named
// by `unnamed_prefix` and its place. Throws ScriptError.
RuleSet rules_of_script(const nlohmann::json& script, const std::string& origin,
                        const std::string& unnamed_prefix = "");

// Refuses an object with a key outside `allowed`, naming them all.
// Throws ScriptError.
void check_keys(const nlohmann::json& object, const std::set<std::string>& allowed,
                const std::string& origin);

// A rule's "match" object alone, as a wait names the exchanges it counts.
// Throws ScriptError.
Rule match_of(const nlohmann::json& match, const std::string& origin);

// Parses `text` as JSON with the script's guards (no key twice in one
// object, no deeper nesting than rules use); a discarded value on a syntax
// error, a ScriptError on a guard's refusal.
nlohmann::json parse_guarded(const std::string& text, const std::string& where);

}  // namespace orvix::tools
