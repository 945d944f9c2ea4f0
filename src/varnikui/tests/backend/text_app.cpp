// Every back-end test runs inside one offscreen QGuiApplication that sees
// only the test fonts, so text measures the same on every machine.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QGuiApplication>

namespace {

struct TextApplication : ::testing::Environment {
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("FONTCONFIG_FILE", QUILLMERE_TEST_DATA "/fonts.conf");
        static int argc = 1;
        static char name[] = "varnikui_render_tests";
        static char* argv[] = {name, nullptr};
        // Kept for the process: the back-end's caches hold fonts until exit.
        static QGuiApplication* app = new QGuiApplication(argc, argv);
        (void)app;
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new TextApplication);

}  // namespace
