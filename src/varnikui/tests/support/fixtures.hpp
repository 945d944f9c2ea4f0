// Files made by real tools at test time, in a private temporary folder.
#pragma once

#include <string>
#include <vector>

namespace varnikui::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs ImageMagick's convert with the arguments; true when it succeeded.
bool run_convert(const std::vector<std::string>& args);
std::vector<unsigned char> read_file(const std::string& path);

}  // namespace varnikui::test
