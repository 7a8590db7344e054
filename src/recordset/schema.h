// The database schema, from the scripts compiled into the library (schema/*.sql).
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessela::schema_data {
// Every schema script as (file name, text).
const std::vector<std::pair<std::string, std::string>>& scripts();
}  // namespace tessela::schema_data

namespace tessela::rs {

class Connection;

// The statements of a script, in order. A statement ends at a line that ends with ";";
// the lines between "-- begin block" and "-- end block" form one statement whatever they
// hold (triggers); "--" comments are removed outside literals and quoted names.
std::vector<std::string> split_script(std::string_view script);

// Runs the script of the connection's engine (sqlite.sql for SQLite) one statement at a
// time, untranslated; the scripts are written so that running one twice changes nothing.
// Fails with dberr::kOther when the library holds no script for the engine, or with the
// failing statement's error, its first line added to the description.
void create_schema(Connection& conn);

}  // namespace tessela::rs
