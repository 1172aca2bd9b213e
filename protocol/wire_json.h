// The JSON conventions every phone parses: records in declaration order,
// map keys sorted (insert them in sorted order), "<", ">" and "&" written as
// \u003c \u003e \u0026, invalid UTF-8 replaced by U+FFFD, numbers written as
// the reference encoder writes them (12 not 12.0, 1e-7 not 1e-07).
// Reading: keys matched exactly first, then without regard to ASCII case;
// unknown keys ignored; absent or null fields leave the target unchanged;
// wrong types and out-of-range integers are errors. A number beyond any
// double (1e400) is valid text: it parses to a marker that keeps its text,
// that every field reader refuses and that is written back as it stood.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tessivar::protocol {

using JSON = nlohmann::ordered_json;

// Compact text.
Result<std::string> renderJSON(const JSON& value);
// Indented text ("{\n  \"k\": v\n}"), empty containers as {} and [].
Result<std::string> renderJSONIndent(const JSON& value, std::string_view indent = "  ");
// Escapes one string as a JSON string literal (quotes included).
std::string quoteJSONString(std::string_view s);

// The whole text must be one JSON value (blanks around it allowed).
Result<JSON> parseJSON(std::string_view text);
// Reads the first JSON value and ignores whatever follows it.
Result<JSON> parseFirstJSONValue(std::string_view text);

// True for the marker that stands for a number beyond any double.
bool isOutOfRangeNumber(const JSON& value);

// Finds `name` in an object: the exact key first, then one that differs only in ASCII case.
const JSON* findField(const JSON& object, std::string_view name);

// A record must be a JSON object; null counts as an empty record.
Status expectObject(const JSON& value);

// Field readers: absent or null leaves `out` unchanged.
Status readField(const JSON& object, std::string_view name, std::string& out);
Status readField(const JSON& object, std::string_view name, bool& out);
Status readField(const JSON& object, std::string_view name, int64_t& out);
Status readField(const JSON& object, std::string_view name, int& out);
Status readField(const JSON& object, std::string_view name, std::vector<int>& out);
Status readField(const JSON& object, std::string_view name, std::vector<std::string>& out);
Status readField(const JSON& object, std::string_view name, double& out);

// Integer conversion with the reader's strictness (no fractions, no strings, range checked).
Result<int64_t> jsonToInt(const JSON& v, int64_t min, int64_t max);

}  // namespace tessivar::protocol
