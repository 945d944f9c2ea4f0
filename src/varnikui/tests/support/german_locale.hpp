// The process under de_DE.UTF-8, whose "%g" writes a decimal comma, built
// with localedef into a private folder for as long as the object lives.
#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace varnikui::test {

class GermanLocale {
public:
    explicit GermanLocale(const char* tag)
        : dir_(std::filesystem::temp_directory_path() / (std::string(tag) + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
        const std::string cmd = "localedef -i de_DE -f UTF-8 " + (dir_ / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
        const bool built = std::system(cmd.c_str()) == 0 || std::filesystem::exists(dir_ / "de_DE.UTF-8");
        ::setenv("LOCPATH", dir_.c_str(), 1);
        active_ = built && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    // False without the locale sources (package locales).
    bool active() const { return active_; }

private:
    std::filesystem::path dir_;
    bool active_ = false;
};

}  // namespace varnikui::test
