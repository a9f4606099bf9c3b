// The main of the Win32 test programs: one application, initialised before any test, with
// the title the window's boxes carry.
#include <gtest/gtest.h>

#include "vcl/Forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Application->Initialize();
    Application->Title = "H8/3664";
    return RUN_ALL_TESTS();
}
