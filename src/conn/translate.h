#pragma once
#include <string>
namespace tessela { inline void translate_statement(std::string&, const std::string&) {} }
