// One Qt application for the whole test program, on the offscreen platform unless the
// caller chose another (a screenshot run under Xvfb may).
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qt(argc, argv);
    Application->Initialize();
    Application->Title = "vcl-tests";
    return RUN_ALL_TESTS();
}
