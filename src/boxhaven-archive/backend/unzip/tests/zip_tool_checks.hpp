#pragma once

// Checks of written archives by tools nobody here wrote: unzip -t, 7z t and
// Python's zipfile, which reads every entry, checks its CRC and compares its
// bytes with the file it came from.

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zip_fixtures.hpp"

namespace boxhaven::testing {

// One expected entry: its archive name and the file holding its bytes
// (absent for a folder, whose name ends in "/").
struct ExpectedEntry {
  std::string name;
  std::optional<std::filesystem::path> source;
};

// Files and folders below `folder` with the names they get in an archive
// under `name`, in listing order, the folder itself first.
inline std::vector<ExpectedEntry> expected_for(const std::filesystem::path& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<ExpectedEntry> entries = {{name + "/", std::nullopt}};
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string entry = name + "/" + fs::relative(it->path(), folder).string();
    if (it->is_directory()) {
      entries.push_back({entry + "/", std::nullopt});
    } else {
      entries.push_back({entry, it->path()});
    }
  }
  return entries;
}

// Joins texts (g++ 12 warns wrongly on chains of operator+ with literals).
inline std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Standard output of a shell command; the exit status goes to `status`.
inline std::string capture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

inline std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline constexpr const char* ZIPFILE_CHECK = R"(
import json, sys, zipfile
expected = json.load(open(sys.argv[2], encoding='utf-8'))
z = zipfile.ZipFile(sys.argv[1])
if len(sys.argv) > 3:
    z.setpassword(sys.argv[3].encode())
names = [i.filename for i in z.infolist()]
if names != [e[0] for e in expected]:
    sys.exit('names differ: %r' % names)
for info, (name, source) in zip(z.infolist(), expected):
    if source is None:
        if not info.is_dir(): sys.exit('not a folder: ' + name)
    elif z.read(info) != open(source, 'rb').read():
        sys.exit('bytes differ: ' + name)
bad = z.testzip()
if bad is not None: sys.exit('bad CRC: ' + bad)
)";

// Runs the three tools over `archive` (for 7z, `seven_zip_name`, the first
// volume of a split set) and returns what failed, empty when all passed.
inline std::string tool_failures(const std::filesystem::path& archive, const std::vector<ExpectedEntry>& expected,
                                 const std::optional<std::string>& password,
                                 const std::optional<std::filesystem::path>& seven_zip_name = std::nullopt) {
  std::string failures;
  const std::filesystem::path dir = archive.parent_path();
  const std::filesystem::path script = dir / "check_zipfile.py";
  const std::filesystem::path manifest = dir / "expected.json";
  write_file(script, ZIPFILE_CHECK);
  std::string json = "[";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string source = expected[i].source ? json_text(expected[i].source->string()) : "null";
    json += cat({i ? "," : "", "[", json_text(expected[i].name), ",", source, "]"});
  }
  json += "]";
  write_file(manifest, json);

  const std::string pw_unzip = password ? cat({" -P ", shell_quote(*password)}) : "";
  const std::string pw_7z = password ? cat({" -p", shell_quote(*password)}) : "";
  const std::string pw_python = password ? cat({" ", shell_quote(*password)}) : "";
  int status = 0;
  std::string out = capture(cat({"unzip -t", pw_unzip, " ", shell_quote(archive.string()), " </dev/null"}), &status);
  if (status != 0) failures += cat({"unzip -t: ", out, "\n"});
  out = capture(cat({"7z t", pw_7z, " ", shell_quote(seven_zip_name.value_or(archive).string()), " </dev/null"}),
                &status);
  if (status != 0) failures += cat({"7z t: ", out, "\n"});
  // The system interpreter: a version manager's shim takes seconds to start.
  const char* python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3 " : "python3 ";
  out = capture(cat({python, shell_quote(script.string()), " ", shell_quote(archive.string()), " ",
                     shell_quote(manifest.string()), pw_python}),
                &status);
  if (status != 0) failures += cat({"zipfile: ", out, "\n"});
  std::filesystem::remove(script);
  std::filesystem::remove(manifest);
  return failures;
}

}  // namespace boxhaven::testing
