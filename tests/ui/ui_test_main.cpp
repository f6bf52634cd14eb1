// The user-interface tests run on Qt's offscreen platform with one application object for the
// whole run and the built-in string table.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/string_table.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // ctest sets the platform; a run by hand must not need a display either.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kv::StringTableInit();
    return RUN_ALL_TESTS();
}
