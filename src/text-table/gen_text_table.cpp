// Build-time generator: texts.tsv (key, then one text per language, TAB
// separated) -> a C++ source defining TEXT_TABLE. Fails the build on a
// malformed table rather than shipping holes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t LANGUAGES = 22;

std::string literal(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gen_text_table texts.tsv out.cpp\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot open\n";
    return 1;
  }
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::size_t line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::string field;
    std::istringstream ls(line);
    while (std::getline(ls, field, '\t')) fields.push_back(field);
    if (fields.size() != LANGUAGES + 1) {
      std::cerr << argv[1] << ":" << line_no << ": " << fields.size() << " fields, want " << LANGUAGES + 1 << "\n";
      return 1;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].empty()) {
        std::cerr << argv[1] << ":" << line_no << ": field " << i << " is empty\n";
        return 1;
      }
    }
    rows.push_back(std::move(fields));
  }

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "// Generated from texts.tsv by gen_text_table. Do not edit.\n"
         "#include \"text-table/text_table.hpp\"\n\n"
         "namespace quillmere {\n\n"
         "const std::array<TextRow, TEXT_ROWS> TEXT_TABLE = {{\n";
  for (const auto& row : rows) {
    out << "    {" << literal(row[0]) << ",\n     {{";
    for (std::size_t i = 1; i < row.size(); ++i) {
      out << literal(row[i]) << (i + 1 < row.size() ? ", " : "");
    }
    out << "}}},\n";
  }
  out << "}};\n\n"
         "static_assert(TEXT_ROWS == " << rows.size() << ", \"texts.tsv row count differs from TEXT_ROWS\");\n\n"
         "}  // namespace quillmere\n";
  if (!out) {
    std::cerr << argv[2] << ": cannot write\n";
    return 1;
  }
  return 0;
}
