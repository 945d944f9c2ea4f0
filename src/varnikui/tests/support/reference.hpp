// Runs a reference script of tests/reference with the system Python (a
// pyenv python earlier on PATH may lack the Debian packages), feeding
// `input` on stdin. Returns the script's output; when the script cannot run
// or fails, the test fails with its error text, which for a missing package
// names the package to install.
#pragma once

#include <string>
#include <vector>

namespace varnikui::test {

std::string run_reference(const std::string& script, const std::string& input,
                          const std::vector<std::string>& args = {});
// Inputs framed for the scripts: a decimal byte count, a line feed, the bytes.
std::string frame_records(const std::vector<std::string>& records);

}  // namespace varnikui::test
